#!/usr/bin/env bash
# Benchmarks of PROCESS and REPORT against the cost of reading their data (docs/performance.md).
#
#   bench/run.sh [--runs N] [--messages N] [--records N] [--nodes K] [--work DIR] [--keep] [--hot]
#
# Builds the programs (Release) in build-bench, writes a *.MSG area, a Squish base and a JAM base of
# --messages messages with hopra-mkarea and a history of --records records with hopra-bench-history,
# then times, --runs times each, every program run beside its baseline, the same data read once the
# plain way:
#
#   hoprap PROCESS, *.MSG area, no database    every *.MSG file opened, read to its end, closed
#   hopra2 PROCESS, *.MSG area, no database    the directory listed, and the *.MSG files hopra2
#                                              reads, each time it reads one
#   hoprap PROCESS, Squish base, no database   the .SQD and the .SQI read to their end
#   hoprap PROCESS, JAM base, no database      the .jhr, the .jdt and the .jdx read to their end
#   hoprap REPORT -d, the history PROCESS made the history file read to its end
#   hoprap REPORT -d, the large history        the history file read to its end
#   hoprap REPORT -d, a quarter of it          the same (records of the same network: the cost per
#                                              route node of the two tells whether REPORT is linear)
#
# The page cache is left alone: one round runs first unmeasured, so program and baseline both find
# the data in memory (warm runs). Within each round a program and its baseline run back to back, in
# turn first. Every PROCESS run starts with the database removed. Figures: the median wall time of
# the runs, the program's median as a ratio to its baseline's, and the highest peak resident memory
# (ru_maxrss) of the runs. --hot also runs the Google Benchmark cases of the hot functions.
set -euo pipefail

runs=5
messages=100000
records=1000000
nodes=3000
work=
keep=0
hot=0

usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
number() {
  [[ $2 =~ ^[0-9]+$ && $2 -ge $3 ]] || { echo "bench/run.sh: $1 takes a whole number of at least $3" >&2; exit 2; }
}
while (($# > 0)); do
  case $1 in
    --runs) number "$1" "${2:-}" 1; runs=$2; shift 2 ;;
    --messages) number "$1" "${2:-}" 1; messages=$2; shift 2 ;;
    --records) number "$1" "${2:-}" 1; records=$2; shift 2 ;;
    --nodes) number "$1" "${2:-}" 15; nodes=$2; shift 2 ;;
    --work) work=${2:?--work takes a directory}; shift 2 ;;
    --keep) keep=1; shift ;;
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
targets=(hoprap hopra2 hopra-mkarea hopra-bench-history hopra-bench-measure hopra-bench-read)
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
mkarea=$build/tools/mkarea/hopra-mkarea
history_tool=$build/bench/hopra-bench-history
measure=$build/bench/hopra-bench-measure
read_files=$build/bench/hopra-bench-read

# The data.
if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/hopra-bench.XXXXXX")
else
  mkdir -p "$work"
  [[ -z $(ls -A "$work") ]] || { echo "bench/run.sh: '$work' is not empty" >&2; exit 2; }
fi
if ((keep)); then
  echo "The data stay in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
trap 'exit 130' INT TERM
address=-a2:250/100
echo "Writing the data in $work ..."
"$mkarea" --format msg --messages "$messages" --seed 1 "$work/msg" >/dev/null
"$mkarea" --format squish --messages "$messages" --seed 1 "$work/squish/ECHO" >/dev/null
"$mkarea" --format jam --messages "$messages" --seed 1 "$work/jam/ECHO" >/dev/null
mkdir "$work/history" "$work/quarter" "$work/processed" "$work/out"
"$history_tool" --records "$records" --nodes "$nodes" --seed 1 "$work/history/PathData.Dat" >/dev/null
quarter=$(((records + 3) / 4))
"$history_tool" --records "$quarter" --nodes "$nodes" --seed 1 "$work/quarter/PathData.Dat" >/dev/null
msg_files=$("$read_files" --msg-dir "$work/msg")
# hopra2 keeps file numbers in 16 bits, as the earlier program did: message n is read as the file
# of its number wrapped to a signed 16-bit value, and numbers below 2 (1.MSG, wrapped ones below
# zero) are passed over. On more than 32,767 messages it reads some files twice and others never.
awk -v n="$messages" -v dir="$work/msg" 'BEGIN {
  for (k = 1; k <= n; ++k) { v = k % 65536; if (v > 1 && v < 32768) print dir "/" v ".MSG" } }' \
  >"$work/hopra2-files"
