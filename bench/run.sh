#!/bin/bash
# Runs every benchmark of Tessel and prints its figures against the targets.
#
#   bash bench/run.sh BUILD_DIR
#
# BUILD_DIR holds the tessel_bench_* programs (a build configured with
# -DTESSEL_BENCH=ON). Inputs are generated once into bench/cache/, named by
# their parameters and seed. Settings, from the environment:
#   BENCH_PAIRS   read pairs of the end-to-end runs       (2000000)
#   BENCH_REPS    repetitions of each end-to-end timing   (3; the fastest counts)
#   BENCH_SIZES   matrix sides of the index phase         ("1000 10000 20000")
#   BENCH_SEED    seed of every generator                  (1)
#   BENCH_RLIB    R library holding the installed package (.Rlib); when it has
#                 no Tessel, the run is timed through the C++ RunDemultiplex
#   BENCH_MICRO   0 skips the Google Benchmark part        (1)
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:?usage: bench/run.sh BUILD_DIR}
PAIRS=${BENCH_PAIRS:-2000000}
REPS=${BENCH_REPS:-3}
SIZES=${BENCH_SIZES:-1000 10000 20000}
SEED=${BENCH_SEED:-1}
RLIB=${BENCH_RLIB:-.Rlib}
MICRO=${BENCH_MICRO:-1}
# Bump when a generator changes what it writes, so cached files are remade.
GEN_VERSION=1

CACHE=bench/cache
WORK=$CACHE/work
mkdir -p "$CACHE" "$WORK"
GEN=$BUILD/bench/tessel_bench_gen
for program in gen floor run index micro; do
  [ -x "$BUILD/bench/tessel_bench_$program" ] || { echo "missing $BUILD/bench/tessel_bench_$program" >&2; exit 1; }
done

log() { echo "[bench] $*" >&2; }

# Value of KEY in a file of key=value lines.
figure() { awk -F= -v k="$2" '$1 == k { v = $2 } END { if (v == "") exit 1; print v }' "$1"; }
# Arithmetic on figures.
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# The smaller of two numbers (the second may be empty).
smaller() { if [ -z "$2" ]; then echo "$1"; else awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; fi; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "MISSED") }'; }

# ---- inputs ----

matrix_file() { echo "$CACHE/matrix-$1x$1-seed$SEED-v$GEN_VERSION.h5"; }

ensure_matrix() {
  local side=$1 file
  file=$(matrix_file "$side")
  if [ ! -f "$file" ]; then
    local need=$(( side * side * 4 / 1048576 + 64 ))
    local free
    free=$(df -Pm "$CACHE" | awk 'NR == 2 { print $4 }')
    if [ "$free" -lt "$need" ]; then
      echo "not enough disk space in $CACHE for the ${side}x${side} matrix: ${need} MB needed, ${free} MB free" >&2
      exit 1
    fi
    log "generating ${side}x${side} matrix ($file)"
    rm -f "$file.tmp"
    "$GEN" matrix "$file" "$side" "$SEED"
  fi
}

reads_prefix() { echo "$CACHE/reads-$1-$PAIRS-from1000-seed$SEED-v$GEN_VERSION"; }

ensure_reads() {
  local mix=$1 prefix
  prefix=$(reads_prefix "$mix")
  if [ ! -f "${prefix}_R1.fastq.gz" ] || [ ! -f "${prefix}_R2.fastq.gz" ]; then
    log "generating $PAIRS $mix read pairs ($prefix)"
    rm -f "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "${prefix}"_R?.fastq.gz.tmp
    "$GEN" reads "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$(matrix_file 1000)" "$PAIRS" "$SEED" "$mix"
  fi
}

PLAIN=$CACHE/plain-R2-64MiB-seed$SEED-v$GEN_VERSION.fastq
ensure_plain() {
  if [ ! -f "$PLAIN" ]; then
    log "writing the plain reader input ($PLAIN)"
    "$GEN" plain "$PLAIN" "$(reads_prefix typical)_R2.fastq.gz" $(( 64 * 1048576 ))
  fi
}

ensure_matrix 1000
ensure_reads typical
ensure_reads allmiss

# ---- end to end ----

if [ -d "$RLIB/Tessel" ]; then
  VIA="R (Tessel::RunDemultiplex from $RLIB)"
  run_once() { Rscript bench/bench_run.R "$RLIB" "$@"; }
else
  VIA="C++ RunDemultiplex (no R package in $RLIB)"
  run_once() { "$BUILD/bench/tessel_bench_run" "$@"; }
fi

# end_to_end MIX: prints "run_wall run_cpu floor_wall floor_cpu records" (best of REPS).
end_to_end() {
  local mix=$1 prefix out best_rw="" best_rc="" best_fw="" best_fc="" records=0
  prefix=$(reads_prefix "$mix")
  out=$WORK/out-$mix.fastq.gz
  for rep in $(seq 1 "$REPS"); do
    log "$mix: run $rep/$REPS via $VIA"
    run_once "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$(matrix_file 1000)" "$out" "$PAIRS" \
      > "$WORK/run-$mix.txt" 2> "$WORK/console-$mix.txt" ||
      { cat "$WORK/console-$mix.txt" >&2; exit 1; }
    best_rw=$(smaller "$(figure "$WORK/run-$mix.txt" run_wall)" "$best_rw")
    best_rc=$(smaller "$(figure "$WORK/run-$mix.txt" run_cpu)" "$best_rc")
    log "$mix: zlib floor $rep/$REPS"
    if [ "$mix" = allmiss ]; then
      "$BUILD/bench/tessel_bench_floor" "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" > "$WORK/floor-$mix.txt"
    else
      "$BUILD/bench/tessel_bench_floor" "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$out" \
        "$WORK/floor-scratch.fastq.gz" > "$WORK/floor-$mix.txt"
    fi
    best_fw=$(smaller "$(figure "$WORK/floor-$mix.txt" floor_wall)" "$best_fw")
    best_fc=$(smaller "$(figure "$WORK/floor-$mix.txt" floor_cpu)" "$best_fc")
    records=$(figure "$WORK/floor-$mix.txt" records)
  done
  rm -f "$out"
  echo "$best_rw $best_rc $best_fw $best_fc $records"
}

