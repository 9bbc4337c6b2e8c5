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
#                 (the index file's settings: see bench/index_file.sh)
#   BENCH_SEED    seed of every generator                  (1)
#   BENCH_RLIB    R library holding the installed package (.Rlib); when it has
#                 no Tessel, the run is timed through the C++ RunDemultiplex
#   BENCH_MICRO   0 skips the Google Benchmark part        (1)
#   BENCH_SECTIONS the sections to run (count-scale, never by default: see
#                 bench/count_scale.sh) ("endtoend index micro program workflow
#                 correction nuclei cells chip"; chip: see bench/chip.sh);
#                 e.g. BENCH_SECTIONS=program reruns the program's alone
# The program's section has settings of its own: see bench/program.sh.
# So have the workflow's (bench/workflow.sh) and the correction rules'
# (bench/correction.sh).
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:?usage: bench/run.sh BUILD_DIR}
PAIRS=${BENCH_PAIRS:-2000000}
REPS=${BENCH_REPS:-3}
SIZES=${BENCH_SIZES:-1000 10000 20000}
SEED=${BENCH_SEED:-1}
RLIB=${BENCH_RLIB:-.Rlib}
MICRO=${BENCH_MICRO:-1}
SECTIONS=${BENCH_SECTIONS:-endtoend index micro program workflow correction nuclei cells chip}
[[ " $SECTIONS " == *" index "* ]] || SIZES=""
[[ " $SECTIONS " == *" micro "* ]] || MICRO=0
# Bump when a generator changes what it writes, so cached files are remade.
GEN_VERSION=1

CACHE=bench/cache
WORK=$CACHE/scratch
mkdir -p "$CACHE" "$WORK"
GEN=$BUILD/bench/tessel_bench_gen
for program in gen floor parallel_floor child run index micro correction correction_tissue; do
  [ -x "$BUILD/bench/tessel_bench_$program" ] || { echo "missing $BUILD/bench/tessel_bench_$program" >&2; exit 1; }
done

log() { echo "[bench] $*" >&2; }
# True when the section $1 is to be run.
section() { [[ " $SECTIONS " == *" $1 "* ]]; }

# Value of KEY in a file of key=value lines.
figure() { awk -F= -v k="$2" '$1 == k { v = $2 } END { if (v == "") exit 1; print v }' "$1"; }
# Arithmetic on figures.
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# The smaller of two numbers (the second may be empty).
# Median of the arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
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
if section endtoend; then ensure_reads allmiss; fi

# ---- end to end ----

if [ -d "$RLIB/Tessel" ]; then
  VIA="R (Tessel::RunDemultiplex from $RLIB)"
  run_once() { Rscript bench/bench_run.R "$RLIB" "$@"; }
else
  VIA="C++ RunDemultiplex (no R package in $RLIB)"
  run_once() { "$BUILD/bench/tessel_bench_run" "$@"; }
fi