hopra2_files=$("$read_files" --list "$work/hopra2-files")
squish_files=$("$read_files" "$work/squish/ECHO.sqd" "$work/squish/ECHO.sqi")
jam_files=$("$read_files" "$work/jam/ECHO.jhr" "$work/jam/ECHO.jdt" "$work/jam/ECHO.jdx")

results=$work/out/results
: >"$results"

# run NAME COMMAND...: runs the command once under the wrapper and keeps its figures under NAME.
run() {
  local name=$1 line
  shift
  line=$("$measure" --out "$work/out/$name.log" -- "$@") || { echo "bench/run.sh: can't run $1" >&2; exit 1; }
  read -r wall rss code user sys <<<"$line"
  if [[ $code != 0 ]]; then
    echo "bench/run.sh: '$*' ended with exit code $code:" >&2
    tail -c 2000 "$work/out/$name.log" | tr '\b' ' ' >&2
    exit 1
  fi
  ((recording)) && echo "$name $wall $rss $user $sys" >>"$results"
  return 0
}

process_msg_hoprap() { rm -f "$work/msg/PathData.Dat"; run process-msg-hoprap "$hoprap" PROCESS "$work/msg" "$address"; }
process_msg_hopra2() { rm -f "$work/msg/PathData.Dat"; run process-msg-hopra2 "$hopra2" PROCESS "$work/msg" "$address"; }
process_squish() { rm -f "$work/squish/ECHO.PTH"; run process-squish "$hoprap" PROCESS "\$$work/squish/ECHO" "$address"; }
read_msg() { run read-msg "$read_files" --msg-dir "$work/msg"; }
read_hopra2_msg() { run read-hopra2-msg "$read_files" --scan "$work/msg" --list "$work/hopra2-files"; }
read_squish() { run read-squish "$read_files" "$work/squish/ECHO.sqd" "$work/squish/ECHO.sqi"; }
process_jam() { rm -f "$work/jam/ECHO.PTH"; run process-jam "$hoprap" PROCESS "!$work/jam/ECHO" "$address"; }
read_jam() { run read-jam "$read_files" "$work/jam/ECHO.jhr" "$work/jam/ECHO.jdt" "$work/jam/ECHO.jdx"; }
read_processed() { run read-processed "$read_files" "$work/processed/PathData.Dat"; }
report_processed() { run report-processed "$hoprap" REPORT "$work/processed" -d; }
read_history() { run read-history "$read_files" "$work/history/PathData.Dat"; }
report_history() { run report-history "$hoprap" REPORT "$work/history" -d; }
read_quarter() { run read-quarter "$read_files" "$work/quarter/PathData.Dat"; }
report_quarter() { run report-quarter "$hoprap" REPORT "$work/quarter" -d; }

# pair ROUND BASELINE PROGRAM: the two back to back, the baseline first in odd rounds.
pair() {
  if (($1 % 2)); then "$2"; "$3"; else "$3"; "$2"; fi
}

round() {
  pair "$1" read_msg process_msg_hoprap
  if ((recording == 0 && $1 == 0)); then cp "$work/msg/PathData.Dat" "$work/processed/PathData.Dat"; fi
  pair "$1" read_hopra2_msg process_msg_hopra2
  pair "$1" read_squish process_squish
  pair "$1" read_jam process_jam
  pair "$1" read_processed report_processed
  pair "$1" read_history report_history
  pair "$1" read_quarter report_quarter
}

echo "Warming up (one round, not measured) ..."
recording=0
round 0
echo "Measuring ($runs rounds) ..."
recording=1
for ((r = 1; r <= runs; ++r)); do round "$r"; done

# Peak memory of PROCESS on an area a tenth the size, to show whether it grows with the area.
small=$(((messages + 9) / 10))
"$mkarea" --format msg --messages "$small" --seed 2 "$work/small-msg" >/dev/null
"$mkarea" --format squish --messages "$small" --seed 2 "$work/small-squish/ECHO" >/dev/null
"$mkarea" --format jam --messages "$small" --seed 2 "$work/small-jam/ECHO" >/dev/null
run small-msg "$hoprap" PROCESS "$work/small-msg" "$address"
run small-squish "$hoprap" PROCESS "\$$work/small-squish/ECHO" "$address"
run small-jam "$hoprap" PROCESS "!$work/small-jam/ECHO" "$address"

