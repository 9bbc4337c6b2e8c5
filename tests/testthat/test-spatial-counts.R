# SpatialCounts and plotGene: genes x bins of the chip from STARsolo's raw
# matrix with the list of cells hit (the bundled count example), and from the
# workflow's 10x layout.

skipWithoutSpatialPackages <- function() {
  for (package in c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors", "Matrix")) {
    skip_if_not_installed(package)
  }
}

countExample <- function(name = "") examplePath(file.path("count_example", name))

readGzLines <- function(path) {
  connection <- gzfile(path)
  on.exit(close(connection))
  readLines(connection)
}

writeGzLines <- function(lines, path) {
  connection <- gzfile(path, "w")
  on.exit(close(connection))
  writeLines(lines, connection)
}

writeGzTable <- function(table, path, ...) {
  connection <- gzfile(path, "w")
  on.exit(close(connection))
  utils::write.table(table, connection, sep = "\t", quote = FALSE, row.names = FALSE, ...)
}

# The raw matrix's entries joined with the list: one row per gene and cell.
rawEntries <- function() {
  counts <- Matrix::readMM(gzfile(countExample("matrix.mtx.gz")))  # readMM closes it
  entries <- Matrix::summary(methods::as(counts, "TsparseMatrix"))
  barcodes <- readGzLines(countExample("barcodes.tsv.gz"))
  genes <- utils::read.delim(countExample("features.tsv.gz"), header = FALSE)[[1L]]
  cells <- utils::read.delim(countExample("cells.tsv.gz"))
  cell <- match(barcodes[entries$j], cells$barcode)
  data.frame(gene = genes[entries$i], x = cells$x[cell], y = cells$y[cell], count = entries$x)
}

# Writes a 10x directory of the workflow's layout from a genes x bins matrix and its
# positions (the matrix plain, which the reader takes too).
writeBins <- function(directory, counts, positions, features) {
  dir.create(directory)
  Matrix::writeMM(methods::as(counts, "CsparseMatrix"), file.path(directory, "matrix.mtx"))
  writeGzTable(features, file.path(directory, "features.tsv.gz"), col.names = FALSE)
  writeGzLines(positions$bin, file.path(directory, "barcodes.tsv.gz"))
  writeGzTable(positions, file.path(directory, "positions.tsv.gz"))
}

test_that("STARsolo's raw matrix is summed into bins holding exactly their cells' counts", {
  skipWithoutSpatialPackages()
  entries <- rawEntries()
  cells <- utils::read.delim(countExample("cells.tsv.gz"))
  for (binSize in c(1, 8, 50)) {
    sce <- SpatialCounts(countExample(), binSize = binSize, cells = countExample("cells.tsv.gz"))
    counts <- SummarizedExperiment::assay(sce, "counts")
    expect_s4_class(counts, "dgCMatrix")
    columns <- SummarizedExperiment::colData(sce)
    # Every bin holding a cell hit, and only those; named by its first position.
    bins <- unique(data.frame(x = cells$x %/% binSize * binSize, y = cells$y %/% binSize * binSize))
    expect_identical(sort(colnames(sce)), sort(sprintf("x%d_y%d", bins$x, bins$y)), info = binSize)
    expect_identical(colnames(sce), sprintf("x%.0f_y%.0f", columns$x, columns$y))
    expect_false(is.unsorted(columns$x * 1e6 + columns$y))
    expect_equal(sum(columns$cells), nrow(cells))
    # The counts: the entries of the cells summed per gene and bin.
    expected <- stats::aggregate(count ~ gene + bin, FUN = sum, data = transform(entries,
      bin = sprintf("x%d_y%d", x %/% binSize * binSize, y %/% binSize * binSize)))
    got <- Matrix::summary(methods::as(counts, "TsparseMatrix"))
    got <- data.frame(gene = rownames(sce)[got$i], bin = colnames(sce)[got$j], count = got$x)
    key <- function(t) paste(t$gene, t$bin, t$count)
    expect_setequal(key(got), key(expected))
    expect_equal(unname(columns$UMIs), unname(Matrix::colSums(counts)))
    expect_equal(S4Vectors::metadata(sce)$binSize, binSize)
    expect_equal(unname(SingleCellExperiment::reducedDim(sce, "spatial")[, 1]), columns$x)
  }
  expect_identical(SummarizedExperiment::rowData(sce)$Symbol[3], "Mki3")
  expect_equal(sum(SummarizedExperiment::assay(sce)["TSG0007", ]), 0)  # the gene never expressed
})

