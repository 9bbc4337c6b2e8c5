# The correction section of bench/run.sh (sourced by it): what each rule of
# --correction makes of reads with 0, 1 and 2 errors on chips of random codes,
# and what the search costs per pair. Settings, from the environment:
#   BENCH_CORRECTION_CELLS  chip sizes ("1000000 100000000 665000000"); a chip
#                           needs about 12.5 bytes per cell of memory and is
#                           skipped, with a line saying so, when less is free
#   BENCH_CORRECTION_PAIRS  reads per chip (2000000)
#   BENCH_CORRECTION_RATES  shares of reads with one and with two
#                           substitutions ("0.2 0.05")
# Then the rules on a tissue (tessel_bench_correction_tissue: a third of the
# chip under tissue, uneven abundance, read-1 qualities with errors drawn from
# them, the posterior rule's prior from a whole run's exact reads):
#   BENCH_TISSUE_CHIPS      CELLS:BASES of each chip ("150000:10 1000000:16
#                           100000000:16 665000000:16"); about 17 bytes a cell
#                           (index and counts), skipped when less is free
#   BENCH_TISSUE_DEPTH      the whole run's reads per tissue cell (8)
#   BENCH_TISSUE_MOLECULES  reads per molecule of the runs with molecules
#                           (10-base UMIs, PCR duplicates; "1.5 3.5 8"), each
#                           adding the rule posterior_molecules; "" for none
# and the time of a run with the posterior rule beside `first` on the 2 M
# pairs at all threads (both passes), BENCH_CORRECTION_REPS times (3).

