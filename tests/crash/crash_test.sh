#!/bin/sh
# The full crash test of PROCESS: 200 kills each for hoprap on a *.MSG directory, hopra2 on a *.MSG
# directory and hoprap on a Squish base, areas of 20,000 messages over a database of the first 15,000.
# The test suite runs a short version (ctest -L crash).
#
# Usage: tests/crash/crash_test.sh [BUILD_DIR]     (BUILD_DIR defaults to build)
set -eu
build=${1:-build}
crash_test=$build/tests/crash/crash_test
if [ ! -x "$crash_test" ]; then
  echo "crash_test.sh: $crash_test is not built; run: cmake --build $build --target crash_test" >&2
  exit 2
fi
status=0
for kind in "hoprap msg" "hopra2 msg" "hoprap squish"; do
  set -- $kind
  "$crash_test" --program "$1" --format "$2" --kills 200 --messages 20000 --old 15000 \
    --require-all-moments || status=1
done
exit $status
