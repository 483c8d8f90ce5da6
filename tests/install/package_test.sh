#!/bin/sh
# Makes the Debian package with CPack into a scratch directory and checks its control fields and
# contents, its copyright file and changelog, and what lintian finds in it (where lintian is
# installed), then runs a program unpacked from it. Installs nothing on the system.
# package_test.sh CPACK BUILD_DIR VERSION MAN_SUFFIX LICENSE [LINTIAN]
set -u
cpack=$1 build=$2 version=$3 man_suffix=$4 license=$5 lintian=${6:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hopra-package.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# What the tools run here leave in TMPDIR (lintian's caches, say) goes with the scratch directory.
TMPDIR=$scratch/tmp
export TMPDIR
mkdir "$TMPDIR" || exit 1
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

# Exactly the programs, the compressed pages, the copyright file and the changelog, owned by root,
# programs executable by all.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort >"$scratch/found"
{
  for program in hopra hopra-graph hopra-mkarea hopra2 hoprap; do echo "-rwxr-xr-x root/root ./usr/bin/$program"; done
  for page in hopra hopra-graph hopra-mkarea hopra2 hoprap; do echo "-rw-r--r-- root/root ./usr/share/man/man1/$page.1$man_suffix"; done
  echo "-rw-r--r-- root/root ./usr/share/doc/hopra/copyright"
  echo "-rw-r--r-- root/root ./usr/share/doc/hopra/changelog.Debian$man_suffix"
} | LC_ALL=C sort >"$scratch/expected"
if ! cmp -s "$scratch/expected" "$scratch/found"; then
  fail "the package's files differ from the expected ones"
  diff "$scratch/expected" "$scratch/found" >&2
fi

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/hopra

# The copyright file in Debian's machine-readable format, whose licence text is that of LICENSE.
copyright=$doc/copyright
if [ -f "$copyright" ]; then
  format="Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  [ "$(head -1 "$copyright")" = "$format" ] ||
    fail "copyright does not begin with the Format line of the machine-readable format"
  grep -qx "Files: \*" "$copyright" || fail "copyright has no paragraph for all files"
  holder=$(sed -n 's/^Copyright (c) //p' "$license")
  [ -n "$holder" ] && grep -qxF "Copyright: $holder" "$copyright" ||
    fail "copyright does not name the holder of LICENSE ('$holder')"
  grep -qx "License: Expat" "$copyright" || fail "copyright does not name the Expat (MIT) licence"
  # The text after "License:", one blank in front, " ." for a blank line, is LICENSE after its
  # copyright line.
  sed -n '/^License: /,$p' "$copyright" | sed 1d >"$scratch/licence-field"
  bad=$(grep -nv '^ [^ ]' "$scratch/licence-field")
  [ -z "$bad" ] || fail "copyright: licence lines not in the form of a continued field: $bad"
  sed 's/^ //; s/^\.$//' "$scratch/licence-field" >"$scratch/licence-in-package"
  sed '1,/^Copyright (c) /d' "$license" | sed '1{/^$/d}' >"$scratch/licence"
  cmp -s "$scratch/licence" "$scratch/licence-in-package" || {
    fail "the licence text in copyright differs from LICENSE"
    diff "$scratch/licence" "$scratch/licence-in-package" >&2
  }
fi

# The changelog, whose newest entry is this version, in the form dpkg-parsechangelog reads.
changelog=$doc/changelog.Debian$man_suffix
if [ -f "$changelog" ]; then
  if [ -n "$man_suffix" ]; then
    gzip -dc "$changelog" >"$scratch/changelog"
  else
    cp "$changelog" "$scratch/changelog"
  fi
  entry=$(head -1 "$scratch/changelog")
  case $entry in
    "hopra (${version}-1) "*"; urgency="*) ;;
    *) fail "the changelog's newest entry is '$entry', not hopra (${version}-1)" ;;
  esac
  if command -v dpkg-parsechangelog >/dev/null 2>&1; then
    parsed=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)
    [ "$parsed" = "${version}-1" ] || fail "dpkg-parsechangelog reads the version '$parsed'"
  fi
fi

# lintian: no error and no warning, but the one for uploads to Debian's archive, where a first
# package closes the bug that announced it; this package is not uploaded there.
if [ -n "$lintian" ]; then
  if ! "$lintian" --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" \
      >"$scratch/lintian.log" 2>&1; then
    fail "lintian finds errors or warnings: $(grep -E '^[EW]: ' "$scratch/lintian.log")"
    cat "$scratch/lintian.log" >&2
  fi
fi

# The unpacked programs run.
for program in hoprap hopra2; do
  if "$scratch/root/usr/bin/$program" '-?' >"$scratch/out.txt" 2>"$scratch/err.txt" </dev/null; then
    grep -qF "HOPRA command MessageDir {options}" "$scratch/out.txt" || fail "$program -? from the package shows no help"
  else
    fail "$program -? from the package: exit code $?"
  fi
done
"$scratch/root/usr/bin/hopra-mkarea" --help >"$scratch/out.txt" 2>&1 </dev/null ||
  fail "hopra-mkarea --help from the package: exit code $?"
"$scratch/root/usr/bin/hopra" --version >"$scratch/out.txt" 2>&1 </dev/null ||
  fail "hopra --version from the package: exit code $?"
grep -qxF "hopra (hopra) $version" "$scratch/out.txt" || fail "hopra --version from the package: $(cat "$scratch/out.txt")"

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): control fields and contents as expected; its programs run"
