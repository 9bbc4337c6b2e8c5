# The Snakemake workflow's section of the benchmarks: sourced by bench/run.sh,
# whose helpers (log, figure, calc, smaller, verdict), inputs (matrix_file,
# reads_prefix, ensure_matrix) and settings it uses.
#
# The typical pairs as two lanes (the first and the second half), REPS times:
# one `tessel demux` over both lanes on every core, then the workflow
# (workflow/) on every core with chunks of CHUNK pairs at each count of threads
# per job, and with one job per lane. Then one demux job of CHUNK pairs alone
# against the 1000 x 1000 and the 10000 x 10000 matrix (peak RSS and index
# seconds: the memory and time per matrix cell), and from all of it a
# scaling estimate for a large chip on a cluster. Settings, from the
# environment:
#   BENCH_WORKFLOW_CHUNK    pairs per chunk              (250000)
#   BENCH_WORKFLOW_VARIANTS the chunked runs: COMPRESS_CHUNKS:THREADS_PER_JOB each
#                           ("true:2 true:4 false:2 false:4")
#   BENCH_WORKFLOW_SPLIT    threads per split job        (4)
#   BENCH_WORKFLOW_COUNT    0 skips the count step's part (bench/workflow_count.sh)
#   BENCH_WORKFLOW_SECTION  0 skips the section's image (bench/workflow_section.sh)
#   BENCH_SCALE_PAIRS, BENCH_SCALE_CELLS, BENCH_SCALE_CORES, BENCH_SCALE_LANES, BENCH_SCALE_NODES:
#                           the estimate's run (4e9 pairs, 6.65e8 cells, 16-core nodes,
#                           8 lanes, 32 nodes)

WF_CHUNK=${BENCH_WORKFLOW_CHUNK:-250000}
WF_VARIANTS=${BENCH_WORKFLOW_VARIANTS:-true:2 true:4 false:2 false:4}
WF_SPLIT=${BENCH_WORKFLOW_SPLIT:-4}
WF_CORES=$(nproc)
WF_TESSEL=$BUILD/tessel
WF_DIR=$WORK/workflow
SCALE_PAIRS=${BENCH_SCALE_PAIRS:-4e9}
SCALE_CELLS=${BENCH_SCALE_CELLS:-6.65e8}
SCALE_CORES=${BENCH_SCALE_CORES:-16}
SCALE_LANES=${BENCH_SCALE_LANES:-8}
SCALE_NODES=${BENCH_SCALE_NODES:-32}

# Value of a number KEY in a JSON file.
wf_json() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
# Sum and count of the wall seconds (column s) of Snakemake benchmark files.
wf_bench_seconds() { awk 'FNR == 2 { s += $1; n++ } END { printf "%.3f %d\n", s, n }' "$@"; }
# Checksum of a gzip file's content.
wf_content_sum() { gzip -dc "$1" | md5sum | cut -d' ' -f1; }

# wf_child FIGURES CONSOLE COMMAND...: COMMAND under tessel_bench_child; stops on failure.
wf_child() {
  local figures=$1 console=$2
  shift 2
  "$BUILD/bench/tessel_bench_child" "$figures" "$@" > "$console.out" 2> "$console" || {
    tail -n 30 "$console" "$console.out" >&2
    echo "benchmark command failed: $*" >&2
    exit 1
  }
}

# The two lanes, made once from the typical pairs (seqkit split2 into halves).
wf_lanes() {
  WF_LANES=$PWD/$CACHE/lanes-typical-$PAIRS-seed$SEED-v$GEN_VERSION
  if [ ! -f "$WF_LANES/lane2_R2.fastq.gz" ]; then
    local prefix
    prefix=$(reads_prefix typical)
    log "workflow: splitting the typical pairs into two lanes ($WF_LANES)"
    rm -rf "$WF_LANES" "$WF_LANES.tmp"
    seqkit split2 --quiet -j "$WF_CORES" -1 "${prefix}_R1.fastq.gz" -2 "${prefix}_R2.fastq.gz" \
      -s $(( (PAIRS + 1) / 2 )) -O "$WF_LANES.tmp" || exit 1
    for lane in 1 2; do
      for mate in 1 2; do
        mv "$WF_LANES.tmp/$(basename "$prefix")_R$mate.part_00$lane.fastq.gz" "$WF_LANES.tmp/lane${lane}_R$mate.fastq.gz"
      done
    done
    mv "$WF_LANES.tmp" "$WF_LANES"
  fi
}