# The figures.
median() { awk -v n="$1" '$1 == n { print $2 }' "$results" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_mb() { awk -v n="$1" '$1 == n && $3 > m { m = $3 } END { printf "%.1f", m / 1024 }' "$results"; }
read -r processed_records processed_nodes <<<"$("$history_tool" --count "$work/processed/PathData.Dat")"
read -r history_records history_nodes <<<"$("$history_tool" --count "$work/history/PathData.Dat")"
read -r quarter_records quarter_nodes <<<"$("$history_tool" --count "$work/quarter/PathData.Dat")"
hopra2_count=$(tr '\b' '\n' <"$work/out/process-msg-hopra2.log" | sed -n 's/^\([0-9]*\) messages processed.*/\1/p')
distinct() { sed -n 's/^Number of nodes *: *//p' "$1"; }
processed_distinct=$(distinct "$work/processed/Msg-Path.Pth")
history_distinct=$(distinct "$work/history/Msg-Path.Pth")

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
echo "HOPRA benchmarks: warm page cache (data read once before measuring), median of $runs runs"
echo "Machine: $jobs CPUs, ${cpu:-unknown CPU}; work directory on ${fs:-unknown file system}${disk:+ ($disk)}"
echo "Data: $messages messages per area (*.MSG: ${msg_files% *} files, ${msg_files#* } bytes; Squish: ${squish_files#* } bytes;"
echo "      JAM: ${jam_files#* } bytes)"
echo "      history of $history_records records, $history_nodes route nodes, $history_distinct distinct nodes"
echo
printf '%-44s %9s %10s %7s %7s %9s\n' "run" "median s" "baseline s" "ratio" "target" "peak MB"
line() {  # line LABEL PROGRAM BASELINE TARGET
  local p b
  p=$(median "$2")
  b=$(median "$3")
  printf '%-44s %9.3f %10.3f %6.2fx %6sx %9s\n' "$1" "$p" "$b" "$(awk -v p="$p" -v b="$b" 'BEGIN { print p / b }')" "$4" "$(peak_mb "$2")"
}
line "hoprap PROCESS *.MSG, no database" process-msg-hoprap read-msg 1.5
line "hopra2 PROCESS *.MSG, no database (1)" process-msg-hopra2 read-hopra2-msg 1.5
line "hoprap PROCESS Squish, no database" process-squish read-squish 1.5
line "hoprap PROCESS JAM, no database" process-jam read-jam 1.5
line "hoprap REPORT -d, PROCESS-made history (2)" report-processed read-processed 3
line "hoprap REPORT -d, $history_records records" report-history read-history 3
line "hoprap REPORT -d, $quarter_records records" report-quarter read-quarter 3
echo
awk -v hn="$history_nodes" -v qn="$quarter_nodes" -v h="$(median report-history)" -v q="$(median report-quarter)" \
    -v pn="$processed_nodes" -v p="$(median report-processed)" 'BEGIN {
  printf "REPORT cost per route node: %.1f ns over %d nodes, %.1f ns over %d, %.1f ns from one to the other;\n",
         h * 1e9 / hn, hn, q * 1e9 / qn, qn, (h - q) * 1e9 / (hn - qn)
  printf "  the PROCESS-made history %.1f ns over %d (each figure but the third holds the fixed cost of a run)\n",
         p * 1e9 / pn, pn }'
printf 'REPORT peak memory: %s MB for %s distinct nodes (%s records), %s MB for %s (%s records)\n' \
  "$(peak_mb report-processed)" "$processed_distinct" "$processed_records" "$(peak_mb report-history)" \
  "$history_distinct" "$history_records"
printf 'PROCESS peak memory, %s and %s messages: *.MSG %s and %s MB, Squish %s and %s MB, JAM %s and %s MB\n' \
  "$small" "$messages" "$(peak_mb small-msg)" "$(peak_mb process-msg-hoprap)" "$(peak_mb small-squish)" \
  "$(peak_mb process-squish)" "$(peak_mb small-jam)" "$(peak_mb process-jam)"
echo "  (target < 16 MB)"
echo
echo "(1) hopra2 read ${hopra2_count:-?} messages (its baseline ${hopra2_files% *} files): like the earlier program it keeps"
echo "    *.MSG file numbers in 16 bits, so above 32767 they wrap, and it passes over 1.MSG."
echo "(2) $processed_records records, $processed_nodes route nodes, $processed_distinct distinct nodes."

if ((hot)); then
  echo
  echo "Google Benchmark cases of the hot functions:"
  "$build/bench/hopra-bench-hot" --benchmark_min_time=0.2
fi
