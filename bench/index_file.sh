# The index file's part of the index section: sourced by bench/run.sh, whose
# helpers (log, figure, calc, verdict), inputs (matrix_file, reads_prefix,
# ensure_matrix) and settings it uses.
#
# For each chip side in INDEX_FILE_SIDES: `tessel index` at 1, 4 and all
# threads (wall time and peak RSS of each, the file kept warm in the page
# cache); a run's time from its start to its first pair with that warm file
# (`tessel demux --index` over inputs it waits on, so the pair loop starts
# and stops at once); and the resident and proportional set sizes
# (/proc/PID/smaps_rollup) of one run alone and of two runs at once mapping
# the same file, each caught in its pair loop. Settings, from the
# environment:
#   BENCH_INDEX_SIDES   chip sides ("10000"; 25788 is the 6.65 x 10^8-cell
#                       chip, run only when `free` shows more than
#                       BENCH_INDEX_BIG_GB GB available, default 14)
#   BENCH_INDEX_THREADS thread counts of the build ("1 4" and all cores)

INDEX_FILE_SIDES=${BENCH_INDEX_SIDES:-10000}
INDEX_BIG_GB=${BENCH_INDEX_BIG_GB:-14}
INDEX_THREADS=$(printf '%s\n' ${BENCH_INDEX_THREADS:-1 4 $(nproc)} | sort -n -u | tr '\n' ' ')
INDEX_ALL=$(printf '%s\n' $INDEX_THREADS | tail -n 1)
declare -A IXF
INDEX_SKIPPED=""

available_gb() { free -g | awk '/^Mem:/ { print $7 }'; }

# smaps_rollup field FIELD (kB) of PID.
rollup_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/smaps_rollup"; }

# Starts `tessel demux --index FILE` in the background over FIFOs it waits
# on; prints its pid. The FIFOs' writers are held open by descriptors of
# this shell, so the run finishes its index phase and waits in its pair loop.
start_waiting_run() {
  local index=$1 name=$2
  rm -f "$WORK/$name.r1" "$WORK/$name.r2"
  mkfifo "$WORK/$name.r1" "$WORK/$name.r2"
  "$BUILD/tessel" demux --read1 "$WORK/$name.r1" --read2 "$WORK/$name.r2" --index "$index" \
    --out "$WORK/$name.fastq.gz" --barcode 0:16 --tag 16:10 --threads 4 --no-progress \
    > /dev/null 2> "$WORK/$name.log" &
  echo $!
}

# Waits until process $1 (not a child of this shell) has ended.
wait_gone() { while kill -0 "$1" 2> /dev/null; do sleep 0.05; done; }

# Waits until the run logging to $WORK/$1.log has begun its pair loop.
wait_for_loop() {
  local tries=0
  until grep -q '^beginning deconvolution' "$WORK/$1.log" 2> /dev/null; do
    sleep 0.02
    tries=$((tries + 1))
    [ $tries -lt 6000 ] || { cat "$WORK/$1.log" >&2; echo "run $1 never began its pair loop" >&2; exit 1; }
  done
}

