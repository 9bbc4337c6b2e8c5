#!/bin/bash
# Tests of the Snakemake workflow in workflow/, run locally on lanes drawn
# from the bundled example (tests/workflow/make_lanes.py):
#   - the merged results equal one `tessel demux` over the lanes and one
#     RunDemultiplex (through R) over the lanes concatenated: decompressed
#     output byte for byte, statistics and report; split into chunks, not
#     split, and with chunks larger than the lanes;
#   - with correction: unique, the merged statistics carry every key of one
#     run over the lanes, equal but for the jobs' own seconds and sizes;
#   - a failing job (corrupt lanes: a table of cases) fails the workflow with
#     the run's message in its log and leaves no merged result;
#   - after a failed job and a removed chunk output, a rerun redoes only
#     those jobs and the merge;
#   - `snakemake --lint` finds nothing; the SLURM profile dry-runs;
#   - the configuration as users write it (an outdir of '.' or a file, a
#     misspelled key, a sample given twice, a key left unused): a table;
#   - the SLURM profile on a one-node SLURM brought up for the test
#     (slurm_tests.sh in slurm_cluster.sh; as root, skipped otherwise);
#   - a command waiting on a SLURM job no node can run is ended at the
#     cluster's time limit, showing the job's state and reason, and the
#     cluster is taken down;
#   - the merge refuses chunk outputs that do not match their statistics
#     (merge_sample_test.py);
#   - the posterior threshold's range is the same in the program, in R's
#     Demultiplex and in the config schema (posterior_range_test.py).
#
#   bash tests/workflow/run_tests.sh TESSEL R_LIBRARY WORK_DIR
#
# TESSEL is the built program, R_LIBRARY a library holding the installed
# Tessel package, WORK_DIR a scratch directory (emptied first). Prints one
# PASS/FAIL line per check and "N passed, N failed"; exits 1 on any failure.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: run_tests.sh TESSEL R_LIBRARY WORK_DIR}")
RLIB=$(realpath "${2:?usage: run_tests.sh TESSEL R_LIBRARY WORK_DIR}")
WORK=${3:?usage: run_tests.sh TESSEL R_LIBRARY WORK_DIR}
CORES=${WORKFLOW_TEST_CORES:-4}
SAMPLE=chip
PAIRS_PER_CHUNK=700   # lane 1 (2500 pairs): 4 chunks; lane 2 (1700 pairs): 3

# shellcheck source=tests/workflow/common.sh
. "$ROOT/tests/workflow/common.sh"

rm -rf "$WORK" && mkdir -p "$WORK/data" "$WORK/ref" || exit 1
WORK=$(realpath "$WORK")
DATA=$WORK/data
cp "$ROOT/inst/extdata/example_bpMatrix.h5" "$DATA/matrix.h5"
python3 "$ROOT/tests/workflow/make_lanes.py" "$ROOT/inst/extdata/example_R1.fastq.gz" \
  "$ROOT/inst/extdata/example_R2.fastq.gz" "$DATA" 11 lane1:2500:gz lane2:1700:plain || exit 1
L1R1=lane1_R1.fastq.gz L1R2=lane1_R2.fastq.gz L2R1=lane2_R1.fastq L2R2=lane2_R2.fastq

# ---- the merge on its own: chunk outputs it must refuse ----

if python3 "$ROOT/tests/workflow/merge_sample_test.py" > "$WORK/merge_sample_test.out" 2>&1; then
  pass "the merge refuses bad chunk outputs and leaves nothing behind (merge_sample_test.py)"
else
  fail "the merge refuses bad chunk outputs and leaves nothing behind (merge_sample_test.py)" \
    "$(tail -n 20 "$WORK/merge_sample_test.out")"
fi

# ---- the posterior threshold's range: the program's, R's and the config schema's agree ----

if python3 "$ROOT/tests/workflow/posterior_range_test.py" "$TESSEL" "$RLIB" > "$WORK/posterior_range_test.out" 2>&1; then
  pass "the program, Demultiplex and the config schema take the same posterior thresholds (posterior_range_test.py)"
else
  fail "the program, Demultiplex and the config schema take the same posterior thresholds (posterior_range_test.py)" \
    "$(tail -n 20 "$WORK/posterior_range_test.out")"
fi

# ---- references: one tessel run over the lanes, RunDemultiplex over them concatenated ----