# end_to_end MIX: runs REPS times a run followed by its floor, and prints
# "run_wall run_cpu floor_wall floor_cpu records ratio_wall ratio_cpu": the
# fastest run and floor, and the median of the ratios of each run to the
# floor measured right after it (the machine's load changes less within a
# pair than across the whole series).
end_to_end() {
  local mix=$1 prefix out best_rw="" best_rc="" best_fw="" best_fc="" best_iw="" records=0 ratios_w="" ratios_c=""
  prefix=$(reads_prefix "$mix")
  out=$WORK/out-$mix.fastq.gz
  for rep in $(seq 1 "$REPS"); do
    log "$mix: run $rep/$REPS via $VIA"
    run_once "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$(matrix_file 1000)" "$out" "$PAIRS" \
      > "$WORK/run-$mix.txt" 2> "$WORK/console-$mix.txt" ||
      { cat "$WORK/console-$mix.txt" >&2; exit 1; }
    log "$mix: zlib floor $rep/$REPS"
    if [ "$mix" = allmiss ]; then
      "$BUILD/bench/tessel_bench_floor" "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" > "$WORK/floor-$mix.txt"
    else
      "$BUILD/bench/tessel_bench_floor" "${prefix}_R1.fastq.gz" "${prefix}_R2.fastq.gz" "$out" \
        "$WORK/floor-scratch.fastq.gz" > "$WORK/floor-$mix.txt"
    fi
    local rw rc fw fc
    rw=$(figure "$WORK/run-$mix.txt" run_wall); rc=$(figure "$WORK/run-$mix.txt" run_cpu)
    fw=$(figure "$WORK/floor-$mix.txt" floor_wall); fc=$(figure "$WORK/floor-$mix.txt" floor_cpu)
    log "$mix: run ${rw} s, floor ${fw} s, ratio $(calc "$rw / $fw")"
    best_rw=$(smaller "$rw" "$best_rw"); best_rc=$(smaller "$rc" "$best_rc")
    best_fw=$(smaller "$fw" "$best_fw"); best_fc=$(smaller "$fc" "$best_fc")
    ratios_w="$ratios_w $(calc "$rw / $fw" 4)"; ratios_c="$ratios_c $(calc "$rc / $fc" 4)"
    records=$(figure "$WORK/floor-$mix.txt" records)
    best_iw=$(smaller "$(figure "$WORK/floor-$mix.txt" inflate_wall)" "$best_iw")
  done
  # The program's section compares its output with the typical run's.
  if [ "$mix" = typical ]; then mv "$out" "$WORK/r-typical.fastq.gz"; else rm -f "$out"; fi
  echo "$best_rw $best_rc $best_fw $best_fc $records $(median $ratios_w) $(median $ratios_c) $best_iw"
}

if section endtoend; then
  rm -f "$WORK/r-typical.fastq.gz"
  read -r T_RW T_RC T_FW T_FC T_REC T_RATIO_W T_RATIO_C T_IW <<< "$(end_to_end typical)"
  T_HITS=$(sed -n 's/^Total hits: //p' "$WORK/console-typical.txt")
  read -r M_RW M_RC M_FW M_FC M_REC M_RATIO_W M_RATIO_C M_IW <<< "$(end_to_end allmiss)"
  M_MISSES=$(sed -n 's/^Misses: //p' "$WORK/console-allmiss.txt")
fi

# ---- index phase ----

# Each matrix REPS times, each time in a fresh child; the fastest time and
# the highest peak count.
declare -A IDX
for side in $SIZES; do
  ensure_matrix "$side"
  best="" peak=0
  for rep in $(seq 1 "$REPS"); do
    log "index phase on ${side}x${side} $rep/$REPS"
    f=$WORK/index-$side.txt
    "$BUILD/bench/tessel_bench_index" "$(matrix_file "$side")" > "$f" 2> "$WORK/index-$side.log" ||
      { cat "$WORK/index-$side.log" >&2; exit 1; }
    best=$(smaller "$(figure "$f" index_wall)" "$best")
    peak=$(awk -v a="$peak" -v b="$(figure "$f" peak_rss)" 'BEGIN { print (b > a ? b : a) }')
  done
  IDX[$side]="$best $(figure "$f" cells) $(figure "$f" keys) $(figure "$f" index_bytes) $peak"
done

source bench/index_file.sh
if section index; then index_file_measure; fi

# ---- the program ----

source bench/program.sh
source bench/program_compare.sh
if section program; then program_measure; fi
source bench/workflow.sh
if section workflow; then workflow_measure; fi
source bench/correction.sh
if section correction; then correction_measure; fi
source bench/nuclei.sh
if section nuclei; then nuclei_measure; fi
source bench/cells.sh
if section cells; then cells_measure; fi
source bench/chip.sh
if section chip; then chip_measure; fi
# The count step split into tiles: its own table (bench/count_scale.sh).
if section count-scale; then
  bash bench/count_scale.sh "$BUILD/tessel" "$CACHE/count-scale"
  # The peak memory of Tessel's own jobs from 10^6 to 4 x 10^6 pairs (bench/count_growth.sh).
  # An untiled sample's spatial job parses its one strip whole, so it grows (docs/workflow.md): its
  # FAIL line is a figure of the bench, not the end of it.
  bash bench/count_growth.sh "$BUILD/tessel" "$CACHE/count-growth" ||
    echo "count-growth: some job's peak memory grew past 1.25 x + 100 MB (the FAIL lines above)"
