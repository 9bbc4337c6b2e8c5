# SpatialCounts on the workflow's cells folder (<sample>.cells/): the cells'
# counts, their table in colData and their centroids.

test_that("a cells folder reads into cells with their centroids, areas and sums", {
  for (package in c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors", "Matrix")) {
    skip_if_not_installed(package)
  }
  folder <- file.path(tempfile("cells"), "sim.cells")
  dir.create(folder, recursive = TRUE)
  write <- function(lines, name) {
    connection <- gzfile(file.path(folder, name), "w")
    on.exit(close(connection))
    writeLines(lines, connection)
  }
  write(c("%%MatrixMarket matrix coordinate integer general", "3 2 3", "1 1 4", "3 1 1", "2 2 7"), "matrix.mtx.gz")
  write(c("G1\tA\tGene Expression", "G2\tB\tGene Expression", "G3\tC\tGene Expression"), "features.tsv.gz")
  write(c("17", "cell-b"), "barcodes.tsv.gz")
  write(c("cell\tx\ty\tpxl_col\tpxl_row\tarea_positions\tarea_um2\tUMIs\tgenes",
          "17\t3.5\t4\t7\t8\t12\tNA\t5\t2", "cell-b\t20\t1.25\t40\t2.5\t4\tNA\t7\t1"), "cells.tsv.gz")
  write(c("x\ty\tcell\tin_nucleus", "3\t4\t17\t1", "20\t1\tcell-b\t0"), "barcode_mappings.tsv.gz")
  x <- SpatialCounts(folder)
  expect_equal(colnames(x), c("17", "cell-b"))
  expect_equal(as.matrix(SummarizedExperiment::assay(x)),
               matrix(c(4, 0, 1, 0, 7, 0), 3, dimnames = list(c("G1", "G2", "G3"), c("17", "cell-b"))))
  expect_equal(unname(SingleCellExperiment::reducedDim(x, "spatial")), cbind(c(3.5, 20), c(4, 1.25)))
  expect_equal(x$pxl_col, c(7, 40))
  expect_equal(x$area_positions, c(12, 4))
  expect_true(all(is.na(x$area_um2)))
  expect_equal(S4Vectors::metadata(x)$source, "cells")
  # A table that does not name the matrix's cells in order is an error naming it.
  write(c("cell\tx\ty\tpxl_col\tpxl_row\tarea_positions\tarea_um2\tUMIs\tgenes",
          "cell-b\t20\t1.25\t40\t2.5\t4\tNA\t7\t1", "17\t3.5\t4\t7\t8\t12\tNA\t5\t2"), "cells.tsv.gz")
  expect_error(SpatialCounts(folder), "cells.tsv.gz' do not begin with", fixed = TRUE)
})
