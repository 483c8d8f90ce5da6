#!/bin/sh
# The README's commands work as pasted. Its fenced blocks are marked by their info string:
#   ```sh first-look      the set-up command that builds the programs and shows a sample report
#   ```sh test-suite      the set-up command that builds everything and runs the tests
#   ```sh checked         commands safe to run anywhere: run here, as if the programs were installed
#   ```text checked-output  what the checked block before it prints, "..." standing for lines left out
# There must be exactly one first look and one test command. The first look is run in a copy of the
# source tree and must fit one screen; the test command must be the one CI runs (.ci/run, which adds
# only the option that makes every test run); each checked block runs in a scratch directory with the
# built programs on PATH and must succeed, printing what its output block shows. The picture that the
# README shows (docs/route-tree.svg) must hold the texts its commands draw.
# readme_test.sh SOURCE_DIR HOPRAP HOPRA2 HOPRA_MKAREA HOPRA_GRAPH
set -u
source=$1 hoprap=$2 hopra2=$3 mkarea=$4 graph=$5
readme=$source/README.md

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hopra-readme.XXXXXX") || exit 1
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

# Each fenced block into its own file, numbered in order, with its info string in a list.
mkdir "$scratch/blocks"
awk -v dir="$scratch/blocks" '
  /^```/ {
    if (!open) { open = 1; n++; info = substr($0, 4); print n " " info >(dir "/list"); next }
    open = 0; close(dir "/" n); next
  }
  open { print >(dir "/" n) }
' "$readme"
[ -f "$scratch/blocks/list" ] || { echo "FAIL: no fenced blocks in $readme" >&2; exit 1; }

blocks() {  # blocks INFO: the numbers of the blocks of that info string
  awk -v info="$1" '{ n = $1; $1 = ""; sub(/^ /, ""); if ($0 == info) print n }' "$scratch/blocks/list"
}

# The two set-up commands: one of each, one line each.
for kind in first-look test-suite; do
  found=$(blocks "sh $kind" | wc -l)
  [ "$found" -eq 1 ] || fail "the README has $found blocks 'sh $kind', not one"
done
first_look=$(blocks "sh first-look")
test_suite=$(blocks "sh test-suite")
for block in $first_look $test_suite; do
  [ "$(wc -l <"$scratch/blocks/$block")" -eq 1 ] || fail "set-up block $block is not one line"
done

# The test command is CI's, without the option with which CI makes every test run.
if [ -n "$test_suite" ]; then
  ci=$(sed -n '/^cmake -S \. -B build /,/|| exit 1$/p' "$source/.ci/run" | tr '\n' ' ' |
    sed 's/ -DHOPRA_REQUIRE_ALL_TESTS=ON//; s/ *|| exit 1 *$//; s/  */ /g')
  readme_command=$(sed 's/  */ /g' "$scratch/blocks/$test_suite")
  [ -n "$ci" ] && [ "$ci" = "$readme_command" ] ||
    fail "the README's test command is not CI's: README '$readme_command', .ci/run '$ci'"
fi

# Commands run with a clean environment, but a clock moved with faketime (as CI moves it) stays moved.
clock=$(env | grep -E '^(LD_PRELOAD|FAKETIME[A-Z_]*)=' || true)

# The first look, in a copy of the tree without its builds (the files stamped now, so that make
# reads no clock skew): it must succeed and fit one screen of 24 lines of 80 characters, with the
# prompt after it.
if [ -n "$first_look" ]; then
  mkdir "$scratch/tree"
  (cd "$source" && tar --exclude='./build*' --exclude=./.git -cf - .) | (cd "$scratch/tree" && tar -xmf -)
  if (cd "$scratch/tree" && IFS='
' && exec env -i $clock HOME="$scratch" PATH=/usr/bin:/bin TZ=UTC LC_ALL=C.UTF-8 \
      sh -c "$(cat "$scratch/blocks/$first_look")" >"$scratch/first-look.out" 2>&1 </dev/null); then
    lines=$(wc -l <"$scratch/first-look.out")
    [ "$lines" -le 23 ] ||
      fail "the first look prints $lines lines, more than a screen: $(cat "$scratch/first-look.out")"
    wide=$(awk '{ if (length($0) > 80) print NR ": " $0 }' "$scratch/first-look.out")
    [ -z "$wide" ] || fail "the first look prints lines wider than 80 characters: $wide"
    for text in "500 messages written to build/demo (*.MSG)" "Message directory   :  build/demo\\ (type *.MSG)" \
        "Number of messages  :  500" "2:250/100  (" "  ├─►"; do
      grep -qF -- "$text" "$scratch/first-look.out" || fail "the first look does not show '$text'"
    done
  else
    fail "the first look failed: $(tail -20 "$scratch/first-look.out")"
  fi
fi

# The checked blocks, each with the built programs on PATH in a directory of its own.
mkdir "$scratch/bin"
ln -s "$hoprap" "$scratch/bin/hoprap"
ln -s "$hopra2" "$scratch/bin/hopra2"
ln -s "$mkarea" "$scratch/bin/hopra-mkarea"
ln -s "$graph" "$scratch/bin/hopra-graph"
# What varies from run to run: the dates of the report's header and of its node table.
mask() {
  sed -E 's/[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}/DATE/g;
          s#[0-9]{3}/[0-9]{2}/[0-9]{2}#YYY/MM/DD#g' "$1"
}
checked=0
last=
while read -r block info; do
  case $info in
    "sh checked")
      checked=$((checked + 1))
      work=$scratch/run-$block
      mkdir "$work"
      if grep -q hopra-graph "$scratch/blocks/$block" && ! command -v dot >/dev/null 2>&1; then
        echo "block $block draws a picture and Graphviz's dot is not installed: not run"
        last=
        continue
      fi
      if (cd "$work" && IFS='
' && exec env -i $clock HOME="$scratch" PATH="$scratch/bin:/usr/bin:/bin" TZ=UTC LC_ALL=C.UTF-8 \
          sh -e "$scratch/blocks/$block" >"$work.out" 2>&1 </dev/null); then
        last=$block
      else
        fail "checked block $block failed: $(tail -20 "$work.out")"
        last=
      fi
      ;;
    "text checked-output")
      [ -n "$last" ] || continue
      mask "$scratch/blocks/$block" >"$scratch/expected-$block"
      mask "$scratch/run-$last.out" >"$scratch/actual-$block"
      # Each run of lines between "..." must stand in the output as it is, the runs in order.
      missing=$(awk -v actual="$scratch/actual-$block" '
        BEGIN { while ((getline line <actual) > 0) out[++n] = line }
        function place(    i, j) {
          if (size == 0) return
          for (i = at; i + size - 1 <= n; i++) {
            for (j = 1; j <= size && out[i + j - 1] == group[j]; j++) ;
            if (j > size) { at = i + size; size = 0; return }
          }
          print group[1]; size = 0
        }
        BEGIN { at = 1 }
        $0 == "..." { place(); next }
        { group[++size] = $0 }
        END { place() }
      ' "$scratch/expected-$block")
      [ -z "$missing" ] ||
        fail "the output shown in block $block is not what block $last prints, from the line: $missing"
      ;;
  esac
done <"$scratch/blocks/list"
[ "$checked" -gt 0 ] || fail "the README has no checked blocks"

# The README's picture holds the texts that its commands draw (the drawing itself depends on
# Graphviz's version).
picture=$(ls "$scratch"/run-*/route-tree.svg 2>/dev/null | head -1)
if [ -n "$picture" ]; then
  texts() { sed -n 's/.*<text[^>]*>\([^<]*\)<\/text>.*/\1/p' "$1" | LC_ALL=C sort; }
  texts "$picture" >"$scratch/drawn-texts"
  texts "$source/docs/route-tree.svg" >"$scratch/shown-texts"
  cmp -s "$scratch/drawn-texts" "$scratch/shown-texts" || {
    fail "docs/route-tree.svg is not what the README's commands draw"
    diff "$scratch/shown-texts" "$scratch/drawn-texts" >&2
  }
elif command -v dot >/dev/null 2>&1; then
  fail "no checked block drew route-tree.svg"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the README's set-up commands and its $checked checked blocks work as shown"
