# shellcheck shell=bash
# Functions of the workflow's tests (run_tests.sh, slurm_tests.sh), sourced
# by them. They use the caller's ROOT (the repository), WORK (the scratch
# directory, with the lanes and the matrix in DATA=$WORK/data and the
# reference runs in $WORK/ref), SAMPLE and CORES; pass and fail count the
# checks in `passed` and `failed`.

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }

# write_config DIR PAIRS_PER_CHUNK TESSEL LANE1_R1 LANE1_R2 LANE2_R1 LANE2_R2:
# DIR/config.yaml over files of $DATA, named relative to DIR (where the
# workflow runs). THREADS and SPLIT_THREADS (default 2) are the jobs'
# threads; COMPRESS_CHUNKS (default true) the chunks' form; EXTRA_CONFIG,
# lines added to the configuration.
write_config() {
  local dir=$1
  mkdir -p "$dir"
  cat > "$dir/config.yaml" <<EOF
tessel: $3
matrix: ../data/matrix.h5
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
pairs_per_chunk: $2
compress_chunks: ${COMPRESS_CHUNKS:-true}
threads: ${THREADS:-2}
split_threads: ${SPLIT_THREADS:-2}
${EXTRA_CONFIG:-}
samples:
  $SAMPLE:
    lanes:
      - {read1: ../data/$4, read2: ../data/$5}
      - {read1: ../data/$6, read2: ../data/$7}
EOF
}

# workflow DIR ARGS...: runs the workflow in DIR; its output goes to DIR/snakemake.out.
workflow() {
  local dir=$1
  shift
  snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores "$CORES" "$@" > "$dir/snakemake.out" 2>&1
}

# jobs_run FILE: "rule lane chunk" of every job a Snakemake output shows, sorted.
jobs_run() {
  python3 - "$1" <<'EOF'
import re, sys
jobs, rule = [], None
for line in open(sys.argv[1]):
    start = re.match(r"^(?:local)?(?:rule|checkpoint) (\w+):", line)
    if start:
        rule = start.group(1)
        if rule == "merge_sample":
            jobs.append(rule)
    wildcards = re.match(r"^\s+wildcards: (.*)", line)
    if wildcards and rule in ("demux_chunk", "split_lane"):
        values = dict(item.split("=", 1) for item in wildcards.group(1).split(", "))
        jobs.append(" ".join([rule, "lane" + values["lane"], "chunk" + values.get("chunk", "-")]))
print("\n".join(sorted(jobs)))
EOF
}

# no_results DIR: true when none of the sample's results exists in DIR.
no_results() {
  local kind
  for kind in fastq.gz stats.json report.txt; do [ ! -e "$1/results/$SAMPLE.$kind" ] || return 1; done
}

# report_lines FILE: the five report lines of a console text.
report_lines() { grep -E '^(Total number of reads|Clean hits|Single Error hits|Misses|Total hits): ' "$1"; }

# check_results NAME DIR: the workflow's results in DIR against the references.
check_results() {
  local name=$1 dir=$2 problems=()
  zcat "$dir/results/$SAMPLE.fastq.gz" > "$dir/merged.fastq" 2> "$dir/zcat.err" ||
    problems+=("the merged output does not decompress: $(cat "$dir/zcat.err")")
  gzip -t "$dir/results/$SAMPLE.fastq.gz" 2>/dev/null || problems+=("gzip -t rejects the merged output")
  cmp -s "$dir/merged.fastq" "$WORK/ref/tessel.fastq" ||
    problems+=("the merged records differ from one tessel demux over the lanes")
  cmp -s "$dir/merged.fastq" "$WORK/ref/r.fastq" ||
    problems+=("the merged records differ from RunDemultiplex over the lanes concatenated")
  diff -q <(report_lines "$WORK/ref/tessel.console") "$dir/results/$SAMPLE.report.txt" > /dev/null ||
    problems+=("the report differs from the tessel run's five lines")
  diff -q <(report_lines "$WORK/ref/r.console") "$dir/results/$SAMPLE.report.txt" > /dev/null ||
    problems+=("the report differs from RunDemultiplex's five lines")
  local stats
  stats=$(python3 - "$dir/results/$SAMPLE.stats.json" "$WORK/ref/tessel.json" "$dir/results/$SAMPLE.fastq.gz" <<'EOF'
import json, os, sys
merged, single = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
for key in ("total_reads", "clean_hits", "single_error_hits", "misses", "total_hits", "hit_rate",
            "input_bytes", "version"):
    if merged.get(key) != single.get(key):
        print(f"{key}: merged {merged.get(key)!r}, one run {single.get(key)!r}")
if merged.get("output_bytes") != os.path.getsize(sys.argv[3]):
    print(f"output_bytes {merged.get('output_bytes')} is not the merged file's size")
EOF
  )
  [ -z "$stats" ] || problems+=("statistics: $stats")
  if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi
}
