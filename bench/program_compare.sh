# The program against the build before its workers compressed and ISA-L
# inflated (commit REF_COMMIT, kept as a reference binary in the cache),
# against `bgzip -@ N -l 6` compressing the same records and against
# `igzip -dc` inflating read 2 alone: sourced by bench/program.sh, whose
# helpers and settings it uses. On a shared machine the figures move with
# the load, so every comparison is made of paired runs, one right after the
# other (the order alternating between repetitions), and judged by the
# median of the pairs' ratios. Settings, from the environment:
#   BENCH_COMPARE_THREADS  thread counts ("2 4 8" and all threads)
#   BENCH_COMPARE_REPS     paired runs at each count (REPS)
#   BENCH_COMPARE          0 skips this part (1)

REF_COMMIT=fce61e7
COMPARE=${BENCH_COMPARE:-1}
COMPARE_THREADS=$(printf '%s\n' ${BENCH_COMPARE_THREADS:-2 4 8 $ALL_THREADS} | sort -n -u | tr '\n' ' ')
COMPARE_REPS=${BENCH_COMPARE_REPS:-$REPS}

# The reference binary, built once from REF_COMMIT's files (git archive:
# no worktree, no change to the repository).
ensure_reference_binary() {
  REF_TESSEL=$CACHE/reference-$REF_COMMIT/build/tessel
  [ -x "$REF_TESSEL" ] && return
  local dir=$CACHE/reference-$REF_COMMIT
  log "program: building the reference binary of commit $REF_COMMIT in $dir"
  rm -rf "$dir" && mkdir -p "$dir/src"
  git archive "$REF_COMMIT" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSEL_TESTS=OFF > "$dir/build.log" 2>&1 &&
    cmake --build "$dir/build" -j "$(nproc)" --target tessel >> "$dir/build.log" 2>&1 ||
    { cat "$dir/build.log" >&2; echo "cannot build the reference binary of $REF_COMMIT" >&2; exit 1; }
}

# compare_demux BINARY THREADS FIGURES: one run on the 2 M pairs.
compare_demux() {
  local out=$WORK/compare-out.fastq.gz
  rm -f "$out"
  measure_child "$3" "$WORK/compare-console.txt" "$1" demux --read1 "$(reads_prefix typical)_R1.fastq.gz" \
    --read2 "$(reads_prefix typical)_R2.fastq.gz" --matrix "$(matrix_file 1000)" --out "$out" \
    "${PROGRAM_LAYOUT[@]}" --max-reads "$PAIRS" --threads "$2" --no-progress
  C_BYTES=$(file_bytes "$out")
  C_SAME=$([ "$(content_sum "$out")" = "$P_RSUM" ] && echo yes || echo NO)
  rm -f "$out"
}

program_compare_measure() {
  [ "$COMPARE" != 0 ] || return 0
  command -v bgzip > /dev/null || { echo "bgzip is not installed (Debian package tabix)" >&2; exit 1; }
  command -v igzip > /dev/null || { echo "igzip is not installed (Debian package isal)" >&2; exit 1; }
  ensure_reference_binary
  local records=$WORK/compare-records.fastq t rep f
  gzip -dc "$rout" > "$records"
  declare -g -A CW CRW CBW CC CRC CR CRR CRATIO CBRATIO CBYTES CRBYTES CSAME
  C_IGZIP_W=""
  for t in $COMPARE_THREADS; do
    local ratios="" bratios=""
    for rep in $(seq 1 "$COMPARE_REPS"); do
      log "program: against the reference build and bgzip at --threads $t, $rep/$COMPARE_REPS"
      # Alternating order, so that neither side always runs second.
      local order="new ref"
      [ $((rep % 2)) = 0 ] && order="ref new"
      for side in $order; do
        f=$WORK/compare-$side.txt
        if [ "$side" = new ]; then compare_demux "$TESSEL" "$t" "$f"; else compare_demux "$REF_TESSEL" "$t" "$f"; fi
        if [ "$side" = new ]; then
          CW[$t]=$(smaller "$(figure "$f" wall)" "${CW[$t]:-}"); CC[$t]=$(smaller "$(figure "$f" cpu)" "${CC[$t]:-}")
          CR[$t]=$(larger "$(figure "$f" peak_rss)" "${CR[$t]:-}"); CBYTES[$t]=$C_BYTES; CSAME[$t]=$C_SAME
        else
          CRW[$t]=$(smaller "$(figure "$f" wall)" "${CRW[$t]:-}"); CRC[$t]=$(smaller "$(figure "$f" cpu)" "${CRC[$t]:-}")
          CRR[$t]=$(larger "$(figure "$f" peak_rss)" "${CRR[$t]:-}"); CRBYTES[$t]=$C_BYTES
        fi
      done
      ratios="$ratios $(calc "$(figure "$WORK/compare-ref.txt" wall) / $(figure "$WORK/compare-new.txt" wall)" 4)"
      # bgzip on the same records right after, into a file as the run writes.
      f=$WORK/compare-bgzip.txt
      measure_child "$f" "$WORK/compare-bgzip-console.txt" sh -c \
        "bgzip -@ $t -l 6 -c '$records' > '$WORK/compare-bgzip.gz'"
      rm -f "$WORK/compare-bgzip.gz"
      CBW[$t]=$(smaller "$(figure "$f" wall)" "${CBW[$t]:-}")
      bratios="$bratios $(calc "$(figure "$WORK/compare-new.txt" wall) / $(figure "$f" wall)" 4)"
      if [ "$t" = "$ALL_THREADS" ]; then
        measure_child "$WORK/compare-igzip.txt" "$WORK/compare-igzip-console.txt" \
          igzip -dc "$(reads_prefix typical)_R2.fastq.gz"
        C_IGZIP_W=$(smaller "$(figure "$WORK/compare-igzip.txt" wall)" "$C_IGZIP_W")
      fi
    done
    CRATIO[$t]=$(median $ratios)
    CBRATIO[$t]=$(median $bratios)
  done
  rm -f "$records"
}

