#!/usr/bin/env bash
# Benchmarks of PROCESS and REPORT against the cost of reading their data (docs/performance.md).
#
#   bench/run.sh [--runs N] [--messages N] [--records N] [--nodes K] [--work DIR] [--keep] [--pin CPU]
#                [--check-nodes K] [--node-areas N] [--only NAME,...] [--hot]
#
# Builds the programs (Release) in build-bench and writes the data with hopra-mkarea and
# hopra-bench-history: a *.MSG area of --messages messages with upper-case names (12.MSG), the same
# area with lower-case names (12.msg, as crashmail writes them), a Squish base and a JAM base of as
# many messages, a history of --records records and one of a quarter of them. Then it times every
# program run against its baseline, the same data read once by hopra-bench-read in the order the
# program reads it:
#
#   hoprap PROCESS, *.MSG, no database    the directory listed once, then every message file opened
#                                         (relative to the directory), read to its end and closed,
#                                         highest number first
#   hopra2 PROCESS, *.MSG, no database    the same for the files hopra2 reads: its 16-bit message
#                                         numbers, highest first, as "<number>.MSG" in any case
#   hoprap PROCESS, Squish, no database   the .SQI and the .SQD read to their end
#   hoprap PROCESS, JAM, no database      the .jdx, the .jhr and the .jdt read to their end
#   hoprap REPORT -d                      the history file read to its end
#   hoprap PROCESS, 100 new *.MSG         the history copied into a new file beside it, flushed to
#     messages on a history of --records    the disk, renamed over it and the directory flushed
#     / 10, --records and 5 x --records   (the history is put back, as a hard link, before each run)
#   hoprap PROCESS, nothing new, on a     the base's header, its last index record, that message's
#     Squish / JAM base of 1,000 messages   header and the history's first bytes, each in one read
#   hoprap -? (the start alone)           the same as the idle Squish run
#   hoprap REPORT -d, --records records   the history read to its end, then a file of the report's
#     over 100,000 nodes                    size written beside it, flushed and renamed in its place
#   hopra check, a history of --records   hoprap REPORT -d on the same history (the audit must cost
#     records over --check-nodes nodes      about what REPORT costs: one pass, memory by nodes and links)
#   hopra both on a node of --node-areas  the shell loop of hoprap BOTH over the same areas, one after
#     (200) *.MSG areas of 500 messages,    the other (each history put back, as a hard link, before
#     10 new in each, -j1 and -jN           each run); and the floor, one process that for each
#                                           area lists the directory, reads the 10 new files and
#                                           puts a new history and a new report in place durably
#   hopra site of 300 Squish areas of     hopra report -j1 of the same areas: the histories loaded and
#     300 messages each                     the reports written, one area after another
#
# The large files (the Squish and JAM bases, the histories) are first brought into the page-cache
# state of a file read in order: dropped from the cache and read back once (a file written in small
# pieces reads several times slower from the cache until then). One round runs first unmeasured, so that both
# sides find everything in memory; then --runs rounds, in each a program and its baseline back to
# back, in turn first. Every PROCESS run starts without a database, every program run has -q. The
# ratio is the median of the ratios of the pairs; the peak memory is the highest ru_maxrss of the
# program's runs, the child's own. PROCESS also runs on areas a tenth the size, for how its memory
# grows with the area. --pin runs both sides on one processor (taskset); --hot also runs the Google
# Benchmark cases of the hot functions. --work DIR keeps the data in DIR; run again with the same
# DIR and sizes, the data are used as they are. --only runs the pairs named (msg_hoprap, lower_hoprap,
# msg_hopra2, lower_hopra2, squish, jam, report_history, report_quarter, report_processed,
# rewrite_tenth, rewrite_full, rewrite_five, idle_squish, idle_jam, start, report_wide, check,
# node_one, node_many, node_one_floor, node_many_floor, site) and prints their rows alone.
set -euo pipefail

