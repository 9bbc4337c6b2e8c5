# The correction section of bench/run.sh (sourced by it): what each rule of
# --correction makes of reads with 0, 1 and 2 errors on chips of random codes,
# and what the search costs per pair. Settings, from the environment:
#   BENCH_CORRECTION_CELLS  chip sizes ("1000000 100000000 665000000"); a chip
#                           needs about 12.5 bytes per cell of memory and is
#                           skipped, with a line saying so, when less is free
#   BENCH_CORRECTION_PAIRS  reads per chip (2000000)
#   BENCH_CORRECTION_RATES  shares of reads with one and with two
#                           substitutions ("0.2 0.05")

CORRECTION_CELLS=${BENCH_CORRECTION_CELLS:-1000000 100000000 665000000}
CORRECTION_PAIRS=${BENCH_CORRECTION_PAIRS:-2000000}
read -r CORRECTION_RATE1 CORRECTION_RATE2 <<< "${BENCH_CORRECTION_RATES:-0.2 0.05}"
CORRECTION_RULES="first unique exact substitution"

correction_measure() {
  local cells need available
  for cells in $CORRECTION_CELLS; do
    need=$(( cells * 25 / 2 / 1048576 + 256 ))
    available=$(awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo)
    if [ "$available" -lt "$need" ]; then
      log "correction: skipping the chip of $cells cells: ${need} MB needed, ${available} MB available"
      continue
    fi
    log "correction: chip of $cells random codes, $CORRECTION_PAIRS reads"
    "$BUILD/bench/tessel_bench_correction" "$cells" "$CORRECTION_PAIRS" "$SEED" \
      "$CORRECTION_RATE1" "$CORRECTION_RATE2" > "$WORK/correction-$cells.txt"
  done
}

correction_report() {
  local cells f rule pct
  pct() { calc "$(figure "$f" "$1") * 100" 1; }
  echo
  echo "Correction rules on chips of random codes ($CORRECTION_PAIRS reads each; one substitution"
  echo "in a share $CORRECTION_RATE1 of the reads, two in $CORRECTION_RATE2, at random positions and"
  echo "to random other bases). Shares of all reads, then of the one-error reads beside the"
  echo "arithmetic of independent random codes:"
  for cells in $CORRECTION_CELLS; do
    f=$WORK/correction-$cells.txt
    if [ ! -f "$f" ]; then
      echo "  $cells cells: not run (not enough memory free)"
      continue
    fi
    echo "  $cells cells, $(calc "$(figure "$f" occupancy) * 100" 2)% of the code space taken:"
    printf '    %-13s %7s %7s %7s | %7s %7s %7s | %9s %9s | %9s %12s %8s\n' rule right wrong none \
      "right1" "wrong1" "none1" "pred.r1" "pred.w1" ambiguous "corr. right" "ns/pair"
    for rule in $CORRECTION_RULES; do
      printf '    %-13s %6s%% %6s%% %6s%% | %6s%% %6s%% %6s%% | %8s%% %8s%% | %8s%% %11s%% %8s\n' "$rule" \
        "$(pct "${rule}_right_all")" "$(pct "${rule}_wrong_all")" "$(pct "${rule}_none_all")" \
        "$(pct "${rule}_right_e1")" "$(pct "${rule}_wrong_e1")" "$(pct "${rule}_none_e1")" \
        "$(pct "${rule}_predicted_right_e1")" "$(pct "${rule}_predicted_wrong_e1")" \
        "$(pct "${rule}_ambiguous")" "$(pct "${rule}_corrected_right")" \
        "$(calc "$(figure "$f" "${rule}_ns_pair")" 1)"
    done
    echo "    the first rule without counting the ambiguous pairs: $(calc "$(figure "$f" first_found_only_ns_pair)" 1) ns/pair"
  done
}
