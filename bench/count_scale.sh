#!/bin/bash
# The count step past one machine (section count-scale of bench/run.sh, not
# in its default sections; also runs alone):
#
#   bash bench/count_scale.sh TESSEL WORK_DIR
#
# A simulated chip (bench/count_scale_data.py) of about as many cells hit as
# pairs, COUNT_SCALE_PAIRS pairs (default 10^7) over the count example's
# genome of seven genes, through the whole count step with 1, 4 and 16
# tiles on this machine (COUNT_SCALE_CORES cores, default 8), bins of 50 and
# 10: the wall time and peak memory of every job (Snakemake's benchmark
# files), the whole workflow's wall time, and the spatial jobs' peak memory
# at 16 tiles against 1. With COUNT_SCALE_SLURM=1 (as root), the same runs
# through the SLURM profile on a one-node SLURM (tests/workflow/slurm_cluster.sh);
# COUNT_SCALE_LOCAL=0 leaves out the runs on this machine; COUNT_SCALE_CHUNK
# splits the lane into demux jobs of that many pairs (default: one job).
# Prints a table; the raw benchmark files stay in WORK_DIR.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TESSEL=$(realpath "${1:?usage: count_scale.sh TESSEL WORK_DIR}")
WORK=${2:?usage: count_scale.sh TESSEL WORK_DIR}
PAIRS=${COUNT_SCALE_PAIRS:-10000000}
CORES=${COUNT_SCALE_CORES:-8}
TILES=${COUNT_SCALE_TILES:-1 4 16}
SLURM=${COUNT_SCALE_SLURM:-0}
LOCAL=${COUNT_SCALE_LOCAL:-1}
PYTHON3=${PYTHON3:-python3}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")

log() { echo "[count-scale] $*" >&2; }

data=$WORK/data-$PAIRS
if [ ! -f "$data/R2.fastq.gz" ]; then
  log "simulating $PAIRS pairs"
  rm -rf "$WORK/example" "$data"
  "$PYTHON3" "$ROOT/tools/make_count_example.py" "$WORK/example" --pairs 100 > /dev/null
  "$PYTHON3" "$ROOT/bench/count_scale_data.py" "$WORK/example" "$data" "$PAIRS" >&2
fi

# config DIR TILES: the count step over the set, STAR on half the cores.
config() {
  mkdir -p "$1"
  cat > "$1/config.yaml" <<EOF2
tessel: $TESSEL
matrix: $data/bpMatrix.h5
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
threads: $CORES
pairs_per_chunk: ${COUNT_SCALE_CHUNK:-null}
count:
  genome_fasta: $data/genome.fa
  gtf: $data/genes.gtf
  sjdb_overhang: 59
  star_threads: $(( CORES > 1 ? CORES / 2 : 1 ))
  bin_sizes: [50, 10]
  tiles: $2
samples:
  scale:
    lanes:
      - {read1: $data/R1.fastq.gz, read2: $data/R2.fastq.gz}
EOF2
}

# report DIR WALL LABEL: one line per job kind: jobs, the longest wall time,
# the sum of wall times, the largest peak memory (MB).
report() {
  local dir=$1 wall=$2 label=$3
  echo "$label: the whole workflow ${wall} s"
  "$PYTHON3" - "$dir/results/benchmarks" <<'EOF2'
import collections, csv, glob, os, re, sys
kinds = collections.defaultdict(list)
for path in glob.glob(os.path.join(sys.argv[1], "**", "*.tsv"), recursive=True):
    name = os.path.basename(path)[:-4]
    kind = re.sub(r"\d+", "N", name)
    if "star_index" in path:
        kind = "star_index"
    with open(path) as table:
        row = next(csv.DictReader(table, delimiter="\t"))
    rss = float(row["max_rss"]) if row["max_rss"] not in ("", "NA", "-") else 0.0
    kinds[kind].append((float(row["s"]), rss))
print(f"  {'job':28s} {'jobs':>5s} {'longest s':>10s} {'sum s':>9s} {'peak MB':>9s}")
for kind in sorted(kinds):
    jobs = kinds[kind]
    print(f"  {kind:28s} {len(jobs):5d} {max(j[0] for j in jobs):10.1f} {sum(j[0] for j in jobs):9.1f} "
          f"{max(j[1] for j in jobs):9.0f}")
EOF2
}

for tiles in $TILES; do
  [ "$LOCAL" = 1 ] || break
  dir=$WORK/local-$tiles
  rm -rf "$dir"
  config "$dir" "$tiles"
  log "$PAIRS pairs, $tiles tile(s), $CORES cores"
  started=$(date +%s.%N)
  snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores "$CORES" --quiet > "$dir/snakemake.out" 2>&1 || { tail -n 30 "$dir/snakemake.out" >&2; exit 1; }
  wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  report "$dir" "$wall" "this machine, $tiles tile(s)"
done

if [ "$SLURM" = 1 ]; then
  for tiles in $TILES; do
    dir=$WORK/slurm-$tiles
    rm -rf "$dir"
    config "$dir" "$tiles"
    log "$PAIRS pairs, $tiles tile(s), through the SLURM profile"
    started=$(date +%s.%N)
    timeout 7200 bash "$ROOT/tests/workflow/slurm_cluster.sh" snakemake --profile "$ROOT/workflow/profiles/slurm" \
      --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
      > "$dir/snakemake.out" 2>&1 || { tail -n 30 "$dir/snakemake.out" >&2; exit 1; }
    wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    report "$dir" "$wall" "one-node SLURM, $tiles tile(s)"
  done
fi

for where in local slurm; do
  # (A run left out has no file: no comparison, and no failure of the script.)
  one=$(cat "$WORK/$where-1/results/benchmarks/scale/spatial.bin10.tsv" 2>/dev/null | awk 'NR == 2 { print $3 }') || true
  sixteen=$(cat "$WORK/$where-16/results/benchmarks/scale/spatial.bin10.tsv" 2>/dev/null | awk 'NR == 2 { print $3 }') || true
  if [ -n "$one" ] && [ -n "$sixteen" ]; then
    echo "$where: spatial step (bins of 10), peak memory: $sixteen MB at 16 tiles, $one MB at 1 ($(awk -v a="$sixteen" -v b="$one" 'BEGIN { printf "%.2f", a / b }') of it; target <= 0.25)"
  fi
done
