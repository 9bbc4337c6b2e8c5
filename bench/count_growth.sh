#!/bin/bash
# The memory of Tessel's own jobs does not grow with the sample (part of
# section count-scale of bench/run.sh; also runs alone):
#
#   bash bench/count_growth.sh TESSEL WORK_DIR
#
# The count step (bench/count_scale.sh's set: about as many cells hit as
# pairs) at COUNT_GROWTH_SMALL (default 10^6) and COUNT_GROWTH_LARGE (default
# 4 x 10^6) pairs, in demux jobs of 10^6 pairs (COUNT_GROWTH_CHUNK), untiled
# and in 4 tiles (COUNT_GROWTH_TILES): per kind of
# job but STAR's (star_index, starsolo), the peak memory at the larger run is
# at most 1.25 x that of the smaller + 100 MB. Prints per kind both peaks,
# the CPU seconds per 10^6 pairs of the larger run, and PASS or FAIL; exits 1
# on a FAIL.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TESSEL=$(realpath "${1:?usage: count_growth.sh TESSEL WORK_DIR}")
WORK=${2:?usage: count_growth.sh TESSEL WORK_DIR}
SMALL=${COUNT_GROWTH_SMALL:-1000000}
LARGE=${COUNT_GROWTH_LARGE:-4000000}
TILES=${COUNT_GROWTH_TILES:-1 4}
# Demux jobs of at most this many pairs, as a large sample is run (the list
# of cells hit a job holds grows with its pairs; the chip's index with the chip).
CHUNK=${COUNT_GROWTH_CHUNK:-1000000}
PYTHON3=${PYTHON3:-python3}
mkdir -p "$WORK"
WORK=$(realpath "$WORK")

for pairs in "$SMALL" "$LARGE"; do
  # count_scale.sh's closing comparison of 16 tiles with 1 ends it with a failure when there is no run of 16.
  COUNT_SCALE_PAIRS=$pairs COUNT_SCALE_TILES="$TILES" COUNT_SCALE_CHUNK=$CHUNK bash "$ROOT/bench/count_scale.sh" "$TESSEL" "$WORK/$pairs" \
    > "$WORK/$pairs.table" || true
  for tiles in $TILES; do
    [ -d "$WORK/$pairs/local-$tiles/results/benchmarks" ] || { echo "no run of $pairs pairs in $tiles tile(s)" >&2; exit 1; }
  done
done

status=0
for tiles in $TILES; do
  "$PYTHON3" - "$WORK/$SMALL/local-$tiles/results/benchmarks" "$WORK/$LARGE/local-$tiles/results/benchmarks" \
    "$tiles" "$SMALL" "$LARGE" <<'PY' || status=1
import collections, csv, glob, os, re, sys
small_dir, large_dir, tiles, small, large = sys.argv[1:]

def peaks(directory):
    kinds = collections.defaultdict(lambda: [0.0, 0.0])
    for path in glob.glob(os.path.join(directory, "**", "*.tsv"), recursive=True):
        kind = re.sub(r"\d+", "N", os.path.basename(path)[:-4])
        if "star_index" in path:
            kind = "star_index"
        elif "starsolo" in path:
            kind = "starsolo"  # a tile's too (starsolo.tiles/tile<t>.tsv)
        with open(path) as table:
            row = next(csv.DictReader(table, delimiter="\t"))
        value = lambda key: float(row[key]) if row.get(key) not in (None, "", "NA", "-") else 0.0
        kinds[kind][0] = max(kinds[kind][0], value("max_rss"))
        kinds[kind][1] += value("cpu_time")
    return kinds

a, b = peaks(small_dir), peaks(large_dir)
failed = False
print(f"{tiles} tile(s): {'job':24s} {'peak MB ' + small:>16s} {'peak MB ' + large:>16s} {'CPU s/10^6 pairs':>17s}")
for kind in sorted(b):
    if kind in ("star_index", "starsolo"):
        verdict = "(STAR's)"
    else:
        ok = b[kind][0] <= 1.25 * a.get(kind, [0.0])[0] + 100
        failed |= not ok
        verdict = "PASS" if ok else "FAIL"
    print(f"{tiles} tile(s): {kind:24s} {a.get(kind, [0.0])[0]:16.0f} {b[kind][0]:16.0f} "
          f"{b[kind][1] / (int(large) / 1e6):17.2f}  {verdict}")
sys.exit(1 if failed else 0)
PY
done
exit $status
