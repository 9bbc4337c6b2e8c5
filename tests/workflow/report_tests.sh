#!/bin/bash
# Tests of the run report (inst/python/tessel_report, the tessel-report command,
# the workflow's report rule) with the real tessel, STAR, MultiQC and Debian's
# headless Chromium (report_browser.py: network refused, no console error, no
# failed request, every picture decodes, the page's numbers are the files'):
#   - the pages of the bundled example, of a run with no pairs and of a run
#     where every pair missed, and of one with the posterior correction rule,
#     from tessel demux's --stats and --chip-counts;
#     the example's page from R (Demultiplex(), then writeReport());
#   - a report whose input is cut short fails naming it and leaves no page (an
#     earlier page unchanged); a Python without the modules is told which;
#   - the workflow on the count step's simulation: two counted samples, one
#     plain sample in chunks and one whose lane is corrupt (--keep-going):
#     every good sample's page and MultiQC files, none for the failed one; the
#     plain sample's summed chip counts equal tessel chip-counts over its FASTQ;
#     the counted page's numbers equal the stats, STAR's Log.final.out and
#     STARsolo's Summary.csv; multiqc finds Tessel's section and its general
#     statistics for one sample and for several.
#   - the package's parts on hand-made inputs (report_package_test.py);
#   - no page or MultiQC file onto an input (report_outputs_test.py);
#   - the cells section from a hand-made cells folder (make_cells_folder.py)
#     over the count example's bins: the cells, their medians and share of the
#     sample's UMIs are the folder's, the outlines and areas drawn, over the
#     section's image and without it; a cells folder that cannot be read fails
#     naming its file and leaves no page;
#   - its checks of bad statistics and chip counts rows (report_checks_test.py).
# Screenshots (1280 px wide) are kept in WORK_DIR/screenshots/.
#
#   bash tests/workflow/report_tests.sh TESSEL R_LIBRARY WORK_DIR
#
# PYTHON3 (default python3) must import jinja2, matplotlib, pandas, selenium.
# Prints one PASS/FAIL line per check and "N passed, N failed"; exits 1 on any failure.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: report_tests.sh TESSEL R_LIBRARY WORK_DIR}")
RLIB=$(realpath "${2:?usage: report_tests.sh TESSEL R_LIBRARY WORK_DIR}")
WORK=${3:?usage: report_tests.sh TESSEL R_LIBRARY WORK_DIR}
PYTHON3=${PYTHON3:-python3}
CORES=${WORKFLOW_TEST_CORES:-4}
REPORT=$ROOT/inst/python/tessel-report
EXTDATA=$ROOT/inst/extdata
export PYTHONDONTWRITEBYTECODE=1

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }
verdict() { local name=$1; shift; if [ $# -eq 0 ]; then pass "$name"; else fail "$name" "$@"; fi; }

rm -rf "$WORK" && mkdir -p "$WORK/screenshots" || exit 1
WORK=$(realpath "$WORK")

# browser NAME PAGE STATS [--cells DIR] [SUMMARY_CSV LOG_FINAL_OUT]: the page in Chromium, checked.
browser() {
  local name=$1
  shift
  local out
  local page=$1 stats=$2
  shift 2
  local options=()
  if [ "${1:-}" = --cells ]; then options=(--cells "$2"); shift 2; fi
  out=$("$PYTHON3" "$ROOT/tests/workflow/report_browser.py" "${options[@]}" "$page" "$stats" "$WORK/screenshots/$name.png" "$@" 2>&1)
  local status=$?
  [ $status -eq 0 ] && [ -s "$WORK/screenshots/$name.png" ] && pass "$name: the page in Chromium (offline)" ||
    fail "$name: the page in Chromium (offline)" "$out"
}

# demux NAME R1 R2 [OPTIONS...]: the example's matrix, --stats and --chip-counts, then the page.
demux() {
  local name=$1 r1=$2 r2=$3
  shift 3
  local dir=$WORK/$name
  mkdir -p "$dir"
  "$TESSEL" demux --read1 "$r1" --read2 "$r2" --matrix "$EXTDATA/example_bpMatrix.h5" --out "$dir/out.fastq.gz" \
    --barcode 0:16 --tag 16:10 --stats "$dir/stats.json" --chip-counts "$dir/chip.tsv.gz" --bin-size 5 "$@" \
    2> "$dir/demux.log" || { fail "$name: tessel demux runs" "$(tail -n 3 "$dir/demux.log")"; return 1; }
  "$PYTHON3" "$REPORT" --stats "$dir/stats.json" --chip-counts "$dir/chip.tsv.gz" --sample "$name" \
    --lane "$r1,$r2" --barcode 0:16 --tag 16:10 --out "$dir/$name.html" > "$dir/report.log" 2>&1 ||
    { fail "$name: tessel-report makes the page" "$(tail -n 5 "$dir/report.log")"; return 1; }
  browser "$name" "$dir/$name.html" "$dir/stats.json"
}

# stats_key FILE KEY: one key of a stats JSON.
stats_key() { "$PYTHON3" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

if "$PYTHON3" "$ROOT/tests/workflow/report_package_test.py" > "$WORK/package_test.out" 2>&1; then
  pass "the report's parts on hand-made inputs: chip counts in blocks, the saturation curve, chunks summed, the results written whole with the umask's mode (report_package_test.py)"
else
  fail "the report's parts on hand-made inputs (report_package_test.py)" "$(tail -n 20 "$WORK/package_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/report_outputs_test.py" "$TESSEL" > "$WORK/outputs_test.out" 2>&1; then
  pass "no output of the report is one of its inputs, by path, symbolic or hard link (report_outputs_test.py)"
else
  fail "no output of the report is one of its inputs (report_outputs_test.py)" "$(tail -n 20 "$WORK/outputs_test.out")"
fi

# ---- pages from tessel demux's files ----

demux example "$EXTDATA/example_R1.fastq.gz" "$EXTDATA/example_R2.fastq.gz"

if "$PYTHON3" "$ROOT/tests/workflow/report_checks_test.py" "$REPORT" "$WORK/example/stats.json" \
    "$WORK/example/chip.tsv.gz" > "$WORK/checks_test.out" 2>&1; then
  pass "tessel-report refuses bad statistics (types by the schema, NaN, sums, counts past 64 bits) and bad chip counts rows, naming the file and key or line (report_checks_test.py)"
else
  fail "tessel-report refuses bad statistics and chip counts (report_checks_test.py)" "$(tail -n 30 "$WORK/checks_test.out")"
fi

# ---- the cells section ----

if [ -s "$WORK/example/stats.json" ]; then
  cells=$WORK/cells
  "$PYTHON3" "$ROOT/tests/workflow/make_cells_folder.py" "$cells/sim.cells" 150 600 &&
    "$PYTHON3" "$ROOT/tests/workflow/make_cells_folder.py" "$cells/um.cells" 40 600 --um2 --no-outlines &&
    "$PYTHON3" "$ROOT/tests/workflow/make_cells_folder.py" "$cells/many.cells" 25000 600 ||
    fail "the cells folders are made (make_cells_folder.py)"
  problems=()
  for shape in over-image no-image many; do
    extra=(--bins "$EXTDATA/count_example/sim.bin4" --cells "$cells/sim.cells")
    [ "$shape" = no-image ] && extra=(--cells "$cells/um.cells")
    [ "$shape" = many ] && extra=(--bins "$EXTDATA/count_example/sim.bin4" --cells "$cells/many.cells")
    "$PYTHON3" "$REPORT" --stats "$WORK/example/stats.json" --sample sim --out "$cells/$shape.html" "${extra[@]}" \
      > "$cells/$shape.log" 2>&1 || { problems+=("$shape: no page: $(tail -n 2 "$cells/$shape.log")"); continue; }
    grep -q 'id="cells"' "$cells/$shape.html" && grep -q "alt=\"the cells' outlines\"" "$cells/$shape.html" &&
      grep -q 'alt="histogram of cell areas"' "$cells/$shape.html" || problems+=("$shape: no cells section")
  done
  grep -q "over the section's picture" "$cells/over-image.html" || problems+=("over-image: not drawn over the image")
  grep -q 'centroids (the folder has no outlines)' "$cells/no-image.html" || problems+=("no-image: the centroids not said")
  grep -q 'in µm²' "$cells/no-image.html" || problems+=("no-image: the areas not in square micrometres")
  grep -q 'cells drawn at random from the 25,000' "$cells/many.html" || problems+=("many: the sample of outlines not said")
  size=$(stat -c %s "$cells/many.html" 2>/dev/null || echo 0)
  [ "$size" -lt 3000000 ] || problems+=("many: the page has $size bytes")
  ! grep -q 'id="cells"' "$WORK/example/example.html" || problems+=("a cells section without cells")
  verdict "the cells section over the section's image and without it (outlines or centroids, areas in positions or µm²), and 20,000 outlines of 25,000 cells" "${problems[@]}"
  [ -s "$cells/over-image.html" ] && browser cells-over-image "$cells/over-image.html" "$WORK/example/stats.json" --cells "$cells/sim.cells"
  [ -s "$cells/no-image.html" ] && browser cells-no-image "$cells/no-image.html" "$WORK/example/stats.json" --cells "$cells/um.cells"
  [ -s "$cells/many.html" ] && browser cells-many "$cells/many.html" "$WORK/example/stats.json" --cells "$cells/many.cells"
  problems=()
  mkdir -p "$cells/none.cells" "$cells/cut.cells" "$cells/badjson.cells"
  head -c 30 "$cells/sim.cells/cells.tsv.gz" > "$cells/cut.cells/cells.tsv.gz"
  cp "$cells/sim.cells/cells.tsv.gz" "$cells/sim.cells/cells.json" "$cells/badjson.cells/"
  echo '{"type": "FeatureCollection", "features": [{"geometry": ' > "$cells/badjson.cells/cell_outlines.geojson"
  for bad in none/cells.tsv.gz cut/cells.tsv.gz badjson/cell_outlines.geojson; do
    folder=$cells/${bad%%/*}.cells
    "$PYTHON3" "$REPORT" --stats "$WORK/example/stats.json" --cells "$folder" --out "$cells/bad.html" \
      > "$cells/bad.out" 2>&1 && problems+=("$bad: exit status 0")
    grep -q "tessel-report: cannot read the cells.*'$folder/${bad#*/}'" "$cells/bad.out" ||
      problems+=("$bad: $(cat "$cells/bad.out")")
    [ -e "$cells/bad.html" ] && problems+=("$bad: a page was left") && rm -f "$cells/bad.html"
  done
  cp "$cells/sim.cells/cells.json" "$cells/cells.json.before"
  "$PYTHON3" "$REPORT" --stats "$WORK/example/stats.json" --cells "$cells/sim.cells" --out "$cells/sim.cells/cells.json" \
    > "$cells/onto.out" 2>&1 && problems+=("a page onto cells.json: exit status 0")
  grep -q "is the same file as the cells file '$cells/sim.cells/cells.json'" "$cells/onto.out" ||
    problems+=("a page onto cells.json: $(cat "$cells/onto.out")")
  cmp -s "$cells/cells.json.before" "$cells/sim.cells/cells.json" || problems+=("cells.json was changed")
  verdict "a cells folder that cannot be read (no cells.tsv.gz, one cut short, outlines that are not GeoJSON) fails naming the file, no page; a page onto its files is refused" "${problems[@]}"
fi

demux posterior "$EXTDATA/example_R1.fastq.gz" "$EXTDATA/example_R2.fastq.gz" --correction posterior

printf '' | gzip -n > "$WORK/empty_R1.fastq.gz"
printf '' | gzip -n > "$WORK/empty_R2.fastq.gz"
if demux no-pairs "$WORK/empty_R1.fastq.gz" "$WORK/empty_R2.fastq.gz"; then
  [ "$(stats_key "$WORK/no-pairs/stats.json" total_reads)" = 0 ] && grep -q 'no read pairs were read' "$WORK/no-pairs/no-pairs.html" &&
    pass "no pairs: the page says so" || fail "no pairs: the page says so"
fi

# Every barcode replaced by one that no cell holds nor is one bit from (checked: all pairs missed).
"$PYTHON3" - "$EXTDATA/example_R1.fastq.gz" "$WORK/missed_R1.fastq.gz" <<'PY'
import gzip, sys
lines = gzip.open(sys.argv[1], "rt").read().splitlines()
for i in range(1, len(lines), 4):
    lines[i] = "GTGTGTGTGTGTGTGT" + lines[i][16:]
with gzip.open(sys.argv[2], "wt") as out:
    out.write("\n".join(lines) + "\n")
PY
if demux all-missed "$WORK/missed_R1.fastq.gz" "$EXTDATA/example_R2.fastq.gz"; then
  total=$(stats_key "$WORK/all-missed/stats.json" total_reads)
  [ "$total" -gt 0 ] && [ "$(stats_key "$WORK/all-missed/stats.json" misses)" = "$total" ] &&
    grep -q "no barcode of any pair found a cell" "$WORK/all-missed/all-missed.html" &&
    pass "every pair missed: the run's $total pairs are all misses, and the page warns" ||
    fail "every pair missed: the run's pairs are all misses, and the page warns"
fi

# A hit rate of 30 %: the barcodes of the example's first 36 hit pairs (of 120) kept, every other one
# replaced as above. The page shows the hit rate's alert (a warning: below 65 %, above 25 %) in Chromium,
# and the MultiQC table of checks carries it.
"$PYTHON3" - "$EXTDATA/example_R1.fastq.gz" "$WORK/example/out.fastq.gz" "$WORK/low_R1.fastq.gz" <<'PY'
import gzip, sys
lines = gzip.open(sys.argv[1], "rt").read().splitlines()
hit = [line.split("#", 1)[1].rsplit(":x", 1)[0] for line in gzip.open(sys.argv[2], "rt").read().splitlines()[::4]]
kept = set(hit[:36])
for i in range(1, len(lines), 4):
    if lines[i - 1][1:].split()[0] not in kept:
        lines[i] = "GTGTGTGTGTGTGTGT" + lines[i][16:]
with gzip.open(sys.argv[3], "wt") as out:
    out.write("\n".join(lines) + "\n")
PY
if demux low-hit-rate "$WORK/low_R1.fastq.gz" "$EXTDATA/example_R2.fastq.gz"; then
  problems=()
  rate=$(stats_key "$WORK/low-hit-rate/stats.json" hit_rate)
  "$PYTHON3" -c 'import sys; sys.exit(abs(float(sys.argv[1]) - 0.3) > 1e-12)' "$rate" ||
    problems+=("the run's hit rate is $rate, not 0.3")
  grep -qx "hit_rate warn" "$WORK/screenshots/low-hit-rate.png.alerts" ||
    problems+=("Chromium shows the alerts: $(cat "$WORK/screenshots/low-hit-rate.png.alerts" 2>&1)")
  grep -q "Hit rate 30.0 % is below the warning threshold of 65.0 %" "$WORK/low-hit-rate/low-hit-rate.html" ||
    problems+=("the page does not say which threshold the hit rate crossed")
  [ -s "$WORK/screenshots/example.png.alerts" ] && problems+=("the example's page shows alerts: $(cat "$WORK/screenshots/example.png.alerts")")
  grep -q "tessel: warning: hit rate 30.0 %" "$WORK/low-hit-rate/demux.log" && problems+=("tessel demux warned above its floor")
  mkdir -p "$WORK/low-hit-rate/mqc"
  "$PYTHON3" "$REPORT" --stats "$WORK/low-hit-rate/stats.json" --sample low --out "$WORK/low-hit-rate/mqc.html" \
    --multiqc "$WORK/low-hit-rate/mqc/low" > /dev/null 2>&1 &&
    multiqc "$WORK/low-hit-rate/mqc" -o "$WORK/low-hit-rate/mqc.out" --no-ansi -c "$ROOT/workflow/multiqc_config.yaml" \
      > "$WORK/low-hit-rate/multiqc.log" 2>&1 &&
    grep -qP '^low\t30(\.0)?\t.*\tHit rate: warn$' "$WORK/low-hit-rate/mqc.out/multiqc_data/multiqc_tessel_alerts_table.txt" ||
    problems+=("MultiQC's checks table has no hit rate's warning: $(cat "$WORK/low-hit-rate/mqc.out/multiqc_data/multiqc_tessel_alerts_table.txt" 2>&1 | tail -n 2)")
  verdict "a 30 % hit rate: the page's alert in Chromium names the threshold crossed, and MultiQC's checks carry it" \
    "${problems[@]}"
fi

mkdir -p "$WORK/r"
TESSEL_PYTHON=$PYTHON3 R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
  suppressPackageStartupMessages(library(Tessel))
  extdata <- system.file("extdata", package = "Tessel")
  run <- Demultiplex(file.path(extdata, "example_R1.fastq.gz"), file.path(extdata, "example_R2.fastq.gz"),
                     file.path(extdata, "example_bpMatrix.h5"), file.path(args[1], "out.fastq.gz"),
                     barcode = c(0, 16), tag = c(16, 10), binSize = 5)
  writeLines(run$statsJson, file.path(args[1], "stats.json"))
  writeReport(run, file.path(args[1], "run.html"))' "$WORK/r" > "$WORK/r/r.out" 2>&1 &&
  browser r-writeReport "$WORK/r/run.html" "$WORK/r/stats.json" ||
  fail "r-writeReport: Demultiplex() and writeReport() make the page" "$(tail -n 5 "$WORK/r/r.out")"

# ---- failures: no page that looks complete ----

dir=$WORK/example
cp "$dir/example.html" "$WORK/earlier.html"
head -c 40 "$dir/chip.tsv.gz" > "$WORK/cut.tsv.gz"
problems=()
"$PYTHON3" "$REPORT" --stats "$dir/stats.json" --chip-counts "$WORK/cut.tsv.gz" --out "$WORK/earlier.html" \
  > "$WORK/cut.out" 2>&1 && problems+=("exit status 0")
grep -q "tessel-report: cannot read the chip counts file '$WORK/cut.tsv.gz'" "$WORK/cut.out" ||
  problems+=("message: $(cat "$WORK/cut.out")")
cmp -s "$WORK/earlier.html" "$dir/example.html" || problems+=("the earlier page was changed")
"$PYTHON3" "$REPORT" --stats "$dir/out.fastq.gz" --out "$WORK/none.html" > "$WORK/none.out" 2>&1 &&
  problems+=("a FASTQ taken for stats")
[ -e "$WORK/none.html" ] && problems+=("a page was left for stats that are not stats")
[ -z "$(find "$WORK" -maxdepth 1 -name '.*html*')" ] || problems+=("temporary files were left: $(find "$WORK" -maxdepth 1 -name '.*html*')")
verdict "a report whose inputs are cut short or wrong fails naming them and leaves no page" "${problems[@]}"
out=$("$PYTHON3" -S "$REPORT" --stats "$dir/stats.json" --out "$WORK/nomodules.html" 2>&1)
[ $? -ne 0 ] && [[ $out == *"lacks jinja2, matplotlib, numpy"* ]] && [ ! -e "$WORK/nomodules.html" ] &&
  pass "a Python without the modules is told which are missing" || fail "a Python without the modules is told which are missing" "$out"

# ---- the workflow: counted samples, a plain one in chunks, a failed one ----

DATA=$WORK/data
"$PYTHON3" "$ROOT/tools/make_count_example.py" "$DATA" > /dev/null || exit 1
head -c 30000 "$DATA/R1.fastq.gz" > "$DATA/cut_R1.fastq.gz"
dir=$WORK/workflow
mkdir -p "$dir"
cat > "$dir/config.yaml" <<EOF2
tessel: $TESSEL
matrix: ../data/bpMatrix.h5
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
pairs_per_chunk: 8000
threads: 2
split_threads: 2
chip_bin_size: 8
count:
  genome_fasta: ../data/genome.fa
  gtf: ../data/genes.gtf
  sjdb_overhang: 59
  star_threads: 2
  bin_sizes: [4, 16]
samples:
  sim:
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
  sim2:
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
  plain:
    count: false
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
  broken:
    count: false
    lanes:
      - {read1: ../data/cut_R1.fastq.gz, read2: ../data/R2.fastq.gz}
EOF2
snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" --cores "$CORES" \
  --keep-going > "$dir/snakemake.out" 2>&1
status=$?
results=$dir/results
problems=()
[ $status -ne 0 ] || problems+=("the workflow succeeded with a corrupt lane")
for sample in sim sim2 plain; do
  for file in $sample.report.html $sample.chip_counts.tsv.gz ${sample}_tessel_outcomes_mqc.json \
      ${sample}_tessel_general_mqc.json ${sample}_tessel_starsolo_mqc.json; do
    [ -s "$results/$file" ] || problems+=("no $file")
  done
done
leftover=$(cd "$results" && ls -a | grep -E '^broken.*(html|mqc|chip_counts)|^\..*(html|mqc)')
[ -z "$leftover" ] || problems+=("left for the failed sample or half-written: $leftover")
verdict "the workflow writes each good sample's page and MultiQC files, and none for the failed sample" "${problems[@]}"

"$TESSEL" chip-counts --in "$results/plain.fastq.gz" --matrix "$DATA/bpMatrix.h5" --bin-size 8 \
  --out "$WORK/plain.recount.tsv.gz" 2> "$WORK/recount.log"
cmp -s <(zcat "$results/plain.chip_counts.tsv.gz") <(zcat "$WORK/plain.recount.tsv.gz") &&
  pass "the plain sample's chip counts, summed over its 3 chunks, equal tessel chip-counts over its FASTQ" ||
  fail "the plain sample's chip counts, summed over its 3 chunks, equal tessel chip-counts over its FASTQ" \
    "$(diff <(zcat "$results/plain.chip_counts.tsv.gz") <(zcat "$WORK/plain.recount.tsv.gz") | head -n 5)"
cmp -s <(zcat "$results/sim.chip_counts.tsv.gz") <(zcat "$results/plain.chip_counts.tsv.gz") &&
  pass "a counted sample's chip counts (BAM jobs) equal the same lanes' plain ones" ||
  fail "a counted sample's chip counts (BAM jobs) equal the same lanes' plain ones"

if [ -s "$results/sim.report.html" ]; then
  browser workflow-counted "$results/sim.report.html" "$results/sim.stats.json" \
    "$results/sim.star/Solo.out/Gene/Summary.csv" "$results/sim.star/Log.final.out"
  browser workflow-plain "$results/plain.report.html" "$results/plain.stats.json"
  size=$(stat -c %s "$results/sim.report.html")
  problems=()
  [ "$size" -lt 3000000 ] || problems+=("the page has $size bytes")
  for section in 'id="bins4"' 'id="bins16"' 'id="saturation"' 'alt="saturation curve"' 'alt="knee plot"' \
      'id="tissue"' 'alt="the bins on the section with the tissue outlined"' 'data-key="tissue.umis_share"'; do
    grep -q "$section" "$results/sim.report.html" || problems+=("no $section")
  done
  out=$("$PYTHON3" - "$results/sim.report.html" "$results" <<'PY'
import re, sys
import numpy as np, pandas as pd, scipy.io
page, results = sys.argv[1:]
shown = dict(re.findall(r'data-key="([^"]+)" data-value="([^"]*)"', open(page).read()))
for size in (4, 16):
    positions = pd.read_csv(f"{results}/sim.bin{size}/positions.tsv.gz", sep="\t")
    matrix = scipy.io.mmread(f"{results}/sim.bin{size}/matrix.mtx.gz").tocsc()
    umis = positions["UMIs"].to_numpy()
    genes = np.diff(matrix.indptr)
    expected = {"bins": len(positions), "bins_with_umis": int((umis > 0).sum()), "umis": int(umis.sum()),
                "median_umis": float(np.median(umis[umis > 0])), "median_genes": float(np.median(genes[umis > 0]))}
    for key, value in expected.items():
        if float(shown.get(f"bins.{size}.{key}", "nan")) != value:
            print(f"bins of {size}: {key} is {shown.get(f'bins.{size}.{key}')} on the page, {value} in the files")
    # The tissue, as Seurat's and scanpy's readers take it: tissue_positions_list.csv's in_tissue.
    tissue = pd.read_csv(f"{results}/sim.bin{size}/spatial/tissue_positions_list.csv", header=None,
                         names=["bin", "in_tissue", "row", "col", "px_row", "px_col"])
    under = positions["bin"].map(dict(zip(tissue["bin"], tissue["in_tissue"]))).fillna(0).to_numpy() == 1
    expected = {"umis_share": umis[under].sum() / umis.sum(), "bins_under": int(under.sum()),
                "median_umis_under": float(np.median(umis[under & (umis > 0)])),
                "median_genes_under": float(np.median(genes[under & (umis > 0)]))}
    for key, value in expected.items():
        if abs(float(shown.get(f"tissue.{size}.{key}", "nan")) - value) > 1e-9:
            print(f"bins of {size} under the tissue: {key} is {shown.get(f'tissue.{size}.{key}')} on the page, "
                  f"{value} in the files")
PY
)
  [ -z "$out" ] || problems+=("$out")
  verdict "the counted page has both bin sizes (their figures and those under the tissue the matrices' own), the tissue's picture, the knee plot and the saturation curve, in $size bytes" "${problems[@]}"

  # Without the BAM (report_saturation: false) and without STAR's directory (a
  # sample counted tile by tile): the bins' sections still, the rest said absent.
  problems=()
  for shape in no-saturation tiled; do
    extra=(--star "$results/sim.star")
    [ "$shape" = tiled ] && extra=()
    "$PYTHON3" "$REPORT" --stats "$results/sim.stats.json" --chip-counts "$results/sim.chip_counts.tsv.gz" \
      --out "$WORK/$shape.html" --bins "$results/sim.bin4" "${extra[@]}" > "$WORK/$shape.log" 2>&1 ||
      { problems+=("$shape: no page: $(tail -n 2 "$WORK/$shape.log")"); continue; }
    grep -q 'id="bins4"' "$WORK/$shape.html" || problems+=("$shape: no bins of 4")
    ! grep -q 'alt="saturation curve"' "$WORK/$shape.html" || problems+=("$shape: a saturation curve without the BAM")
    if [ "$shape" = tiled ]; then
      grep -q 'counted tile by tile' "$WORK/$shape.html" || problems+=("tiled: STAR's absence not said")
      ! grep -q 'id="mapping"' "$WORK/$shape.html" || problems+=("tiled: a STAR section without STAR's directory")
    else
      grep -q 'id="mapping"' "$WORK/$shape.html" || problems+=("no-saturation: no STAR section")
    fi
  done
  verdict "the counted page without the BAM, and without STAR's directory (a tiled sample): the bins' sections, nothing invented" "${problems[@]}"
  [ -s "$WORK/tiled.html" ] && browser report-tiled "$WORK/tiled.html" "$results/sim.stats.json"
fi

# multiqc DIR: multiqc over DIR into DIR.mqc (its data in DIR.mqc/multiqc_data).
multiqc_on() { multiqc "$1" -o "$1.mqc" --no-ansi -c "$ROOT/workflow/multiqc_config.yaml" > "$1.mqc.log" 2>&1; }
# mqc_rows DIR FILE: the sample column of a multiqc_data table, sorted, one line.
mqc_rows() { tail -n +2 "$1.mqc/multiqc_data/$2" 2>/dev/null | cut -f 1 | sort | tr '\n' ' '; }
one=$WORK/multiqc-one
mkdir -p "$one/sim.star"
cp "$results"/sim_tessel_*_mqc.json "$one/" && cp "$results/sim.star/Log.final.out" "$one/sim.star/"
problems=()
multiqc_on "$one" || problems+=("multiqc failed: $(tail -n 5 "$one.mqc.log")")
[ "$(mqc_rows "$one" multiqc_tessel_outcomes_plot.txt)" = "sim " ] || problems+=("outcomes: $(mqc_rows "$one" multiqc_tessel_outcomes_plot.txt)")
[ "$(mqc_rows "$one" multiqc_tessel_starsolo_table.txt)" = "sim " ] || problems+=("STARsolo table: $(mqc_rows "$one" multiqc_tessel_starsolo_table.txt)")
out=$("$PYTHON3" - "$one.mqc/multiqc_data" "$results/sim.stats.json" "$results/sim.star/Solo.out/Gene/Summary.csv" <<'PY'
import csv, json, sys
data, stats, summary = sys.argv[1:]
rows = {row["Sample"]: row for row in csv.DictReader(open(f"{data}/multiqc_general_stats.txt"), delimiter="\t")}
row = rows.get("sim", {})
column = lambda end: next((value for key, value in row.items() if key.endswith(end)), None)
hit = json.load(open(stats))["hit_rate"] * 100
saturation = float(dict(line.strip().rsplit(",", 1) for line in open(summary))["Sequencing Saturation"]) * 100
if column("tessel_hit_rate") is None or abs(float(column("tessel_hit_rate")) - hit) > 1e-9:
    print(f"hit rate {column('tessel_hit_rate')}, the stats {hit}")
if column("tessel_saturation") is None or abs(float(column("tessel_saturation")) - saturation) > 1e-9:
    print(f"saturation {column('tessel_saturation')}, Summary.csv {saturation}")
if not column("uniquely_mapped_percent"):
    print(f"STAR's columns are not in the sample's row: {sorted(rows)}")
outcomes = {row["Sample"]: row for row in csv.DictReader(open(f"{data}/multiqc_tessel_outcomes_plot.txt"), delimiter="\t")}
counts = json.load(open(stats))
if outcomes["sim"] != {"Sample": "sim", "clean": str(counts["clean_hits"]), "corrected": str(counts["single_error_hits"]),
                       "missed": str(counts["misses"])}:
    print(f"outcomes {outcomes['sim']}")
PY
)
[ -z "$out" ] || problems+=("$out")
verdict "multiqc on one counted sample: Tessel's outcomes, STARsolo's table, hit rate and saturation beside STAR's columns" "${problems[@]}"
problems=()
multiqc_on "$results" || problems+=("multiqc failed: $(tail -n 5 "$results.mqc.log")")
[ "$(mqc_rows "$results" multiqc_tessel_outcomes_plot.txt)" = "plain sim sim2 " ] ||
  problems+=("outcomes rows: $(mqc_rows "$results" multiqc_tessel_outcomes_plot.txt)")
[ "$(mqc_rows "$results" multiqc_tessel_starsolo_table.txt)" = "sim sim2 " ] ||
  problems+=("STARsolo rows: $(mqc_rows "$results" multiqc_tessel_starsolo_table.txt)")
[ "$(mqc_rows "$results" multiqc_general_stats.txt)" = "plain sim sim2 " ] ||
  problems+=("general statistics rows: $(mqc_rows "$results" multiqc_general_stats.txt)")
grep -q 'id="mqc-module-section-tessel"\|id="tessel"' "$results.mqc/multiqc_report.html" || problems+=("no Tessel section in the report")
verdict "multiqc on the workflow's output: one Tessel section, a row per sample (three; two with STARsolo)" "${problems[@]}"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
