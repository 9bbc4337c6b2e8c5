#!/bin/bash
# Tests of the workflow's SLURM profile (workflow/profiles/slurm) on a real
# SLURM: run by run_tests.sh inside tests/workflow/slurm_cluster.sh (a
# one-node cluster of their own), over the lanes and the reference runs that
# run_tests.sh made:
#   - the profile submits every job with sbatch, and the merged results equal
#     one `tessel demux` over the lanes;
#   - every job asked SLURM for its rule's threads (--cpus-per-task), mem_mb
#     (--mem) and runtime (--time), as `scontrol show job` reads them back;
#   - a job that fails (read 2 of a lane cut short) fails the workflow and
#     leaves no merged result; the workflow's output names the job, its SLURM
#     job and its log, which ends with the run's message; once the lane is
#     mended, the same command redoes only that job and the merge;
#   - a job cancelled with scancel while it runs fails the workflow; the same
#     command then completes, redoing only that job and the merge;
#   - a job asking for more CPUs or memory than the node has (by the
#     configuration, --set-resources, --set-threads; known at the start or
#     once the lanes are split) fails the workflow at once, naming the rule,
#     what it asks for, what the node has and the setting to change, and
#     leaves no job in SLURM.
#
#   bash tests/workflow/slurm_cluster.sh bash tests/workflow/slurm_tests.sh TESSEL WORK_DIR
#
# WORK_DIR is run_tests.sh's (its data/ and ref/ filled); these tests write
# in its slurm-*/ folders. Prints one PASS/FAIL line per check; exits 1 on
# any failure. The jobs ask for at most 2 CPUs (1 on a node of one) and 900 MB each.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: slurm_tests.sh TESSEL WORK_DIR}")
WORK=$(realpath "${2:?usage: slurm_tests.sh TESSEL WORK_DIR}")
DATA=$WORK/data
SAMPLE=chip
CORES=1
PROFILE=$ROOT/workflow/profiles/slurm
L1R1=lane1_R1.fastq.gz L1R2=lane1_R2.fastq.gz L2R1=lane2_R1.fastq L2R2=lane2_R2.fastq

# shellcheck source=tests/workflow/common.sh
. "$ROOT/tests/workflow/common.sh"
# shellcheck source=tests/workflow/slurm_checks.sh
. "$ROOT/tests/workflow/slurm_checks.sh"

if [ -z "${SLURM_CONF:-}" ]; then
  echo "slurm_tests.sh runs inside tests/workflow/slurm_cluster.sh" >&2
  exit 2
fi
rm -rf "$WORK/slurm-chunks" "$WORK/slurm-cut" "$WORK/slurm-cancel"

# Two threads a demux job (one on a node of one CPU), one a split job;
# memory set apart for each rule, so that one rule's request given to
# another shows.
export THREADS=$(( ${SLURM_CLUSTER_CPUS:-2} < 2 ? 1 : 2 )) SPLIT_THREADS=1
export EXTRA_CONFIG="mem_mb: 900
split_mem_mb: 600
merge_mem_mb: 500
report_mem_mb: 700
index_threads: 1"

# ---- the profile runs the workflow through sbatch ----

dir=$WORK/slurm-chunks
write_config "$dir" 1500 "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2   # 2 chunks a lane
if profile "$dir"; then
  check_results "SLURM: results equal one run over the lanes" "$dir"
  count=$(submitted "$dir/snakemake.out")
  [ "$count" = 10 ] && pass "SLURM: the 2 split, 1 index, 4 demux, 1 merge, 1 chip counts and 1 report jobs went through sbatch" ||
    fail "SLURM: the 2 split, 1 index, 4 demux, 1 merge, 1 chip counts and 1 report jobs went through sbatch" "$count were submitted"
  # The index job: 12.5 bytes for each of the example's 1600 cells (1 MB) plus 768 MB.
  differences=$(check_resources "$dir/snakemake.out" split_lane:1:600 chip_index:1:769 "demux_chunk:$THREADS:900" \
    merge_sample:1:500 sample_chip_counts:1:512 report:1:700)
  mapfile -t differences <<< "$differences"
  if [ -z "${differences[*]}" ]; then pass "SLURM: every job asked for its rule's CPUs, memory and time"
  else fail "SLURM: every job asked for its rule's CPUs, memory and time" "${differences[@]}"; fi
else
  fail "SLURM: the workflow succeeds" "$(tail -n 30 "$dir/snakemake.out")"
fi

# ---- a failing job: read 2 of lane 2 cut short, then mended ----