runs=5
messages=100000
records=1000000
nodes=3000
check_nodes=5000
node_areas=200
work=
keep=0
hot=0
pin=
only=

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
number() {
  [[ $2 =~ ^[0-9]+$ && $2 -ge $3 ]] || { echo "bench/run.sh: $1 takes a whole number of at least $3" >&2; exit 2; }
}
while (($# > 0)); do
  case $1 in
    --runs) number "$1" "${2:-}" 1; runs=$2; shift 2 ;;
    --messages) number "$1" "${2:-}" 10; messages=$2; shift 2 ;;
    --records) number "$1" "${2:-}" 4; records=$2; shift 2 ;;
    --nodes) number "$1" "${2:-}" 15; nodes=$2; shift 2 ;;
    --check-nodes) number "$1" "${2:-}" 15; check_nodes=$2; shift 2 ;;
    --node-areas) number "$1" "${2:-}" 1; node_areas=$2; shift 2 ;;
    --work) work=${2:?--work takes a directory}; keep=1; shift 2 ;;
    --keep) keep=1; shift ;;
    --pin) number "$1" "${2:-}" 0; pin=$2; shift 2 ;;
    --only) only=${2:?--only takes names of pairs}; shift 2 ;;
    --hot) hot=1; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "bench/run.sh: unknown argument '$1' (--help lists them)" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${HOPRA_BENCH_BUILD:-$root/build-bench}
jobs=$(nproc 2>/dev/null || echo 2)
export TZ=UTC LC_ALL=C

# Build: only what the benchmarks run.
targets=(hoprap hopra2 hopra hopra-mkarea hopra-bench-history hopra-bench-measure hopra-bench-read)
((hot)) && targets+=(hopra-bench-hot)
echo "Building (Release) in $build ..."
log=$(mktemp "${TMPDIR:-/tmp}/hopra-bench-build.XXXXXX")
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHOPRA_BUILD_TESTS=OFF \
         -DHOPRA_BUILD_BENCHMARKS=ON &&
       cmake --build "$build" -j"$jobs" --target "${targets[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "bench/run.sh: the build failed" >&2
  exit 1
fi
rm -f "$log"
hoprap=$build/programs/hoprap
hopra2=$build/programs/hopra2
hopra=$build/programs/hopra
mkarea=$build/tools/mkarea/hopra-mkarea
history_tool=$build/bench/hopra-bench-history
measure=$build/bench/hopra-bench-measure
read_files=$build/bench/hopra-bench-read
pinned=()
[[ -n $pin ]] && pinned=(taskset -c "$pin")

# The data: written once for a work directory, kept there with --work or --keep.
small=$(((messages + 9) / 10))
site_areas=300
stamp="messages=$messages records=$records nodes=$nodes check-nodes=$check_nodes node-areas=$node_areas"
stamp+=" site-areas=$site_areas"
address=-a2:250/100
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/hopra-bench.XXXXXX")
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi
if ((keep)); then
  echo "The data stay in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM
# lower_case DIR: the *.MSG names of DIR in lower case.
lower_case() {
  perl -e 'opendir(my $d, $ARGV[0]) or die "$ARGV[0]: $!\n";
           for (readdir $d) { next unless /\.MSG$/; rename("$ARGV[0]/$_", "$ARGV[0]/" . lc) or die "$_: $!\n" }' "$1"
}
if [[ -f $work/data-stamp && $(cat "$work/data-stamp") == "$stamp" ]]; then
  echo "Using the data in $work"
  rm -rf "$work/out"
