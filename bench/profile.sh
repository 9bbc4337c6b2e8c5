#!/bin/bash
# Profiles where the time of the benchmarks goes, with perf.
#
#   bash bench/profile.sh BUILD_DIR
#
# Needs the inputs of bench/run.sh in bench/cache/ (run `make bench` first)
# and the same BENCH_PAIRS and BENCH_SEED. Records, each into
# bench/cache/scratch/perf-*.data, and prints the top of each report:
#   - the all-miss run (through the C++ RunDemultiplex),
#   - the typical run on a tenth of the pairs,
#   - the barcode search on the mix at 10^6 and at 10^8 barcodes,
#   - the index phase of the 10000 x 10000 matrix,
#   - `tessel demux` on the typical pairs at all threads (BENCH_PROFILE_THREADS,
#     default every core), by symbol and by thread, when BUILD_DIR has it.
# BENCH_PROFILES names the profiles to take (default all of them), e.g.
# BENCH_PROFILES=program.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:?usage: bench/profile.sh BUILD_DIR}
PAIRS=${BENCH_PAIRS:-2000000}
SEED=${BENCH_SEED:-1}
GEN_VERSION=1
CACHE=bench/cache
WORK=$CACHE/scratch
mkdir -p "$WORK"
command -v perf > /dev/null || { echo "perf is not installed (Debian package linux-perf)" >&2; exit 1; }

matrix() { echo "$CACHE/matrix-$1x$1-seed$SEED-v$GEN_VERSION.h5"; }
reads() { echo "$CACHE/reads-$1-$PAIRS-from1000-seed$SEED-v$GEN_VERSION"; }
PROFILES=${BENCH_PROFILES:-allmiss typical search index program}
wanted() { [[ " $PROFILES " == *" $1 "* ]]; }
for f in "$(matrix 1000)" "$(reads typical)_R1.fastq.gz"; do
  [ -f "$f" ] || { echo "missing $f: run make bench first" >&2; exit 1; }
done

# profile NAME COMMAND...: records COMMAND and prints the report's top lines
# (by symbol; PROFILE_SORT adds a report sorted by those keys).
profile() {
  local name=$1
  shift
  echo
  echo "== $name"
  perf record -q -o "$WORK/perf-$name.data" -- "$@" > /dev/null 2> "$WORK/perf-$name.log" ||
    { cat "$WORK/perf-$name.log" >&2; exit 1; }
  perf report -i "$WORK/perf-$name.data" --no-children --percent-limit 1.5 --stdio 2> /dev/null |
    grep -v '^#' | grep -v '^$' | sed 's/^/  /'
  if [ -n "${PROFILE_SORT:-}" ]; then
    echo "  -- by $PROFILE_SORT"
    perf report -i "$WORK/perf-$name.data" --no-children --sort "$PROFILE_SORT" --percent-limit 1.5 --stdio \
      2> /dev/null | grep -v '^#' | grep -v '^$' | sed 's/^/  /'
  fi
}

if wanted allmiss; then
  [ -f "$(reads allmiss)_R1.fastq.gz" ] || { echo "missing $(reads allmiss)_R1.fastq.gz: run make bench first" >&2; exit 1; }
  profile allmiss "$BUILD/bench/tessel_bench_run" "$(reads allmiss)_R1.fastq.gz" "$(reads allmiss)_R2.fastq.gz" \
    "$(matrix 1000)" "$WORK/profile-out.fastq.gz" "$PAIRS"
fi
if wanted typical; then
  profile typical "$BUILD/bench/tessel_bench_run" "$(reads typical)_R1.fastq.gz" "$(reads typical)_R2.fastq.gz" \
    "$(matrix 1000)" "$WORK/profile-out.fastq.gz" $(( PAIRS / 10 ))
  rm -f "$WORK/profile-out.fastq.gz"
fi
if wanted search; then
  profile search-1e6 "$BUILD/bench/tessel_bench_micro" --benchmark_filter='^Search/mix/1000000$' --benchmark_color=false
  profile search-1e8 "$BUILD/bench/tessel_bench_micro" --benchmark_filter='^Search/mix/100000000$' --benchmark_color=false
fi
if wanted index && [ -f "$(matrix 10000)" ]; then
  profile index-1e8 "$BUILD/bench/tessel_bench_index" "$(matrix 10000)"
fi
if wanted program && [ -x "$BUILD/tessel" ]; then
  threads=${BENCH_PROFILE_THREADS:-$(nproc)}
  PROFILE_SORT=comm,dso profile "program-$threads" "$BUILD/tessel" demux --read1 "$(reads typical)_R1.fastq.gz" \
    --read2 "$(reads typical)_R2.fastq.gz" --matrix "$(matrix 1000)" --out "$WORK/profile-out.fastq.gz" \
    --barcode 0:16 --tag 16:10 --max-reads "$PAIRS" --threads "$threads" --no-progress
  rm -f "$WORK/profile-out.fastq.gz"
fi
