#!/bin/sh
# Formats each manual page with groff's man macros and every warning on; any warning fails.
# man_lint.sh GROFF PAGE...
set -u
groff=$1
shift
failures=0
for page in "$@"; do
  warnings=$("$groff" -man -ww -z "$page" 2>&1)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: $page (groff exit code $status):" >&2
    printf '%s\n' "$warnings" >&2
    failures=$((failures + 1))
  fi
  # Every page has the sections a reader looks for first.
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"*$section\"*\$" "$page" || {
      echo "FAIL: $page has no section $section" >&2
      failures=$((failures + 1))
    }
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "$# manual pages format without a warning"