fi

# ---- microbenchmarks ----

if [ "$MICRO" != 0 ]; then
  ensure_plain
  log "microbenchmarks"
  "$BUILD/bench/tessel_bench_micro" --plain="$PLAIN" --figures="$WORK/micro.txt" --benchmark_color=false >&2
fi

# ---- report ----

echo
echo "Tessel benchmark figures (pairs: $PAIRS, best of $REPS; seed $SEED)"
if section endtoend; then
echo
echo "End to end, via $VIA, 1000x1000 matrix:"
printf '  %-34s %9s s wall  %9s s cpu\n' "typical run ($T_HITS records)" "$(calc "$T_RW")" "$(calc "$T_RC")"
printf '  %-34s %9s s wall  %9s s cpu\n' "zlib floor ($T_REC records)" "$(calc "$T_FW")" "$(calc "$T_FC")"
printf '  %-34s %9s s wall\n' "inflate-only floor (for reference)" "$(calc "$T_IW")"
printf '  %-34s %9s wall     %9s cpu     target <= 1.03: %s\n' "ratio (median of paired runs)" \
  "$(calc "$T_RATIO_W")" "$(calc "$T_RATIO_C")" "$(verdict "$T_RATIO_W" 1.03)"
printf '  %-34s %9s wall     %9s cpu\n' "ratio of the fastest" "$(calc "$T_RW / $T_FW")" "$(calc "$T_RC / $T_FC")"
printf '  %-34s %9s s wall  %9s s cpu\n' "all-miss run ($M_MISSES misses)" "$(calc "$M_RW")" "$(calc "$M_RC")"
printf '  %-34s %9s s wall  %9s s cpu\n' "inflate-only floor" "$(calc "$M_FW")" "$(calc "$M_FC")"
printf '  %-34s %9s wall     %9s cpu     target <= 1.25: %s\n' "ratio (median of paired runs)" \
  "$(calc "$M_RATIO_W")" "$(calc "$M_RATIO_C")" "$(verdict "$M_RATIO_W" 1.25)"
printf '  %-34s %9s wall     %9s cpu\n' "ratio of the fastest" "$(calc "$M_RW / $M_FW")" "$(calc "$M_RC / $M_FC")"
fi
if [ -n "$SIZES" ]; then
echo
echo "Index phase (HDF5 read and build, a child process per matrix, fastest of $REPS):"
printf '  %-12s %8s %8s %11s %9s %12s %10s\n' matrix seconds "ns/cell" "distinct" "B/key" "B/key beyond" "peak RSS"
for side in $SIZES; do
  read -r wall cells keys bytes peak <<< "${IDX[$side]}"
  # The index takes over the cell buffer (4 bytes per cell): what it needs
  # beyond that, per distinct code.
  printf '  %-12s %8s %8s %11s %9s %12s %7s GB\n' "${side}x${side}" "$(calc "$wall" 2)" \
    "$(calc "$wall * 1e9 / $cells" 1)" "$keys" "$(calc "$bytes / $keys" 2)" \
    "$(calc "($bytes - 4 * $cells) / $keys" 2)" "$(calc "$peak / 1e9" 2)"
done
echo "  targets: <= 9 B/key beyond the cell buffer; 10000x10000 under 6 s and <= 40 ns/cell;"
echo "           20000x20000 peak RSS < 5.5 GB"
fi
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
  for style in illumina slash; do
    printf '  %-34s %9s ns/pair\n' "mate names ($style)" "$(calc "$(figure "$m" "MateNames/$style.ns")" 1)"
  done
  echo "  targets: mix <= 40 ns/pair at 1000000, <= 200 ns/pair at 100000000"
fi
if section index; then index_file_report; fi
if section program; then program_report; fi
if section workflow; then workflow_report; fi
if section correction; then correction_report; fi
if section nuclei; then nuclei_report; fi
if section cells; then cells_report; fi
if section chip; then chip_report; fi
