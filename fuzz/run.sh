#!/bin/sh
# Usage: fuzz/run.sh BUILD SECONDS
# For each fuzz target built in BUILD: replays the kept regression cases and
# the seed corpus, then fuzzes for SECONDS from the seeds and from the working
# corpus BUILD/fuzz-corpus/<target> (new inputs go there, never into the
# repository). A crash, a broken invariant, a leak or an input running over
# 10 s fails the target; its input is left in BUILD/fuzz-artifacts/<target>/
# (fix the fault, then keep the input in fuzz/regressions/<target>/).
# Prints one line per target: executions, coverage (cov: edges, ft:
# features) and corpus size as libFuzzer last reported them.
set -u
build=$1
seconds=$2
cd "$(dirname "$0")/.."
# Scratch files of the run target go to memory when the machine has it.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then TMPDIR=/dev/shm; export TMPDIR; fi
# One target: its replay, then its fuzzing; returns 1 when either fails.
fuzz_target() {
  target=$1
  status=0
  case $target in
    sequence_reader) max_len=40000 ;;  # beyond the reader's 16384-byte buffer
    index_file) max_len=12288 ;;       # a whole file of a small index: its 4096-byte header and more
    *) max_len=4096 ;;
  esac
  binary=$build/fuzz/tessel_fuzz_$target
  work=$build/fuzz-corpus/$target
  artifacts=$build/fuzz-artifacts/$target/
  log=$build/fuzz-$target.log
  mkdir -p "$work" "$artifacts"
  kept=""
  if [ -d "fuzz/regressions/$target" ]; then kept="fuzz/regressions/$target"; fi
  if ! "$binary" -runs=0 -artifact_prefix="$artifacts" $kept "fuzz/corpus/$target" > "$log.replay" 2>&1; then
    tail -n 60 "$log.replay"
    echo "fuzz $target: a kept regression case or seed fails (log: $log.replay)"
    status=1
    return 1
  fi
  if ! "$binary" -max_total_time="$seconds" -max_len=$max_len -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz $target: FAILED; the input is in $artifacts (log: $log)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corpus=$(echo "$last" | sed -n 's/.* corp: \([^ ]*\).*/\1/p')
  echo "fuzz $target: ${runs:-?} runs in ${seconds}s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corpus:-?}"
  return $status
}

# The targets two at a time (libFuzzer runs on one core): a machine of two
# cores spends half the time of one after the other. Each target's line is
# printed when it ends.
status=0
set -- sequence_reader run_demultiplex position_index index_file cell_counts_file pipeline
while [ $# -gt 0 ]; do
  fuzz_target "$1" > "$build/fuzz-$1.summary" 2>&1 &
  first=$!
  second=""
  if [ $# -gt 1 ]; then
    fuzz_target "$2" > "$build/fuzz-$2.summary" 2>&1 &
    second=$!
  fi
  wait $first || status=1
  cat "$build/fuzz-$1.summary"
  if [ -n "$second" ]; then
    wait $second || status=1
    cat "$build/fuzz-$2.summary"
    shift
  fi
  shift
done
exit $status
