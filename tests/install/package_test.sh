#!/bin/sh
# Makes the Debian package with CPack into a scratch directory and checks its control fields and
# contents, then runs a program unpacked from it. Installs nothing on the system.
# package_test.sh CPACK BUILD_DIR VERSION MAN_SUFFIX
set -u
cpack=$1 build=$2 version=$3 man_suffix=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hopra-package.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$scratch/out/hopra_${version}-1_${arch}.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: no package $(basename "$deb"); cpack made: $(ls "$scratch/out")" >&2
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hopra ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "${version}-1" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = comm ] || fail "Section is '$(field Section)'"
case $(field Maintainer) in
  *"<"*@*">") ;;
  *) fail "Maintainer is '$(field Maintainer)', not a name and an address" ;;
esac
# Depends comes from dpkg-shlibdeps: the C and C++ runtime libraries with their versions.
depends=$(field Depends)
for library in libc6 libstdc++6; do
  case ", $depends" in
    *", $library ("*) ;;
    *) fail "Depends '$depends' lacks $library with a version" ;;
  esac
done
description=$(field Description)
case $description in
  "route history and report for a FidoNet echomail area"*) ;;
  *) fail "Description begins '$(printf '%s\n' "$description" | head -1)'" ;;
esac
long=$(printf '%s\n' "$description" | awk 'length > 80')
[ -z "$long" ] && [ "$(printf '%s\n' "$description" | wc -l)" -gt 1 ] ||
  fail "the long description is missing or has lines over 80 characters"

# Exactly the programs and the compressed pages, owned by root, programs executable by all.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort >"$scratch/found"
{
  for program in hopra-graph hopra-mkarea hopra2 hoprap; do echo "-rwxr-xr-x root/root ./usr/bin/$program"; done
  for page in hopra-graph hopra-mkarea hopra2 hoprap; do echo "-rw-r--r-- root/root ./usr/share/man/man1/$page.1$man_suffix"; done
} | LC_ALL=C sort >"$scratch/expected"
if ! cmp -s "$scratch/expected" "$scratch/found"; then
  fail "the package's files differ from the expected ones"
  diff "$scratch/expected" "$scratch/found" >&2
fi

# The unpacked programs run.
dpkg-deb -x "$deb" "$scratch/root"
for program in hoprap hopra2; do
  if "$scratch/root/usr/bin/$program" '-?' >"$scratch/out.txt" 2>"$scratch/err.txt" </dev/null; then
    grep -qF "HOPRA command MessageDir {options}" "$scratch/out.txt" || fail "$program -? from the package shows no help"
  else
    fail "$program -? from the package: exit code $?"
  fi
done
"$scratch/root/usr/bin/hopra-mkarea" --help >"$scratch/out.txt" 2>&1 </dev/null ||
  fail "hopra-mkarea --help from the package: exit code $?"

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): control fields and contents as expected; its programs run"
