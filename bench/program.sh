# The `tessel` program's section of the benchmarks: sourced by bench/run.sh,
# whose helpers (log, figure, calc, median, smaller, verdict), inputs
# (matrix_file, reads_prefix, ensure_*) and settings it uses.
#
# On the 2 M typical pairs and the 1000 x 1000 matrix, REPS times, each
# repetition sweeping the thread counts and then measuring the parallel
# floor right after the all-threads run: `tessel demux` at each count
# (wall, CPU, peak RSS as the kernel saw the child), `fastp -w N` passing the
# pairs through gzip to gzip, and the floor. Then the 10000 x 10000 matrix
# with BIG_PAIRS pairs at all threads, each run right after a 1000 x 1000
# run at all threads it is compared with. And the output formats at all
# threads (program_formats_measure). Settings, from the environment:
#   BENCH_THREADS      thread counts   ("1 2 4 8" and the cores this process may use;
#                      the largest is "all threads", the floor's and the big run's)
#   BENCH_FASTP        0 skips fastp   (1)
#   BENCH_BIG          0 skips the 10000 x 10000 run (1)
#   BENCH_BIG_PAIRS    pairs of that run (20000000)
# The R run's figure comes from the end-to-end section when it ran; else the
# run is timed here. Then the comparisons of bench/program_compare.sh.

THREAD_COUNTS=$(printf '%s\n' ${BENCH_THREADS:-1 2 4 8 $(nproc)} | sort -n -u | tr '\n' ' ')
# "All threads": the largest count, by default every core this process may use.
ALL_THREADS=$(printf '%s\n' $THREAD_COUNTS | tail -n 1)
FASTP=${BENCH_FASTP:-1}
BIG=${BENCH_BIG:-1}
BIG_PAIRS=${BENCH_BIG_PAIRS:-20000000}
BIG_SIDE=10000
TESSEL=$BUILD/tessel
PROGRAM_LAYOUT=(--barcode 0:16 --tag 16:10 --coord-divisor 1)

# Runs COMMAND... under tessel_bench_child: figures into FIGURES, the
# command's stderr into CONSOLE; on failure shows the console and stops.
measure_child() {
  local figures=$1 console=$2
  shift 2
  "$BUILD/bench/tessel_bench_child" "$figures" "$@" > /dev/null 2> "$console" || {
    cat "$console" >&2
    echo "benchmark command failed: $*" >&2
    exit 1
  }
}

# The larger of two numbers (the second may be empty).
larger() { if [ -z "$2" ]; then echo "$1"; else awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; fi; }
# "met" when the first number is at least the second.
verdict_at_least() { awk -v v="$1" -v t="$2" 'BEGIN { print (v >= t ? "met" : "MISSED") }'; }
# Checksum of a gzip file's content.
content_sum() { gzip -dc "$1" | md5sum | cut -d' ' -f1; }
# Size of a file in bytes.
file_bytes() { stat -c %s "$1"; }
# Value of a number KEY in the one-object JSON file FILE; "?" when absent.
json_number() {
  local v
  v=$({ grep -o "\"$2\": *[-0-9.eE+]*" "$1" 2> /dev/null || true; } | sed 's/.*: *//')
  echo "${v:-?}"
}

# tessel_demux PREFIX MATRIX PAIRS THREADS OUT FIGURES CONSOLE STATS
tessel_demux() {
  rm -f "$8"
  measure_child "$6" "$7" "$TESSEL" demux --read1 "${1}_R1.fastq.gz" --read2 "${1}_R2.fastq.gz" --matrix "$2" \
    --out "$5" "${PROGRAM_LAYOUT[@]}" --max-reads "$3" --threads "$4" --stats "$8" --no-progress
}

# The index phase's peak RSS on the matrix of side SIDE (a child process).
index_peak_rss() {
  local f=$WORK/program-index-$1.txt
  "$BUILD/bench/tessel_bench_index" "$(matrix_file "$1")" > "$f" 2> "$WORK/program-index-$1.log" ||
    { cat "$WORK/program-index-$1.log" >&2; exit 1; }
  figure "$f" peak_rss
}