# wf_config DIR PAIRS_PER_CHUNK THREADS MATRIX [COMPRESS_CHUNKS]: the workflow's configuration in DIR.
wf_config() {
  mkdir -p "$1"
  cat > "$1/config.yaml" <<EOF
tessel: $(realpath "$WF_TESSEL")
matrix: $(realpath "$4")
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
pairs_per_chunk: $2
compress_chunks: ${5:-true}
threads: $3
split_threads: $WF_SPLIT
samples:
  bench:
    lanes:
      - {read1: $WF_LANES/lane1_R1.fastq.gz, read2: $WF_LANES/lane1_R2.fastq.gz}
      - {read1: $WF_LANES/lane2_R1.fastq.gz, read2: $WF_LANES/lane2_R2.fastq.gz}
EOF
}

# wf_run NAME PAIRS_PER_CHUNK THREADS [COMPRESS_CHUNKS]: the workflow from scratch on every core; its figures in
# $WF_DIR/NAME.txt, its results in $WF_DIR/NAME/results.
wf_run() {
  local dir=$WF_DIR/$1
  rm -rf "$dir"
  wf_config "$dir" "$2" "$3" "$(matrix_file 1000)" "${4:-true}"
  wf_child "$WF_DIR/$1.txt" "$WF_DIR/$1.console" snakemake --snakefile "$PWD/workflow/Snakefile" \
    --directory "$dir" --configfile "$dir/config.yaml" --cores "$WF_CORES" --quiet
}

