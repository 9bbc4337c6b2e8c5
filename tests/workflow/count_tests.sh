#!/bin/bash
# Tests of the workflow's count step (workflow/rules/count.smk) on the
# simulated run of tools/make_count_example.py (21,000 pairs, 7 genes, a
# 64 x 64 chip), with the real tessel, STAR and samtools:
#   - the spatial matrix and the BAM merge on hand-made inputs (count_scripts_test.py);
#   - the simulation is byte-reproducible;
#   - reads -> BAM chunks -> STARsolo -> bins: the list of cells hit is the
#     simulation's, the BAM holds every hit, and the counts of bins of 1 and
#     of 8 equal the truth exactly (Gene, 1MM_CR), agree when summed, and the
#     .h5ad (anndata) and the R object (SpatialCounts, from the bins and from
#     STARsolo's raw matrix with the list) hold the MTX's numbers;
#   - a rerun does nothing;
#   - the section (section_test.py on hand-made inputs, section_cases_test.py
#     on the files users give, then the simulation's
#     image): without an image the chip's picture and the density's tissue,
#     with the image registered by its marks Otsu's tissue, each on >= 95 % of
#     bins of the drawn tissue, with the drawn mask on all; the bins on the
#     simulation's affine; the filtered matrices the in_tissue bins; the
#     .h5ad's uns["spatial"]; Seurat's Load10X_Spatial and Read10X_h5 give the
#     MTX's and the truth's counts, SpatialFeaturePlot a picture;
#   - the nuclei found in a section's image (nuclei_test.py on drawn nuclei,
#     dark H&E and bright DNA stain, tiles across them; then the workflow's
#     segment: nuclei on the simulation's image: its drawn nuclei, the page);
#   - an existing STAR index, GeneFull and Exact collapsing: the truth's
#     GeneFull UMIs;
#   - the tiles' join equals the untiled bins on a simulation whose strips and
#     bins do not line up (tile_join_test.py);
#   - 5 tiles: one demux job per chunk, one STARsolo job per tile, and the
#     bins of 1 and 8 (cut by the strips' edges), .h5ad and R object equal
#     the untiled run's; a failed tile job fails the sample, leaves no
#     matrix, and the rerun redoes that tile and the matrices only;
#   - the saturation curve from the demux jobs' molecules: the same summary
#     untiled and in 5 tiles, within 1 % of a pass over the BAM, on both
#     pages, no report job reading a BAM;
#   - a STAR job that fails leaves no STARsolo output nor any matrix, and the
#     rerun redoes only STARsolo and the matrices;
#   - cells (cells_test.py on a drawn section, then a workflow run on the
#     simulation): a label image untiled and the same cells as polygons in 3
#     tiles give the bins of 1 summed over each cell exactly; Seurat reads
#     them and draws their field of view; polygons off the chip fail, no
#     cells left;
#   - the schema refuses cells of two sources, segment without its diameter,
#     a negative expand and a misspelt key of cells;
#   - the schema refuses a misspelt key and a genome given twice; `snakemake
#     --lint` finds nothing; the SLURM profile dry-runs the count rules;
#   - on a one-node SLURM of its own (slurm_cluster.sh, as root), the profile
#     runs every job of the count step through sbatch, each sized to the
#     node, STARsolo with its rule's threads, and the bins equal the truth;
#     a sample asking for more CPUs than the node has fails at once; a tiled
#     sample submits one STARsolo job per tile with its threads and memory
#     (slurm_count_tests.sh).
#
#   bash tests/workflow/count_tests.sh TESSEL R_LIBRARY WORK_DIR
#
# PYTHON3 (default python3) must import anndata, scipy, pandas and h5py.
# Prints one PASS/FAIL line per check and "N passed, N failed"; exits 1 on any failure.
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: count_tests.sh TESSEL R_LIBRARY WORK_DIR}")
RLIB=$(realpath "${2:?usage: count_tests.sh TESSEL R_LIBRARY WORK_DIR}")
WORK=${3:?usage: count_tests.sh TESSEL R_LIBRARY WORK_DIR}
PYTHON3=${PYTHON3:-python3}
CORES=${WORKFLOW_TEST_CORES:-4}
SAMPLE=sim

passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }
verdict() { local name=$1; shift; if [ $# -eq 0 ]; then pass "$name"; else fail "$name" "$@"; fi; }

rm -rf "$WORK" && mkdir -p "$WORK" || exit 1
WORK=$(realpath "$WORK")

if "$PYTHON3" "$ROOT/tests/workflow/count_scripts_test.py" > "$WORK/count_scripts_test.out" 2>&1; then
  pass "the spatial matrix and the BAM merge on hand-made inputs, and their refusals (count_scripts_test.py)"
else
  fail "the spatial matrix and the BAM merge on hand-made inputs, and their refusals (count_scripts_test.py)" \
    "$(tail -n 20 "$WORK/count_scripts_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/tile_join_test.py" > "$WORK/tile_join_test.out" 2>&1; then
  pass "the tiles' matrices joined equal the untiled ones, strips and bins not lined up (tile_join_test.py)"
else
  fail "the tiles' matrices joined equal the untiled ones, strips and bins not lined up (tile_join_test.py)" \
    "$(tail -n 20 "$WORK/tile_join_test.out")"
fi
if RSCRIPT_LIBS="$RLIB" "$PYTHON3" "$ROOT/tests/workflow/cells_test.py" > "$WORK/cells_test.out" 2>&1; then
  pass "cells from labels (16-bit PNG, 32-bit tiled pyramidal TIFF, half size) and polygons equal the truth untiled and tiled, expand, outputs read by anndata and Seurat, bad inputs refused (cells_test.py)"
else
  fail "cells from labels and polygons equal the truth untiled and tiled, outputs read, bad inputs refused (cells_test.py)" \
    "$(tail -n 20 "$WORK/cells_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/section_test.py" > "$WORK/section_test.out" 2>&1; then
  pass "the bins on the section: marks on their bins through affines given and fitted, refusals, images read reduced, a given mask (section_test.py)"
else
  fail "the bins on the section: marks on their bins through affines given and fitted, refusals, images read reduced, a given mask (section_test.py)" \
    "$(tail -n 20 "$WORK/section_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/section_planar_test.py" > "$WORK/section_planar_test.out" 2>&1; then
  pass "a planar RGB TIFF (strips, tiles, 16-bit, a pyramid's level) is read as the interleaved image (section_planar_test.py)"
else
  fail "a planar RGB TIFF is read as the interleaved image (section_planar_test.py)" \
    "$(tail -n 20 "$WORK/section_planar_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/nuclei_test.py" > "$WORK/nuclei_test.out" 2>&1; then
  pass "the nuclei of a section's image: >= 90 % of the drawn found each as one, dark H&E and bright DNA stain, tiles across them as one tile, refusals (nuclei_test.py)"
else
  fail "the nuclei of a section's image: >= 90 % of the drawn found each as one, dark H&E and bright DNA stain, tiles across them as one tile, refusals (nuclei_test.py)" \
    "$(tail -n 20 "$WORK/nuclei_test.out")"
fi
if "$PYTHON3" "$ROOT/tests/workflow/section_cases_test.py" > "$WORK/section_cases_test.out" 2>&1; then
  pass "the sections users give: masks of 0 and 1, images of every pixel type, damaged files, affines off the image, NaN points; counts in the tissue or the message in the job's log (section_cases_test.py)"
else
  fail "the sections users give (section_cases_test.py)" "$(tail -n 30 "$WORK/section_cases_test.out")"
fi
DATA=$WORK/data
"$PYTHON3" "$ROOT/tools/make_count_example.py" "$DATA" || exit 1
"$PYTHON3" "$ROOT/tools/make_count_example.py" "$WORK/data-again" || exit 1
problems=()
for file in "$DATA"/*; do
  cmp -s "$file" "$WORK/data-again/$(basename "$file")" || problems+=("$(basename "$file") differs")
done
verdict "the simulation writes the same bytes twice" "${problems[@]}"

# write_config DIR PAIRS_PER_CHUNK COUNT_YAML (the count block's lines, indented by two).
write_config() {
  mkdir -p "$1"
  cat > "$1/config.yaml" <<EOF
tessel: $TESSEL
matrix: ../data/bpMatrix.h5
barcode: {start: 0, length: 16}
tag: {start: 16, length: 10}
pairs_per_chunk: $2
threads: 2
split_threads: 2
count:
$3
samples:
  $SAMPLE:
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
EOF
}

workflow() {
  local dir=$1
  shift
  snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" \
    --cores "$CORES" "$@" > "$dir/snakemake.out" 2>&1
}

# picard_check BAM RG_LINE...: Picard's ValidateSamFile (MODE=VERBOSE) finds
# no error and no warning (its note that NM needs a reference aside), the
# header holds each @RG line and every record is in one of them. Prints the
# problems, nothing when there are none.
picard_check() {
  local bam=$1 line id grouped=0
  shift
  PicardCommandLine ValidateSamFile "I=$bam" MODE=VERBOSE > "$bam.picard" 2>&1
  if ! grep -q '^No errors found' "$bam.picard" || grep -qE '^(ERROR|WARNING)::' "$bam.picard"; then
    echo "Picard ValidateSamFile: $(grep -E '^(ERROR|WARNING)::|Exception' "$bam.picard" | head -n 3)"
  fi
  for line in "$@"; do
    samtools view -H "$bam" | grep -qxF "$line" || echo "no '$line' in the header"
    id=${line#*ID:}
    id=${id%%	*}
    grouped=$((grouped + $(samtools view -c -r "$id" "$bam")))
  done
  [ "$grouped" = "$(samtools view -c "$bam")" ] || echo "$grouped of $(samtools view -c "$bam") records in the read groups"
  rm -f "$bam.picard"
}

# rules_run FILE: the rules of the jobs a Snakemake output shows, sorted, one line.
rules_run() { grep -oE '^(local)?(rule|checkpoint) [a-z_]+' "$1" | sed -E 's/^(local)?(rule|checkpoint) //' | sort | tr '\n' ' '; }

GENOME="  genome_fasta: ../data/genome.fa
  gtf: ../data/genes.gtf
  sjdb_overhang: 59
  star_threads: 2"

# ---- the whole step, chunks of 8000 pairs (3 demux jobs), bins of 1 and 8 ----

dir=$WORK/count
write_config "$dir" 8000 "$GENOME
  bin_sizes: [1, 8]"
if workflow "$dir"; then
  pass "the count step runs: $(rules_run "$dir/snakemake.out")"
  results=$dir/results
  problems=()
  hits=$("$PYTHON3" -c 'import json, sys; print(json.load(open(sys.argv[1]))["total_hits"])' "$results/$SAMPLE.stats.json")
  samtools quickcheck -u "$results/$SAMPLE.bam" || problems+=("samtools quickcheck refuses the BAM")
  simulated=$("$PYTHON3" -c 'import json, sys; s = json.load(open(sys.argv[1])); print(s["pairs"] - s["barcode_miss"])' \
    "$DATA/summary.json")
  [ "$(samtools view -c "$results/$SAMPLE.bam")" = "$hits" ] && [ "$hits" = "$simulated" ] ||
    problems+=("the BAM has $(samtools view -c "$results/$SAMPLE.bam") records, the hits are $hits ($simulated expected)")
  verdict "the merged BAM holds every hit of the three chunks" "${problems[@]}"
  out=$(picard_check "$results/$SAMPLE.bam" "@RG	ID:$SAMPLE.L1	SM:$SAMPLE	PL:ILLUMINA")
  verdict "Picard finds no error and no warning in the merged BAM; its lane's read group on every record" ${out:+"$out"}
  out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" matrices "$results" "$SAMPLE" "$DATA" gene_1mm 1 8)
  verdict "bins of 1 and 8 equal the truth (Gene, 1MM_CR), agree summed, and their .h5ad holds the same" ${out:+"$out"}
  R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(Tessel))
    bins <- SpatialCounts(args[1])
    raw <- SpatialCounts(args[2], binSize = 8, cells = args[3])
    stopifnot(identical(dimnames(bins), dimnames(raw)),
              isTRUE(all.equal(SummarizedExperiment::assay(bins), SummarizedExperiment::assay(raw))),
              # A workflow folder adds the columns of its section (in_tissue, pixels) to those of the bins.
              isTRUE(all.equal(SummarizedExperiment::colData(bins)[names(SummarizedExperiment::colData(raw))],
                               SummarizedExperiment::colData(raw))),
              is.logical(bins$in_tissue), !is.null(S4Vectors::metadata(bins)$image))
    m <- Matrix::summary(methods::as(SummarizedExperiment::assay(bins), "TsparseMatrix"))
    write.table(data.frame(gene = rownames(bins)[m$i], bin = colnames(bins)[m$j], count = m$x), args[4],
                sep = "\t", quote = FALSE, row.names = FALSE)
    write.table(cbind(bin = colnames(bins), as.data.frame(SummarizedExperiment::colData(bins))), args[5],
                sep = "\t", quote = FALSE, row.names = FALSE)' \
    "$results/$SAMPLE.bin8" "$results/$SAMPLE.star/Solo.out/Gene/raw" "$results/$SAMPLE.barcodes.tsv.gz" \
    "$dir/r-triplets.tsv" "$dir/r-columns.tsv" > "$dir/r.out" 2>&1
  if [ -s "$dir/r-columns.tsv" ]; then
    out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" r-object "$results/$SAMPLE.bin8" "$dir/r-triplets.tsv" \
      "$dir/r-columns.tsv")
    verdict "SpatialCounts from the bins and from STARsolo's raw matrix holds the MTX's numbers" ${out:+"$out"}
  else
    fail "SpatialCounts from the bins and from STARsolo's raw matrix holds the MTX's numbers" "$(tail -n 20 "$dir/r.out")"
  fi
  out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" layout "$results" "$SAMPLE" "$DATA" 0.95 identity 1 8 \
    2> "$dir/layout.out")
  verdict "without an image: the chip's picture, the tissue from the UMIs' density on >= 95 % of bins ($(tr '\n' ' ' < "$dir/layout.out")), the 10x layout and the h5ad's uns['spatial']" ${out:+"$out"}
  leftovers=$(find "$results/scratch" -type f ! -name chunks.tsv 2>/dev/null)
  [ -z "$leftovers" ] && pass "the chunks are removed after the merge" || fail "the chunks are removed after the merge" $leftovers
  workflow "$dir" && grep -q 'Nothing to be done' "$dir/snakemake.out" && pass "a second run does nothing" ||
    fail "a second run does nothing" "$(rules_run "$dir/snakemake.out")"
else
  fail "the count step runs" "$(tail -n 30 "$dir/snakemake.out")"
fi
INDEX=$WORK/count/results/star_index/genome

# ---- the section: an image registered by point pairs, the tissue by Otsu's threshold; a given mask ----

dir=$WORK/section
write_config "$dir" null "  star_index: $INDEX
  bin_sizes: [1, 4]
  star_threads: 2"
"$PYTHON3" - "$DATA/section.json" >> "$dir/config.yaml" <<'EOF2'
import json, sys
section = json.load(open(sys.argv[1]))
points = ", ".join("{chip: %s, pixel: %s}" % (m["chip"], m["pixel"]) for m in section["marks"])
print("    image: {file: ../data/section.png, points: [%s]}" % points)
print("    tissue: {method: image}")
print("  masked:")
print("    lanes:")
print("      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}")
print("    count: {bin_sizes: [1]}")
print("    image: {file: ../data/section.png, affine: %s}" % section["affine"])
print("    tissue: {mask: ../data/tissue_mask.png}")
EOF2
if workflow "$dir"; then
  results=$dir/results
  out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" layout "$results" "$SAMPLE" "$DATA" 0.95 affine 1 4 \
    2> "$dir/layout.out")
  verdict "an image by point pairs: the bins on the simulation's affine, Otsu's tissue on >= 95 % of bins ($(tr '\n' ' ' < "$dir/layout.out")), the layout and the h5ad" ${out:+"$out"}
  out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" layout "$results" masked "$DATA" 1 affine 1 2> /dev/null)
  verdict "a given mask: in_tissue is the drawn tissue on every bin, the filtered matrices hold those bins" ${out:+"$out"}
  grep -q "residual .* px RMS, .* at most over 4 point pairs" "$results/logs/$SAMPLE/spatial.bin4.log" &&
    pass "the registration's residual is in the log" || fail "the registration's residual is in the log" \
    "$(cat "$results/logs/$SAMPLE/spatial.bin4.log")"
  for run in "$results/$SAMPLE.bin4 Mki3" "$WORK/count/results/$SAMPLE.bin8 Mki3"; do
    read -r folder gene <<< "$run"
    if R_LIBS="$RLIB" Rscript "$ROOT/tests/workflow/seurat_check.R" "$folder" "$dir/seurat.tsv" "$dir/seurat.png" "$gene" \
      > "$dir/seurat.out" 2>&1; then
      out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" seurat "$folder" "$DATA" gene_1mm "$dir/seurat.tsv")
      verdict "Seurat's Load10X_Spatial, Read10X_h5 and SpatialFeaturePlot on $(basename "$folder"): the MTX's and the truth's counts, the positions' pixels ($(tail -n 1 "$dir/seurat.out"))" ${out:+"$out"}
    else
      fail "Seurat's Load10X_Spatial, Read10X_h5 and SpatialFeaturePlot on $(basename "$folder")" "$(tail -n 10 "$dir/seurat.out")"
    fi
  done
else
  fail "the count step with a section image" "$(tail -n 30 "$dir/snakemake.out")"
fi

# ---- an existing index, GeneFull, Exact collapsing, one job per lane, two lanes ----

# The simulated reads as two lanes: the first 10,000 pairs and the rest.
for mate in 1 2; do
  gzip -dc "$DATA/R$mate.fastq.gz" | head -n 40000 | gzip > "$DATA/lane1_R$mate.fastq.gz"
  gzip -dc "$DATA/R$mate.fastq.gz" | tail -n +40001 | gzip > "$DATA/lane2_R$mate.fastq.gz"
done
dir=$WORK/genefull
write_config "$dir" null "  star_index: $INDEX
  features: GeneFull
  umi_dedup: Exact
  bin_sizes: [16]
  star_threads: 2"
sed -i 's|      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}|      - {read1: ../data/lane1_R1.fastq.gz, read2: ../data/lane1_R2.fastq.gz}\n      - {read1: ../data/lane2_R1.fastq.gz, read2: ../data/lane2_R2.fastq.gz}|' \
  "$dir/config.yaml"
if workflow "$dir"; then
  out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" matrices "$dir/results" "$SAMPLE" "$DATA" genefull_exact 16)
  verdict "an existing index, GeneFull and Exact: bins of 16 of two lanes equal the truth" ${out:+"$out"}
  out=$(picard_check "$dir/results/$SAMPLE.bam" "@RG	ID:$SAMPLE.L1	SM:$SAMPLE	PL:ILLUMINA" \
    "@RG	ID:$SAMPLE.L2	SM:$SAMPLE	PL:ILLUMINA")
  verdict "Picard finds no error and no warning in the merged BAM of two lanes; each lane's group holds its records" \
    ${out:+"$out"}
  [ ! -e "$dir/results/star_index" ] && pass "an existing index is used as it is" ||
    fail "an existing index is used as it is" "an index was built"
else
  fail "an existing index, GeneFull and Exact: bins of 16 equal the truth" "$(tail -n 30 "$dir/snakemake.out")"
fi

# ---- the sample split into 5 strips of 13 positions: bins of 8 cut by their edges ----

dir=$WORK/tiled
write_config "$dir" 8000 "  star_index: $INDEX
  star_threads: 2
  bin_sizes: [1, 8]
  tiles: 5"
if workflow "$dir"; then
  problems=()
  [ "$(grep -c '^rule starsolo:' "$dir/snakemake.out")" = 5 ] || problems+=("not one STARsolo job per tile")
  [ "$(grep -c '^rule demux_chunk:' "$dir/snakemake.out")" = 3 ] || problems+=("not one demux job per chunk")
  whole=$WORK/count/results
  for size in 1 8; do
    for part in matrix.mtx.gz features.tsv.gz barcodes.tsv.gz positions.tsv.gz; do
      cmp -s <(gzip -dc "$whole/$SAMPLE.bin$size/$part") <(gzip -dc "$dir/results/$SAMPLE.bin$size/$part") ||
        problems+=("bins of $size: $part differs from the untiled run's")
    done
  done
  cmp -s <(gzip -dc "$whole/$SAMPLE.barcodes.tsv.gz") <(gzip -dc "$dir/results/$SAMPLE.barcodes.tsv.gz") ||
    problems+=("the list of cells hit differs from the untiled run's")
  cmp -s "$whole/$SAMPLE.report.txt" "$dir/results/$SAMPLE.report.txt" || problems+=("the report differs")
  records=0
  for bam in "$dir/results/$SAMPLE.tiles/"tile*.bam; do
    samtools quickcheck -u "$bam" || problems+=("samtools quickcheck refuses $bam")
    records=$((records + $(samtools view -c "$bam")))
  done
  hits=$("$PYTHON3" -c 'import json, sys; print(json.load(open(sys.argv[1]))["total_hits"])' "$whole/$SAMPLE.stats.json")
  [ "$records" = "$hits" ] || problems+=("the tiles' BAMs hold $records records, not the untiled run's $hits hits")
  [ "$(grep -c '^rule demux_chunk:' "$dir/snakemake.out")" = 3 ] ||
    problems+=("the tiled sample's reads were demultiplexed once more, untiled")
  cmp -s <(gzip -dc "$whole/$SAMPLE.chip_counts.tsv.gz") <(gzip -dc "$dir/results/$SAMPLE.chip_counts.tsv.gz") ||
    problems+=("the chip counts differ from the untiled run's")
  [ -s "$dir/results/$SAMPLE.report.html" ] || problems+=("no report page")
  out=$("$PYTHON3" - "$whole" "$dir/results" "$SAMPLE" <<'PY'
import sys
import anndata
import pandas as pd
whole, tiled, sample = sys.argv[1:]
for size in (1, 8):
    a, b = (anndata.read_h5ad(f"{d}/{sample}.bin{size}.h5ad") for d in (whole, tiled))
    if a.shape != b.shape or (a.X != b.X).nnz or not a.obs.equals(b.obs) or not a.var.equals(b.var) \
            or not (a.obsm["spatial"] == b.obsm["spatial"]).all():
        print(f"the .h5ad of bins of {size} differs from the untiled run's")
PY
)
  [ -z "$out" ] || problems+=("$out")
  R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(Tessel))
    for (size in c(1, 8)) {
      a <- SpatialCounts(file.path(args[1], paste0(args[3], ".bin", size)))
      b <- SpatialCounts(file.path(args[2], paste0(args[3], ".bin", size)))
      stopifnot(identical(dimnames(a), dimnames(b)),
                identical(SummarizedExperiment::assay(a), SummarizedExperiment::assay(b)),
                identical(SummarizedExperiment::colData(a), SummarizedExperiment::colData(b)))
    }' "$whole" "$dir/results" "$SAMPLE" > "$dir/r.out" 2>&1 || problems+=("the R objects differ: $(tail -n 3 "$dir/r.out")")
  verdict "5 tiles: one demux job per chunk and one STARsolo job per tile; bins of 1 and 8, .h5ad, R object and chip counts equal the untiled run's, with its page" "${problems[@]}"
  # The saturation curve from the runs' molecules: the untiled and the tiled
  # summaries the same, the curve within 1 % of the one a pass over the
  # untiled BAM gives, on both pages, and no report job reads a BAM.
  problems=()
  cmp -s "$whole/$SAMPLE.molecules.json" "$dir/results/$SAMPLE.molecules.json" ||
    problems+=("the tiled run's summary of molecules differs from the untiled run's")
  for run in "$whole" "$dir/results"; do
    grep -q 'alt="saturation curve"' "$run/$SAMPLE.report.html" || problems+=("no saturation curve on $run's page")
  done
  for out in "$WORK/count/snakemake.out" "$dir/snakemake.out"; do
    ! awk '/^(local)?rule report:/ {on = 1; next} on && /^ *input:/ {print; on = 0}' "$out" | grep -q '\.bam' ||
      problems+=("a report job of $out reads a BAM")
  done
  out=$(PYTHONPATH="$ROOT/inst/python" "$PYTHON3" - "$whole/$SAMPLE.bam" "$whole/$SAMPLE.molecules.json" <<'PY'
import sys
from tessel_report import saturation
bam, summary = sys.argv[1:]
exact, run = saturation.saturation_curve(bam), saturation.summary_curve(summary)
worst = max(abs(a - b) / b for a, b in zip(run["umis"], exact["umis"]))
if run["total_reads"] != exact["total_reads"] or worst > 0.01:
    print(f"the run's curve is {worst:.2%} off the BAM's ({run['method']}; {run['total_reads']} reads, "
          f"the BAM {exact['total_reads']})")
PY
)
  [ -z "$out" ] || problems+=("$out")
  verdict "the saturation curve from the demux jobs' molecules: the same untiled and in 5 tiles, within 1 % of the BAM's, on both pages, no BAM read by a report job" "${problems[@]}"
else
  fail "5 tiles: one demux job per chunk and one STARsolo job per tile; bins of 1 and 8, .h5ad and R object equal the untiled run's" \
    "$(tail -n 30 "$dir/snakemake.out")"
fi

# ---- tiles: auto: as many tiles as the largest node needs ----

dir=$WORK/auto
write_config "$dir" null "  star_index: $INDEX
  bin_sizes: [8]
  tiles: auto"
chosen() { grep -oE 'tiles: auto chose [0-9]+ tiles? \(.*\)' "$dir/snakemake.out"; }
problems=()
if workflow "$dir" -n --config node_mem_mb=1000000; then
  whole=$(chosen | grep -oE '[0-9]+ MB for one STARsolo job' | cut -d' ' -f1)
  chosen | grep -q 'chose 1 tile ' || problems+=("a node of 10^6 MB: $(chosen)")
  [ "$(grep -c '^rule starsolo:' "$dir/snakemake.out")" = 1 ] || problems+=("a node of 10^6 MB: not one STARsolo job")
  # A node a megabyte too small (with its tenth to spare) for the whole sample's STARsolo job.
  node=$(( (whole - 1) * 10 / 9 ))
  if workflow "$dir" -n --config node_mem_mb=$node; then
    tiles=$(chosen | grep -oE 'chose [0-9]+' | cut -d' ' -f2)
    per_tile=$(chosen | grep -oE '[0-9]+ MB per tile' | cut -d' ' -f1)
    [ "${tiles:-0}" -ge 2 ] || problems+=("a node of $node MB for $whole MB: $(chosen)")
    [ "$(grep -c '^rule starsolo:' "$dir/snakemake.out")" = "${tiles:-0}" ] ||
      problems+=("a node of $node MB: not one STARsolo job per tile chosen")
    [ "${per_tile:-$node}" -le $((node * 9 / 10)) ] || problems+=("$per_tile MB per tile on a node of $node MB")
  else
    problems+=("no dry run on a node of $node MB: $(tail -n 5 "$dir/snakemake.out")")
  fi
  ! workflow "$dir" -n --config node_mem_mb=100 && grep -q 'more than 90% of the 100 MB of node_mem_mb' "$dir/snakemake.out" ||
    problems+=("a node smaller than the index: $(tail -n 3 "$dir/snakemake.out")")
else
  problems+=("no dry run: $(tail -n 5 "$dir/snakemake.out")")
fi
verdict "tiles: auto chooses one tile on a large node, enough tiles (one STARsolo job each) on one too small for the sample, and refuses one smaller than the index" "${problems[@]}"

# ---- a tile's STAR job that fails ----

dir=$WORK/tile-fails
write_config "$dir" null "  star_index: $INDEX
  star: $ROOT/tests/workflow/failing_tile_star.sh
  star_threads: 2
  bin_sizes: [8]
  tiles: 4"
problems=()
FAIL_TILE=3 workflow "$dir" --keep-going && problems+=("the workflow succeeded")
for left in "$SAMPLE.tiles/tile3.star" "$SAMPLE.bin8" "$SAMPLE.bin8.h5ad" "$SAMPLE.bin8.png" "$SAMPLE.report.html"; do
  [ ! -e "$dir/results/$left" ] || problems+=("$left was left")
done
for tile in 1 2 4; do
  [ -e "$dir/results/$SAMPLE.tiles/tile$tile.star/Solo.out" ] || problems+=("tile $tile was not counted")
done
grep -q "tessel workflow: STARsolo on sample $SAMPLE, tile 3: STAR failed (exit status 1)" "$dir/snakemake.out" ||
  problems+=("the workflow's output lacks the tile's failure")
workflow "$dir" || problems+=("the rerun failed: $(tail -n 5 "$dir/snakemake.out")")
[ "$(rules_run "$dir/snakemake.out")" = "all report spatial starsolo " ] ||
  problems+=("the rerun ran: $(rules_run "$dir/snakemake.out")")
grep -A12 '^rule starsolo:' "$dir/snakemake.out" | grep -q 'wildcards: sample=sim, tile=.tiles/tile3$' ||
  problems+=("the rerun did not redo tile 3")
[ -e "$dir/results/$SAMPLE.bin8/matrix.mtx.gz" ] || problems+=("the rerun left no matrix")
verdict "a failed tile job fails the sample and leaves no matrix; the rerun redoes that tile and the matrix only" "${problems[@]}"

# ---- a STAR job that fails at its very end ----

dir=$WORK/star-fails
write_config "$dir" null "  star_index: $INDEX
  star: $ROOT/tests/workflow/failing_star.sh
  star_threads: 2"
problems=()
workflow "$dir" && problems+=("the workflow succeeded")
for left in "$SAMPLE.star" "$SAMPLE.bin50" "$SAMPLE.bin50.h5ad" "$SAMPLE.bin50.png"; do
  [ ! -e "$dir/results/$left" ] || problems+=("$left was left")
done
grep -q "^tessel workflow: STARsolo on sample $SAMPLE: STAR failed (exit status 1)" "$dir/results/logs/$SAMPLE/starsolo.log" \
  2>/dev/null || problems+=("the STARsolo log lacks the failure: $(tail -n 3 "$dir/results/logs/$SAMPLE/starsolo.log" 2>&1)")
grep -q "tessel workflow: STARsolo on sample $SAMPLE" "$dir/snakemake.out" || problems+=("the workflow's output lacks the failure")
sed -i "s|  star: .*|  star: STAR|" "$dir/config.yaml"
workflow "$dir" || problems+=("the rerun failed: $(tail -n 5 "$dir/snakemake.out")")
[ "$(rules_run "$dir/snakemake.out")" = "all report spatial starsolo " ] ||
  problems+=("the rerun ran: $(rules_run "$dir/snakemake.out")")
[ -e "$dir/results/$SAMPLE.bin50/matrix.mtx.gz" ] || problems+=("the rerun left no matrix")
verdict "a failed STAR job leaves no matrix; the rerun redoes STARsolo, the matrix and the report only" "${problems[@]}"

# ---- samples of their own: one not counted, one with its own bins ----

dir=$WORK/mixed
write_config "$dir" null "  star_index: $INDEX"
cat >> "$dir/config.yaml" <<'EOF2'
  plain:
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
    count: false
  own:
    lanes:
      - {read1: ../data/R1.fastq.gz, read2: ../data/R2.fastq.gz}
    count: {bin_sizes: [3, 5]}
EOF2
problems=()
workflow "$dir" --dry-run || problems+=("the dry run failed: $(tail -n 5 "$dir/snakemake.out")")
for job in "rule merge_sample:|sample=plain" "rule merge_sample_bam:|sample=$SAMPLE" "rule merge_sample_bam:|sample=own"; do
  grep -A12 "^${job%%|*}" "$dir/snakemake.out" | grep -q "wildcards: ${job#*|}" || problems+=("no job ${job/|/ }")
done
for target in "plain.fastq.gz" "$SAMPLE.bin50.h5ad" "own.bin3.h5ad" "own.bin5.png"; do
  grep -q "results/$target" "$dir/snakemake.out" || problems+=("no job writes $target")
done
! grep -qE 'results/(plain\.bam|own\.bin50)' "$dir/snakemake.out" || problems+=("a sample got what it did not ask for")
verdict "count: false keeps a sample's FASTQ; a sample's own count keys replace the top level's" "${problems[@]}"

# ---- two samples combined ----

source "$ROOT/tests/workflow/samples_combined.sh"

# ---- configurations the schema refuses ----

# name | the count block | text the refusal names
while IFS='|' read -r name block text; do
  dir=$WORK/bad-${name// /-}
  write_config "$dir" null "$(printf '%b' "$block")"
  if ! workflow "$dir" --dry-run && grep -q -- "$text" "$dir/snakemake.out"; then
    pass "the schema refuses $name"
  else
    fail "the schema refuses $name" "$(tail -n 8 "$dir/snakemake.out")"
  fi
done <<'EOF'
a misspelt key|  star_index: idx\n  bin_size: [5]|bin_size
a genome and an index|  star_index: idx\n  genome_fasta: g.fa\n  gtf: g.gtf|is not valid under any of the given schemas
a compressed genome|  genome_fasta: g.fa.gz\n  gtf: g.gtf|g.fa.gz
a bin of 0|  star_index: idx\n  bin_sizes: [0]|bin_sizes
EOF
# The cells of a sample: one source, segment with its diameter, no negative growth, no unknown key.
while IFS='|' read -r name cells text; do
  dir=$WORK/bad-cells-${name// /-}
  write_config "$dir" null "  star_index: idx"
  echo "    cells: $cells" >> "$dir/config.yaml"
  if ! workflow "$dir" --dry-run && grep -q -- "$text" "$dir/snakemake.out"; then
    pass "the schema refuses cells of $name"
  else
    fail "the schema refuses cells of $name" "$(tail -n 8 "$dir/snakemake.out")"
  fi
done <<'EOF'
two sources|{labels: a.png, polygons: b.geojson}|'polygons': 'b.geojson'.* is not valid under any of the given schemas
segment without a diameter|{segment: nuclei}|'segment': 'nuclei'.* is not valid under any of the given schemas
a negative expand|{labels: a.png, expand: -1}|-1 is less than the minimum of 0
a misspelt key|{labels: a.png, expnad: 2}|'expnad' was unexpected
EOF

# ---- cells: a label image (untiled) and the same cells as polygons (3 tiles), on the chip ----

dir=$WORK/cells
write_config "$dir" 8000 "  star_index: $INDEX
  star_threads: 2
  bin_sizes: [8]"
"$PYTHON3" "$ROOT/tests/workflow/cells_check.py" draw "$dir" >> "$dir/config.yaml"
if workflow "$dir"; then
  out=$("$PYTHON3" "$ROOT/tests/workflow/cells_check.py" check "$WORK/count/results/$SAMPLE.bin1" "$dir/results" \
    "$SAMPLE" tiled)
  verdict "cells: a label image untiled and polygons in 3 tiles give the truth's counts per cell, the .h5ad, the positions under the cells and their areas" ${out:+"$out"}
  if R_LIBS="$RLIB" Rscript "$ROOT/tests/workflow/cells_seurat_check.R" "$dir/results/$SAMPLE.cells" "$dir/cells.png" \
    > "$dir/seurat.out" 2>&1; then
    pass "Seurat's Read10X_h5 and Read10X, SpatialCounts and a field of view of the cells drawn by ImageDimPlot ($(tail -n 1 "$dir/seurat.out"))"
  else
    fail "Seurat's Read10X_h5 and Read10X, SpatialCounts and a field of view of the cells drawn by ImageDimPlot" \
      "$(tail -n 10 "$dir/seurat.out")"
  fi
  grep -q "4 cells (polygons)" "$dir/results/logs/tiled/cells.log" && pass "the cells' log gives their figures" ||
    fail "the cells' log gives their figures" "$(cat "$dir/results/logs/tiled/cells.log")"
  # The samples' pages: their cells sections, in headless Chromium, the numbers the cells folders'.
  problems=()
  for sample in "$SAMPLE" tiled; do
    grep -q 'id="cells"' "$dir/results/$sample.report.html" || problems+=("$sample: no cells section on the page")
    out=$("$PYTHON3" "$ROOT/tests/workflow/report_browser.py" --cells "$dir/results/$sample.cells" \
      "$dir/results/$sample.report.html" "$dir/results/$sample.stats.json" "$dir/$sample.page.png" 2>&1) ||
      problems+=("$sample: $out")
  done
  verdict "cells: each sample's page has its cells section, in headless Chromium (offline) the cells folder's figures" "${problems[@]}"
else
  fail "cells: a label image and polygons counted by the workflow" "$(tail -n 30 "$dir/snakemake.out")"
fi
# A sample whose cells are polygons off the chip fails with the file named, and leaves no cells.
sed -i 's|cells: {polygons: cells.geojson}|cells: {polygons: off.geojson}|' "$dir/config.yaml"
echo '{"type": "FeatureCollection", "features": [{"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[900, 900], [990, 900], [990, 990], [900, 900]]]}}]}' \
  > "$dir/off.geojson"
if ! workflow "$dir" && grep -q "the polygons 'off.geojson' lie wholly off the image" "$dir/snakemake.out" &&
  [ ! -e "$dir/results/tiled.cells" ] && [ ! -e "$dir/results/tiled.cells.h5ad" ]; then
  pass "polygons off the chip: the job fails naming the file, and no cells are left"
else
  fail "polygons off the chip: the job fails naming the file, and no cells are left" "$(tail -n 10 "$dir/snakemake.out")"
fi

# ---- cells: the nuclei found in the simulation's section image by the workflow ----

dir=$WORK/nuclei
write_config "$dir" null "  star_index: $INDEX
  star_threads: 2
  bin_sizes: [8]"
"$PYTHON3" - "$DATA/section.json" >> "$dir/config.yaml" <<'EOF2'
import json, sys
print("    image: {file: ../data/section.png, affine: %s}" % json.load(open(sys.argv[1]))["affine"])
print("    tissue: {foreground: dark}")
print("    cells: {segment: nuclei, diameter: 5}")
EOF2
if workflow "$dir"; then
  # The drawn nuclei: the purple dots of the section's picture, touching ones one blob.
  out=$("$PYTHON3" - "$DATA/section.png" "$dir/results/$SAMPLE.cells" 2> "$dir/found.txt" <<'EOF2'
import json, os, sys
import numpy as np, pandas as pd, scipy.ndimage
from PIL import Image
picture, folder = sys.argv[1:]
pixels = np.asarray(Image.open(picture).convert("RGB")).astype(np.int64)
blobs = scipy.ndimage.label(np.abs(pixels - [120, 60, 140]).sum(axis=2) < 40)[1]
figures = json.load(open(os.path.join(folder, "cells.json")))
cells = pd.read_csv(os.path.join(folder, "cells.tsv.gz"), sep="\t", dtype={"cell": str})
if not abs(figures["given"] - blobs) <= 0.1 * blobs:
    print(f"{figures['given']} nuclei found, {blobs} drawn")
if not 0 < len(cells) <= figures["given"] or figures["source"] != "segment":
    print(f"{len(cells)} cells of {figures['given']} nuclei ({figures['source']})")
print(f"({figures['given']} nuclei found of {blobs} drawn, {len(cells)} on chip positions)", file=sys.stderr)
EOF2
)
  verdict "cells: segment: nuclei in the workflow finds the section's drawn nuclei (within 10 %) as the cells $(cat "$dir/found.txt")" ${out:+"$out"}
  out=$("$PYTHON3" "$ROOT/tests/workflow/report_browser.py" --cells "$dir/results/$SAMPLE.cells" \
    "$dir/results/$SAMPLE.report.html" "$dir/results/$SAMPLE.stats.json" "$dir/page.png" 2>&1)
  verdict "cells: the nuclei sample's page in headless Chromium (offline), its cells section the folder's" ${out:+"$out"}
else
  fail "cells: segment: nuclei counted by the workflow" "$(tail -n 30 "$dir/snakemake.out")"
fi

# ---- lint and the SLURM profile ----

dir=$WORK/count
if snakemake --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" --configfile "$dir/config.yaml" --lint \
  > "$dir/lint.out" 2>&1 && ! grep -q '^Lints for' "$dir/lint.out"; then
  pass "snakemake --lint finds nothing in the count step"
else
  fail "snakemake --lint finds nothing in the count step" "$(head -n 30 "$dir/lint.out")"
fi
# has_rules FILE RULE...: true when FILE shows a job of every RULE.
has_rules() {
  local file=$1 rule
  shift
  for rule in "$@"; do grep -q "^rule $rule:" "$file" || return 1; done
}
# The chunked run's demux jobs wait for its split; the run on an existing index has no index job.
problems=()
for run in "count star_index merge_sample_bam starsolo spatial" "genefull demux_chunk merge_sample_bam starsolo spatial"; do
  read -r -a rules <<< "$run"
  dir=$WORK/${rules[0]}
  snakemake --profile "$ROOT/workflow/profiles/slurm" --snakefile "$ROOT/workflow/Snakefile" --directory "$dir" \
    --configfile "$dir/config.yaml" --dry-run --forceall > "$dir/slurm.out" 2>&1 &&
    has_rules "$dir/slurm.out" "${rules[@]:1}" || problems+=("$(tail -n 20 "$dir/slurm.out")")
done
verdict "the SLURM profile dry-runs the count rules" "${problems[@]}"

# ---- the count step through the SLURM profile on a one-node SLURM (as root; skipped otherwise) ----

dir=$WORK/slurm-count
write_config "$dir" null "  star_index: $INDEX
  bin_sizes: [16]
  star_threads: 1"
write_config "$dir-tiled" null "  star_index: $INDEX
  bin_sizes: [16]
  star_threads: 1
  tiles: 3"
started=$SECONDS
bash "$ROOT/tests/workflow/slurm_cluster.sh" bash "$ROOT/tests/workflow/slurm_count_tests.sh" "$dir" 1 \
  > "$dir/cluster.out" 2>&1
status=$?
cat "$dir/cluster.out"
if [ "$status" != 77 ]; then
  passed=$((passed + $(grep -c '^PASS: ' "$dir/cluster.out")))
  failed=$((failed + $(grep -c '^FAIL: ' "$dir/cluster.out")))
  [ "$status" = 0 ] || grep -q '^FAIL: ' "$dir/cluster.out" ||
    fail "the count step's SLURM test runs (status $status)" "$(tail -n 40 "$dir/cluster.out")"
  if [ "$status" = 0 ]; then
    out=$("$PYTHON3" "$ROOT/tests/workflow/count_check.py" matrices "$dir/results" "$SAMPLE" "$DATA" gene_1mm 16)
    verdict "SLURM: the count step's bins of 16 equal the truth" ${out:+"$out"}
  fi
  echo "the count step's SLURM test took $((SECONDS - started)) s"
fi

echo "count: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