test_that("the workflow's layout reads back the same object, its bin size from its name", {
  skipWithoutSpatialPackages()
  raw <- SpatialCounts(countExample(), binSize = 8, cells = countExample("cells.tsv.gz"))
  columns <- as.data.frame(SummarizedExperiment::colData(raw))
  directory <- file.path(tempfile(), "chip.bin8")
  dir.create(dirname(directory))
  writeBins(directory, SummarizedExperiment::assay(raw), cbind(bin = colnames(raw), columns),
            as.data.frame(SummarizedExperiment::rowData(raw)))
  read <- SpatialCounts(directory)
  expect_equal(S4Vectors::metadata(read)$binSize, 8)
  expect_identical(S4Vectors::metadata(read)$source, "workflow")
  expect_identical(dimnames(read), dimnames(raw))
  expect_equal(SummarizedExperiment::assay(read), SummarizedExperiment::assay(raw))
  expect_equal(SummarizedExperiment::colData(read), SummarizedExperiment::colData(raw))
  expect_equal(SummarizedExperiment::rowData(read), SummarizedExperiment::rowData(raw))
  expect_error(SpatialCounts(directory, binSize = 50), "holds bins of 8 positions, not binSize = 50")
})

test_that("inputs that do not fit are errors naming the file", {
  skipWithoutSpatialPackages()
  empty <- tempfile()
  dir.create(empty)
  expect_error(SpatialCounts(empty), "lacks matrix.mtx, features.tsv or barcodes.tsv")
  expect_error(SpatialCounts(file.path(empty, "none")), "is not a directory of count matrices")
  expect_error(SpatialCounts(countExample()), "has no positions.tsv.gz: give the list of cells hit")
  # A list of cells hit without one of STARsolo's barcodes.
  rows <- readGzLines(countExample("cells.tsv.gz"))
  short <- tempfile(fileext = ".tsv.gz")
  writeGzLines(rows[-2L], short)
  missing <- strsplit(rows[2L], "\t")[[1L]][1L]
  expect_error(SpatialCounts(countExample(), cells = short),
               sprintf("STARsolo counted barcode %s, which the list of cells hit '%s' lacks", missing, short),
               fixed = TRUE)
  wrong <- tempfile(fileext = ".tsv")
  writeLines(c("cell\tx\ty\treads", "AAAA\t1\t1\t1"), wrong)
  expect_error(SpatialCounts(countExample(), cells = wrong), "does not begin with 'barcode x y reads'")
  expect_error(SpatialCounts(countExample(), binSize = 0, cells = countExample("cells.tsv.gz")), "binSize")
})

test_that("plotGene draws a gene, or all of them, and returns its UMIs per bin", {
  skipWithoutSpatialPackages()
  skip_if_not_installed("png")
  sce <- SpatialCounts(countExample(), binSize = 4, cells = countExample("cells.tsv.gz"))
  path <- tempfile(fileext = ".png")
  for (gene in list("Mki3", "TSG0003", NULL)) {
    grDevices::png(path, width = 640, height = 480)
    values <- tryCatch(plotGene(sce, gene), finally = grDevices::dev.off())
    pixels <- png::readPNG(path)
    expect_identical(dim(pixels)[1:2], c(480L, 640L))
    expect_gt(nrow(unique(matrix(pixels, ncol = dim(pixels)[3L]))), 10)
    expected <- if (is.null(gene)) Matrix::colSums(SummarizedExperiment::assay(sce)) else
      SummarizedExperiment::assay(sce)["TSG0003", ]
    expect_equal(values, expected)
  }
  expect_error(plotGene(sce, "Nope"), "no gene 'Nope' among the ids and names of 'x'")
  expect_error(plotGene(list(), "Mki3"), "must be the result of SpatialCounts")
})