else
  [[ -z $(ls -A "$work") ]] || { echo "bench/run.sh: '$work' holds other data: give an empty directory" >&2; exit 2; }
  echo "Writing the data in $work ..."
  for size in "$messages" "$small"; do
    prefix=; ((size == small)) && prefix=small-
    "$mkarea" --format msg --messages "$size" --seed 1 "$work/${prefix}msg" >/dev/null
    "$mkarea" --format msg --messages "$size" --seed 1 "$work/${prefix}lower" >/dev/null
    lower_case "$work/${prefix}lower"
    "$mkarea" --format squish --messages "$size" --seed 1 "$work/${prefix}squish/ECHO" >/dev/null
    "$mkarea" --format jam --messages "$size" --seed 1 "$work/${prefix}jam/ECHO" >/dev/null
  done
  mkdir "$work/history" "$work/quarter" "$work/processed" "$work/check"
  "$history_tool" --records "$records" --nodes "$check_nodes" --seed 4 "$work/check/PathData.Dat" >/dev/null
  "$history_tool" --records "$records" --nodes "$nodes" --seed 1 "$work/history/PathData.Dat" >/dev/null
  "$history_tool" --records "$(((records + 3) / 4))" --nodes "$nodes" --seed 1 "$work/quarter/PathData.Dat" >/dev/null
  # A cron run's data: 100 new messages on a large history, and bases of 1,000 messages with nothing new.
  # Message 1 is the newest the history holds (its stop message), 2 to 101 are new.
  "$mkarea" --format msg --messages 101 --seed 2 "$work/hundred" >/dev/null
  mkdir "$work/hundred-new"
  for ((n = 2; n <= 101; ++n)); do mv "$work/hundred/$n.MSG" "$work/hundred-new/"; done
  for size in tenth full five; do
    mkdir "$work/rewrite-$size"
    case $size in tenth) n=$(((records + 9) / 10)) ;; full) n=$records ;; five) n=$((records * 5)) ;; esac
    "$history_tool" --records "$n" --nodes "$nodes" --seed 1 "$work/hundred/PathData.Dat" >/dev/null
    "$hoprap" PROCESS "$work/hundred" "$address" -k9999 -q
    mv "$work/hundred/PathData.Dat" "$work/rewrite-$size/original.Dat"
  done
  mv "$work/hundred-new/"* "$work/hundred/"
  rmdir "$work/hundred-new"
  mkdir "$work/wide"
  "$history_tool" --records "$records" --nodes 100000 --seed 1 "$work/wide/PathData.Dat" >/dev/null
  "$mkarea" --format squish --messages 1000 --seed 3 "$work/idle-squish/ECHO" >/dev/null
  "$mkarea" --format jam --messages 1000 --seed 3 "$work/idle-jam/ECHO" >/dev/null
  # A node of --node-areas *.MSG areas of 500 messages, each with the history of its first 490 (a cron
  # run's 10 new messages an area), and its areas.bbs.
  mkdir -p "$work/node/new"
  echo "HOPRA benchmark node" >"$work/node/areas.bbs"
  for ((i = 1; i <= node_areas; ++i)); do
    area=$work/node/area$i
    "$mkarea" --format msg --messages 500 --seed $((100 + i)) "$area" >/dev/null
    for ((n = 491; n <= 500; ++n)); do mv "$area/$n.MSG" "$work/node/new/"; done
    "$hoprap" PROCESS "$area" "$address" -k9999 -q
    mv "$area/PathData.Dat" "$area/original.Dat"
    mv "$work/node/new/"* "$area/"
    echo "$area AREA.$i" >>"$work/node/areas.bbs"
  done
  # The node of the site: Squish areas of 300 messages each in an areas.bbs, processed once.
  mkdir -p "$work/site/areas"
  echo "The bench node" >"$work/site/areas.bbs"
  for ((i = 1; i <= site_areas; ++i)); do
    "$mkarea" --format squish --messages 300 --seed "$((100 + i))" "$work/site/areas/AREA$i" >/dev/null
    echo "\$$work/site/areas/AREA$i BENCH.AREA$i" >>"$work/site/areas.bbs"
  done
  "$hopra" process --areas "$work/site/areas.bbs" "$address" -q
  echo "$stamp" >"$work/data-stamp"
fi
mkdir -p "$work/out"
large_files=("$work/squish/ECHO.sqi" "$work/squish/ECHO.sqd" "$work/jam/ECHO.jdx" "$work/jam/ECHO.jhr"
             "$work/jam/ECHO.jdt" "$work/history/PathData.Dat" "$work/quarter/PathData.Dat"
             "$work/rewrite-tenth/original.Dat" "$work/rewrite-full/original.Dat" "$work/rewrite-five/original.Dat"
             "$work/wide/PathData.Dat"
             "$work/check/PathData.Dat")
