#!/bin/sh
# Installs the build into scratch trees, once with --prefix and once with DESTDIR, checks that exactly
# the programs, the manual pages, the copyright file and the changelog land where GNUInstallDirs puts
# them, and runs the installed programs on areas made by the installed hopra-mkarea.
#
# install_test.sh CMAKE BUILD_DIR CONFIG INSTALL_PREFIX BINDIR MANDIR MAN_SUFFIX DOCDIR
#   CONFIG is the build configuration (may be empty); BINDIR, MANDIR and DOCDIR are as GNUInstallDirs
#   gives them (relative to the prefix unless absolute); MAN_SUFFIX is ".gz" when the pages (and the
#   changelog) are compressed.
set -u

cmake=$1 build=$2 config=$3 prefix=$4 bindir=$5 mandir=$6 man_suffix=$7 docdir=$8

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hopra-install.XXXXXX") || exit 1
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

# Where DIR (relative to PREFIX unless absolute) lies under the root ROOT.
place() {  # place ROOT PREFIX DIR
  case $3 in
    /*) echo "$1$3" ;;
    *) echo "$1$2/$3" ;;
  esac
}

install_into() {  # install_into LOG DESTDIR [cmake --install arguments...]
  log=$1 destdir=$2
  shift 2
  if [ -n "$config" ]; then set -- --config "$config" "$@"; fi
  if [ -n "$destdir" ]; then set -- env DESTDIR="$destdir" "$cmake" --install "$build" "$@"; else
    set -- env -u DESTDIR "$cmake" --install "$build" "$@"; fi
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "cmake --install $*"
    return 1
  fi
}

# The tree under ROOT holds exactly the installed files, the programs executable.
check_tree() {  # check_tree WHAT ROOT BIN MAN1 DOC
  what=$1 root=$2 bin=$3 man1=$4 doc=$5
  {
    for program in hopra hopra-graph hopra-mkarea hopra2 hoprap; do echo "$bin/$program"; done
    for page in hopra hopra-graph hopra-mkarea hopra2 hoprap; do echo "$man1/$page.1$man_suffix"; done
    echo "$doc/copyright"
    echo "$doc/changelog.Debian$man_suffix"
  } | LC_ALL=C sort >"$scratch/expected"
  find "$root" -type f -o -type l | LC_ALL=C sort >"$scratch/found"
  if ! cmp -s "$scratch/expected" "$scratch/found"; then
    fail "$what: the installed files differ from the expected ones"
    diff "$scratch/expected" "$scratch/found" >&2
  fi
  for program in hopra hopra-graph hopra-mkarea hopra2 hoprap; do
    [ -x "$bin/$program" ] || fail "$what: $bin/$program is not executable"
  done
  for page in hopra hopra-graph hopra-mkarea hopra2 hoprap; do
    file=$man1/$page.1$man_suffix
    [ -f "$file" ] || continue
    if [ -n "$man_suffix" ]; then
      text=$(gzip -dc "$file") || { fail "$what: $file is not a gzip file"; continue; }
    else
      text=$(cat "$file")
    fi
    title=$(echo "$page" | tr '[:lower:]' '[:upper:]')
    printf '%s\n' "$text" | grep -q "^\.TH $title 1 " || fail "$what: $file is not the page $page(1)"
  done
  grep -qx "License: Expat" "$doc/copyright" 2>/dev/null || fail "$what: $doc/copyright names no licence"
}

# Runs an installed program in WORK with a clean environment; its streams go to WORK/out, WORK/err.
run() {  # run BIN WORK PROGRAM ARGS...
  run_bin=$1 run_work=$2
  shift 2
  (cd "$run_work" && env -i PATH="$run_bin:/usr/bin:/bin" TZ=UTC LC_ALL=C "$@" >out 2>err </dev/null)
}

expect_rc() {  # expect_rc WANTED GOT WHAT
  [ "$1" = "$2" ] || fail "$3: exit code $2, expected $1 (stderr: $(cat "$work/err"))"
}

contains() {  # contains FILE TEXT WHAT
  grep -qF -- "$2" "$1" || fail "$3: '$2' missing from $(basename "$1")"
}

# The installed programs, reached through PATH, on areas of their own.
check_programs() {  # check_programs WHAT BIN
  what=$1 bin=$2
  work=$scratch/work-$what
  mkdir "$work"

  run "$bin" "$work" hoprap '-?'
  expect_rc 0 $? "$what: hoprap -?"
  contains "$work/err" "HOPRA: Maintain and report HOPRA a message takes within an echo." "$what: hoprap -? banner"
  contains "$work/err" "(10th January 1993, 21:20)" "$what: hoprap -? banner"
  contains "$work/out" "HOPRA command MessageDir {options}" "$what: hoprap -? help"
  contains "$work/out" "BOTH         : Process a message directory AND create a PATH text file." "$what: hoprap -? help"

  run "$bin" "$work" hopra2 '-?'
  expect_rc 0 $? "$what: hopra2 -?"
  contains "$work/err" "(11th August 1991, 15:59)" "$what: hopra2 -? banner"
  contains "$work/out" "HOPRA command MessageDir {options}" "$what: hopra2 -? help"
  grep -qF "BOTH         :" "$work/out" && fail "$what: hopra2 -? lists BOTH"

  # A *.MSG area: its history and report with the node table, then hopra2's report of the same history.
  run "$bin" "$work" hopra-mkarea --messages 25 --seed 7 "$work/echo"
  expect_rc 0 $? "$what: hopra-mkarea (*.MSG)"
  contains "$work/out" "25 messages written to $work/echo (*.MSG)" "$what: hopra-mkarea (*.MSG)"

  run "$bin" "$work" hoprap BOTH "$work/echo" -a2:250/100 -d -q
  expect_rc 0 $? "$what: hoprap BOTH"
  [ -s "$work/out" ] && fail "$what: hoprap BOTH -q wrote on standard output: $(cat "$work/out")"
  [ -s "$work/err" ] && fail "$what: hoprap BOTH -q wrote on standard error: $(cat "$work/err")"
  history=$work/echo/PathData.Dat
  report=$work/echo/Msg-Path.Pth
  if [ -f "$history" ]; then
    [ "$(od -An -tu1 -N1 "$history" | tr -d ' ')" = 1 ] || fail "$what: PathData.Dat is not version 1"
    [ "$(wc -c <"$history")" -gt 32 ] || fail "$what: PathData.Dat holds no record"
  else
    fail "$what: hoprap BOTH left no PathData.Dat"
  fi
  if [ -f "$report" ]; then
    contains "$report" "Message directory   :  $work/echo\\ (type *.MSG)" "$what: hoprap report"
    contains "$report" "Number of messages  :  25" "$what: hoprap report"
    contains "$report" "2:250/100  (" "$what: hoprap report root"
    contains "$report" "Node                 Orig  P/Thru  Earliest   Latest" "$what: hoprap node table"
    contains "$report" "If any feeds change, the report will be unreliable." "$what: hoprap report notes"
  else
    fail "$what: hoprap BOTH left no Msg-Path.Pth"
  fi
  leftovers=$(ls "$work/echo" | grep -i '^hopra.*\.tmp$')
  [ -z "$leftovers" ] || fail "$what: temporary files left behind: $leftovers"

  rm -f "$report"
  run "$bin" "$work" hopra2 REPORT "$work/echo" -q
  expect_rc 0 $? "$what: hopra2 REPORT"
  if [ -f "$report" ]; then
    contains "$report" "Message directory   :  $work/echo\\" "$what: hopra2 report"
    contains "$report" "Number of messages  :  25" "$what: hopra2 report"
    grep -qF "(type" "$report" && fail "$what: hopra2 report names an area type"
  else
    fail "$what: hopra2 REPORT left no Msg-Path.Pth"
  fi

  # A Squish base, named with "$".
  run "$bin" "$work" hopra-mkarea --format squish --messages 12 "$work/squish/ECHO"
  expect_rc 0 $? "$what: hopra-mkarea (Squish)"
  run "$bin" "$work" hoprap BOTH "\$$work/squish/ECHO" -a2:250/100 -q
  expect_rc 0 $? "$what: hoprap BOTH on a Squish base"
  [ -f "$work/squish/ECHO.PTH" ] || fail "$what: hoprap BOTH on a Squish base left no ECHO.PTH"
  if [ -f "$work/squish/ECHO.RPT" ]; then
    contains "$work/squish/ECHO.RPT" "Message directory   :  $work/squish/ECHO (type SQUISH)" "$what: Squish report"
    contains "$work/squish/ECHO.RPT" "Number of messages  :  12" "$what: Squish report"
  else
    fail "$what: hoprap BOTH on a Squish base left no ECHO.RPT"
  fi
}

# 1. cmake --install --prefix: the prefix given replaces the configured one.
root=$scratch/prefix
if install_into "$scratch/install-prefix.log" "" --prefix "$root"; then
  check_tree prefix "$root" "$(place "" "$root" "$bindir")" "$(place "" "$root" "$mandir")/man1" \
    "$(place "" "$root" "$docdir")"
  check_programs prefix "$(place "" "$root" "$bindir")"
fi

# 2. DESTDIR: the configured prefix, staged under DESTDIR.
root=$scratch/destdir
if install_into "$scratch/install-destdir.log" "$root"; then
  check_tree destdir "$root" "$(place "$root" "$prefix" "$bindir")" "$(place "$root" "$prefix" "$mandir")/man1" \
    "$(place "$root" "$prefix" "$docdir")"
  check_programs destdir "$(place "$root" "$prefix" "$bindir")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed with --prefix and with DESTDIR; the installed programs ran"