big_prefix() { echo "$CACHE/reads-typical-$BIG_PAIRS-from$BIG_SIDE-seed$SEED-v$GEN_VERSION"; }

ensure_big_reads() {
  local prefix
  prefix=$(big_prefix)
  if [ ! -f "${prefix}_R1.fastq.gz" ] || [ ! -f "${prefix}_R2.fastq.gz" ]; then
    local free
    free=$(df -Pm "$CACHE" | awk 'NR == 2 { print $4 }')
    # About 90 bytes a pair for the inputs and 65 for the run's output.
    if [ "$free" -lt $(( BIG_PAIRS / 1048576 * 160 + 1024 )) ]; then
      echo "not enough disk space in $CACHE for $BIG_PAIRS read pairs: ${free} MB free" >&2
      exit 1
    fi
    log "generating $BIG_PAIRS typical read pairs from the ${BIG_SIDE}x${BIG_SIDE} matrix ($prefix)"
    rm -f "${prefix}"_R?.fastq.gz "${prefix}"_R?.fastq.gz.tmp
    "$GEN" reads "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$(matrix_file "$BIG_SIDE")" "$BIG_PAIRS" "$SEED" typical
  fi
}

program_measure() {
  P_LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
  [ -x "$TESSEL" ] || { echo "missing $TESSEL (cmake --build $BUILD --target tessel)" >&2; exit 1; }
  if [ "$FASTP" != 0 ]; then command -v fastp > /dev/null || { echo "fastp is not installed (Debian package fastp)" >&2; exit 1; }; fi
  local prefix matrix rout t rep
  prefix=$(reads_prefix typical)
  matrix=$(matrix_file 1000)
  rout=$WORK/r-typical.fastq.gz
  # Without the end-to-end section, the R run's output is this section's own.
  section endtoend || rout=$WORK/program-r-typical.fastq.gz

  # The R run: its figure and its output (the records the floor compresses,
  # the size and the bytes the program is compared with).
  if [ -n "${T_RW:-}" ] && [ -f "$rout" ]; then
    P_RW=$T_RW P_RC=$T_RC
  else
    P_RW="" P_RC=""
    for rep in $(seq 1 "$REPS"); do
      log "program: the R run $rep/$REPS via $VIA"
      run_once "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$matrix" "$rout" "$PAIRS" \
        > "$WORK/program-r.txt" 2> "$WORK/program-r-console.txt" ||
        { cat "$WORK/program-r-console.txt" >&2; exit 1; }
      P_RW=$(smaller "$(figure "$WORK/program-r.txt" run_wall)" "$P_RW")
      P_RC=$(smaller "$(figure "$WORK/program-r.txt" run_cpu)" "$P_RC")
    done
  fi
  P_RSUM=$(content_sum "$rout")
  P_RBYTES=$(file_bytes "$rout")
  P_INDEX_RSS=$(index_peak_rss 1000)

  declare -g -A PW PC PR PBYTES PSAME FW FC FR
  P_FLOOR_W="" P_FLOOR_C="" P_INFLATE_W="" P_COMPRESS_W="" P_RATIOS="" P_FLOOR_BYTES=""
  for rep in $(seq 1 "$REPS"); do
    for t in $THREAD_COUNTS; do
      local out=$WORK/program-out-$t.fastq.gz f=$WORK/program-$t.txt
      log "program: tessel demux --threads $t, $rep/$REPS"
      tessel_demux "$prefix" "$matrix" "$PAIRS" "$t" "$out" "$f" "$WORK/program-console-$t.txt" "$WORK/program-stats-$t.json"
      # The stats of the fastest run are the ones shown.
      if [ "$(smaller "$(figure "$f" wall)" "${PW[$t]:-}")" != "${PW[$t]:-}" ]; then
        cp "$WORK/program-stats-$t.json" "$WORK/program-stats-fastest-$t.json" 2> /dev/null || true
      fi
      PW[$t]=$(smaller "$(figure "$f" wall)" "${PW[$t]:-}")
      PC[$t]=$(smaller "$(figure "$f" cpu)" "${PC[$t]:-}")
      PR[$t]=$(larger "$(figure "$f" peak_rss)" "${PR[$t]:-}")
      if [ "$rep" = 1 ]; then
        PBYTES[$t]=$(file_bytes "$out")
        if [ "$(content_sum "$out")" = "$P_RSUM" ]; then PSAME[$t]=yes; else PSAME[$t]=NO; fi
        if [ "$t" = 1 ] && ! cmp -s "$out" "$rout"; then PSAME[$t]="NO (records equal, file bytes differ)"; fi
        [ "${PSAME[$t]}" = yes ] || log "program: the output at $t threads differs from the R run's"
      fi
      rm -f "$out"
      if [ "$t" = "$ALL_THREADS" ]; then
        log "program: parallel floor on $t threads, $rep/$REPS"
        "$BUILD/bench/tessel_bench_parallel_floor" "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$rout" \
          "$WORK/program-floor-scratch.gz" "$t" 6 > "$WORK/program-floor.txt"
        local fw
        fw=$(figure "$WORK/program-floor.txt" floor_wall)
        P_FLOOR_W=$(smaller "$fw" "$P_FLOOR_W")
        P_FLOOR_C=$(smaller "$(figure "$WORK/program-floor.txt" floor_cpu)" "$P_FLOOR_C")
        P_INFLATE_W=$(smaller "$(figure "$WORK/program-floor.txt" inflate_wall)" "$P_INFLATE_W")
        P_COMPRESS_W=$(smaller "$(figure "$WORK/program-floor.txt" compress_wall)" "$P_COMPRESS_W")
        P_FLOOR_BYTES=$(figure "$WORK/program-floor.txt" compressed_bytes)
        P_RATIOS="$P_RATIOS $(calc "$(figure "$f" wall) / $fw" 4)"
        log "program: $t threads $(figure "$f" wall) s, floor $fw s"
      fi
    done
    if [ "$FASTP" != 0 ]; then
      for t in $THREAD_COUNTS; do
        local ft=$(( t > 16 ? 16 : t )) f=$WORK/fastp-$t.txt
        log "program: fastp -w $ft -z 6, $rep/$REPS"
        measure_child "$f" "$WORK/fastp-console-$t.txt" fastp -i "${prefix}_R1.fastq.gz" -I "${prefix}_R2.fastq.gz" \
          -o "$WORK/fastp-out_R1.fastq.gz" -O "$WORK/fastp-out_R2.fastq.gz" -w "$ft" -z 6 \
          --disable_adapter_trimming --disable_trim_poly_g --disable_quality_filtering \
          --disable_length_filtering --dont_eval_duplication -j /dev/null -h /dev/null
        FW[$t]=$(smaller "$(figure "$f" wall)" "${FW[$t]:-}")
        FC[$t]=$(smaller "$(figure "$f" cpu)" "${FC[$t]:-}")
        FR[$t]=$(larger "$(figure "$f" peak_rss)" "${FR[$t]:-}")
        rm -f "$WORK"/fastp-out_R?.fastq.gz
      done
    fi
  done
  P_RATIO=$(median $P_RATIOS)
  program_compare_measure
  program_formats_measure
  P_LOOP_ALL=$(json_number "$WORK/program-stats-fastest-$ALL_THREADS.json" loop_seconds)
  P_INDEX_ALL=$(json_number "$WORK/program-stats-fastest-$ALL_THREADS.json" index_seconds)

  if [ "$BIG" != 0 ]; then
    ensure_matrix "$BIG_SIDE"
    ensure_big_reads
    P_BIG_INDEX_RSS=$(index_peak_rss "$BIG_SIDE")
    P_BIG_W="" P_BIG_C="" P_BIG_R="" P_BIG_RATIOS=""
    for rep in $(seq 1 "$REPS"); do
      local out=$WORK/program-out-big.fastq.gz f=$WORK/program-big.txt small=$WORK/program-small.txt
      # The 1000x1000 run right before, so that each big run is judged
      # against a run under the same load.
      log "program: 1000x1000 at --threads $ALL_THREADS before the big run, $rep/$REPS"
      tessel_demux "$prefix" "$matrix" "$PAIRS" "$ALL_THREADS" "$WORK/program-out-small.fastq.gz" "$small" \
        "$WORK/program-console-small.txt" "$WORK/program-stats-small.json"
      rm -f "$WORK/program-out-small.fastq.gz"
      log "program: ${BIG_SIDE}x${BIG_SIDE}, $BIG_PAIRS pairs, --threads $ALL_THREADS, $rep/$REPS"
      tessel_demux "$(big_prefix)" "$(matrix_file "$BIG_SIDE")" "$BIG_PAIRS" "$ALL_THREADS" "$out" "$f" \
        "$WORK/program-console-big.txt" "$WORK/program-stats-big.json"
      rm -f "$out"
      if [ "$(smaller "$(figure "$f" wall)" "$P_BIG_W")" != "$P_BIG_W" ]; then
        cp "$WORK/program-stats-big.json" "$WORK/program-stats-fastest-big.json" 2> /dev/null || true
      fi
      P_BIG_W=$(smaller "$(figure "$f" wall)" "$P_BIG_W")
      P_BIG_C=$(smaller "$(figure "$f" cpu)" "$P_BIG_C")
      P_BIG_R=$(larger "$(figure "$f" peak_rss)" "$P_BIG_R")
      P_BIG_RATIOS="$P_BIG_RATIOS $(calc "($BIG_PAIRS / $(figure "$f" wall)) / ($PAIRS / $(figure "$small" wall))" 4)"
    done
    P_BIG_RATIO=$(median $P_BIG_RATIOS)
    P_BIG_INDEX_S=$(json_number "$WORK/program-stats-fastest-big.json" index_seconds)
  fi
}