workflow_measure() {
  [ -x "$WF_TESSEL" ] || { echo "missing $WF_TESSEL (the tessel program)" >&2; exit 1; }
  wf_lanes
  mkdir -p "$WF_DIR"
  local l1r1=$WF_LANES/lane1_R1.fastq.gz l1r2=$WF_LANES/lane1_R2.fastq.gz
  local l2r1=$WF_LANES/lane2_R1.fastq.gz l2r2=$WF_LANES/lane2_R2.fastq.gz
  WF_ONE="" WF_UNSPLIT=""
  declare -gA WF_BEST
  for rep in $(seq 1 "$REPS"); do
    log "workflow: one tessel demux over both lanes, $WF_CORES threads, $rep/$REPS"
    wf_child "$WF_DIR/one.txt" "$WF_DIR/one.console" "$WF_TESSEL" demux --read1 "$l1r1,$l2r1" --read2 "$l1r2,$l2r2" \
      --matrix "$(matrix_file 1000)" --out "$WF_DIR/one.fastq.gz" --stats "$WF_DIR/one.json" \
      --barcode 0:16 --tag 16:10 --threads "$WF_CORES" --no-progress
    WF_ONE=$(smaller "$(figure "$WF_DIR/one.txt" wall)" "$WF_ONE")
    for variant in $WF_VARIANTS; do
      log "workflow: chunks of $WF_CHUNK pairs, compressed $variant (threads per job after the colon), $rep/$REPS"
      wf_run "chunks-${variant/:/-}" "$WF_CHUNK" "${variant#*:}" "${variant%%:*}"
      WF_BEST[$variant]=$(smaller "$(figure "$WF_DIR/chunks-${variant/:/-}.txt" wall)" "${WF_BEST[$variant]:-}")
    done
    log "workflow: one job per lane, $(( WF_CORES / 2 )) threads per job, $rep/$REPS"
    wf_run unsplit null $(( WF_CORES / 2 ))
    WF_UNSPLIT=$(smaller "$(figure "$WF_DIR/unsplit.txt" wall)" "$WF_UNSPLIT")
  done
  local first_variant first
  first_variant=$(printf '%s\n' $WF_VARIANTS | head -n 1)
  first=${first_variant#*:}
  WF_SAME="no"
  [ "$(wf_content_sum "$WF_DIR/chunks-${first_variant/:/-}/results/bench.fastq.gz")" = \
    "$(wf_content_sum "$WF_DIR/one.fastq.gz")" ] && WF_SAME="yes"
  # The jobs of the last run of the first variant.
  local bench=$WF_DIR/chunks-${first_variant/:/-}/results/benchmarks/bench
  read -r WF_SPLIT_S WF_SPLIT_N <<< "$(wf_bench_seconds "$bench"/lane*/split.tsv)"
  read -r WF_DEMUX_S WF_DEMUX_N <<< "$(wf_bench_seconds "$bench"/lane*/chunk*.tsv)"
  read -r WF_MERGE_S _ <<< "$(wf_bench_seconds "$bench/merge.tsv")"
  WF_MERGED=$WF_DIR/chunks-${first_variant/:/-}/results/bench.stats.json
  WF_OUT_BYTES=$(wf_json "$WF_MERGED" output_bytes)
  WF_MERGE_COPY=$(wf_json "$WF_MERGED" merge_seconds)
  WF_ONE_LOOP=$(wf_json "$WF_DIR/one.json" loop_seconds)
  WF_ONE_PAIRS=$(wf_json "$WF_DIR/one.json" total_reads)

  # Snakemake's own cost: the same shape of workflow (two lanes, 8 chunks) on the 120 pairs of
  # the bundled example, where the jobs themselves take next to no time.
  local tiny=$PWD/$WF_DIR/tiny
  rm -rf "$tiny" && mkdir -p "$tiny/data"
  python3 tests/workflow/make_lanes.py inst/extdata/example_R1.fastq.gz inst/extdata/example_R2.fastq.gz \
    "$tiny/data" 1 lane1:1-60:gz lane2:61-120:gz
  WF_TINY=""
  for rep in $(seq 1 "$REPS"); do
    rm -rf "$tiny/run" && mkdir -p "$tiny/run"
    sed -e "s|$WF_LANES/|$tiny/data/|g" -e "s|^matrix: .*|matrix: $PWD/inst/extdata/example_bpMatrix.h5|" \
      -e "s|^pairs_per_chunk: .*|pairs_per_chunk: 15|" "$WF_DIR/chunks-${first_variant/:/-}/config.yaml" > "$tiny/run/config.yaml"
    wf_child "$WF_DIR/tiny.txt" "$WF_DIR/tiny.console" snakemake --snakefile "$PWD/workflow/Snakefile" \
      --directory "$tiny/run" --configfile "$tiny/run/config.yaml" --cores "$WF_CORES" --quiet
    WF_TINY=$(smaller "$(figure "$WF_DIR/tiny.txt" wall)" "$WF_TINY")
  done

  # One chunk's job alone, against a small and a large matrix.
  ensure_matrix 10000
  local side
  for side in 1000 10000; do
    log "workflow: one demux job of $WF_CHUNK pairs on the ${side}x${side} matrix, $first threads"
    WF_JOB_RSS[$side]=""
    WF_JOB_INDEX[$side]=""
    for rep in $(seq 1 "$REPS"); do
      wf_child "$WF_DIR/job-$side.txt" "$WF_DIR/job-$side.console" "$WF_TESSEL" demux --read1 "$l1r1" --read2 "$l1r2" \
        --matrix "$(matrix_file "$side")" --out "$WF_DIR/job-$side.fastq.gz" --stats "$WF_DIR/job-$side.json" \
        --barcode 0:16 --tag 16:10 --max-reads "$WF_CHUNK" --threads "$first" --no-progress
      WF_JOB_RSS[$side]=$(figure "$WF_DIR/job-$side.txt" peak_rss)
      WF_JOB_INDEX[$side]=$(smaller "$(wf_json "$WF_DIR/job-$side.json" index_seconds)" "${WF_JOB_INDEX[$side]}")
    done
    WF_JOB_LOOP[$side]=$(wf_json "$WF_DIR/job-$side.json" loop_seconds)
  done
  rm -f "$WF_DIR"/*.fastq.gz
  wf_count_measure
  wf_section_measure
}
declare -A WF_JOB_RSS WF_JOB_INDEX WF_JOB_LOOP

workflow_report() {
  local first_variant first best="" variant
  first_variant=$(printf '%s\n' $WF_VARIANTS | head -n 1)
  first=${first_variant#*:}
  echo
  echo "Workflow (Snakemake $(snakemake --version)): $PAIRS typical pairs as two lanes, 1000x1000 matrix,"
  echo "$WF_CORES cores, best of $REPS (wall seconds of the whole snakemake command, start-up included):"
  printf '  %-46s %8s s\n' "one tessel demux over both lanes, $WF_CORES threads" "$(calc "$WF_ONE" 2)"
  for variant in $WF_VARIANTS; do
    printf '  %-46s %8s s   ratio %s\n' "chunks of $WF_CHUNK, $([ "${variant%%:*}" = true ] && echo gzip || echo plain), ${variant#*:} threads per job" \
      "$(calc "${WF_BEST[$variant]}" 2)" "$(calc "${WF_BEST[$variant]} / $WF_ONE" 2)"
    best=$(smaller "${WF_BEST[$variant]}" "$best")
  done
  printf '  %-46s %8s s   ratio %s\n' "one job per lane, $(( WF_CORES / 2 )) threads per job" "$(calc "$WF_UNSPLIT" 2)" \
    "$(calc "$WF_UNSPLIT / $WF_ONE" 2)"
  printf '  %-46s %8s      target <= 1.2: %s\n' "best chunked workflow / one run" "$(calc "$best / $WF_ONE" 2)" \
    "$(verdict "$(calc "$best / $WF_ONE" 4)" 1.2)"
  echo "  merged records equal the one run's: $WF_SAME"
  printf '  %-46s %8s s   (Snakemake itself: the same 11 jobs on 120 pairs)\n' "fixed cost of the workflow" "$(calc "$WF_TINY" 2)"
  echo "  jobs of the chunked run with gzip chunks at $first threads per job (Snakemake's benchmark files):"
  printf '    %-44s %8s s each (%s jobs, seqkit split2 -j %s)\n' "split of a lane" "$(calc "$WF_SPLIT_S / $WF_SPLIT_N" 2)" \
    "$WF_SPLIT_N" "$WF_SPLIT"
  printf '    %-44s %8s s each (%s jobs)\n' "demux of a chunk" "$(calc "$WF_DEMUX_S / $WF_DEMUX_N" 2)" "$WF_DEMUX_N"
  printf '    %-44s %8s s (copy %s s, %s MB/s)\n' "merge" "$(calc "$WF_MERGE_S" 2)" "$(calc "$WF_MERGE_COPY" 3)" \
    "$(calc "$WF_OUT_BYTES / $WF_MERGE_COPY / 1e6" 0)"
  local bpc base ns rate split_rate out_per_pair
  bpc=$(calc "(${WF_JOB_RSS[10000]} - ${WF_JOB_RSS[1000]}) / (1e8 - 1e6)" 2)
  base=$(calc "${WF_JOB_RSS[1000]} - 1e6 * $bpc" 0)
  ns=$(calc "(${WF_JOB_INDEX[10000]} - ${WF_JOB_INDEX[1000]}) * 1e9 / (1e8 - 1e6)" 1)
  echo "  one demux job of $WF_CHUNK pairs alone, $first threads:"
  for side in 1000 10000; do
    printf '    %-44s peak RSS %7s MB, index %6s s, loop %6s s\n' "${side}x${side} matrix" \
      "$(calc "${WF_JOB_RSS[$side]} / 1e6" 0)" "$(calc "${WF_JOB_INDEX[$side]}" 2)" "$(calc "${WF_JOB_LOOP[$side]}" 2)"
  done
  printf '    %-44s %8s B/cell, %s MB beyond; index %s ns/cell\n' "from the two" "$bpc" "$(calc "$base / 1e6" 0)" "$ns"
  # The estimate: one job per node at all its cores, at the pairs per second of the one run here
  # scaled linearly to the node's cores; chunks large enough that the index is a tenth of a job;
  # the split at the pairs per second of the split jobs here.
  rate=$(calc "$WF_ONE_PAIRS / $WF_ONE_LOOP * $SCALE_CORES / $WF_CORES" 0)
  split_rate=$(calc "($PAIRS / 2) / ($WF_SPLIT_S / $WF_SPLIT_N)" 0)
  out_per_pair=$(calc "$WF_OUT_BYTES / $PAIRS" 1)
  awk -v pairs="$SCALE_PAIRS" -v cells="$SCALE_CELLS" -v cores="$SCALE_CORES" -v lanes="$SCALE_LANES" \
    -v nodes="$SCALE_NODES" -v bpc="$bpc" -v base="$base" -v ns="$ns" -v rate="$rate" -v split_rate="$split_rate" \
    -v opp="$out_per_pair" -v merge_bps="$(calc "$WF_OUT_BYTES / $WF_MERGE_COPY" 0)" 'BEGIN {
    index_s = cells * ns / 1e9
    chunk = 9 * index_s * rate; chunk = (chunk < 1e6 ? 1e6 : chunk); chunk = int(chunk / 1e6 + 0.5) * 1e6
    jobs = int((pairs + chunk - 1) / chunk)
    job_s = index_s + chunk / rate
    waves = int((jobs + nodes - 1) / nodes)
    split_s = pairs / lanes / split_rate
    merge_s = pairs * opp / merge_bps
    printf "  scaling estimate: %.3g pairs, %.3g-cell chip, %d-core nodes, %d lanes, %d nodes:\n", pairs, cells, cores, lanes, nodes
    printf "    per demux job: %.1f GB (%.2f B/cell + %.0f MB), index %.0f s, %.0f pairs/s on %d threads\n", \
      (cells * bpc + base) / 1e9, bpc, base / 1e6, index_s, rate, cores
    printf "    chunks of %.0f pairs (index a tenth of a job): %d jobs of %.0f s, %.1f node-hours\n", \
      chunk, jobs, job_s, jobs * job_s / 3600
    printf "    chunks of 250000 pairs instead: %d jobs of %.0f s, %.1f node-hours (the index dominates)\n", \
      int(pairs / 250000), index_s + 250000 / rate, int(pairs / 250000) * (index_s + 250000 / rate) / 3600
    printf "    split: %.0f s per lane of %.3g pairs (seqkit at %.0f pairs/s), lanes in parallel\n", split_s, pairs / lanes, split_rate
    printf "    merge: %.0f GB written at %.0f MB/s: %.0f s (one sample; disk-bound, from the page cache here)\n", \
      pairs * opp / 1e9, merge_bps / 1e6, merge_s
    printf "    wall on %d nodes: split %.0f s + %d waves x %.0f s + merge %.0f s = %.1f h\n", \
      nodes, split_s, waves, job_s, merge_s, (split_s + waves * job_s + merge_s) / 3600
    lane_s = index_s + pairs / lanes / rate
    lane_waves = int((lanes + nodes - 1) / nodes)
    printf "    one job per lane instead (no split): %d jobs of %.0f s, %.1f node-hours; wall %d x %.0f s + merge %.0f s = %.1f h\n", \
      lanes, lane_s, lanes * lane_s / 3600, lane_waves, lane_s, merge_s, (lane_waves * lane_s + merge_s) / 3600
  }'
  wf_count_report
  wf_section_report
}

source bench/workflow_count.sh
source bench/workflow_section.sh
