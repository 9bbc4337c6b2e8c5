#!/bin/sh
# Usage: fuzz/run_long.sh BUILD SECONDS WORKERS [TARGET...]
# Long fuzzing outside CI. For each target (all three by default) built in
# BUILD: libFuzzer's fork mode with WORKERS parallel jobs for SECONDS, from
# the working corpus kept between runs in .fuzz-cache/<target>/ (gitignored;
# new inputs go there) together with the seeds and the kept regression
# cases. Crashes, timeouts and out-of-memory inputs do not stop the run; each
# is saved in .fuzz-cache/<target>-findings/ and counted. Prints one line
# per target: executions and coverage (cov: edges, ft: features) of this
# run, the executions of all runs on this cache, and the findings; exits 1
# when anything was found.
#
# Afterwards `fuzz/run_long.sh BUILD merge [TARGET...]` adds to
# fuzz/corpus/<target>/ the cached inputs that reach coverage the kept corpus
# does not (libFuzzer -merge=1), so that CI's short runs start where the long
# ones ended. Only inputs of up to FUZZ_MERGE_MAX_BYTES (default 8192) are
# taken, which keeps the repository's corpus small for nearly all of the
# coverage.
set -u
build=$1
seconds=$2
cd "$(dirname "$0")/.."
cache=.fuzz-cache
# Scratch files of the run target go to memory when the machine has it.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then TMPDIR=/dev/shm; export TMPDIR; fi

max_len() {
  case $1 in
    sequence_reader) echo 40000 ;;  # beyond the reader's 16384-byte buffer
    *) echo 4096 ;;
  esac
}

if [ "$seconds" = merge ]; then
  shift 2
  targets=${*:-sequence_reader run_demultiplex position_index index_file pipeline}
  for target in $targets; do
    [ -d "$cache/$target" ] || continue
    before=$(ls "fuzz/corpus/$target" | wc -l)
    small=$cache/$target-merge-inputs
    rm -rf "$small" && mkdir -p "$small"
    find "$cache/$target" -type f -size -"$(( ${FUZZ_MERGE_MAX_BYTES:-8192} + 1 ))"c -exec cp {} "$small/" \;
    "$build/fuzz/tessel_fuzz_$target" -merge=1 -max_len="$(max_len "$target")" -timeout=10 \
      "fuzz/corpus/$target" "$small" > "$cache/$target-merge.log" 2>&1 ||
      { tail -n 20 "$cache/$target-merge.log"; exit 1; }
    rm -rf "$small"
    after=$(ls "fuzz/corpus/$target" | wc -l)
    size=$(cat "fuzz/corpus/$target"/* | wc -c)
    features=$(sed -n 's/.*MERGE-OUTER: [0-9]* new files with \([0-9]*\) new features.*/\1/p' "$cache/$target-merge.log")
    echo "merge $target: $before -> $after inputs in fuzz/corpus/$target ($size bytes), ${features:-?} new features"
  done
  exit 0
fi

workers=$3
shift 3
targets=${*:-sequence_reader run_demultiplex position_index index_file pipeline}
status=0
for target in $targets; do
  binary=$build/fuzz/tessel_fuzz_$target
  work=$cache/$target
  findings=$cache/$target-findings
  log=$cache/$target.log
  mkdir -p "$work" "$findings"
  found_before=$(ls "$findings" | wc -l)
  kept=""
  if [ -d "fuzz/regressions/$target" ]; then kept="fuzz/regressions/$target"; fi
  "$binary" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2560 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" $kept > "$log" 2>&1
  # Fork mode's status lines: "#RUNS: cov: N ft: N corp: N exec/s N
  # oom/timeout/crash: N/N/N time: Ns job: N dft_time: N".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1)
  runs=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corpus=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  faults=$(echo "$last" | sed -n 's/.* oom\/timeout\/crash: \([0-9/]*\).*/\1/p')
  echo "${runs:-0}" >> "$cache/$target.runs"
  total=$(awk '{ s += $1 } END { print s }' "$cache/$target.runs")
  found=$(( $(ls "$findings" | wc -l) - found_before ))
  echo "fuzz-long $target: ${runs:-?} runs in ${seconds}s on $workers workers, cov ${cov:-?}," \
    "ft ${ft:-?}, corpus ${corpus:-?}; $total runs on this cache;" \
    "findings ${found} (oom/timeout/crash ${faults:-?}) in $findings"
  if [ -z "$runs" ]; then
    tail -n 30 "$log"
    echo "fuzz-long $target: no status line; see $log"
    status=1
  fi
  if [ "$found" -gt 0 ]; then status=1; fi
done
exit $status