dir=$WORK/slurm-cut
size=$(stat -c %s "$DATA/$L2R2")
head -c $((size * 2 / 3)) "$DATA/$L2R2" > "$DATA/slurm_lane2_R2.fastq"
write_config "$dir" null "$TESSEL" $L1R1 $L1R2 $L2R1 slurm_lane2_R2.fastq   # one job per lane
message=$(cd "$dir" && "$TESSEL" demux --read1 ../data/$L2R1 --read2 ../data/slurm_lane2_R2.fastq \
  --matrix ../data/matrix.h5 --out "$dir.fastq.gz" --barcode 0:16 --tag 16:10 --no-progress 2>&1 >/dev/null |
  grep '^tessel: ' | tail -n 1)
problems=()
profile "$dir" && problems+=("the workflow succeeded")
no_results "$dir" || problems+=("merged results were left: $(ls "$dir/results")")
log=results/logs/$SAMPLE/lane2/chunk1.log
# The error block of the failed job: its rule, SLURM job, outputs and logs (the job's own and
# its SLURM log).
block=$(awk '/^Error in rule /{ on = 1 } on && /^$/{ exit } on' "$dir/snakemake.out")
slurm_id=$(grep -oE "SLURM-job '[0-9]+' failed, SLURM status is: 'FAILED'" <<< "$block" | grep -oE '[0-9]+')
grep -q '^Error in rule demux_chunk:' <<< "$block" &&
  grep -qE "^ *output: results/scratch/$SAMPLE/lane2/chunk1$" <<< "$block" &&
  grep -qF "log: $log, .snakemake/slurm_logs/rule_demux_chunk/$slurm_id.log" <<< "$block" ||
  problems+=("the output names no failed demux job of lane 2 with its logs:" "$block")
[ -n "$slurm_id" ] && [ "$(job_state "$slurm_id")" = FAILED ] ||
  problems+=("the output names no SLURM job that failed (job '$slurm_id', state '$(job_state "${slurm_id:-0}")')")
[ -n "$message" ] && grep -qxF -- "$message" "$dir/$log" 2> /dev/null ||
  problems+=("the job's log lacks the run's message '$message':" "$(cat "$dir/$log" 2>&1)")
grep -qxF -- "$message" "$dir/.snakemake/slurm_logs/rule_demux_chunk/$slurm_id.log" 2> /dev/null ||
  problems+=("the SLURM log of job $slurm_id lacks the run's message")
grep -q '^the demux job of lane 2 of sample chip' "$dir/$log" 2> /dev/null ||
  problems+=("the job's log does not place the job in its lane")
