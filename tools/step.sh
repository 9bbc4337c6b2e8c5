#!/bin/sh
# Runs one step of a make target as one line of progress: prints WHAT, runs
# the command with all its output (the compiler's included) in LOG, and ends
# the line with the time taken. A failing command prints the log's lines that
# report errors, its last lines and its path, and its exit status is the
# step's. VERBOSE=1 shows the
# command's output as it comes (and still keeps it in LOG).
#
# Usage: sh tools/step.sh WHAT LOG COMMAND [ARGUMENT...]
set -u
what=$1
log=$2
shift 2
mkdir -p "$(dirname "$log")"
start=$(date +%s)
if [ "${VERBOSE:-0}" = 1 ]; then
  echo "$what (log: $log)"
  rm -f "$log.failed"
  { "$@" 2>&1 || touch "$log.failed"; } | tee "$log"
  status=0
  if [ -e "$log.failed" ]; then rm -f "$log.failed"; status=1; fi
else
  printf '%s ... ' "$what"
  "$@" > "$log" 2>&1
  status=$?
fi
if [ "$status" -eq 0 ]; then
  [ "${VERBOSE:-0}" = 1 ] || echo "done ($(( $(date +%s) - start )) s)"
  exit 0
fi
echo "FAILED"
# The errors first (a parallel build may bury them), then the log's end.
errors=$(grep -n -i -E 'error[: ]' "$log" | head -n 20)
if [ -n "$errors" ]; then
  echo "---- the lines of $log that report errors (line: text) ----"
  echo "$errors"
fi
echo "---- the last 40 lines of $log ----"
tail -n 40 "$log"
echo "---- end of $log (the whole output of the step) ----"
exit "$status"
