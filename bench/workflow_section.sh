# The section's image at scale, part of the workflow's benchmark section:
# sourced by bench/workflow.sh. A 20000 x 20000 pixel RGB section as a tiled
# TIFF (BENCH_SECTION_SIDE), and a 12000 x 12000 one as a PNG and as
# single-strip TIFFs (tifffile's, PIL's), made once into bench/cache/ (about a
# minute), each placed under the 250,000 bins of 50 of a 25000 x 25000 chip by
# the spatial rule's code in a process of its own (bench/section_image.py):
# the image read reduced to its hires and lowres copies, Otsu's tissue, each
# bin's pixel. The image's peak memory against what the spatial rule asks for
# it; BENCH_WORKFLOW_SECTION=0 skips it.

WF_SECTION=${BENCH_WORKFLOW_SECTION:-1}
WF_SECTION_SIDE=${BENCH_SECTION_SIDE:-20000}

wf_section_measure() {
  [ "$WF_SECTION" = 1 ] || return 0
  log "workflow: the section's image, ${WF_SECTION_SIDE} x ${WF_SECTION_SIDE} pixels (made once into $CACHE)"
  "${PYTHON3:-python3}" bench/section_image.py "$CACHE" "$WF_SECTION_SIDE" > "$WF_DIR/section.txt" ||
    { echo "the section's benchmark failed" >&2; exit 1; }
}

wf_section_report() {
  [ "$WF_SECTION" = 1 ] || return 0
  local f=$WF_DIR/section.txt name what peak base request verdict
  echo "  the section's image under $(figure "$f" tiled_bins) bins of 50 of a 25000 x 25000 chip (read reduced, Otsu's"
  echo "  tissue, the bins' pixels); the image's memory is the peak RSS above the process's before it, against"
  echo "  what the spatial rule asks for the image (section_image.reading_bytes; the documented figure):"
  for name in tiled png strip pil_strip; do
    case $name in
      tiled) what="$(figure "$f" tiled_side)^2 RGB tiled TIFF ($(calc "$(figure "$f" tiled_image_bytes) / 1e6" 0) MB)" ;;
      png) what="$(figure "$f" png_side)^2 RGB PNG" ;;
      strip) what="$(figure "$f" strip_side)^2 RGB single-strip TIFF (tifffile)" ;;
      pil_strip) what="$(figure "$f" pil_strip_side)^2 RGB single-strip TIFF (PIL)" ;;
    esac
    peak=$(figure "$f" "${name}_peak_rss")
    base=$(figure "$f" "${name}_baseline_rss")
    request=$(figure "$f" "${name}_request_bytes")
    verdict=$(awk -v p="$peak" -v b="$base" -v r="$request" 'BEGIN { print (p - b <= r) ? "within" : "OVER" }')
    printf '    %-44s %6s s, image %5s GB (peak %s GB), asked %s GB: %s; in_tissue as drawn on %s %%\n' "$what" \
      "$(calc "$(figure "$f" "${name}_wall")" 2)" "$(calc "($peak - $base) / 1e9" 2)" "$(calc "$peak / 1e9" 2)" \
      "$(calc "$request / 1e9" 2)" "$verdict" "$(calc "$(figure "$f" "${name}_agreement") * 100" 2)"
  done
}
