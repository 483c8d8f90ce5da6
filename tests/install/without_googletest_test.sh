#!/bin/sh
# Configures the source tree into a scratch build as if GoogleTest were not installed and checks that
# configure says the tests are left out, that the programs, the tools and the manual pages build, that
# the package is made (where dpkg's tools are), and that ctest fails there saying what to install.
# without_googletest_test.sh CMAKE CTEST CPACK SOURCE_DIR GENERATOR CXX_COMPILER
set -u
cmake=$1 ctest=$2 cpack=$3 source=$4 generator=$5 compiler=$6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hopra-no-gtest.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# What the tools run here leave in TMPDIR (lintian's caches, say) goes with the scratch directory.
TMPDIR=$scratch/tmp
export TMPDIR
mkdir "$TMPDIR" || exit 1
build=$scratch/build
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" -S "$source" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log" >&2
  echo "FAIL: configure without GoogleTest" >&2
  exit 1
fi
said="-- GoogleTest not found: the tests are left out, the programs, tools and package still build"
said="$said (Debian: apt-get install libgtest-dev, then configure again)"
grep -qxF -- "$said" "$scratch/configure.log" || fail "configure does not say that the tests are left out"

if ! "$cmake" --build "$build" -j4 >"$scratch/build.log" 2>&1; then
  tail -40 "$scratch/build.log" >&2
  echo "FAIL: the build without GoogleTest" >&2
  exit 1
fi
for program in programs/hoprap programs/hopra2 tools/graph/hopra-graph tools/mkarea/hopra-mkarea; do
  [ -x "$build/$program" ] || fail "$program was not built"
done
"$build/programs/hoprap" '-?' >"$scratch/help.txt" 2>/dev/null </dev/null || fail "hoprap -? failed"
grep -qF "HOPRA command MessageDir {options}" "$scratch/help.txt" || fail "hoprap -? shows no help"
ls "$build"/tests/*/*_tests >/dev/null 2>&1 && fail "test programs were built: $(ls "$build"/tests/*/*_tests)"

if command -v dpkg-deb >/dev/null 2>&1 && command -v dpkg-shlibdeps >/dev/null 2>&1; then
  if (cd "$build" && "$cpack" -G DEB >"$scratch/cpack.log" 2>&1); then
    ls "$build"/hopra_*.deb >/dev/null 2>&1 || fail "cpack made no package"
  else
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB without GoogleTest"
  fi
fi

# The test command fails, and says why.
if "$ctest" --test-dir "$build" --output-on-failure >"$scratch/ctest.log" 2>&1; then
  fail "ctest passed in a build without GoogleTest"
fi
said="The tests need GoogleTest: apt-get install libgtest-dev, then configure again."
grep -qF "$said" "$scratch/ctest.log" ||
  fail "ctest does not say that the tests need GoogleTest: $(cat "$scratch/ctest.log")"

[ "$failures" -eq 0 ] || exit 1
echo "without GoogleTest: configure says so, the programs, tools and package build, ctest says why it fails"
