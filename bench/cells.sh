# The cells section of bench/run.sh (sourced by it): the workflow's cells step
# (tessel_workflow/cells.py, through bench/cells_bench.py) at
# BENCH_CELLS_HIT (10^7) positions hit on a BENCH_CELLS_SIDE x
# BENCH_CELLS_SIDE (4000) chip, about 10^5 cells of a 32-bit tiled TIFF label
# image (its inputs made once into bench/cache/): the step's wall time and
# its process's peak RSS, with expand 0 and 2.

CELLS_SIDE=${BENCH_CELLS_SIDE:-4000}
CELLS_HIT=${BENCH_CELLS_HIT:-10000000}

cells_measure() {
  log "cells: ${CELLS_HIT} positions hit on a ${CELLS_SIDE} x ${CELLS_SIDE} chip (inputs made once into $CACHE)"
  "${PYTHON3:-python3}" bench/cells_bench.py "$CACHE" "$CELLS_SIDE" "$CELLS_HIT" > "$WORK/cells.txt" ||
    { echo "the cells' benchmark failed" >&2; exit 1; }
}

cells_report() {
  local f=$WORK/cells.txt expand
  echo
  echo "== the cells step (bench/cells_bench.py) =="
  echo "  $(figure "$f" hit) positions hit on a $(figure "$f" side) x $(figure "$f" side) chip," \
    "$(figure "$f" expand0_cells) cells of a label image:"
  for expand in 0 2; do
    printf '    %-44s %8s s, peak RSS %s GB\n' "expand $expand: $(figure "$f" "expand${expand}_positions_in_cells") positions in cells" \
      "$(calc "$(figure "$f" "expand${expand}_wall")" 1)" "$(calc "$(figure "$f" "expand${expand}_peak_rss") / 1e9" 2)"
  done
}