"$TESSEL" demux --read1 "$DATA/$L1R1,$DATA/$L2R1" --read2 "$DATA/$L1R2,$DATA/$L2R2" \
  --matrix "$DATA/matrix.h5" --out "$WORK/ref/tessel.fastq.gz" --stats "$WORK/ref/tessel.json" \
  --barcode 0:16 --tag 16:10 --threads 2 --no-progress 2> "$WORK/ref/tessel.console" ||
  { cat "$WORK/ref/tessel.console"; echo "the reference tessel run failed"; exit 1; }
{ zcat "$DATA/$L1R1"; cat "$DATA/$L2R1"; } > "$WORK/ref/all_R1.fastq"
{ zcat "$DATA/$L1R2"; cat "$DATA/$L2R2"; } > "$WORK/ref/all_R2.fastq"
R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
  Tessel::RunDemultiplex(args[1], args[2], args[3], args[4], bcStart = 0, bcLength = 16,
                         tagStart = 16, tagLength = 10)' \
  "$WORK/ref/all_R1.fastq" "$WORK/ref/all_R2.fastq" "$DATA/matrix.h5" "$WORK/ref/r.fastq.gz" \
  > "$WORK/ref/r.console" 2>&1 || { cat "$WORK/ref/r.console"; echo "the reference R run failed"; exit 1; }
zcat "$WORK/ref/tessel.fastq.gz" > "$WORK/ref/tessel.fastq"
zcat "$WORK/ref/r.fastq.gz" > "$WORK/ref/r.fastq"
if [ "$(report_lines "$WORK/ref/r.console" | head -1)" = "Total number of reads: 4200" ] &&
  [ "$(grep -c '^@' "$WORK/ref/r.fastq")" -gt 0 ] && [ "$(grep -c '^@' "$WORK/ref/r.fastq")" -lt 4200 ]; then
  pass "the reference runs read all 4200 pairs and write some of them"
else
  fail "the reference runs read all 4200 pairs and write some of them" "$(report_lines "$WORK/ref/r.console")"
fi

# ---- the merged results equal the single run's ----

# name | pairs_per_chunk | compress_chunks | chunk jobs expected
while IFS='|' read -r name pairs compress jobs; do
  dir=$WORK/ok-$pairs-$compress
  COMPRESS_CHUNKS=$compress write_config "$dir" "$pairs" "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
  if ! workflow "$dir"; then
    fail "$name: the workflow succeeds" "$(tail -n 20 "$dir/snakemake.out")"
    continue
  fi
  check_results "$name: results equal one run over the lanes" "$dir"
  count=$(jobs_run "$dir/snakemake.out" | grep -c '^demux_chunk')
  [ "$count" = "$jobs" ] && pass "$name: $jobs demux jobs" || fail "$name: $jobs demux jobs" "ran $count"
  index_jobs=$(grep -cE '^(local)?rule chip_index:' "$dir/snakemake.out")
  [ "$index_jobs" = 1 ] && grep -q '^tessel index: ' "$dir/results/logs/chip_index.log" &&
    pass "$name: one index job for the chip" ||
    fail "$name: one index job for the chip" "ran $index_jobs; log: $(cat "$dir/results/logs/chip_index.log" 2>&1)"
  leftovers=$(find "$dir/results/scratch" -type f ! -name chunks.tsv 2>/dev/null)
  [ -z "$leftovers" ] && pass "$name: the chunks are removed after the merge" ||
    fail "$name: the chunks are removed after the merge" $leftovers
  workflow "$dir" && grep -q 'Nothing to be done' "$dir/snakemake.out" &&
    pass "$name: a second run does nothing" ||
    fail "$name: a second run does nothing" "$(grep -E '^(rule|checkpoint|localrule) ' "$dir/snakemake.out")"
done <<'EOF'
chunks of 700 pairs over two lanes|700|true|7
plain chunks of 700 pairs|700|false|7
one job per lane|null|true|2
chunks larger than the lanes|100000|true|2
EOF

# ---- lanes of odd lengths: an empty lane runs; a read 1 ending before its read 2 fails ----

printf '' | gzip -n > "$DATA/empty_R1.fastq.gz"
cp "$DATA/empty_R1.fastq.gz" "$DATA/empty_R2.fastq.gz"
{ cat "$DATA/$L2R2"; head -n $(( 800 * 4 )) "$DATA/$L2R2"; } > "$DATA/lane2_R2_long.fastq"