program_compare_report() {
  [ "$COMPARE" != 0 ] || return 0
  local t mb=1048576
  echo
  echo "  Against the build of $REF_COMMIT (htslib's BGZF pool, zlib inflating), bgzip -@ N -l 6 on the same"
  echo "  records and igzip -dc of read 2 alone; fastest of $COMPARE_REPS paired runs, ratios the median of"
  echo "  the pairs (the machine may be shared: the pairs ran one right after the other):"
  printf '  %-22s %10s %9s %9s %8s %12s  %s\n' run "pairs/s" "wall s" "cpu s" "peak RSS" "output B" "same records"
  for t in $COMPARE_THREADS; do
    printf '  %-22s %10s %9s %9s %5s MB %12s  %s\n' "tessel --threads $t" "$(calc "$PAIRS / ${CW[$t]}" 0)" \
      "$(calc "${CW[$t]}" 2)" "$(calc "${CC[$t]}" 2)" "$(calc "${CR[$t]} / $mb" 0)" "${CBYTES[$t]}" "${CSAME[$t]}"
    printf '  %-22s %10s %9s %9s %5s MB %12s\n' "  $REF_COMMIT --threads $t" "$(calc "$PAIRS / ${CRW[$t]}" 0)" \
      "$(calc "${CRW[$t]}" 2)" "$(calc "${CRC[$t]}" 2)" "$(calc "${CRR[$t]} / $mb" 0)" "${CRBYTES[$t]}"
    printf '  %-22s %10s %9s\n' "  bgzip -@ $t -l 6" "" "$(calc "${CBW[$t]}" 2)"
  done
  printf '  %-22s %10s %9s\n' "igzip -dc of read 2" "$(calc "$PAIRS / $C_IGZIP_W" 0)" "$(calc "$C_IGZIP_W" 2)"
  echo
  echo "  Targets:"
  for t in $COMPARE_THREADS; do
    local want=""
    [ "$t" = "$ALL_THREADS" ] && want=2
    [ "$t" = 2 ] && want=1.5
    if [ -n "$want" ]; then
      printf '  %-54s %8s x  target >= %s: %s\n' "pairs/s at $t threads / $REF_COMMIT's" "$(calc "${CRATIO[$t]}" 2)" \
        "$want" "$(verdict_at_least "${CRATIO[$t]}" "$want")"
    else
      printf '  %-54s %8s x  (no target)\n' "pairs/s at $t threads / $REF_COMMIT's" "$(calc "${CRATIO[$t]}" 2)"
    fi
  done
  for t in $COMPARE_THREADS; do
    if [ "$t" = "$ALL_THREADS" ]; then
      printf '  %-54s %8s x  target <= 0.6: %s\n' "wall at $t threads / bgzip -@ $t -l 6's" \
        "$(calc "${CBRATIO[$t]}" 2)" "$(verdict "${CBRATIO[$t]}" 0.6)"
    else
      printf '  %-54s %8s x  (no target)\n' "wall at $t threads / bgzip -@ $t -l 6's" "$(calc "${CBRATIO[$t]}" 2)"
    fi
  done
  printf '  %-54s %8s x  target <= 1.03: %s\n' "output at $ALL_THREADS threads, level 6 / $REF_COMMIT's" \
    "$(calc "${CBYTES[$ALL_THREADS]} / ${CRBYTES[$ALL_THREADS]}" 4)" \
    "$(verdict "$(calc "${CBYTES[$ALL_THREADS]} / ${CRBYTES[$ALL_THREADS]}" 4)" 1.03)"
  local worst=0 refworst=0
  for t in $COMPARE_THREADS; do worst=$(larger "${CR[$t]}" "$worst"); refworst=$(larger "${CRR[$t]}" "$refworst"); done
  printf '  %-54s %5s MB  target <= %s MB (%s + 64): %s\n' "peak RSS, highest over the thread counts" \
    "$(calc "$worst / $mb" 0)" "$(calc "$refworst / $mb + 64" 0)" "$(calc "$refworst / $mb" 0)" \
    "$(verdict "$worst" "$(calc "$refworst + 64 * $mb" 0)")"
}
