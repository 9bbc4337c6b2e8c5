# The section's image at scale, part of the workflow's benchmark section:
# sourced by bench/workflow.sh. A 20000 x 20000 pixel RGB section as a tiled
# TIFF (BENCH_SECTION_SIDE; made once into bench/cache/, about a minute)
# placed under the 250,000 bins of 50 of a 25000 x 25000 chip by the spatial
# rule's code (bench/section_image.py): the image read reduced to its hires
# and lowres copies tile by tile, Otsu's tissue, each bin's pixel. The
# process's peak RSS against the image's 1.2 GB of pixels; BENCH_WORKFLOW_SECTION=0
# skips it.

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
  local f=$WF_DIR/section.txt
  echo "  the section's image: $(figure "$f" side) x $(figure "$f" side) RGB pixels as a tiled TIFF" \
    "($(calc "$(figure "$f" image_bytes) / 1e6" 0) MB; $(calc "$(figure "$f" full_rgb_bytes) / 1e9" 2) GB of pixels),"
  echo "  under $(figure "$f" bins) bins of 50 of a 25000 x 25000 chip:"
  printf '    %-44s %8s s\n' "read reduced, Otsu's tissue, the bins' pixels" "$(calc "$(figure "$f" wall)" 2)"
  printf '    %-44s %8s GB (%s GB before the image; target: under the image'"'"'s pixels)\n' "peak RSS" \
    "$(calc "$(figure "$f" peak_rss) / 1e9" 2)" "$(calc "$(figure "$f" baseline_rss) / 1e9" 2)"
  echo "    hires $(figure "$f" hires), lowres $(figure "$f" lowres); in_tissue agrees with the drawn disc on" \
    "$(calc "$(figure "$f" agreement) * 100" 2) % of the bins"
}