index_file_measure() {
  local side file index threads t start end pid1 pid2 rss pss user sys
  for side in $INDEX_FILE_SIDES; do
    if [ "$side" -gt 10000 ] && [ "$(available_gb)" -le "$INDEX_BIG_GB" ]; then
      INDEX_SKIPPED="$INDEX_SKIPPED ${side}x${side} (only $(available_gb) GB available)"
      log "skipping the ${side}x${side} index file: only $(available_gb) GB available"
      continue
    fi
    ensure_matrix "$side"
    file=$(matrix_file "$side")
    index=$WORK/chip-$side.index
    for threads in $INDEX_THREADS; do
      log "tessel index on ${side}x${side}, $threads threads"
      rm -f "$index"
      /usr/bin/time -f '%e %M %U %S' -o "$WORK/index-time.txt" \
        "$BUILD/tessel" index --matrix "$file" --out "$index" --threads "$threads" 2> "$WORK/index-file.log" ||
        { cat "$WORK/index-file.log" >&2; exit 1; }
      read -r t rss user sys < "$WORK/index-time.txt"
      IXF[$side,build,$threads]="$t $rss $(calc "$user + $sys" 2)"
    done
    IXF[$side,bytes]=$(stat -c %s "$index")
    # Warm: read once, then a run's start to its first pair (its pair loop
    # over empty inputs ends at once), the best of three.
    cat "$index" > /dev/null
    local best=""
    for rep in 1 2 3; do
      : > "$WORK/empty1.fq"
      : > "$WORK/empty2.fq"
      start=$(date +%s.%N)
      "$BUILD/tessel" demux --read1 "$WORK/empty1.fq" --read2 "$WORK/empty2.fq" --index "$index" \
        --out "$WORK/first.fastq.gz" --barcode 0:16 --tag 16:10 --threads "$INDEX_ALL" --no-progress \
        --stats "$WORK/first.json" 2> "$WORK/first.log" || { cat "$WORK/first.log" >&2; exit 1; }
      end=$(date +%s.%N)
      t=$(calc "$end - $start - $(figure_json "$WORK/first.json" loop_seconds)")
      best=$(smaller "$t" "$best")
    done
    IXF[$side,first]=$best
    IXF[$side,phase]=$(figure_json "$WORK/first.json" index_seconds)
    # One run alone, then two at once.
    pid1=$(start_waiting_run "$index" one)
    exec 8> "$WORK/one.r1" 9> "$WORK/one.r2"
    wait_for_loop one
    IXF[$side,alone]="$(rollup_kb "$pid1" Rss) $(rollup_kb "$pid1" Pss)"
    exec 8>&- 9>&-
    wait_gone "$pid1"
    pid1=$(start_waiting_run "$index" a)
    exec 8> "$WORK/a.r1" 9> "$WORK/a.r2"
    pid2=$(start_waiting_run "$index" b)
    exec 5> "$WORK/b.r1" 6> "$WORK/b.r2"
    wait_for_loop a
    wait_for_loop b
    IXF[$side,two]="$(rollup_kb "$pid1" Rss) $(rollup_kb "$pid1" Pss) $(rollup_kb "$pid2" Rss) $(rollup_kb "$pid2" Pss)"
    exec 8>&- 9>&- 5>&- 6>&-
    wait_gone "$pid1"
    wait_gone "$pid2"
    rm -f "$index" "$WORK"/{one,a,b}.r? "$WORK"/{one,a,b,first}.fastq.gz
  done
}

# Value of a number KEY in a flat JSON file.
figure_json() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

index_file_report() {
  local side threads t rss cpu cells
  echo
  echo "Index file (tessel index; runs of tessel demux --index; noisy: the machine is shared):"
  for side in $INDEX_FILE_SIDES; do
    [ -n "${IXF[$side,bytes]:-}" ] || continue
    cells=$((side * side))
    printf '  %s chip (%s cells), file %s GB (%s B/cell):\n' "${side}x${side}" "$cells" \
      "$(calc "${IXF[$side,bytes]} / 1e9" 2)" "$(calc "${IXF[$side,bytes]} / $cells" 2)"
    for threads in $INDEX_THREADS; do
      read -r t rss cpu <<< "${IXF[$side,build,$threads]}"
      printf '    build, %2s threads   %7s s wall %7s s cpu  %6s ns/cell  peak RSS %s GB\n' "$threads" \
        "$(calc "$t" 2)" "$cpu" "$(calc "$t * 1e9 / $cells" 1)" "$(calc "$rss / 1e6" 2)"
    done
    printf '    start to first pair, warm file  %s s (its index phase: mapping and checking %s s)\n' \
      "$(calc "${IXF[$side,first]}" 3)" "$(calc "${IXF[$side,phase]}" 3)"
    local a_rss a_pss r1 p1 r2 p2
    read -r a_rss a_pss <<< "${IXF[$side,alone]}"
    read -r r1 p1 r2 p2 <<< "${IXF[$side,two]}"
    printf '    one run alone      RSS %s GB  PSS %s GB\n' "$(calc "$a_rss / 1e6" 2)" "$(calc "$a_pss / 1e6" 2)"
    printf '    two runs at once   RSS %s + %s GB  PSS %s + %s GB = %s x one run\n' "$(calc "$r1 / 1e6" 2)" \
      "$(calc "$r2 / 1e6" 2)" "$(calc "$p1 / 1e6" 2)" "$(calc "$p2 / 1e6" 2)" "$(calc "($p1 + $p2) / $a_rss" 2)"
    if [ "$side" -ge 25000 ]; then
      printf '    targets: build <= 8 s on 15 threads: %s; first pair <= 2 s: %s; two runs <= 1.2 x: %s\n' \
        "$(verdict "$(echo "${IXF[$side,build,$INDEX_ALL]}" | cut -d' ' -f1)" 8)" \
        "$(verdict "${IXF[$side,first]}" 2)" "$(verdict "$(calc "($p1 + $p2) / $a_rss" 3)" 1.2)"
    fi
  done
  [ -z "$INDEX_SKIPPED" ] || echo "  not run:$INDEX_SKIPPED"
}
