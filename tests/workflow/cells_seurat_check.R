# Seurat (4.3, with hdf5r) and Tessel read a cells folder of the workflow,
# and the recipe of SpatialCounts' manual page gives a field of view of the
# cells' centroids that ImageDimPlot draws: used by cells_test.py and
# count_tests.sh.
#
#   Rscript cells_seurat_check.R CELLS_DIR PNG
#
# Read10X_h5 of cell_feature_matrix.h5 equals Read10X of the MTX files;
# SpatialCounts (when the Tessel package is installed) holds the same counts,
# the cells' table in colData and the centroids; CreateFOV of the centroids
# (pixels) and ImageDimPlot render a PNG that is not blank. Stops with a
# message on a problem.
suppressPackageStartupMessages({
  library(Seurat)
  library(Matrix)
})
args <- commandArgs(TRUE)
directory <- args[1]
counts <- Read10X_h5(file.path(directory, "cell_feature_matrix.h5"))
mtx <- Read10X(directory, gene.column = 1)
rownames(counts) <- make.unique(rownames(counts))
stopifnot(identical(dim(counts), dim(mtx)), identical(colnames(counts), colnames(mtx)),
          isTRUE(all.equal(unname(as(counts, "dgCMatrix")), unname(as(mtx, "dgCMatrix")))))
table <- read.delim(file.path(directory, "cells.tsv.gz"), colClasses = c(cell = "character"))
stopifnot(identical(table$cell, colnames(counts)),
          isTRUE(all.equal(as.numeric(table$UMIs), unname(Matrix::colSums(counts)))))
if (requireNamespace("Tessel", quietly = TRUE)) {
  sce <- Tessel::SpatialCounts(directory)
  stopifnot(identical(colnames(sce), table$cell), S4Vectors::metadata(sce)$source == "cells",
            isTRUE(all.equal(unname(as(SummarizedExperiment::assay(sce), "dgCMatrix")), unname(as(mtx, "dgCMatrix")))),
            isTRUE(all.equal(unname(SingleCellExperiment::reducedDim(sce, "spatial")[, "x"]), table$x)),
            isTRUE(all.equal(sce$pxl_row, table$pxl_row)))
}
# The recipe: the cells as a field of view of their centroids, drawn by ImageDimPlot.
object <- CreateSeuratObject(counts)
centroids <- data.frame(x = table$pxl_col, y = table$pxl_row, cell = table$cell)
object[["fov"]] <- SeuratObject::CreateFOV(centroids, type = "centroids", assay = "RNA")
plot <- ImageDimPlot(object, fov = "fov", size = 4)
grDevices::png(args[2], width = 600, height = 500)
print(plot)
grDevices::dev.off()
# Every cell a dot of the group's colour (ggplot's first, #F8766D) in the panel, left of the legend.
picture <- png::readPNG(args[2])
panel <- picture[, seq_len(floor(dim(picture)[2L] * 0.75)), 1:3]
dots <- abs(panel[, , 1] - 0xF8 / 255) < 0.06 & abs(panel[, , 2] - 0x76 / 255) < 0.06 & abs(panel[, , 3] - 0x6D / 255) < 0.06
stopifnot(sum(dots) >= 20 * nrow(table))
cat(sprintf("Seurat: %d genes x %d cells, a field of view of %d centroids drawn\n", nrow(counts), ncol(counts),
            nrow(centroids)))
