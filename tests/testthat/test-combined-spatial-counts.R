# SpatialCounts() of several folders: one SingleCellExperiment of every
# sample's bins, each bin once, with a sample column; the count example read
# as the workflow's bins on its section and as STARsolo's raw matrix.

countExample <- function(name = "") examplePath(file.path("count_example", name))

test_that("several folders give one object with every sample's bins and a sample column", {
  for (package in c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors", "Matrix")) {
    skip_if_not_installed(package)
  }
  onSection <- SpatialCounts(countExample("sim.bin4"))
  raw <- SpatialCounts(countExample(), binSize = 4, cells = countExample("cells.tsv.gz"))
  both <- SpatialCounts(c(countExample("sim.bin4"), raw = countExample()), binSize = 4,
                        cells = list(NULL, countExample("cells.tsv.gz")))
  expect_s4_class(both, "SingleCellExperiment")
  expect_identical(ncol(both), ncol(onSection) + ncol(raw))
  expect_identical(colnames(both), c(paste0("sim_", colnames(onSection)), paste0("raw_", colnames(raw))))
  expect_false(anyDuplicated(colnames(both)) > 0L)
  expect_identical(both$sample, factor(rep(c("sim", "raw"), c(ncol(onSection), ncol(raw))), levels = c("sim", "raw")))
  counts <- SummarizedExperiment::assay(both)
  expect_equal(unname(as.matrix(counts[rownames(onSection), both$sample == "sim"])),
               unname(as.matrix(SummarizedExperiment::assay(onSection))))
  expect_equal(unname(as.matrix(counts[rownames(raw), both$sample == "raw"])),
               unname(as.matrix(SummarizedExperiment::assay(raw))))
  expect_equal(both$UMIs, c(onSection$UMIs, raw$UMIs))
  # The section's columns where a sample has them, NA where not.
  expect_identical(both$in_tissue[both$sample == "sim"], onSection$in_tissue)
  expect_true(all(is.na(both$in_tissue[both$sample == "raw"])))
  expect_equal(unname(SingleCellExperiment::reducedDim(both, "spatial")),
               unname(rbind(SingleCellExperiment::reducedDim(onSection, "spatial"),
                            SingleCellExperiment::reducedDim(raw, "spatial"))))
  metadata <- S4Vectors::metadata(both)
  expect_identical(metadata$source, "combined")
  expect_identical(metadata$binSize, 4)
  expect_identical(names(metadata$samples), c("sim", "raw"))
  expect_false(is.null(metadata$samples$sim$image))

  expect_error(SpatialCounts(c(countExample("sim.bin4"), countExample("sim.bin4"))),
               "two folders of 'path' are sample sim: name the samples")
  expect_error(SpatialCounts(c(a = countExample("sim.bin4"), b = countExample()), cells = countExample("cells.tsv.gz")),
               "'cells' must name one list of cells hit per folder of 'path' \\(2\\), not 1")
})