# The output formats at all threads, on the same pairs: gzip FASTQ and BAM
# into files, side by side in each repetition (the ratio of each pair of
# runs, median over REPS), their sizes; and BAM through `--out -` into
# `samtools view -c -` against the same BAM written to a file and counted
# there afterwards.
program_formats_measure() {
  command -v samtools > /dev/null || { echo "samtools is not installed (Debian package samtools)" >&2; exit 1; }
  local prefix matrix rep f kind
  prefix=$(reads_prefix typical)
  matrix=$(matrix_file 1000)
  local args=(demux --read1 "${prefix}_R1.fastq.gz" --read2 "${prefix}_R2.fastq.gz" --matrix "$matrix"
    "${PROGRAM_LAYOUT[@]}" --max-reads "$PAIRS" --threads "$ALL_THREADS" --no-progress)
  PF_RATIOS="" PF_FQ_W="" PF_BAM_W="" PF_PIPE_W="" PF_FILE_W="" PF_COUNT_W=""
  for rep in $(seq 1 "$REPS"); do
    for kind in fastq.gz bam; do
      log "program: --format $kind at --threads $ALL_THREADS, $rep/$REPS"
      f=$WORK/program-format-$kind.txt
      measure_child "$f" "$WORK/program-format-console.txt" "$TESSEL" "${args[@]}" --out "$WORK/program-format.$kind"
    done
    local wf wb
    wf=$(figure "$WORK/program-format-fastq.gz.txt" wall)
    wb=$(figure "$WORK/program-format-bam.txt" wall)
    PF_FQ_W=$(smaller "$wf" "$PF_FQ_W")
    PF_BAM_W=$(smaller "$wb" "$PF_BAM_W")
    PF_RATIOS="$PF_RATIOS $(calc "$wb / $wf" 4)"
    PF_FQ_BYTES=$(file_bytes "$WORK/program-format.fastq.gz")
    PF_BAM_BYTES=$(file_bytes "$WORK/program-format.bam")
    PF_RECORDS=$(samtools view -c "$WORK/program-format.bam")
    log "program: --out - | samtools view -c -, $rep/$REPS"
    local quoted
    quoted=$(printf '%q ' "$TESSEL" "${args[@]}")
    measure_child "$WORK/program-pipe.txt" "$WORK/program-pipe-console.txt" bash -c \
      "set -o pipefail; $quoted --out - --format bam | samtools view -c - > $(printf '%q' "$WORK/program-pipe-count.txt")"
    PF_PIPE_W=$(smaller "$(figure "$WORK/program-pipe.txt" wall)" "$PF_PIPE_W")
    PF_PIPE_RECORDS=$(cat "$WORK/program-pipe-count.txt")
    measure_child "$WORK/program-count.txt" "$WORK/program-count-console.txt" samtools view -c "$WORK/program-format.bam"
    PF_FILE_W=$(smaller "$(calc "$wb + $(figure "$WORK/program-count.txt" wall)" 4)" "$PF_FILE_W")
    PF_COUNT_W=$(smaller "$(figure "$WORK/program-count.txt" wall)" "$PF_COUNT_W")
    rm -f "$WORK/program-format.fastq.gz" "$WORK/program-format.bam"
  done
  PF_RATIO=$(median $PF_RATIOS)
}

