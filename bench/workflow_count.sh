# The count step's part of the workflow's benchmark section: sourced by
# bench/workflow.sh, whose lanes (wf_lanes), helpers and settings it uses.
#
# The typical pairs as two lanes, one demux job per lane at half the cores
# each, through the count step against the small genome of
# tools/make_count_example.py (seven genes, 29 kb): the time of each stage
# (Snakemake's benchmark files) and STARsolo's pairs per second beside
# tessel demux's. The typical pairs' read 2 is random, so STAR aligns next to
# none of them: its figure is that of reads it searches for and does not
# place. BENCH_WORKFLOW_COUNT=0 skips it.

WF_COUNT=${BENCH_WORKFLOW_COUNT:-1}

wf_count_measure() {
  [ "$WF_COUNT" = 1 ] || return 0
  local genome=$PWD/$CACHE/count-genome-v1 dir=$WF_DIR/count
  if [ ! -f "$genome/genes.gtf" ]; then
    rm -rf "$genome.tmp"
    "${PYTHON3:-python3}" tools/make_count_example.py "$genome.tmp" --pairs 10 > /dev/null || exit 1
    mv "$genome.tmp" "$genome"
  fi
  WF_COUNT_WALL=""
  for rep in $(seq 1 "$REPS"); do
    log "workflow: the count step (one demux job per lane, STARsolo on $WF_CORES threads), $rep/$REPS"
    rm -rf "$dir"
    wf_config "$dir" null $(( WF_CORES / 2 )) "$(matrix_file 1000)"
    cat >> "$dir/config.yaml" <<EOF
count:
  genome_fasta: $genome/genome.fa
  gtf: $genome/genes.gtf
  sjdb_overhang: 99
  star_threads: $WF_CORES
EOF
    wf_child "$WF_DIR/count.txt" "$WF_DIR/count.console" snakemake --snakefile "$PWD/workflow/Snakefile" \
      --directory "$dir" --configfile "$dir/config.yaml" --cores "$WF_CORES" --quiet
    WF_COUNT_WALL=$(smaller "$(figure "$WF_DIR/count.txt" wall)" "$WF_COUNT_WALL")
  done
  local bench=$dir/results/benchmarks
  read -r WF_COUNT_DEMUX _ <<< "$(wf_bench_seconds "$bench"/bench/lane*/chunk1.tsv)"
  WF_COUNT_DEMUX_MAX=$(awk 'FNR == 2 && $1 > m { m = $1 } END { print m }' "$bench"/bench/lane*/chunk1.tsv)
  read -r WF_COUNT_MERGE _ <<< "$(wf_bench_seconds "$bench/bench/merge.tsv")"
  read -r WF_COUNT_INDEX _ <<< "$(wf_bench_seconds "$bench"/star_index/*.tsv)"
  read -r WF_COUNT_STAR _ <<< "$(wf_bench_seconds "$bench/bench/starsolo.tsv")"
  read -r WF_COUNT_SPATIAL _ <<< "$(wf_bench_seconds "$bench/bench/spatial.bin50.tsv")"
  WF_COUNT_HITS=$(wf_json "$dir/results/bench.stats.json" total_hits)
  WF_COUNT_BAM=$(stat -c %s "$dir/results/bench.bam")
  WF_COUNT_MAPPED=$(awk -F'|' '/Uniquely mapped reads %/ { gsub(/[ \t]/, "", $2); print $2 }' \
    "$dir/results/bench.star/Log.final.out")
  rm -f "$dir/results/bench.bam"
}

wf_count_report() {
  [ "$WF_COUNT" = 1 ] || return 0
  echo "  the count step ($PAIRS typical pairs, two lanes, one demux job per lane on $(( WF_CORES / 2 )) threads;"
  echo "  STAR $(STAR --version) on $WF_CORES threads against a 29-kb genome of 7 genes; stage seconds from"
  echo "  Snakemake's benchmark files of the last run, the whole run best of $REPS):"
  printf '    %-44s %8s s\n' "whole workflow" "$(calc "$WF_COUNT_WALL" 2)"
  printf '    %-44s %8s s each, in parallel (%s pairs/s per job, %s pairs/s both)\n' "tessel demux to BAM, per lane" \
    "$(calc "$WF_COUNT_DEMUX / 2" 2)" "$(calc "$PAIRS / $WF_COUNT_DEMUX" 0)" "$(calc "$PAIRS / $WF_COUNT_DEMUX_MAX" 0)"
  printf '    %-44s %8s s (samtools cat, %s MB)\n' "merge" "$(calc "$WF_COUNT_MERGE" 2)" "$(calc "$WF_COUNT_BAM / 1e6" 0)"
  printf '    %-44s %8s s\n' "STAR index" "$(calc "$WF_COUNT_INDEX" 2)"
  printf '    %-44s %8s s (%s pairs/s on %s threads; %s uniquely mapped)\n' "STARsolo on the $WF_COUNT_HITS hits" \
    "$(calc "$WF_COUNT_STAR" 2)" "$(calc "$WF_COUNT_HITS / $WF_COUNT_STAR" 0)" "$WF_CORES" "$WF_COUNT_MAPPED"
  printf '    %-44s %8s s\n' "spatial matrices, bins of 50" "$(calc "$WF_COUNT_SPATIAL" 2)"
}
