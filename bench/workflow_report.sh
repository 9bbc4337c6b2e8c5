# The report's part of the workflow's benchmark section: sourced by
# bench/workflow.sh, whose helpers and settings it uses.
#
# The report rule's wall time and peak memory (Snakemake's benchmark files) in
# the runs of the section: the typical pairs' workflow with one job per lane
# (its chip counts summed, the page drawn) and the count step's (STAR's and
# STARsolo's figures, the matrices of bins of 50 and 1, the saturation curve's
# pass over the BAM). Then the page alone (tessel-report under
# tessel_bench_child) from the chip counts of a 10000 x 10000 chip (10^8
# cells, every bin hit) in bins of 50 and of 3 (11 million rows, near the
# largest chip counts file the program writes): streamed into a screen-sized
# grid, so memory stays flat while the rows grow. Once, not REPS times.

wf_report_chip() {  # wf_report_chip BIN_SIZE FILE: the chip counts of every bin of the 10^8-cell chip hit
  "${PYTHON3:-python3}" - "$1" "$2" <<'PY'
import gzip, sys
import numpy as np
size, path = int(sys.argv[1]), sys.argv[2]
side = 10000
bins = -(-side // size)
rng = np.random.default_rng(7)
with gzip.open(path + ".tmp", "wt", compresslevel=1) as out:
    out.write(f"#bin_size\t{size}\n#x_extent\t{side}\n#y_extent\t{side}\nx_bin\ty_bin\tcount\n")
    for x in range(bins):
        counts = rng.integers(1, 1000, bins)
        out.write("".join(f"{x}\t{y}\t{c}\n" for y, c in enumerate(counts)))
PY
  mv "$2.tmp" "$2"
}

wf_report_measure() {
  local bench=$WF_DIR/unsplit/results/benchmarks/bench count=$WF_DIR/count/results/benchmarks/bench size
  WF_REPORT_PLAIN=$(awk 'FNR == 2 { print $1, $3 }' "$bench/report_page.tsv" 2>/dev/null)
  WF_REPORT_CHIPSUM=$(awk 'FNR == 2 { print $1, $3 }' "$bench/chip_counts.tsv" 2>/dev/null)
  WF_REPORT_COUNT=$(awk 'FNR == 2 { print $1, $3 }' "$count/report_page.tsv" 2>/dev/null)
  WF_REPORT_COUNT_READS=$(wf_json "$WF_DIR/count/results/bench.stats.json" total_hits 2>/dev/null)
  mkdir -p "$WF_DIR/report"
  for size in 50 3; do
    local chip=$PWD/$CACHE/chip-counts-10000x10000-bin$size-v1.tsv.gz
    if [ ! -f "$chip" ]; then
      log "workflow: writing the chip counts of a 10^8-cell chip in bins of $size ($chip)"
      wf_report_chip "$size" "$chip" || exit 1
    fi
    local total
    total=$(gzip -dc "$chip" | awk 'NR > 4 { s += $3 } END { printf "%.0f", s }')
    printf '{"total_reads": %s, "clean_hits": %s, "single_error_hits": 0, "misses": 0, "total_hits": %s, "hit_rate": 1.0}\n' \
      "$total" "$total" "$total" > "$WF_DIR/report/stats-$size.json"
    log "workflow: the page of a 10^8-cell chip's chip counts in bins of $size"
    wf_child "$WF_DIR/report/page-$size.txt" "$WF_DIR/report/page-$size.console" "${PYTHON3:-python3}" \
      inst/python/tessel-report --stats "$WF_DIR/report/stats-$size.json" --chip-counts "$chip" \
      --out "$WF_DIR/report/page-$size.html"
    WF_REPORT_BIG[$size]="$(figure "$WF_DIR/report/page-$size.txt" wall) $(figure "$WF_DIR/report/page-$size.txt" peak_rss) $(stat -c %s "$WF_DIR/report/page-$size.html") $(gzip -dc "$chip" | wc -l)"
  done
}
declare -A WF_REPORT_BIG

wf_report_report() {
  echo "  the report (Snakemake's benchmark files; the page alone under tessel_bench_child), measured once:"
  local s rss
  read -r s rss <<< "$WF_REPORT_CHIPSUM"
  printf '    %-44s %8s s, peak RSS %5s MB\n' "chip counts of $PAIRS pairs' 2 jobs summed" "$(calc "${s:-0}" 2)" "${rss:-?}"
  read -r s rss <<< "$WF_REPORT_PLAIN"
  printf '    %-44s %8s s, peak RSS %5s MB\n' "page of $PAIRS pairs (no count step)" "$(calc "${s:-0}" 2)" "${rss:-?}"
  if [ -n "$WF_REPORT_COUNT" ]; then
    read -r s rss <<< "$WF_REPORT_COUNT"
    printf '    %-44s %8s s, peak RSS %5s MB (saturation over %s BAM records)\n' "page of the count step, bins of 50 and 1" \
      "$(calc "$s" 2)" "$rss" "$WF_REPORT_COUNT_READS"
  fi
  local size wall peak bytes rows
  for size in 50 3; do
    read -r wall peak bytes rows <<< "${WF_REPORT_BIG[$size]}"
    printf '    %-44s %8s s, peak RSS %5s MB, page %s KB (%s rows)\n' "page of a 10^8-cell chip, bins of $size" \
      "$(calc "$wall" 2)" "$(calc "$peak / 1e6" 0)" "$(calc "$bytes / 1e3" 0)" "$(( rows - 4 ))"
  done
}