program_formats_report() {
  local mb=1048576
  echo
  echo "  Output formats at $ALL_THREADS threads, the same $PAIRS pairs (fastest of $REPS, side by side):"
  printf '  %-34s %9s s wall %12s B  (%s B per record)\n' "--format fastq.gz" "$(calc "$PF_FQ_W" 2)" "$PF_FQ_BYTES" \
    "$(calc "$PF_FQ_BYTES / $PF_RECORDS" 1)"
  printf '  %-34s %9s s wall %12s B  (%s B per record)\n' "--format bam" "$(calc "$PF_BAM_W" 2)" "$PF_BAM_BYTES" \
    "$(calc "$PF_BAM_BYTES / $PF_RECORDS" 1)"
  printf '  %-54s %8s x  target <= 1.15: %s\n' "bam / fastq.gz wall (median of paired runs)" "$(calc "$PF_RATIO" 2)" \
    "$(verdict "$PF_RATIO" 1.15)"
  printf '  %-34s %9s s wall  (%s records counted)\n' "--out - | samtools view -c -" "$(calc "$PF_PIPE_W" 2)" \
    "$PF_PIPE_RECORDS"
  printf '  %-34s %9s s wall  (of which samtools view -c %s s; %s records)\n' "--out FILE, then samtools view -c" \
    "$(calc "$PF_FILE_W" 2)" "$(calc "$PF_COUNT_W" 2)" "$PF_RECORDS"
}