# name | read 1 and read 2 of lane 2 | ok, or the start of the message one run and the workflow end with
while IFS='|' read -r name lane2 outcome; do
  dir=$WORK/odd-${name// /-}
  dir=${dir//,/}
  write_config "$dir" "$PAIRS_PER_CHUNK" "$TESSEL" $L1R1 $L1R2 $lane2
  read -r -a files <<< "$lane2"
  "$TESSEL" demux --read1 "$DATA/$L1R1,$DATA/${files[0]}" --read2 "$DATA/$L1R2,$DATA/${files[1]}" \
    --matrix "$DATA/matrix.h5" --out "$dir.fastq.gz" --barcode 0:16 --tag 16:10 --threads 2 --no-progress \
    2> "$dir.console"
  status=$?
  if [ "$outcome" = ok ]; then
    if [ "$status" = 0 ] && workflow "$dir" && cmp -s <(zcat "$dir/results/$SAMPLE.fastq.gz") <(zcat "$dir.fastq.gz") &&
      diff -q <(report_lines "$dir.console") "$dir/results/$SAMPLE.report.txt" > /dev/null; then
      pass "$name: the results of one run over the lanes"
    else
      fail "$name: the results of one run over the lanes" "$(tail -n 20 "$dir/snakemake.out")"
    fi
  elif [ "$status" = 1 ] && grep -q "^tessel: $outcome" "$dir.console" && ! workflow "$dir" &&
    grep -rqs "read 2 has more records than read 1" "$dir/results/logs" &&
    [ ! -e "$dir/results/$SAMPLE.fastq.gz" ]; then
    pass "$name: one run and the workflow fail alike"
  else
    fail "$name: one run and the workflow fail alike" "$(cat "$dir.console")" "$(tail -n 20 "$dir/snakemake.out")"
  fi
done <<EOF
an empty lane, which seqkit cannot split|empty_R1.fastq.gz empty_R2.fastq.gz|ok
an empty read 1 and a full read 2|empty_R1.fastq.gz $L2R2|read 2 file '.*', record 1: read 2 has more records than read 1 file
read 2 longer than read 1 by more than a chunk|$L2R1 lane2_R2_long.fastq|read 2 file '.*', record 1701: read 2 has more records than read 1 file
EOF

# ---- failing jobs ----

# Corrupt copies of the lanes, in $DATA.
zcat "$DATA/$L1R1" | head -c 50000 | gzip -n > "$DATA/cut.gz"
head -c "$(( $(stat -c %s "$DATA/cut.gz") - 20 ))" "$DATA/cut.gz" > "$DATA/lane1_R1_cut.fastq.gz"
head -n $(( 1700 * 4 - 4 )) "$DATA/$L2R2" > "$DATA/lane2_R2_short.fastq"
head -n $(( 1000 * 4 )) "$DATA/$L2R2" > "$DATA/lane2_R2_shorter.fastq"
sed '37,40d' "$DATA/$L2R2" > "$DATA/lane2_R2_lost.fastq"  # record 10 gone: the mates part there
# Records 10 and 11 swapped: as many records, the mates out of order.
{ head -n 36 "$DATA/$L2R2"; sed -n '41,44p' "$DATA/$L2R2"; sed -n '37,40p' "$DATA/$L2R2"; tail -n +45 "$DATA/$L2R2"; } \
  > "$DATA/lane2_R2_swapped.fastq"
zcat "$DATA/$L1R2" | awk 'NR % 4 == 1 { print ">" substr($0, 2) } NR % 4 == 2' | gzip -n > "$DATA/lane1_R2_fasta.fastq.gz"

# run_message DIR R1 R2: the message of one tessel run over R1 and R2 (named as the workflow
# running in DIR names them).
run_message() {
  (cd "$1" && "$TESSEL" demux --read1 "$2" --read2 "$3" --matrix ../data/matrix.h5 --out "$WORK/ref/x.fastq.gz" \
    --barcode 0:16 --tag 16:10 --threads 2 --no-progress 2>&1 >/dev/null | grep '^tessel: ' | tail -n 1)
}

# name | pairs_per_chunk | lane files | log of the failing job (a pattern: with chunks, the first
# to fail is any of the lane's) | text it must hold as a line; RUN: the message of one tessel run
# over the failed job's files (the chunk's, or the lane's when not split)
while IFS='|' read -r name pairs lanes log text; do
  dir=$WORK/fail-${name// /-}
  dir=${dir//,/}
  write_config "$dir" "$pairs" "$TESSEL" $lanes
  problems=()
  workflow "$dir" && problems+=("the workflow succeeded")
  no_results "$dir" || problems+=("merged results were left: $(ls "$dir/results")")
  # shellcheck disable=SC2086  # $log is a pattern
  failed_log=$(grep -l '^tessel' $dir/results/logs/$SAMPLE/$log 2>/dev/null | head -n 1)
  if [ -z "$failed_log" ]; then
    problems+=("no log $log of a failed job")
  else
    if [ "$text" = RUN ]; then
      lane=$(basename "$(dirname "$failed_log")") chunk=$(basename "$failed_log" .log)
      if [ "$pairs" = null ]; then
        read -r -a files <<< "$lanes"
        index=$(( ${lane#lane} * 2 - 2 ))
        text=$(run_message "$dir" "../data/${files[index]}" "../data/${files[index + 1]}")
      else
        chunks=results/scratch/$SAMPLE/$lane/chunks
        text=$(run_message "$dir" "$(cd "$dir" && ls $chunks/${chunk}_R1*)" "$(cd "$dir" && ls $chunks/${chunk}_R2*)")
      fi
    fi
    if [ -z "$text" ] || ! grep -qxF -- "$text" "$failed_log"; then
      problems+=("the log $failed_log lacks the line '$text':" "$(cat "$failed_log")")
    fi
    grep -qF -- "$text" "$dir/snakemake.out" || problems+=("the workflow's output lacks '$text'")
  fi
  if [ ${#problems[@]} -eq 0 ]; then pass "$name: fails with its message"; else fail "$name: fails with its message" "${problems[@]}"; fi
done <<EOF
read 2 of lane 2 one record short|$PAIRS_PER_CHUNK|$L1R1 $L1R2 $L2R1 lane2_R2_short.fastq|lane2/chunk3.log|RUN
read 2 of lane 1 without qualities|$PAIRS_PER_CHUNK|$L1R1 lane1_R2_fasta.fastq.gz $L2R1 $L2R2|lane1/chunk*.log|RUN
read 1 of lane 1 cut short, split|$PAIRS_PER_CHUNK|lane1_R1_cut.fastq.gz $L1R2 $L2R1 $L2R2|lane1/split.log|tessel workflow: lane 1 of sample chip: seqkit split2 failed (exit status 255) on read 1 '../data/lane1_R1_cut.fastq.gz' and read 2 '../data/lane1_R2.fastq.gz': [ERRO] unexpected EOF
read 1 of lane 1 cut short, not split|null|lane1_R1_cut.fastq.gz $L1R2 $L2R1 $L2R2|lane1/chunk1.log|RUN
read 2 of lane 2 one record short, not split|null|$L1R1 $L1R2 $L2R1 lane2_R2_short.fastq|lane2/chunk1.log|RUN
read 2 of lane 2 short of more than a chunk|$PAIRS_PER_CHUNK|$L1R1 $L1R2 $L2R1 lane2_R2_shorter.fastq|lane2/chunk*.log|RUN
a record lost in read 2 of lane 2, not split|null|$L1R1 $L1R2 $L2R1 lane2_R2_lost.fastq|lane2/chunk1.log|RUN
two records of read 2 of lane 2 swapped, split|$PAIRS_PER_CHUNK|$L1R1 $L1R2 $L2R1 lane2_R2_swapped.fastq|lane2/chunk1.log|RUN
EOF

# ---- restart: a failed chunk job and a removed chunk output are redone, nothing else ----

dir=$WORK/restart
write_config "$dir" "$PAIRS_PER_CHUNK" "$ROOT/tests/workflow/flaky_tessel.sh" $L1R1 $L1R2 $L2R1 $L2R2
export TESSEL_TEST_PROGRAM=$TESSEL TESSEL_TEST_FAIL_MARK=$dir/fail-now TESSEL_TEST_FAIL_READ1='*/lane1/chunks/chunk2_R1*'
touch "$dir/fail-now"
problems=()
workflow "$dir" --keep-going && problems+=("the run with a failing job succeeded")
no_results "$dir" || problems+=("merged results were left by the failed run")
grep -qF "injected failure" "$dir/results/logs/$SAMPLE/lane1/chunk2.log" 2>/dev/null ||
  problems+=("the failed job's log lacks its message")
rm -rf "$dir/fail-now" "$dir/results/scratch/$SAMPLE/lane2/chunk3"
cp "$dir/snakemake.out" "$dir/snakemake-first.out"
workflow "$dir" || problems+=("the rerun failed: $(tail -n 5 "$dir/snakemake.out")")
redone=$(jobs_run "$dir/snakemake.out" | tr '\n' ';')
[ "$redone" = "demux_chunk lane1 chunk2;demux_chunk lane2 chunk3;merge_sample;" ] ||
  problems+=("the rerun ran: $redone")
if [ ${#problems[@]} -eq 0 ]; then pass "a rerun redoes only the failed and the removed chunk jobs and the merge"
else fail "a rerun redoes only the failed and the removed chunk jobs and the merge" "${problems[@]}"; fi
check_results "the restarted workflow's results equal one run over the lanes" "$dir"
unset TESSEL_TEST_PROGRAM TESSEL_TEST_FAIL_MARK TESSEL_TEST_FAIL_READ1

# ---- a lane replaced after a failed run: its chunks are all redone ----

# Read 2 of lane 2 with other sequences in its first chunk and without its last record: the first
# chunks succeed with records that the replaced lane no longer gives, the last fails.
awk 'NR <= 2800 && NR % 4 == 2 { gsub(/A/, "C") } NR <= 1699 * 4 { print }' \
  "$DATA/$L2R2" > "$DATA/lane2_R2_replaced.fastq"
dir=$WORK/replaced-lane
write_config "$dir" "$PAIRS_PER_CHUNK" "$TESSEL" $L1R1 $L1R2 $L2R1 lane2_R2_replaced.fastq
problems=()
workflow "$dir" --keep-going && problems+=("the run over the bad lane succeeded")
[ -e "$dir/results/scratch/$SAMPLE/lane2/chunk1/reads.fastq.gz" ] || problems+=("the bad lane's first chunk job did not succeed")
sleep 1
cp "$DATA/$L2R2" "$DATA/lane2_R2_replaced.fastq"
workflow "$dir" || problems+=("the rerun failed: $(tail -n 5 "$dir/snakemake.out")")
redone=$(jobs_run "$dir/snakemake.out" | grep -c '^demux_chunk lane2')
[ "$redone" = 3 ] || problems+=("the rerun redid $redone of lane 2's 3 chunk jobs")
if [ ${#problems[@]} -eq 0 ]; then pass "a lane replaced after a failed run has all its chunks redone"
else fail "a lane replaced after a failed run has all its chunks redone" "${problems[@]}"; fi
check_results "the results after the lane was replaced equal one run over the lanes" "$dir"

# ---- lint and the SLURM profile ----

dir=$WORK/ok-$PAIRS_PER_CHUNK-true
if snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" --lint \
  > "$dir/lint.out" 2>&1 && ! grep -q '^Lints for' "$dir/lint.out"; then
  pass "snakemake --lint finds nothing"
else
  fail "snakemake --lint finds nothing" "$(head -n 30 "$dir/lint.out")"
fi
rm -f "$dir/results/$SAMPLE.fastq.gz"
if snakemake --profile "$ROOT/workflow/profiles/slurm" --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" \
  --configfile "$dir/config.yaml" --dry-run > "$dir/slurm.out" 2>&1 &&
  grep -q '^checkpoint split_lane:' "$dir/slurm.out" && grep -q '^rule merge_sample:' "$dir/slurm.out"; then
  pass "the SLURM profile dry-runs the whole workflow"
else
  fail "the SLURM profile dry-runs the whole workflow" "$(tail -n 20 "$dir/slurm.out")"
fi

# ---- the SLURM profile on a one-node SLURM of the tests' own (slurm_tests.sh) ----

started=$SECONDS
bash "$ROOT/tests/workflow/slurm_cluster.sh" bash "$ROOT/tests/workflow/slurm_tests.sh" "$TESSEL" "$WORK" \
  2>&1 | tee "$WORK/slurm-tests.out"
status=${PIPESTATUS[0]}
if [ "$status" != 77 ]; then
  passed=$((passed + $(grep -c '^PASS: ' "$WORK/slurm-tests.out")))
  failed=$((failed + $(grep -c '^FAIL: ' "$WORK/slurm-tests.out")))
  [ "$status" = 0 ] || grep -q '^FAIL: ' "$WORK/slurm-tests.out" ||
    fail "the SLURM tests run (status $status)" "$(tail -n 40 "$WORK/slurm-tests.out")"
  echo "the SLURM tests took $((SECONDS - started)) s"
fi

# ---- a command waiting on a job no node can run is ended at the cluster's time limit ----

dir=$WORK/slurm-limit
mkdir -p "$dir"
started=$SECONDS
(cd "$dir" && SLURM_CLUSTER_TIME_LIMIT=15 bash "$ROOT/tests/workflow/slurm_cluster.sh" bash -c \
  'echo "$$ $SLURM_CLUSTER_DIR" > waiting && sbatch -o /dev/null --cpus-per-task=$((SLURM_CLUSTER_CPUS + 1)) --wrap true &&
   sleep 600' > "$dir/out" 2>&1)
status=$?
if [ "$status" != 77 ]; then
  elapsed=$((SECONDS - started))
  read -r waiting cluster < "$dir/waiting"
  problems=()
  [ "$status" = 124 ] || problems+=("slurm_cluster.sh exited with $status, not 124")
  [ "$elapsed" -le 60 ] || problems+=("it took $elapsed s")
  for text in "the command did not end within 15 s (SLURM_CLUSTER_TIME_LIMIT)" "(wrap): PENDING, reason PartitionConfig" \
    "CPUs/Task=$(($(nproc) + 1))" "node tessel-node: $(nproc) CPUs"; do
    grep -qF -- "$text" "$dir/out" || problems+=("the output lacks '$text'")
  done
  [ -n "$waiting" ] && ! kill -0 "$waiting" 2> /dev/null || problems+=("the command (process $waiting) still runs")
  [ -n "$cluster" ] && [ ! -e "$cluster" ] || problems+=("the cluster's directory '$cluster' is left")
  [ ${#problems[@]} -eq 0 ] || problems+=("its output:" "$(cat "$dir/out")")
  if [ ${#problems[@]} -eq 0 ]; then
    pass "SLURM: a command waiting on a job no node can run ends at the time limit with the job's reason, the cluster down"
  else
    fail "SLURM: a command waiting on a job no node can run ends at the time limit with the job's reason, the cluster down" \
      "${problems[@]}"
  fi
fi

# ---- a configuration the schema refuses ----

dir=$WORK/bad-config
write_config "$dir" 0 "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
if ! workflow "$dir" --dry-run && grep -q "pairs_per_chunk" "$dir/snakemake.out"; then
  pass "a configuration outside the schema is refused, naming the key"
else
  fail "a configuration outside the schema is refused, naming the key" "$(tail -n 10 "$dir/snakemake.out")"
fi

# What cannot be meant: a negative start, a barcode length outside 1-16, a
# check_names that is no flag. Each is refused before any job, naming it.
while IFS='|' read -r name from to key; do
  dir=$WORK/bad-config-${name// /-}
  write_config "$dir" null "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
  sed -i "s/^$from/$to/" "$dir/config.yaml"
  if ! workflow "$dir" --dry-run && grep -q "$key" "$dir/snakemake.out" && [ ! -e "$dir/results" ]; then
    pass "the schema refuses $name"
  else
    fail "the schema refuses $name" "$(tail -n 10 "$dir/snakemake.out")"
  fi
done <<'EOF'
a negative barcode start|barcode: {start: 0|barcode: {start: -1|barcode
a barcode of 17 bases|barcode: {start: 0, length: 16}|barcode: {start: 0, length: 17}|barcode
a barcode of 0 bases|barcode: {start: 0, length: 16}|barcode: {start: 0, length: 0}|barcode
a negative tag start|tag: {start: 16|tag: {start: -3|tag
check_names not a flag|threads: 2|threads: 2\ncheck_names: maybe|check_names
EOF

# A configured input where the workflow writes (a read file at a sample's
# result path, the matrix in its scratch directory) is refused before any
# job, naming it, and the file is left as it was.
while IFS='|' read -r name place key; do
  dir=$WORK/input-at-output-${name// /-}
  write_config "$dir" null "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
  mkdir -p "$dir/$(dirname "$place")"
  if [ "$key" = read1 ]; then
    cp "$DATA/$L1R1" "$dir/$place"
    sed -i "0,/read1: [^,]*,/s||read1: $place,|" "$dir/config.yaml"
  else
    cp "$DATA/matrix.h5" "$dir/$place"
    sed -i "s|^matrix: .*|matrix: $place|" "$dir/config.yaml"
  fi
  before=$(md5sum < "$dir/$place")
  if ! workflow "$dir" && grep -q "$key.*lies where the workflow writes its outputs" "$dir/snakemake.out" &&
      [ "$(md5sum < "$dir/$place")" = "$before" ] && [ ! -e "$dir/results/logs" ]; then
    pass "an input at an output path is refused: $name"
  else
    fail "an input at an output path is refused: $name" "$(tail -n 10 "$dir/snakemake.out")"
  fi
done <<EOF
a read 1 at the sample's FASTQ|results/$SAMPLE.fastq.gz|read1
the matrix in scratch|results/scratch/matrix.h5|matrix
EOF

# A read file given twice in a sample (a lane listed twice, read 2 as read 1,
# by path, symbolic or hard link) is refused before any job, naming both.
ln -sf "$L1R1" "$DATA/soft_$L1R1" && ln -f "$DATA/$L1R2" "$DATA/hard_$L1R2"
while IFS='|' read -r name l2r1 l2r2 key; do
  dir=$WORK/lane-twice-${name// /-}
  write_config "$dir" null "$TESSEL" $L1R1 $L1R2 "$l2r1" "$l2r2"
  if ! workflow "$dir" --dry-run && grep -q "$key .* is the same file as the .*: its reads would be counted twice" \
      "$dir/snakemake.out" && [ ! -e "$dir/results" ]; then
    pass "a read file given twice in a sample is refused: $name"
  else
    fail "a read file given twice in a sample is refused: $name" "$(tail -n 10 "$dir/snakemake.out")"
  fi
done <<EOF
a lane listed twice|$L1R1|$L1R2|read1 of lane 2
a lane's read 1 through a symbolic link|soft_$L1R1|$L2R2|read1 of lane 2
a lane's read 2 through a hard link|$L2R1|hard_$L1R2|read2 of lane 2
read 2 as read 1|$L2R1|$L2R1|read2 of lane 2
EOF
rm -f "$DATA/soft_$L1R1" "$DATA/hard_$L1R2"

# The configuration as users write it: an outdir of '.', taken without a
# warning per file; an outdir that is a file, a misspelled key (the message
# alone, not the schema), a sample given twice in the YAML, each refused
# before any job, as is a point pair of NaN; posterior_threshold without
# correction: posterior warned of as ignored. Each row: the change (a line appended, or a sed expression),
# whether the dry run succeeds, a text its output holds, one it must not.
while IFS='|' read -r name change succeeds text absent; do
  dir=$WORK/config-${name// /-}
  write_config "$dir" null "$TESSEL" $L1R1 $L1R2 $L2R1 $L2R2
  case $change in
    s/*) sed -i "$change" "$dir/config.yaml" ;;
    *) printf '%b\n' "$change" >> "$dir/config.yaml" ;;
  esac
  : > "$dir/a_file"
  if workflow "$dir" --dry-run; then ran=yes; else ran=no; fi
  lines=$(wc -l < "$dir/snakemake.out")
  if [ "$ran" = "$succeeds" ] && grep -qF -- "$text" "$dir/snakemake.out" &&
      ! grep -qF -- "$absent" "$dir/snakemake.out" && { [ "$ran" = yes ] || [ "$lines" -le 8 ]; } &&
      [ ! -e "$dir/results/logs" ]; then
    pass "the configuration: $name"
  else
    fail "the configuration: $name (dry run succeeded: $ran, $lines lines)" "$(head -n 12 "$dir/snakemake.out")"
  fi
done <<EOF
an outdir of '.'|outdir: .|yes|Job stats|starts with './'
an outdir that is a file|outdir: a_file|no|outdir 'a_file': 'a_file' is a file, not a directory|Traceback
a misspelled top-level key|s/^threads: /thread: /|no|Additional properties are not allowed ('thread' was unexpected)|'definitions'
a sample given twice|  $SAMPLE:\n    lanes:\n      - {read1: ../data/$L1R1, read2: ../data/$L1R2}|no|gives the key '$SAMPLE' twice|Traceback
posterior_threshold without correction: posterior|posterior_threshold: 0.99|yes|posterior_threshold 0.99 is ignored|Traceback
a point pair of NaN|    image:\n      file: ../data/none.png\n      points:\n        - {chip: [0, 0], pixel: [0, 0]}\n        - {chip: [10, 0], pixel: [.nan, 0]}\n        - {chip: [0, 10], pixel: [0, 10]}|no|the image of sample $SAMPLE: point pair 2 holds nan, not a finite number|Traceback
EOF

# check_names: false pairs by position, as tessel demux --no-check-names: the
# lane with two records of read 2 swapped runs through (and fails without).
dir=$WORK/no-check-names
write_config "$dir" null "$TESSEL" $L1R1 $L1R2 $L2R1 lane2_R2_swapped.fastq
echo "check_names: false" >> "$dir/config.yaml"
if workflow "$dir" && [ -s "$dir/results/$SAMPLE.fastq.gz" ]; then
  pass "check_names: false runs tessel demux --no-check-names"
else
  fail "check_names: false runs tessel demux --no-check-names" "$(tail -n 10 "$dir/snakemake.out")"
fi

# ---- the posterior rule: every job weighs pairs by the whole sample's counts ----

# A dense chip where a lane's own counts would give other records than the
# sample's (checked below); chunked and unchunked, the workflow must give the
# records of one run over both lanes.
"${PYTHON3:-/usr/bin/python3}" "$ROOT/tests/workflow/make_dense_chip.py" "$DATA" 28 ||
  fail "the dense chip of the posterior rule's checks is made" "make_dense_chip.py failed"
DENSE=(--barcode 0:8 --tag 8:4 --correction posterior --threads 2 --no-progress)
"$TESSEL" demux --read1 "$DATA/dense1_R1.fastq.gz,$DATA/dense2_R1.fastq.gz" \
  --read2 "$DATA/dense1_R2.fastq.gz,$DATA/dense2_R2.fastq.gz" --matrix "$DATA/dense.h5" \
  --out "$WORK/ref/dense.fastq.gz" --stats "$WORK/ref/dense.json" "${DENSE[@]}" 2> "$WORK/ref/dense.console"
for lane in 1 2; do
  "$TESSEL" demux --read1 "$DATA/dense${lane}_R1.fastq.gz" --read2 "$DATA/dense${lane}_R2.fastq.gz" \
    --matrix "$DATA/dense.h5" --out "$WORK/ref/dense-lane$lane.fastq.gz" "${DENSE[@]}" 2> /dev/null
done
if ! cmp -s <(zcat "$WORK/ref/dense.fastq.gz") <(zcat "$WORK/ref/dense-lane1.fastq.gz" "$WORK/ref/dense-lane2.fastq.gz"); then
  pass "posterior: counts of each lane alone would change the records (the checks below can tell)"
else
  fail "posterior: counts of each lane alone would change the records (the checks below can tell)"
fi
# name | pairs_per_chunk | demux jobs
while IFS='|' read -r name pairs jobs; do
  dir=$WORK/posterior-$pairs
  EXTRA_CONFIG=$'correction: posterior\nposterior_threshold: 0.975' \
    write_config "$dir" "$pairs" "$TESSEL" dense1_R1.fastq.gz dense1_R2.fastq.gz dense2_R1.fastq.gz dense2_R2.fastq.gz
  sed -i 's|^matrix: .*|matrix: ../data/dense.h5|; s|^barcode: .*|barcode: {start: 0, length: 8}|; s|^tag: .*|tag: {start: 8, length: 4}|' \
    "$dir/config.yaml"
  if ! workflow "$dir"; then
    fail "posterior, $name: the workflow succeeds" "$(tail -n 20 "$dir/snakemake.out")"
    continue
  fi
  problems=$(python3 - "$dir/results/$SAMPLE.stats.json" "$WORK/ref/dense.json" <<'EOF'
import json, sys
merged, single = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
for key in ("total_reads", "clean_hits", "single_error_hits", "misses", "ambiguous", "correction",
            "posterior_threshold"):
    if merged.get(key) != single.get(key):
        print(f"{key}: merged {merged.get(key)!r}, one run {single.get(key)!r}")
EOF
  )
  counts_jobs=$(grep -cE '^(local)?rule cell_counts:' "$dir/snakemake.out")
  demux_jobs=$(jobs_run "$dir/snakemake.out" | grep -c '^demux_chunk')
  if cmp -s <(zcat "$dir/results/$SAMPLE.fastq.gz") <(zcat "$WORK/ref/dense.fastq.gz") && [ -z "$problems" ] &&
    [ "$counts_jobs" = 1 ] && [ "$demux_jobs" = "$jobs" ]; then
    pass "posterior, $name: one cell-counts job, $jobs demux jobs, the records and figures of one run"
  else
    fail "posterior, $name: one cell-counts job, $jobs demux jobs, the records and figures of one run" \
      "$problems; cell_counts jobs $counts_jobs, demux jobs $demux_jobs"
  fi
done <<'EOF'
chunks of 700 pairs|700|7
one job per lane|null|2
EOF

# ---- the merged statistics: every key of one run over the lanes ----

# correction: unique, chunked over two lanes of the dense chip (where the first rule gives other
# records): the jobs run the rule (the records are those of one run with it) and the merged
# statistics equal one `tessel demux --stats` over the lanes key for key (stats_equal.py, by the
# program's schema), but the figures of each job's own process: index_seconds and loop_seconds
# (merged: summed over the jobs, their cost) and output_bytes (merged: the merged file's size, a
# gzip member per job); the merge's own keys (chunks, merge_seconds) in the merged ones only.
DENSE_LANES=(--read1 "$DATA/dense1_R1.fastq.gz,$DATA/dense2_R1.fastq.gz" --read2 "$DATA/dense1_R2.fastq.gz,$DATA/dense2_R2.fastq.gz"
  --matrix "$DATA/dense.h5" --barcode 0:8 --tag 8:4 --threads 2 --no-progress)
for rule in unique first; do
  "$TESSEL" demux "${DENSE_LANES[@]}" --correction $rule --out "$WORK/ref/dense-$rule.fastq.gz" \
    --stats "$WORK/ref/dense-$rule.json" 2> "$WORK/ref/dense-$rule.console" ||
    fail "the reference run of the $rule rule" "$(cat "$WORK/ref/dense-$rule.console")"
done
dir=$WORK/unique-stats
EXTRA_CONFIG='correction: unique' write_config "$dir" "$PAIRS_PER_CHUNK" "$TESSEL" \
  dense1_R1.fastq.gz dense1_R2.fastq.gz dense2_R1.fastq.gz dense2_R2.fastq.gz
sed -i 's|^matrix: .*|matrix: ../data/dense.h5|; s|^barcode: .*|barcode: {start: 0, length: 8}|; s|^tag: .*|tag: {start: 8, length: 4}|' \
  "$dir/config.yaml"
name="correction unique, 7 chunks of two lanes: the records and every key of the statistics of one run"
if workflow "$dir"; then
  problems=$(python3 "$ROOT/tests/workflow/stats_equal.py" "$dir/results/$SAMPLE.stats.json" "$WORK/ref/dense-unique.json" \
    "$ROOT/inst/python/tessel_report/stats_schema.json" --except index_seconds,loop_seconds,output_bytes)
  python3 - "$dir/results/$SAMPLE.stats.json" "$dir/results/$SAMPLE.fastq.gz" <<'EOF' ||
import json, os, sys
merged = json.load(open(sys.argv[1]))
sys.exit(not (merged.get("chunks") == 7 and merged.get("output_bytes") == os.path.getsize(sys.argv[2]) and
              merged.get("correction") == "unique" and merged.get("merge_seconds", -1) >= 0))
EOF
    problems+=" chunks, output_bytes, correction or merge_seconds wrong: $(cat "$dir/results/$SAMPLE.stats.json")"
  cmp -s <(zcat "$dir/results/$SAMPLE.fastq.gz") <(zcat "$WORK/ref/dense-unique.fastq.gz") ||
    problems+=" the records differ from one run with the unique rule"
  ! cmp -s <(zcat "$WORK/ref/dense-unique.fastq.gz") <(zcat "$WORK/ref/dense-first.fastq.gz") ||
    problems+=" the unique and first rules give the same records here (the check cannot tell)"
  [ -z "$problems" ] && pass "$name" || fail "$name" "$problems"
else
  fail "$name" "$(tail -n 20 "$dir/snakemake.out")"
fi

echo "workflow: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
