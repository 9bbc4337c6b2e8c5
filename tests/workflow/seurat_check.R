# Seurat (4.3, with hdf5r) loads a bin folder of the count step as it loads
# any folder of the 10x spatial layout, and the numbers are ours: used by
# count_tests.sh.
#
#   Rscript seurat_check.R BIN_DIR TRIPLETS PNG GENE
#
# Load10X_Spatial(BIN_DIR): its counts equal filtered_feature_bc_matrix (the
# MTX folder read by Read10X, the .h5 by Read10X_h5), its spots' image
# coordinates the positions' pixels; Read10X_h5 of the raw .h5 equals the raw
# MTX folder; SpatialFeaturePlot of GENE renders a PNG that is not blank.
# Writes the loaded counts as TRIPLETS (gene, bin, count) for count_check.py
# to hold against the simulation's truth. Stops with a message on a problem.
suppressPackageStartupMessages({
  library(Seurat)
  library(Matrix)
})
args <- commandArgs(TRUE)
directory <- args[1]
same <- function(a, b, what) {
  a <- a[order(rownames(a)), order(colnames(a)), drop = FALSE]
  b <- b[order(rownames(b)), order(colnames(b)), drop = FALSE]
  if (!identical(dimnames(a), dimnames(b)) || !isTRUE(all.equal(as(a, "dgCMatrix"), as(b, "dgCMatrix")))) {
    stop(what, ": the matrices differ")
  }
}
object <- Load10X_Spatial(directory)
counts <- GetAssayData(object, slot = "counts", assay = "Spatial")
same(counts, Read10X(file.path(directory, "filtered_feature_bc_matrix")), "Load10X_Spatial against Read10X")
same(counts, Read10X_h5(file.path(directory, "filtered_feature_bc_matrix.h5")), "against Read10X_h5 (filtered)")
same(Read10X_h5(file.path(directory, "raw_feature_bc_matrix.h5")), Read10X(file.path(directory, "raw_feature_bc_matrix")),
     "Read10X_h5 against Read10X (raw)")
positions <- read.csv(file.path(directory, "spatial", "tissue_positions_list.csv"), header = FALSE,
                      col.names = c("barcode", "in_tissue", "row", "col", "pxl_row", "pxl_col"), row.names = 1)
spots <- object@images$slice1@coordinates
if (!setequal(rownames(spots), rownames(positions)[positions$in_tissue == 1]) ||
    !setequal(colnames(object), rownames(spots))) {
  stop("the spots are not the bins under the tissue")
}
if (!isTRUE(all.equal(spots$imagerow, positions[rownames(spots), "pxl_row"])) ||
    !isTRUE(all.equal(spots$imagecol, positions[rownames(spots), "pxl_col"]))) {
  stop("the spots' image coordinates are not the positions' pixels")
}
triplets <- summary(as(counts, "TsparseMatrix"))
write.table(data.frame(gene = rownames(counts)[triplets$i], bin = colnames(counts)[triplets$j], count = triplets$x),
            args[2], sep = "\t", quote = FALSE, row.names = FALSE)
png(args[3], width = 700, height = 640)
print(SpatialFeaturePlot(object, features = args[4]))
invisible(dev.off())
pixels <- png::readPNG(args[3])
colours <- nrow(unique(matrix(pixels, ncol = dim(pixels)[3])))
if (colours < 50) stop(sprintf("SpatialFeaturePlot drew %d colours only", colours))
cat(sprintf("Seurat: %d spots of %d genes, %d colours in the plot of %s\n", ncol(object), nrow(object), colours,
            args[4]))