program_report() {
  local t rate1 rate inflate_rate linear n mb=1048576
  [ -z "${PW[1]:-}" ] || rate1=$(calc "$PAIRS / ${PW[1]}" 0)
  inflate_rate=$(calc "$PAIRS / $P_INFLATE_W" 0)
  echo
  echo "The tessel program, 1000x1000 matrix, $PAIRS typical pairs (fastest of $REPS; load before: $P_LOAD):"
  printf '  %-24s %10s %9s %9s %10s %12s  %s\n' run "pairs/s" "wall s" "cpu s" "peak RSS" "output B" "same as R run"
  printf '  %-24s %10s %9s %9s %10s %12s\n' "RunDemultiplex ($( [ "${VIA#R }" != "$VIA" ] && echo R || echo C++))" \
    "$(calc "$PAIRS / $P_RW" 0)" "$(calc "$P_RW" 2)" "$(calc "$P_RC" 2)" "" "$P_RBYTES"
  for t in $THREAD_COUNTS; do
    printf '  %-24s %10s %9s %9s %7s MB %12s  %s\n' "tessel --threads $t" "$(calc "$PAIRS / ${PW[$t]}" 0)" \
      "$(calc "${PW[$t]}" 2)" "$(calc "${PC[$t]}" 2)" "$(calc "${PR[$t]} / $mb" 0)" "${PBYTES[$t]}" "${PSAME[$t]}"
  done
  if [ "$FASTP" != 0 ]; then
    for t in $THREAD_COUNTS; do
      printf '  %-24s %10s %9s %9s %7s MB\n' "fastp -w $(( t > 16 ? 16 : t )) -z 6" "$(calc "$PAIRS / ${FW[$t]}" 0)" \
        "$(calc "${FW[$t]}" 2)" "$(calc "${FC[$t]}" 2)" "$(calc "${FR[$t]} / $mb" 0)"
    done
  fi
  printf '  %-24s %10s %9s %9s %10s %12s\n' "parallel floor, $ALL_THREADS thr" "$(calc "$PAIRS / $P_FLOOR_W" 0)" \
    "$(calc "$P_FLOOR_W" 2)" "$(calc "$P_FLOOR_C" 2)" "" "$P_FLOOR_BYTES"
  printf '  %-24s %10s %9s\n' "  its inflate part" "$inflate_rate" "$(calc "$P_INFLATE_W" 2)"
  printf '  %-24s %10s %9s\n' "  its compress part" "$(calc "$PAIRS / $P_COMPRESS_W" 0)" "$(calc "$P_COMPRESS_W" 2)"
  echo "  the fastest run at $ALL_THREADS threads by its --stats: index $(calc "$P_INDEX_ALL" 2) s," \
    "loop $(calc "$P_LOOP_ALL" 2) s"
  local per=""
  for t in $THREAD_COUNTS; do per="$per  $t: $(calc "${PC[$t]} * 1000000 / $PAIRS" 2)"; done
  echo "  cpu microseconds per pair by thread count:$per"
  echo
  echo "  Targets:"
  rate=$(calc "$PAIRS / ${PW[$ALL_THREADS]}" 0)
  printf '  %-54s %8s x  target <= 1.25: %s\n' "all threads / parallel floor (median of paired runs)" \
    "$(calc "$P_RATIO" 2)" "$(verdict "$P_RATIO" 1.25)"
  printf '  %-54s %8s x  target >= 12: %s\n' "all threads pairs/s / RunDemultiplex's" \
    "$(calc "$rate * $P_RW / $PAIRS" 2)" "$(verdict_at_least "$(calc "$rate * $P_RW / $PAIRS" 4)" 12)"
  # What the floor itself reaches against the same two: a run can only come
  # near it, so where these are below the targets the targets are out of
  # reach on this machine at this load.
  printf '  %-54s %8s x\n' "  the parallel floor's pairs/s / RunDemultiplex's" "$(calc "$P_RW / $P_FLOOR_W" 2)"
  if [ "$FASTP" != 0 ]; then
    printf '  %-54s %8s x  target >= 5: %s\n' "all threads pairs/s / fastp's at -w $(( ALL_THREADS > 16 ? 16 : ALL_THREADS ))" \
      "$(calc "${FW[$ALL_THREADS]} / ${PW[$ALL_THREADS]}" 2)" \
      "$(verdict_at_least "$(calc "${FW[$ALL_THREADS]} / ${PW[$ALL_THREADS]}" 4)" 5)"
    printf '  %-54s %8s x\n' "  the parallel floor's pairs/s / fastp's" "$(calc "${FW[$ALL_THREADS]} / $P_FLOOR_W" 2)"
    for t in $THREAD_COUNTS; do
      [ "$t" = "$ALL_THREADS" ] && continue
      printf '  %-54s %8s x  (no target)\n' "  at $t threads / fastp's at -w $t" "$(calc "${FW[$t]} / ${PW[$t]}" 2)"
    done
  fi
  for t in $THREAD_COUNTS; do
    [ "$t" -le 1 ] || [ -z "${PW[1]:-}" ] && continue
    rate=$(calc "$PAIRS / ${PW[$t]}" 0)
    linear=$(calc "$rate1 * (1 + 0.8 * ($t - 1))" 0)
    if awk -v l="$linear" -v c="$inflate_rate" 'BEGIN { exit !(l < c) }'; then
      local note=""
      awk -v l="$linear" -v w="$P_FLOOR_W" -v p="$PAIRS" 'BEGIN { exit !(l > p / w) }' &&
        note="  (beyond the floor's own $(calc "$PAIRS / $P_FLOOR_W" 0) pairs/s)"
      printf '  %-54s %8s x  target >= %s: %s%s\n' "speed-up at $t threads over 1 thread" "$(calc "$rate / $rate1" 2)" \
        "$(calc "1 + 0.8 * ($t - 1)" 1)" "$(verdict_at_least "$rate" "$linear")" "$note"
    else
      printf '  %-54s %8s x  (past the inflate part, %s pairs/s: no target)\n' "speed-up at $t threads over 1 thread" \
        "$(calc "$rate / $rate1" 2)" "$inflate_rate"
    fi
  done
  printf '  %-54s %8s x  target <= 1.05: %s\n' "output at $ALL_THREADS threads, level 6 / the R run's" \
    "$(calc "${PBYTES[$ALL_THREADS]} / $P_RBYTES" 3)" "$(verdict "$(calc "${PBYTES[$ALL_THREADS]} / $P_RBYTES" 4)" 1.05)"
  local worst=0
  for t in $THREAD_COUNTS; do worst=$(larger "${PR[$t]}" "$worst"); done
  printf '  %-54s %5s MB  target <= %s MB (index phase %s + 512): %s\n' "peak RSS, highest over the thread counts" \
    "$(calc "$worst / $mb" 0)" "$(calc "$P_INDEX_RSS / $mb + 512" 0)" "$(calc "$P_INDEX_RSS / $mb" 0)" \
    "$(verdict "$worst" "$(calc "$P_INDEX_RSS + 512 * $mb" 0)")"
  if [ "$BIG" != 0 ]; then
    local big_rate
    big_rate=$(calc "$BIG_PAIRS / $P_BIG_W" 0)
    echo
    echo "  ${BIG_SIDE}x${BIG_SIDE} matrix, $BIG_PAIRS pairs, --threads $ALL_THREADS: $big_rate pairs/s," \
      "$(calc "$P_BIG_W" 2) s wall (index $(calc "$P_BIG_INDEX_S" 2) s), $(calc "$P_BIG_C" 2) s cpu" \
      "($(calc "$P_BIG_C * 1000000 / $BIG_PAIRS" 2) us per pair), peak RSS $(calc "$P_BIG_R / $mb" 0) MB"
    printf '  %-54s %8s x  target >= 0.8: %s\n' "pairs/s / the 1000x1000 run's (median of paired runs)" \
      "$(calc "$P_BIG_RATIO" 2)" "$(verdict_at_least "$P_BIG_RATIO" 0.8)"
    printf '  %-54s %5s MB  target <= %s MB (index phase %s + 512): %s\n' "peak RSS" \
      "$(calc "$P_BIG_R / $mb" 0)" "$(calc "$P_BIG_INDEX_RSS / $mb + 512" 0)" "$(calc "$P_BIG_INDEX_RSS / $mb" 0)" \
      "$(verdict "$P_BIG_R" "$(calc "$P_BIG_INDEX_RSS + 512 * $mb" 0)")"
  fi
  program_compare_report
  program_formats_report
  echo "  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