read -r T_RW T_RC T_FW T_FC T_REC <<< "$(end_to_end typical)"
T_HITS=$(sed -n 's/^Total hits: //p' "$WORK/console-typical.txt")
read -r M_RW M_RC M_FW M_FC M_REC <<< "$(end_to_end allmiss)"
M_MISSES=$(sed -n 's/^Misses: //p' "$WORK/console-allmiss.txt")

# ---- index phase ----

declare -A IDX
for side in $SIZES; do
  ensure_matrix "$side"
  log "index phase on ${side}x${side}"
  "$BUILD/bench/tessel_bench_index" "$(matrix_file "$side")" > "$WORK/index-$side.txt" 2> "$WORK/index-$side.log" ||
    { cat "$WORK/index-$side.log" >&2; exit 1; }
  f=$WORK/index-$side.txt
  cells=$(figure "$f" cells); keys=$(figure "$f" keys)
  IDX[$side]="$(figure "$f" index_wall) $cells $keys $(figure "$f" index_bytes) $(figure "$f" peak_rss) $(figure "$f" base_rss)"
done

# ---- microbenchmarks ----

if [ "$MICRO" != 0 ]; then
  ensure_plain
  log "microbenchmarks"
  "$BUILD/bench/tessel_bench_micro" --plain="$PLAIN" --figures="$WORK/micro.txt" >&2
fi

# ---- report ----

echo
echo "Tessel benchmark figures (pairs: $PAIRS, best of $REPS; seed $SEED)"
echo
echo "End to end, via $VIA, 1000x1000 matrix:"
printf '  %-34s %9s s wall  %9s s cpu\n' "typical run ($T_HITS records)" "$(calc "$T_RW")" "$(calc "$T_RC")"
printf '  %-34s %9s s wall  %9s s cpu\n' "zlib floor ($T_REC records)" "$(calc "$T_FW")" "$(calc "$T_FC")"
R_TW=$(calc "$T_RW / $T_FW"); R_TC=$(calc "$T_RC / $T_FC")
printf '  %-34s %9s wall     %9s cpu     target <= 1.03: %s\n' "ratio" "$R_TW" "$R_TC" "$(verdict "$R_TW" 1.03)"
printf '  %-34s %9s s wall  %9s s cpu\n' "all-miss run ($M_MISSES misses)" "$(calc "$M_RW")" "$(calc "$M_RC")"
printf '  %-34s %9s s wall  %9s s cpu\n' "inflate-only floor" "$(calc "$M_FW")" "$(calc "$M_FC")"
R_MW=$(calc "$M_RW / $M_FW"); R_MC=$(calc "$M_RC / $M_FC")
printf '  %-34s %9s wall     %9s cpu     target <= 1.25: %s\n' "ratio" "$R_MW" "$R_MC" "$(verdict "$R_MW" 1.25)"
echo
echo "Index phase (HDF5 read and build, child process per matrix):"
printf '  %-12s %8s %11s %12s %9s %10s %11s\n' matrix seconds "ns/cell" "distinct" "B/key" "RSS B/key" "peak RSS"
for side in $SIZES; do
  read -r wall cells keys bytes peak base <<< "${IDX[$side]}"
  # Resident growth beyond the (freed) cell buffer, per distinct code.
  rss_per_key=$(calc "($peak - $base - $cells * 4) / $keys" 2)
  printf '  %-12s %8s %11s %12s %9s %10s %9s GB\n' "${side}x${side}" "$(calc "$wall" 2)" \
    "$(calc "$wall * 1e9 / $cells" 1)" "$keys" "$(calc "$bytes / $keys" 2)" "$rss_per_key" \
    "$(calc "$peak / 1e9" 2)"
done
echo "  targets: <= 9 B/key; 10000x10000 under 6 s and <= 40 ns/cell; 20000x20000 peak RSS < 5.5 GB"
if [ "$MICRO" != 0 ]; then
  m=$WORK/micro.txt
  echo
  echo "Microbenchmarks (Google Benchmark):"
  printf '  %-34s %9s MB/s\n' "reader, plain input" "$(calc "$(figure "$m" Reader/plain/real_time.bytes_per_second) / 1e6" 0)"
  for n in 1000000 100000000; do
    for kind in exact onebit miss mix; do
      key="Search/$kind/$n"
      printf '  %-34s %9s ns/pair  (hits %s)\n' "search $kind, $n barcodes" "$(calc "$(figure "$m" "$key.ns")" 1)" \
        "$(calc "$(figure "$m" "$key.hit_share") * 100" 1)%"
    done
  done
  echo "  targets: mix <= 40 ns/pair at 1000000, <= 200 ns/pair at 100000000"
fi
