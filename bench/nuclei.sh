# The nuclei section of bench/run.sh (sourced by it): the workflow's built-in
# segmentation of nuclei (tessel_workflow/nuclei.py, through
# bench/nuclei_image.py) on a BENCH_NUCLEI_SIDE x BENCH_NUCLEI_SIDE pixel
# (20000) H&E-like RGB section with BENCH_NUCLEI_COUNT (100000) nuclei drawn,
# a tiled TIFF made once into bench/cache/ (about 1.1 GB, some minutes): its
# wall time and the process's peak RSS against the image's pixels, the nuclei
# found against those drawn.

NUCLEI_SIDE=${BENCH_NUCLEI_SIDE:-20000}
NUCLEI_COUNT=${BENCH_NUCLEI_COUNT:-100000}

nuclei_measure() {
  log "nuclei: ${NUCLEI_COUNT} nuclei in a ${NUCLEI_SIDE} x ${NUCLEI_SIDE} pixel section (made once into $CACHE)"
  "${PYTHON3:-python3}" bench/nuclei_image.py "$CACHE" "$NUCLEI_SIDE" "$NUCLEI_COUNT" > "$WORK/nuclei.txt" ||
    { echo "the nuclei's benchmark failed" >&2; exit 1; }
}

nuclei_report() {
  local f=$WORK/nuclei.txt
  echo
  echo "== the nuclei segmentation (bench/nuclei_image.py) =="
  echo "  $(figure "$f" side) x $(figure "$f" side) RGB pixels as a tiled TIFF ($(calc "$(figure "$f" image_bytes) / 1e6" 0) MB;" \
    "$(calc "$(figure "$f" full_rgb_bytes) / 1e9" 2) GB of pixels), $(figure "$f" drawn) nuclei drawn, $(figure "$f" tiles) tiles:"
  printf '    %-44s %8s s\n' "found, written as a label image" "$(calc "$(figure "$f" wall)" 1)"
  printf '    %-44s %8s GB (%s GB before; target: not growing with the image)\n' "peak RSS" \
    "$(calc "$(figure "$f" peak_rss) / 1e9" 2)" "$(calc "$(figure "$f" baseline_rss) / 1e9" 2)"
  echo "    $(figure "$f" found) nuclei found; $(calc "$(figure "$f" found_alone) * 100" 2) % of the drawn each as one"
}