CORRECTION_CELLS=${BENCH_CORRECTION_CELLS:-1000000 100000000 665000000}
CORRECTION_PAIRS=${BENCH_CORRECTION_PAIRS:-2000000}
read -r CORRECTION_RATE1 CORRECTION_RATE2 <<< "${BENCH_CORRECTION_RATES:-0.2 0.05}"
CORRECTION_RULES="first unique exact substitution"
TISSUE_CHIPS=${BENCH_TISSUE_CHIPS:-150000:10 1000000:16 100000000:16 665000000:16}
TISSUE_DEPTH=${BENCH_TISSUE_DEPTH:-8}
TISSUE_RULES="first unique exact substitution posterior"
TISSUE_MOLECULES=${BENCH_TISSUE_MOLECULES-1.5 3.5 8}
CORRECTION_REPS=${BENCH_CORRECTION_REPS:-3}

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
  local chip bases
  for chip in $TISSUE_CHIPS; do
    cells=${chip%%:*}
    bases=${chip##*:}
    need=$(( cells * 17 / 1048576 + 256 ))
    available=$(awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo)
    rm -f "$WORK/tissue-$chip.txt"
    if [ "$available" -lt "$need" ]; then
      log "correction: skipping the tissue chip of $cells cells: ${need} MB needed, ${available} MB available"
      continue
    fi
    log "correction: tissue on a chip of $cells cells, $bases-base codes, $CORRECTION_PAIRS reads"
    "$BUILD/bench/tessel_bench_child" "$WORK/tissue-$chip.child" "$BUILD/bench/tessel_bench_correction_tissue" \
      "$cells" "$bases" "$CORRECTION_PAIRS" "$TISSUE_DEPTH" "$SEED" > "$WORK/tissue-$chip.txt"
    local molecules
    for molecules in $TISSUE_MOLECULES; do
      log "correction: tissue on a chip of $cells cells, $molecules reads per molecule"
      "$BUILD/bench/tessel_bench_child" "$WORK/tissue-$chip-m$molecules.child" \
        "$BUILD/bench/tessel_bench_correction_tissue" "$cells" "$bases" "$CORRECTION_PAIRS" "$TISSUE_DEPTH" "$SEED" \
        "$molecules" 10 > "$WORK/tissue-$chip-m$molecules.txt"
    done
  done
  # The posterior rule's run (its counting pass included) beside first's.
  local rep rule threads
  threads=$(nproc)
  rm -f "$WORK"/posterior-time-*.txt
  for rep in $(seq "$CORRECTION_REPS"); do
    for rule in first posterior; do
      "$BUILD/bench/tessel_bench_child" "$WORK/posterior-time-$rule-$rep.txt" "$BUILD/tessel" demux \
        --read1 "$(reads_prefix typical)_R1.fastq.gz" --read2 "$(reads_prefix typical)_R2.fastq.gz" \
        --matrix "$(matrix_file 1000)" --out "$WORK/posterior-time.fq.gz" --barcode 0:16 --tag 16:10 \
        --threads "$threads" --correction "$rule" --no-progress > /dev/null 2>&1
    done
  done
  rm -f "$WORK/posterior-time.fq.gz"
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
  echo
  echo "Correction rules on a tissue (a third of the chip, uneven abundance; read-1 qualities"
  echo "falling along the read with dips, errors drawn from them; priors from a run of"
  echo "$TISSUE_DEPTH reads per tissue cell; $CORRECTION_PAIRS reads measured). Recall: single-error"
  echo "reads put on their own cell; precision: corrected reads that are right; ambiguous: share"
  echo "of the single-error reads left as ambiguous:"
  local chip
  for chip in $TISSUE_CHIPS; do
    f=$WORK/tissue-$chip.txt
    if [ ! -s "$f" ]; then
      echo "  $chip: not run (not enough memory free)"
      continue
    fi
    echo "  ${chip%%:*} cells of ${chip##*:} bases, $(calc "$(figure "$f" occupancy) * 100" 2)% of the codes taken," \
      "$(calc "$(figure "$f" single_error_share) * 100" 1)% of reads with one error," \
      "peak $(calc "$(figure "$WORK/tissue-$chip.child" peak_rss 2> /dev/null || echo 0) / 1073741824" 2) GB:"
    printf '    %-13s %8s %10s %10s %8s\n' rule recall precision ambiguous ns/pair
    for rule in $TISSUE_RULES; do
      printf '    %-13s %7s%% %9s%% %9s%% %8s\n' "$rule" "$(pct "${rule}_recall")" "$(pct "${rule}_precision")" \
        "$(pct "${rule}_ambiguous_e1")" "$(calc "$(figure "$f" "${rule}_ns_pair")" 1)"
    done
    local molecules
    for molecules in $TISSUE_MOLECULES; do
      f=$WORK/tissue-$chip-m$molecules.txt
      [ -s "$f" ] || continue
      echo "    with molecules, $molecules reads per molecule ($(pct molecule_seen_share)% of reads with another" \
        "exact read of their molecule); recall over the correctable reads (no exact hit):"
      for rule in posterior posterior_molecules; do
        printf '      %-20s recall %6s%%  precision %6s%%  ambiguous %6s%%  %8s ns/pair\n' "$rule" \
          "$(pct "${rule}_recall_correctable")" "$(pct "${rule}_precision")" "$(pct "${rule}_ambiguous_e1")" \
          "$(calc "$(figure "$f" "${rule}_ns_pair")" 1)"
      done
      echo "      the set: $(calc "$(figure "$f" set_bytes_per_molecule)" 2) bytes a molecule; a Bloom filter of 10 bits" \
        "a molecule: $(calc "$(figure "$f" bloom_fpr) * 100" 2)% false positives"
    done
  done
  local rule rep walls first posterior
  for rule in first posterior; do
    walls=""
    for rep in $(seq "$CORRECTION_REPS"); do
      [ -f "$WORK/posterior-time-$rule-$rep.txt" ] && walls="$walls $(figure "$WORK/posterior-time-$rule-$rep.txt" wall)"
    done
    [ -n "$walls" ] || return 0
    eval "$rule=\$(median $walls)"
  done
  echo "  tessel demux on the 2 M pairs at $(nproc) threads, median of $CORRECTION_REPS: first ${first} s," \
    "posterior ${posterior} s (both passes): $(calc "$posterior / $first" 2) x" \
    "(target <= 1.4: $(verdict "$(calc "$posterior / $first" 3)" 1.4))"
}