if [ ${#problems[@]} -eq 0 ]; then pass "SLURM: a failing job fails the workflow, named with its log and the run's message"
else fail "SLURM: a failing job fails the workflow, named with its log and the run's message" "${problems[@]}"; fi

cp "$DATA/$L2R2" "$DATA/slurm_lane2_R2.fastq"
cp "$dir/snakemake.out" "$dir/snakemake-first.out"
problems=()
profile "$dir" || problems+=("the rerun failed: $(tail -n 10 "$dir/snakemake.out")")
redone=$(jobs_run "$dir/snakemake.out" | tr '\n' ';')
[ "$redone" = "demux_chunk lane2 chunk1;merge_sample;" ] || problems+=("the rerun ran: $redone")
# The lane's job, the merge, and the sample's chip counts and report, which follow it.
[ "$(submitted "$dir/snakemake.out")" = 4 ] || problems+=("the rerun submitted $(submitted "$dir/snakemake.out") jobs")
if [ ${#problems[@]} -eq 0 ]; then pass "SLURM: once the lane is mended, the same command redoes only its job, the merge and the report"
else fail "SLURM: once the lane is mended, the same command redoes only its job, the merge and the report" "${problems[@]}"; fi
check_results "SLURM: the results after the mended lane equal one run over the lanes" "$dir"

# ---- a job cancelled while it runs ----

dir=$WORK/slurm-cancel
write_config "$dir" null "$ROOT/tests/workflow/flaky_tessel.sh" $L1R1 $L1R2 $L2R1 $L2R2
export TESSEL_TEST_PROGRAM=$TESSEL TESSEL_TEST_HOLD_MARK=$dir/hold TESSEL_TEST_HOLD_READ1='*/lane1_R1*' \
  TESSEL_TEST_HOLD_STARTED=$dir/held TESSEL_TEST_HOLD_SECONDS=240
touch "$dir/hold"
problems=()
profile "$dir" &
run=$!
for _ in $(seq 600); do
  [ -s "$dir/held" ] && break
  kill -0 "$run" 2> /dev/null || break
  sleep 0.2
done
held=$(cat "$dir/held" 2> /dev/null)
if [ -n "$held" ] && [ "$held" != local ]; then
  scancel "$held"
else
  problems+=("the held job did not start in a SLURM job (it wrote '$held')")
fi
for _ in $(seq 600); do kill -0 "$run" 2> /dev/null || break; sleep 0.2; done
if kill -0 "$run" 2> /dev/null; then
  problems+=("the workflow still ran 2 minutes after the cancel")
  kill "$run"
fi
wait "$run" && problems+=("the workflow with a cancelled job succeeded")
grep -qF "SLURM-job '$held' failed, SLURM status is: 'CANCELLED'" "$dir/snakemake.out" ||
  problems+=("the output does not name the cancelled SLURM job $held:" "$(grep -A3 '^Error in rule' "$dir/snakemake.out")")
[ "$(job_state "${held:-0}")" = CANCELLED ] || problems+=("SLURM holds job $held as '$(job_state "${held:-0}")'")
no_results "$dir" || problems+=("merged results were left: $(ls "$dir/results")")
if [ ${#problems[@]} -eq 0 ]; then pass "SLURM: a job cancelled with scancel while it runs fails the workflow"
else fail "SLURM: a job cancelled with scancel while it runs fails the workflow" "${problems[@]}"; fi

rm -f "$dir/hold"
cp "$dir/snakemake.out" "$dir/snakemake-first.out"
problems=()
profile "$dir" || problems+=("the rerun failed: $(tail -n 10 "$dir/snakemake.out")")
redone=$(jobs_run "$dir/snakemake.out" | tr '\n' ';')
[ "$redone" = "demux_chunk lane1 chunk1;merge_sample;" ] || problems+=("the rerun ran: $redone")
if [ ${#problems[@]} -eq 0 ]; then pass "SLURM: after the cancel, the same command completes, redoing only that job and the merge"
else fail "SLURM: after the cancel, the same command completes, redoing only that job and the merge" "${problems[@]}"; fi
check_results "SLURM: the results after the cancel equal one run over the lanes" "$dir"
unset TESSEL_TEST_PROGRAM TESSEL_TEST_HOLD_MARK TESSEL_TEST_HOLD_READ1 TESSEL_TEST_HOLD_STARTED TESSEL_TEST_HOLD_SECONDS

# ---- jobs that ask for more than the node has fail the workflow at once ----

# A table: case # pairs_per_chunk # configuration line # Snakemake's arguments # texts the
# output holds (| between them). The last case's demux jobs are known once the lanes are split.
CPUS=${SLURM_CLUSTER_CPUS:-1} MEM=${SLURM_CLUSTER_MEM_MB:-1000}
number=0
while IFS='#' read -r name chunks line args texts; do
  number=$((number + 1))
  dir=$WORK/slurm-too-big-$number   # (sbatch's working directory: no quotes in its name)
  rm -rf "$dir"
  EXTRA_CONFIG="$line" write_config "$dir" "$chunks" "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
  problems=()
  started=$SECONDS
  # shellcheck disable=SC2086  # the arguments are words
  profile "$dir" $args && problems+=("the workflow succeeded")
  elapsed=$((SECONDS - started))
  [ "$elapsed" -le 120 ] || problems+=("it took $elapsed s")
  IFS='|' read -r -a wanted <<< "$texts"
  for text in "${wanted[@]}"; do
    grep -qF -- "$text" "$dir/snakemake.out" || problems+=("the output lacks '$text'")
  done
  leftover=$(squeue -h -o %i 2> /dev/null)
  [ -z "$leftover" ] || problems+=("jobs are left in SLURM: $leftover")
  [ ${#problems[@]} -eq 0 ] || problems+=("the output ends:" "$(tail -n 15 "$dir/snakemake.out")")
  if [ ${#problems[@]} -eq 0 ]; then pass "SLURM: a job asking for more than the node has fails the workflow at once: $name"
  else fail "SLURM: a job asking for more than the node has fails the workflow at once: $name" "${problems[@]}"; fi
done <<EOF
the index job's threads#null#index_threads: $((CPUS + 1))##rule chip_index asks SLURM for $((CPUS + 1)) CPUs|the workflow submits no more jobs|the configuration key index_threads, or --set-threads chip_index=$CPUS
the demux jobs' memory by --set-resources#null#index_threads: 1#--set-resources demux_chunk:mem_mb=$((MEM + 1000))#rule demux_chunk (sample=chip, lane=|asks SLURM for $THREADS CPUs and $((MEM + 1000)) MB|Give it at most $MEM MB: the configuration key mem_mb|demux_chunk:mem_mb=$MEM
the demux jobs' threads by --set-threads#1500#index_threads: 1#--set-threads demux_chunk=$((CPUS + 2))#rule demux_chunk (sample=chip, lane=|asks SLURM for $((CPUS + 2)) CPUs|--set-threads demux_chunk=$CPUS
EOF
unset EXTRA_CONFIG

[ "$failed" -eq 0 ]
