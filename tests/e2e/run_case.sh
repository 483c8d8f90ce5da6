#!/bin/sh
# Runs one end-to-end case of tests/e2e/cases and compares what it left with the expected bytes.
#
#   run_case.sh CASE_DIR HOPRAP HOPRA2 FIXTURES [MKAREA [GRAPH]]
#
# The case's cmd runs under /bin/sh in a fresh empty scratch directory, with the environment cleared
# to TZ, LC_ALL, PATH, HOPRAP, HOPRA2, MKAREA, GRAPH and FIXTURES. Its standard output, standard error and
# exit code are compared with the case's stdout, stderr and rc, and every file under the case's
# files/ with the file of the same relative path in the scratch directory. With HOPRA_UPDATE_GOLDEN=1
# in the environment the expected files are rewritten from this run instead.
set -u

if [ $# -lt 4 ]; then
  echo "usage: $0 CASE_DIR HOPRAP HOPRA2 FIXTURES [MKAREA [GRAPH]]" >&2
  exit 2
fi
case_dir=$(cd "$1" && pwd) || exit 2
hoprap=$2
hopra2=$3
fixtures=$4
mkarea=${5:-}
graph=${6:-}
name=${case_dir##*/}

if [ ! -f "$case_dir/cmd" ]; then
  echo "e2e $name: no cmd in $case_dir" >&2
  exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hopra-e2e.XXXXXX") || exit 2
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
work=$tmp/work
got=$tmp/got
mkdir "$work" "$got" || exit 2

# A suite run under a moved clock (faketime) keeps that clock for the case.
clock=$(env | grep -E '^(LD_PRELOAD|FAKETIME[A-Z_]*)=' || true)
(cd "$work" && IFS='
' && exec env -i $clock TZ=UTC LC_ALL=C PATH=/usr/bin:/bin HOPRAP="$hoprap" HOPRA2="$hopra2" \
    MKAREA="$mkarea" GRAPH="$graph" FIXTURES="$fixtures" /bin/sh "$case_dir/cmd" <"/dev/null" >"$got/stdout" 2>"$got/stderr")
printf '%s\n' "$?" >"$got/rc"

# The expected files of the case: stdout, stderr, rc, then files/... as paths relative to the case.
expected_files() {
  printf '%s\n' stdout stderr rc
  if [ -d "$case_dir/files" ]; then
    (cd "$case_dir" && find files -type f | LC_ALL=C sort)
  fi
}

# Where the run left the counterpart of an expected file.
actual_of() {
  case $1 in
    files/*) printf '%s\n' "$work/${1#files/}" ;;
    *) printf '%s\n' "$got/$1" ;;
  esac
}

expected_files >"$tmp/list"

if [ "${HOPRA_UPDATE_GOLDEN:-}" = 1 ]; then
  status=0
  while IFS= read -r f; do
    actual=$(actual_of "$f")
    if [ -f "$actual" ]; then
      cp "$actual" "$case_dir/$f" || status=1
    else
      echo "e2e $name: $f was not produced; left as it was" >&2
      status=1
    fi
  done <"$tmp/list"
  echo "e2e $name: expected files rewritten from this run"
  exit $status
fi

# A file as the comparison sees it: the case's mask applied, when it has one.
masked() {
  if [ -f "$case_dir/mask" ]; then
    sed -E -f "$case_dir/mask" "$1"
  else
    cat "$1"
  fi
}

# Whether a file holds no NUL byte (shown as lines of text rather than as bytes).
is_text() { tr -d '\000' <"$1" | cmp -s - "$1"; }

failed=0
while IFS= read -r f; do
  expected=$case_dir/$f
  actual=$(actual_of "$f")
  if [ ! -f "$expected" ]; then
    echo "=== $f: no expected file (HOPRA_UPDATE_GOLDEN=1 writes it from a run)"
    failed=1
    continue
  fi
  if [ ! -f "$actual" ]; then
    echo "=== $f: expected, but the run did not leave it"
    failed=1
    continue
  fi
  masked "$expected" >"$tmp/expected" && masked "$actual" >"$tmp/actual"
  if cmp -s "$tmp/expected" "$tmp/actual"; then
    continue
  fi
  failed=1
  if is_text "$tmp/expected" && is_text "$tmp/actual"; then
    echo "=== $f differs (- expected, + actual; as cat -A shows them: ^G a bell, ^I a tab, \$ a line end):"
    cat -A "$tmp/expected" >"$tmp/expected.shown"
    cat -A "$tmp/actual" >"$tmp/actual.shown"
  else
    echo "=== $f differs (- expected, + actual; bytes as od shows them):"
    od -A d -t x1z -v "$tmp/expected" >"$tmp/expected.shown"
    od -A d -t x1z -v "$tmp/actual" >"$tmp/actual.shown"
  fi
  if cmp -s "$tmp/expected.shown" "$tmp/actual.shown"; then
    od -A d -t x1z -v "$tmp/expected" >"$tmp/expected.shown"
    od -A d -t x1z -v "$tmp/actual" >"$tmp/actual.shown"
  fi
  diff -u --label "expected $f" --label "actual $f" "$tmp/expected.shown" "$tmp/actual.shown"
done <"$tmp/list"

if [ $failed -ne 0 ]; then
  echo "e2e $name: FAILED (cmd: $case_dir/cmd)"
  exit 1
fi
exit 0