echo "Settling the page cache of the large files ..."
"$read_files" --settle "${large_files[@]}" >/dev/null

results=$work/out/results
: >"$results"
recording=0
round_number=0

# run NAME COMMAND...: runs the command once under the wrapper and keeps its figures under NAME.
run() {
  local name=$1 line wall rss code user sys
  shift
  line=$("$measure" --out "$work/out/$name.log" -- "${pinned[@]}" "$@") || { echo "bench/run.sh: can't run $1" >&2; exit 1; }
  read -r wall rss code user sys <<<"$line"
  if [[ $code != 0 ]]; then
    echo "bench/run.sh: '$*' ended with exit code $code:" >&2
    tail -c 2000 "$work/out/$name.log" | tr '\b' ' ' >&2
    exit 1
  fi
  ((recording)) && echo "$name $round_number $wall $rss" >>"$results"
  return 0
}

# process PROGRAM NAME AREA-ARGUMENT DATABASE: a PROCESS run without a database.
process() { rm -f "$4"; run "$2" "$1" PROCESS "$3" "$address" -q; }

# The pairs, each a name: the program's run is NAME, its baseline's read-NAME.
msg_hoprap() { process "$hoprap" msg-hoprap "$work/msg" "$work/msg/PathData.Dat"; }
read_msg_hoprap() { run read-msg-hoprap "$read_files" --msg-dir "$work/msg" --order hoprap; }
lower_hoprap() { process "$hoprap" lower-hoprap "$work/lower" "$work/lower/PathData.Dat"; }
read_lower_hoprap() { run read-lower-hoprap "$read_files" --msg-dir "$work/lower" --order hoprap; }
msg_hopra2() { process "$hopra2" msg-hopra2 "$work/msg" "$work/msg/PathData.Dat"; }
read_msg_hopra2() { run read-msg-hopra2 "$read_files" --msg-dir "$work/msg" --order hopra2; }
lower_hopra2() { process "$hopra2" lower-hopra2 "$work/lower" "$work/lower/PathData.Dat"; }
read_lower_hopra2() { run read-lower-hopra2 "$read_files" --msg-dir "$work/lower" --order hopra2; }
squish() { process "$hoprap" squish "\$$work/squish/ECHO" "$work/squish/ECHO.PTH"; }
read_squish() { run read-squish "$read_files" "$work/squish/ECHO.sqi" "$work/squish/ECHO.sqd"; }
jam() { process "$hoprap" jam "!$work/jam/ECHO" "$work/jam/ECHO.PTH"; }
read_jam() { run read-jam "$read_files" "$work/jam/ECHO.jdx" "$work/jam/ECHO.jhr" "$work/jam/ECHO.jdt"; }
report_history() { run report-history "$hoprap" REPORT "$work/history" -d -q; }
read_report_history() { run read-report-history "$read_files" "$work/history/PathData.Dat"; }
report_quarter() { run report-quarter "$hoprap" REPORT "$work/quarter" -d -q; }
read_report_quarter() { run read-report-quarter "$read_files" "$work/quarter/PathData.Dat"; }
report_processed() { run report-processed "$hoprap" REPORT "$work/processed" -d -q; }
read_report_processed() { run read-report-processed "$read_files" "$work/processed/PathData.Dat"; }
# rewrite NAME SIZE: PROCESS of the 100 new messages on the history of that size, put back first.
rewrite() {
  ln -f "$work/rewrite-$2/original.Dat" "$work/hundred/PathData.Dat"
  run "$1" "$hoprap" PROCESS "$work/hundred" "$address" -q
}
read_rewrite() { run "read-$1" "$read_files" --replace "$work/rewrite-$2/original.Dat" "$work/rewrite-$2/copy.Dat"; }
rewrite_tenth() { rewrite rewrite-tenth tenth; }
read_rewrite_tenth() { read_rewrite rewrite-tenth tenth; }
rewrite_full() { rewrite rewrite-full full; }
read_rewrite_full() { read_rewrite rewrite-full full; }
rewrite_five() { rewrite rewrite-five five; }
read_rewrite_five() { read_rewrite rewrite-five five; }
idle_squish() { run idle-squish "$hoprap" PROCESS "\$$work/idle-squish/ECHO" "$address" -q; }
read_idle_squish() { run read-idle-squish "$read_files" --idle-squish "$work/idle-squish/ECHO" "$work/idle-squish/ECHO.PTH"; }
idle_jam() { run idle-jam "$hoprap" PROCESS "!$work/idle-jam/ECHO" "$address" -q; }
read_idle_jam() { run read-idle-jam "$read_files" --idle-jam "$work/idle-jam/ECHO" "$work/idle-jam/ECHO.PTH"; }
report_wide() { run report-wide "$hoprap" REPORT "$work/wide" -d -q; }
read_report_wide() {
  run read-report-wide "$read_files" --read-and-write "$work/wide/PathData.Dat" \
    "$(stat -c %s "$work/wide/Msg-Path.Pth" 2>/dev/null || echo 0)" "$work/wide/copy.Pth"
}
start() { run start "$hoprap" '-?'; }
read_start() { run read-start "$read_files" --idle-squish "$work/idle-squish/ECHO" "$work/idle-squish/ECHO.PTH"; }
check() { run check "$hopra" check -a 2:250/100 "$work/check"; }
read_check() { run read-check "$hoprap" REPORT "$work/check" -d -q; }
# The node: each history put back before a run; hopra on the areas.bbs, or the loop of hoprap BOTH.
node_back() { for ((i = 1; i <= node_areas; ++i)); do ln -f "$work/node/area$i/original.Dat" "$work/node/area$i/PathData.Dat"; done; }
node_loop() {
  node_back
  run "$1" bash -c 'h=$1; shift; for a in "$@"; do "$h" BOTH "$a" -a2:250/100 -k9999 -q || exit 1; done' loop \
    "$hoprap" $(for ((i = 1; i <= node_areas; ++i)); do echo "$work/node/area$i"; done)
}
node_one() { node_back; run node-one "$hopra" both --areas "$work/node/areas.bbs" "$address" -k9999 -q -j1; }
read_node_one() { node_loop read-node-one; }
node_many() { node_back; run node-many "$hopra" both --areas "$work/node/areas.bbs" "$address" -k9999 -q; }
read_node_many() { node_loop read-node-many; }
# hopra both against the floor: one process doing, area after area, what the run can't do without.
node_floor() {
  node_back
  run "$1" "$read_files" --node 10 $(for ((i = 1; i <= node_areas; ++i)); do echo "$work/node/area$i"; done)
}
node_one_floor() { node_back; run node-one-floor "$hopra" both --areas "$work/node/areas.bbs" "$address" -k9999 -q -j1; }
read_node_one_floor() { node_floor read-node-one-floor; }
node_many_floor() { node_back; run node-many-floor "$hopra" both --areas "$work/node/areas.bbs" "$address" -k9999 -q; }
read_node_many_floor() { node_floor read-node-many-floor; }
pairs=(msg_hoprap lower_hoprap msg_hopra2 lower_hopra2 squish jam report_history report_quarter report_processed
       rewrite_tenth rewrite_full rewrite_five idle_squish idle_jam start report_wide check node_one node_many
       node_one_floor node_many_floor site)
