#!/bin/bash
# The count step's demo: simulates a run (tools/make_count_example.py), runs
# the workflow on it (tessel demux to BAM, STARsolo, bins of the chip), reads
# the bins of 4 into R (SpatialCounts) and draws a gene (plotGene), and
# checks the counts against the simulation's truth. The simulation has a
# section image (data/section.png) that the workflow registers by its four
# marks; the bins under the tissue (Otsu's threshold on the image) are the
# filtered matrices, which Seurat's Load10X_Spatial loads from sim.bin4/.
#
#   bash workflow/demo/count_demo.sh TESSEL R_LIBRARY DEMO_DIR
#
# PYTHON3 (default python3) must import h5py, anndata, scipy and pandas.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TESSEL=$(realpath "${1:?usage: count_demo.sh TESSEL R_LIBRARY DEMO_DIR}")
RLIB=$(realpath "${2:?usage: count_demo.sh TESSEL R_LIBRARY DEMO_DIR}")
DEMO=${3:?usage: count_demo.sh TESSEL R_LIBRARY DEMO_DIR}
PYTHON3=${PYTHON3:-python3}

rm -rf "$DEMO" && mkdir -p "$DEMO"
DEMO=$(realpath "$DEMO")
echo "== simulating a run: $DEMO/data"
"$PYTHON3" "$ROOT/tools/make_count_example.py" "$DEMO/data"
cat "$DEMO/data/summary.json"

echo "== snakemake --cores 4 (tessel demux to BAM, STAR index, STARsolo, bins of 1 and 4)"
(cd "$DEMO" && snakemake --snakefile "$ROOT/workflow/Snakefile" --configfile "$ROOT/workflow/demo/count_config.yaml" \
  --config tessel="$TESSEL" --cores 4 --quiet)
echo "== $DEMO/results/sim.report.txt"
cat "$DEMO/results/sim.report.txt"
echo "== the first records of $DEMO/results/sim.bam"
samtools view "$DEMO/results/sim.bam" | awk 'NR <= 2' | cut -f 1,2,10,12-
echo "== STARsolo: $DEMO/results/sim.star/Solo.out/Gene/Summary.csv"
grep -E '^(Number of Reads|Reads Mapped to Gene: Unique Gene|UMIs in Cells|Number of Cells)' \
  "$DEMO/results/sim.star/Solo.out/Gene/Summary.csv" || true

echo "== R: SpatialCounts(\"$DEMO/results/sim.bin4\")"
R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
  suppressPackageStartupMessages(library(Tessel))
  counts <- SpatialCounts(args[1])
  print(counts)
  print(head(as.data.frame(SummarizedExperiment::colData(counts)), 3))
  umis <- Matrix::rowSums(SummarizedExperiment::assay(counts))
  names(umis) <- SummarizedExperiment::rowData(counts)$Symbol
  print(umis)
  cat("bins under the tissue:", sum(counts$in_tissue), "of", ncol(counts), "\n")
  png(args[2], width = 760, height = 620)
  plotGene(counts, "Mki3")
  invisible(dev.off())
  cat("the UMIs of Mki3 per bin of 4 x 4 positions over the section:", args[2], "\n")' \
  "$DEMO/results/sim.bin4" "$DEMO/sim.bin4.Mki3.png"
echo "== the registration and the tissue: $DEMO/results/logs/sim/spatial.bin4.log"
tail -n 2 "$DEMO/results/logs/sim/spatial.bin4.log"
if R_LIBS="$RLIB" Rscript -e 'library(Seurat)' > /dev/null 2>&1; then
  echo "== R: Seurat::Load10X_Spatial(\"$DEMO/results/sim.bin4\") and SpatialFeaturePlot"
  R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(Seurat))
    object <- Load10X_Spatial(args[1])
    print(object)
    png(args[2], width = 700, height = 640)
    print(SpatialFeaturePlot(object, features = "Mki3"))
    invisible(dev.off())
    cat("Mki3 on the section, drawn by Seurat:", args[2], "\n")' "$DEMO/results/sim.bin4" "$DEMO/sim.bin4.Mki3.seurat.png"
fi
echo "== Python: anndata.read_h5ad(\"$DEMO/results/sim.bin4.h5ad\")"
"$PYTHON3" -c 'import sys, anndata; a = anndata.read_h5ad(sys.argv[1]); print(a); print(a.obsm["spatial"][:3])
print("uns[\"spatial\"][\"sim\"]:", {k: sorted(v) for k, v in a.uns["spatial"]["sim"].items()})' \
  "$DEMO/results/sim.bin4.h5ad"
echo "== UMIs per bin of all genes: $DEMO/results/sim.bin4.png"
if "$PYTHON3" "$ROOT/tests/workflow/count_check.py" matrices "$DEMO/results" sim "$DEMO/data" gene_1mm 1 4 &&
  "$PYTHON3" "$ROOT/tests/workflow/count_check.py" layout "$DEMO/results" sim "$DEMO/data" 0.95 affine 1 4; then
  echo "== the counts of bins of 1 and 4 equal the simulation's truth; the bins lie on the section's affine,"
  echo "   in_tissue agrees with the drawn tissue on at least 95 % of the bins"
else
  echo "== the counts differ from the simulation's truth" >&2
  exit 1
fi
echo "== the report page: $DEMO/results/sim.report.html (open it in a browser; it needs no network)"
echo "   MultiQC's files: $(cd "$DEMO/results" && ls sim_tessel_*_mqc.json | tr '\n' ' ')in $DEMO/results/"
echo "   (multiqc -c $ROOT/workflow/multiqc_config.yaml $DEMO/results makes MultiQC's report of them)"