test_that("a bin folder on its section carries in_tissue, the bins' pixels and the image", {
  skipWithoutSpatialPackages()
  skip_if_not_installed("png")
  folder <- countExample("sim.bin4")
  sce <- SpatialCounts(folder)
  columns <- SummarizedExperiment::colData(sce)
  positions <- utils::read.csv(file.path(folder, "spatial", "tissue_positions_list.csv"), header = FALSE)
  expect_identical(colnames(sce), positions[[1L]])
  expect_identical(columns$in_tissue, positions[[2L]] == 1)
  expect_equal(columns$pxl_row_in_fullres, positions[[5L]])
  expect_equal(columns$pxl_col_in_fullres, positions[[6L]])
  expect_equal(columns$array_col, columns$x / 4)
  # The section covers part of the chip; the filtered matrix holds its bins.
  expect_true(any(columns$in_tissue) && !all(columns$in_tissue))
  expect_identical(readGzLines(file.path(folder, "filtered_feature_bc_matrix", "barcodes.tsv.gz")),
                   colnames(sce)[columns$in_tissue])
  image <- S4Vectors::metadata(sce)$image
  scale <- jsonlite::fromJSON(file.path(folder, "spatial", "scalefactors_json.json"))
  expect_identical(image$scaleFactors, scale)
  expect_identical(dim(image$hires)[3L], 3L)
  expect_lt(max(dim(image$lowres)[1:2]), max(dim(image$hires)[1:2]))
  # Every bin lies on the image.
  expect_true(all(columns$pxl_col_in_fullres * scale$tissue_hires_scalef < dim(image$hires)[2L]))
  expect_true(all(columns$pxl_row_in_fullres * scale$tissue_hires_scalef < dim(image$hires)[1L]))
  # A positions file that lacks a bin is an error naming it.
  copy <- file.path(tempfile(), "chip.bin4")
  dir.create(copy, recursive = TRUE)
  file.copy(list.files(folder, full.names = TRUE), copy, recursive = TRUE)
  listed <- file.path(copy, "spatial", "tissue_positions_list.csv")
  writeLines(readLines(listed)[-3L], listed)
  expect_error(SpatialCounts(copy), sprintf("the positions '%s' lack bin %s", listed, colnames(sce)[3L]), fixed = TRUE)
})

test_that("plotGene draws a gene over the section's image, or on the chip when asked", {
  skipWithoutSpatialPackages()
  skip_if_not_installed("png")
  sce <- SpatialCounts(countExample("sim.bin4"))
  path <- tempfile(fileext = ".png")
  pictures <- list()
  for (image in c(TRUE, FALSE)) {
    grDevices::png(path, width = 640, height = 480)
    values <- tryCatch(plotGene(sce, "Mki3", image = image), finally = grDevices::dev.off())
    pixels <- png::readPNG(path)
    expect_gt(nrow(unique(matrix(pixels, ncol = dim(pixels)[3L]))), 10)
    expect_equal(values, SummarizedExperiment::assay(sce)["TSG0003", ])
    pictures[[length(pictures) + 1L]] <- pixels
  }
  # Over the image, the section's pink shows; on the chip it does not.
  pink <- function(p) sum(abs(p[, , 1] - 226 / 255) < 0.03 & abs(p[, , 2] - 148 / 255) < 0.03)
  expect_gt(pink(pictures[[1L]]), 1000)
  expect_lt(pink(pictures[[2L]]), 100)
  expect_error(plotGene(sce, "Mki3", image = "yes"), "'image' must be TRUE or FALSE")
})
