#!/bin/bash
# The workflow's demo: runs workflow/ on the bundled example as two lanes
# split into six chunks, shows the merged report and statistics, and checks
# the merged records against one `tessel demux` over both lanes.
#
#   bash workflow/demo/run.sh TESSEL DEMO_DIR
#
# DEMO_DIR (emptied first) gets the lanes (data/), the results (results/)
# and the job logs (results/logs/).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: run.sh TESSEL DEMO_DIR}")
DEMO=${2:?usage: run.sh TESSEL DEMO_DIR}
EXTDATA=$ROOT/inst/extdata

rm -rf "$DEMO" && mkdir -p "$DEMO/data"
DEMO=$(realpath "$DEMO")
cp "$EXTDATA/example_bpMatrix.h5" "$DEMO/data/"
python3 "$ROOT/tests/workflow/make_lanes.py" "$EXTDATA/example_R1.fastq.gz" "$EXTDATA/example_R2.fastq.gz" \
  "$DEMO/data" 1 lane1:1-60:gz lane2:61-120:gz

echo "== snakemake --cores 4 (two lanes of 60 pairs, chunks of 25 pairs)"
(cd "$DEMO" && snakemake --snakefile "$ROOT/workflow/Snakefile" --configfile "$ROOT/workflow/demo/config.yaml" \
  --config tessel="$TESSEL" --cores 4 --printshellcmds)

echo
echo "== $DEMO/results/example.report.txt"
cat "$DEMO/results/example.report.txt"
echo "== $DEMO/results/example.stats.json"
cat "$DEMO/results/example.stats.json"
echo "== the first records of $DEMO/results/example.fastq.gz"
zcat "$DEMO/results/example.fastq.gz" | sed -n 1,8p

"$TESSEL" demux --read1 "$DEMO/data/lane1_R1.fastq.gz,$DEMO/data/lane2_R1.fastq.gz" \
  --read2 "$DEMO/data/lane1_R2.fastq.gz,$DEMO/data/lane2_R2.fastq.gz" --matrix "$DEMO/data/example_bpMatrix.h5" \
  --out "$DEMO/one_run.fastq.gz" --barcode 0:16 --tag 16:10 --no-progress 2> "$DEMO/one_run.log"
if cmp -s <(zcat "$DEMO/results/example.fastq.gz") <(zcat "$DEMO/one_run.fastq.gz"); then
  echo "== the merged records are byte for byte those of one tessel demux over both lanes"
else
  echo "== the merged records differ from one tessel demux over both lanes ($DEMO/one_run.fastq.gz)" >&2
  exit 1
fi