site() { run site "$hopra" site "$work/site/www" --areas "$work/site/areas.bbs" "$address" -q; }
read_site() { run read-site "$hopra" report --areas "$work/site/areas.bbs" "$address" -j1 -q; }
if [[ -n $only ]]; then
  IFS=, read -r -a wanted <<<"$only"
  for pair in "${wanted[@]}"; do
    [[ " ${pairs[*]} " == *" $pair "* ]] || { echo "bench/run.sh: --only: no pair '$pair'" >&2; exit 2; }
  done
  pairs=("${wanted[@]}")
fi

# round N: every pair once, the baseline first in odd rounds.
round() {
  round_number=$1
  local pair
  for pair in "${pairs[@]}"; do
    if (($1 % 2)); then "read_$pair"; "$pair"; else "$pair"; "read_$pair"; fi
  done
}

# The history of the upper-case area as PROCESS makes it, for REPORT.
if [[ -z $only || ! -f $work/processed/PathData.Dat ]]; then
  msg_hoprap
  cp "$work/msg/PathData.Dat" "$work/processed/PathData.Dat"
  "$read_files" --settle "$work/processed/PathData.Dat" >/dev/null
fi
# The histories of the idle runs: the bases processed once.
for base in "\$$work/idle-squish/ECHO" "!$work/idle-jam/ECHO"; do
  [[ -f ${base:1}.PTH ]] || "$hoprap" PROCESS "$base" "$address" -q >/dev/null
