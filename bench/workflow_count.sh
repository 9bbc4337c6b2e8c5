# The count step's part of the workflow's benchmark section: sourced by
# bench/workflow.sh, whose helpers and settings it uses.
#
# $PAIRS pairs (and a twentieth more whose barcode is missed) simulated by tools/make_count_example.py from its genome of
# seven genes (29 kb) on a 256 x 256 chip (made once into bench/cache/, a few
# minutes), one lane, one demux job, through the whole count step on every
# core, bins of 50 and 1: the time of each stage (Snakemake's benchmark
# files) and STARsolo's pairs per second beside tessel demux's. (The typical
# pairs of the other sections have random read 2s, which STAR searches for a
# long time against so small a genome without placing any: under 1,000 pairs
# per second here, no measure of counting.) REPS times, the fastest whole run
# counts; BENCH_WORKFLOW_COUNT=0 skips it.

WF_COUNT=${BENCH_WORKFLOW_COUNT:-1}

# wf_count_config DIR RUN: the count step's configuration over the simulated run in RUN.
wf_count_config() {
  mkdir -p "$1"
  cat > "$1/config.yaml" <<EOF
tessel: $(realpath "$WF_TESSEL")
matrix: $2/bpMatrix.h5
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
threads: $WF_CORES
count:
  genome_fasta: $2/genome.fa
  gtf: $2/genes.gtf
  sjdb_overhang: 59
  star_threads: $WF_CORES
  bin_sizes: [50, 1]
samples:
  bench:
    lanes:
      - {read1: $2/R1.fastq.gz, read2: $2/R2.fastq.gz}
EOF
}

wf_count_measure() {
  [ "$WF_COUNT" = 1 ] || return 0
  local run=$PWD/$CACHE/count-run-$PAIRS-side256-seed$SEED-v1 dir=$WF_DIR/count
  if [ ! -f "$run/summary.json" ]; then
    log "workflow: simulating $PAIRS pairs for the count step ($run)"
    rm -rf "$run.tmp"
    "${PYTHON3:-python3}" tools/make_count_example.py "$run.tmp" --pairs "$PAIRS" --side 256 --seed "$SEED" || exit 1
    mv "$run.tmp" "$run"
  fi
  WF_COUNT_WALL=""
  for rep in $(seq 1 "$REPS"); do
    log "workflow: the count step on $PAIRS simulated pairs, $WF_CORES threads per job, $rep/$REPS"
    rm -rf "$dir"
    wf_count_config "$dir" "$run"
    wf_child "$WF_DIR/count.txt" "$WF_DIR/count.console" snakemake --snakefile "$PWD/workflow/Snakefile" \
      --directory "$dir" --configfile "$dir/config.yaml" --cores "$WF_CORES" --quiet
    WF_COUNT_WALL=$(smaller "$(figure "$WF_DIR/count.txt" wall)" "$WF_COUNT_WALL")
  done
  local bench=$dir/results/benchmarks
  read -r WF_COUNT_DEMUX _ <<< "$(wf_bench_seconds "$bench/bench/lane1/chunk1.tsv")"
  read -r WF_COUNT_MERGE _ <<< "$(wf_bench_seconds "$bench/bench/merge.tsv")"
  read -r WF_COUNT_INDEX _ <<< "$(wf_bench_seconds "$bench"/star_index/*.tsv)"
  read -r WF_COUNT_STAR _ <<< "$(wf_bench_seconds "$bench/bench/starsolo.tsv")"
  read -r WF_COUNT_BIN50 _ <<< "$(wf_bench_seconds "$bench/bench/spatial.bin50.tsv")"
  read -r WF_COUNT_BIN1 _ <<< "$(wf_bench_seconds "$bench/bench/spatial.bin1.tsv")"
  WF_COUNT_PAIRS=$(wf_json "$dir/results/bench.stats.json" total_reads)
  WF_COUNT_HITS=$(wf_json "$dir/results/bench.stats.json" total_hits)
  WF_COUNT_CELLS=$(wf_json "$dir/results/bench.stats.json" cells_hit)
  WF_COUNT_BAM=$(stat -c %s "$dir/results/bench.bam")
  WF_COUNT_MAPPED=$(awk -F'|' '/Uniquely mapped reads %/ { gsub(/[ \t]/, "", $2); print $2 }' \
    "$dir/results/bench.star/Log.final.out")
  WF_COUNT_OK=no
  "${PYTHON3:-python3}" tests/workflow/count_check.py matrices "$dir/results" bench "$run" gene_1mm 1 50 \
    > "$WF_DIR/count-check.txt" && WF_COUNT_OK=yes
  rm -f "$dir/results/bench.bam"
}

wf_count_report() {
  [ "$WF_COUNT" = 1 ] || return 0
  echo "  the count step: $WF_COUNT_PAIRS simulated pairs ($WF_COUNT_HITS hits in $WF_COUNT_CELLS cells), STAR $(STAR --version)"
  echo "  against 7 genes (29 kb), $WF_CORES threads per job; stages from Snakemake's benchmark files of the"
  echo "  last run, the whole run best of $REPS:"
  printf '    %-44s %8s s\n' "whole workflow" "$(calc "$WF_COUNT_WALL" 2)"
  printf '    %-44s %8s s (%s pairs/s)\n' "tessel demux to BAM and the list of cells" "$(calc "$WF_COUNT_DEMUX" 2)" \
    "$(calc "$WF_COUNT_PAIRS / $WF_COUNT_DEMUX" 0)"
  printf '    %-44s %8s s (samtools cat, %s MB)\n' "merge" "$(calc "$WF_COUNT_MERGE" 2)" "$(calc "$WF_COUNT_BAM / 1e6" 0)"
  printf '    %-44s %8s s\n' "STAR index" "$(calc "$WF_COUNT_INDEX" 2)"
  printf '    %-44s %8s s (%s pairs/s; %s uniquely mapped)\n' "STARsolo" "$(calc "$WF_COUNT_STAR" 2)" \
    "$(calc "$WF_COUNT_HITS / $WF_COUNT_STAR" 0)" "$WF_COUNT_MAPPED"
  printf '    %-44s %8s s\n' "spatial matrices, bins of 50" "$(calc "$WF_COUNT_BIN50" 2)"
  printf '    %-44s %8s s\n' "spatial matrices, bins of 1" "$(calc "$WF_COUNT_BIN1" 2)"
  printf '    %-44s %8s\n' "STARsolo / tessel demux, pairs per second" \
    "$(calc "($WF_COUNT_HITS / $WF_COUNT_STAR) / ($WF_COUNT_PAIRS / $WF_COUNT_DEMUX)" 2)"
  echo "    counts equal the simulation's truth: $WF_COUNT_OK"
}