done
echo "Warming up (one round, not measured) ..."
round 0
echo "Measuring ($runs rounds) ..."
recording=1
for ((r = 1; r <= runs; ++r)); do round "$r"; done
if [[ -n $only ]]; then
  median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  printf '%-20s %9s %10s %7s %8s\n' "pair" "median s" "baseline s" "ratio" "peak MB"
  for pair in "${pairs[@]}"; do
    name=${pair//_/-}
    awk -v p="$name" -v b="read-$name" '$1 == p { pw[$2] = $3; if ($4 > m) m = $4 } $1 == b { bw[$2] = $3 }
      END { for (r in pw) print pw[r], bw[r], pw[r] / bw[r], m }' "$results" |
      sort -k3,3g | awk -v n="$name" '{ p[NR] = $1; b[NR] = $2; r[NR] = $3; m = $4 }
      END { k = int((NR + 1) / 2); printf "%-20s %9.3f %10.3f %6.2fx %8.1f\n", n, p[k], b[k], r[k], m / 1024 }'
  done
  exit 0
fi

# Peak memory of PROCESS on the areas a tenth the size, for how it grows with the area.
for ((r = 1; r <= runs && r <= 3; ++r)); do
  round_number=$r
  process "$hoprap" small-msg-hoprap "$work/small-msg" "$work/small-msg/PathData.Dat"
  process "$hoprap" small-lower-hoprap "$work/small-lower" "$work/small-lower/PathData.Dat"
  process "$hopra2" small-msg-hopra2 "$work/small-msg" "$work/small-msg/PathData.Dat"
  process "$hopra2" small-lower-hopra2 "$work/small-lower" "$work/small-lower/PathData.Dat"
  process "$hoprap" small-squish "\$$work/small-squish/ECHO" "$work/small-squish/ECHO.PTH"
  process "$hoprap" small-jam "!$work/small-jam/ECHO" "$work/small-jam/ECHO.PTH"
done

# The figures.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_wall() { awk -v n="$1" '$1 == n { print $3 }' "$results" | median; }
median_ratio() {
  awk -v p="$1" -v b="$2" '$1 == p { pw[$2] = $3 } $1 == b { bw[$2] = $3 }
    END { for (r in pw) if (r in bw && bw[r] > 0) print pw[r] / bw[r] }' "$results" | median
}
peak_kb() { awk -v n="$1" '$1 == n && $4 > m { m = $4 } END { print m + 0 }' "$results"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
read -r processed_records processed_nodes <<<"$("$history_tool" --count "$work/processed/PathData.Dat")"
read -r history_records history_nodes <<<"$("$history_tool" --count "$work/history/PathData.Dat")"
read -r quarter_records quarter_nodes <<<"$("$history_tool" --count "$work/quarter/PathData.Dat")"
distinct() { sed -n 's/^Number of nodes *: *//p' "$1"; }
processed_distinct=$(distinct "$work/processed/Msg-Path.Pth")
history_distinct=$(distinct "$work/history/Msg-Path.Pth")
quarter_distinct=$(distinct "$work/quarter/Msg-Path.Pth")
read -r msg_files msg_bytes <<<"$(cat "$work/out/read-msg-hoprap.log")"
read -r hopra2_files _ <<<"$(cat "$work/out/read-msg-hopra2.log")"
read -r _ squish_bytes <<<"$(cat "$work/out/read-squish.log")"
read -r _ jam_bytes <<<"$(cat "$work/out/read-jam.log")"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
fs=$(df -PT "$work" 2>/dev/null | awk 'NR == 2 { print $2 " on " $1 }')
disk=
if dev=$(df -P "$work" 2>/dev/null | awk 'NR == 2 { print $1 }') && [[ $dev == /dev/* ]]; then
  base=$(basename "$(readlink -f "$dev")")
  block=/sys/class/block/$base
  [[ -e $block/partition ]] && block=$(dirname "$(readlink -f "$block")")
  case $(basename "$block") in
    vd*|xvd*) disk="virtual disk" ;;
    nvme*) disk="NVMe disk" ;;
    *) if [[ -r $block/queue/rotational ]]; then
         if [[ $(cat "$block/queue/rotational") == 1 ]]; then disk="rotating disk"; else disk="solid-state disk"; fi
       fi ;;
  esac
fi

echo
echo "HOPRA benchmarks: median of $runs runs, every large file read in order once before, -q"
echo "Machine: $jobs CPUs, ${cpu:-unknown CPU}${pin:+ (pinned to CPU $pin)}; work directory on ${fs:-unknown file system}${disk:+ ($disk)}"
echo "Data: $messages messages per area (*.MSG: $msg_files files, $msg_bytes bytes; Squish: $squish_bytes bytes;"
echo "      JAM: $jam_bytes bytes)"
echo "      history of $history_records records, $history_nodes route nodes, $history_distinct distinct nodes"
echo
printf '%-44s %9s %10s %7s %7s %8s\n' "run" "median s" "baseline s" "ratio" "target" "peak MB"
line() {  # line LABEL PROGRAM BASELINE TARGET
  printf '%-44s %9.4f %10.4f %6.2fx %6sx %8s\n' "$1" "$(median_wall "$2")" "$(median_wall "$3")" \
    "$(median_ratio "$2" "$3")" "$4" "$(mb "$(peak_kb "$2")")"
}
line "hoprap PROCESS *.MSG, upper-case names" msg-hoprap read-msg-hoprap 1.15
line "hoprap PROCESS *.MSG, lower-case names" lower-hoprap read-lower-hoprap 1.15
line "hopra2 PROCESS *.MSG, upper-case names (1)" msg-hopra2 read-msg-hopra2 1.15
line "hopra2 PROCESS *.MSG, lower-case names (1)" lower-hopra2 read-lower-hopra2 1.15
line "hoprap PROCESS Squish" squish read-squish 3.0
line "hoprap PROCESS JAM" jam read-jam 3.5
line "hoprap REPORT -d, $history_records records" report-history read-report-history 6
line "hoprap REPORT -d, $quarter_records records" report-quarter read-report-quarter 8
line "hoprap REPORT -d, PROCESS-made history (2)" report-processed read-report-processed 8
read -r tenth_records _ <<<"$("$history_tool" --count "$work/rewrite-tenth/original.Dat")"
read -r five_records _ <<<"$("$history_tool" --count "$work/rewrite-five/original.Dat")"
line "hoprap PROCESS 100 new, $tenth_records records (3)" rewrite-tenth read-rewrite-tenth 1.0
line "hoprap PROCESS 100 new, $history_records records (3)" rewrite-full read-rewrite-full 1.0
line "hoprap PROCESS 100 new, $five_records records (3)" rewrite-five read-rewrite-five 1.0
line "hoprap PROCESS nothing new, Squish 1,000 (4)" idle-squish read-idle-squish 3.0
line "hoprap PROCESS nothing new, JAM 1,000 (4)" idle-jam read-idle-jam 3.0
line "hoprap -?, the start alone (4)" start read-start -
read -r wide_records _ <<<"$("$history_tool" --count "$work/wide/PathData.Dat")"
line "hoprap REPORT -d, $wide_records records, 100,000 nodes (6)" report-wide read-report-wide 6
read -r check_records _ <<<"$("$history_tool" --count "$work/check/PathData.Dat")"
line "hopra check, $check_records records, $(distinct "$work/check/Msg-Path.Pth") nodes (5)" check read-check 2.0
line "hopra both, $node_areas *.MSG areas, 10 new each, -j1 (7)" node-one read-node-one -
line "hopra both, $node_areas *.MSG areas, 10 new each, -j$jobs (7)" node-many read-node-many -
line "hopra site, $site_areas Squish areas of 300 messages (8)" site read-site 25
line "hopra both, $node_areas *.MSG areas, 10 new each, -j1 (9)" node-one-floor read-node-one-floor 1.3
line "hopra both, $node_areas *.MSG areas, 10 new each, -j$jobs (9)" node-many-floor read-node-many-floor 1.3
echo
# memory LABEL NAME: peak at the full size, and the growth a message from the tenth to the full size.
growth() {
  awk -v b="$(peak_kb "$1")" -v s="$(peak_kb "small-$1")" -v n="$((messages - small))" \
    'BEGIN { printf "%.1f", (b - s) * 1024 / n }'
}
echo "PROCESS peak memory, $messages messages (target 4 MB), and its growth a message from $small (target 8 bytes):"
for row in "msg-hoprap|hoprap *.MSG, upper-case names" "lower-hoprap|hoprap *.MSG, lower-case names" \
           "msg-hopra2|hopra2 *.MSG, upper-case names" "lower-hopra2|hopra2 *.MSG, lower-case names" \
           "squish|hoprap Squish" "jam|hoprap JAM"; do
  IFS='|' read -r name label <<<"$row"
  printf '  %-34s %6s MB %8s bytes a message\n' "$label" "$(mb "$(peak_kb "$name")")" "$(growth "$name")"
done
echo "REPORT peak memory (grows with distinct nodes only):"
printf '  %-34s %6s MB for %s distinct nodes\n' "$history_records records" "$(mb "$(peak_kb report-history)")" "$history_distinct"
printf '  %-34s %6s MB for %s distinct nodes\n' "$quarter_records records" "$(mb "$(peak_kb report-quarter)")" "$quarter_distinct"
printf '  %-34s %6s MB for %s distinct nodes\n' "$processed_records records (2)" "$(mb "$(peak_kb report-processed)")" "$processed_distinct"
awk -v hn="$history_nodes" -v qn="$quarter_nodes" -v h="$(median_wall report-history)" -v q="$(median_wall report-quarter)" 'BEGIN {
  printf "REPORT cost a route node: %.1f ns over %d nodes, %.1f ns over %d, %.1f ns from one to the other\n",
         h * 1e9 / hn, hn, q * 1e9 / qn, qn, (h - q) * 1e9 / (hn - qn) }'
echo
echo "(1) hopra2 keeps *.MSG file numbers in 16 bits, as the earlier program did: above 32767 they wrap,"
echo "    and it passes over 1.MSG: of $messages files it reads $hopra2_files."
echo "(2) The history PROCESS made of the upper-case area: $processed_records records, $processed_nodes route nodes."
echo "(3) Against the history copied into a new file, flushed to the disk and renamed over the old."
echo "(4) Against reading the base's header, its last index record, that message's header and the history's first bytes."
echo "(5) The audit (circular paths, loops, rings, second and changed feeds, the feeds) against REPORT -d"
echo "    on the same history."
echo "(6) Against reading the history and writing a file of the report's size, flushed and renamed in its place."
echo "(7) Against the shell loop of hoprap BOTH over the same areas of 500 messages, one after the other."
echo "(8) Against hopra report -j1 on the same areas: the site adds the audit, the pictures drawn by dot (two"
echo "    for an area whose tree is cut to a screen's width) and the pages; its memory holds one area at a time."
echo "    Most of its time is dot's: about 65 ms an area here, one area after another."
echo "(9) Against one process that, area after area, lists the directory, reads the 10 new files and puts a"
echo "    history and a report of their sizes in place, each flushed, renamed and its directory flushed."

if ((hot)); then
  echo
  echo "Google Benchmark cases of the hot functions:"
  "${pinned[@]}" "$build/bench/hopra-bench-hot" --benchmark_min_time=0.2
fi
