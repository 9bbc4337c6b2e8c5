# WriteMatrix() through the program: a table of the example's own cells
# gives a matrix whose run writes the same records as the bundled matrix's;
# a bad table is an error naming its line, and no file is left.

# The example's cells as a data frame of barcode, x and y (read with hdf5r).
exampleCells <- function() {
  file <- hdf5r::H5File$new(exampleMatrix(), mode = "r")
  on.exit(file$close_all())
  dataset <- file[["bpMatrix_1"]]
  # hdf5r gives the extents reversed and reads the cells in HDF5's order
  # (the last extent fastest) as R's column-major order.
  xExtent <- rev(dataset$dims)[1]
  flat <- as.numeric(as.vector(dataset$read()))
  k <- which(flat != 0) - 1
  bases <- c("A", "C", "T", "G")
  barcode <- vapply(flat[k + 1], function(code) {
    paste(bases[(code %/% 4^(0:15)) %% 4 + 1], collapse = "")
  }, "")
  data.frame(barcode = barcode, x = k %% xExtent, y = k %/% xExtent)
}

test_that("a matrix written from the example's cells gives the same run", {
  skip_if_not_installed("hdf5r")
  cells <- exampleCells()
  expect_equal(nrow(cells), 1438L)
  dir <- tempfile("write-matrix")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  matrixPath <- file.path(dir, "made.h5")
  # Shuffled rows, other column names; the example holds one barcode twice.
  shuffled <- cells[rev(seq_len(nrow(cells))), ]
  names(shuffled) <- c("seq", "col", "row")
  expect_warning(
    expect_output(WriteMatrix(shuffled, matrixPath, xExtent = 40, yExtent = 40,
                              barcodeColumn = "seq", xColumn = "col", yColumn = "row"),
                  "1438 barcodes of 16 bases in 40 x 40 cells"),
    "1 barcode is held by two or more cells")
  run <- function(matrix, out) {
    capture.output(RunDemultiplex(exampleRead1(), exampleRead2(), matrix, out,
                                  bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  }
  expect_equal(run(matrixPath, file.path(dir, "made.fastq.gz")),
               run(exampleMatrix(), file.path(dir, "ref.fastq.gz")))
  expect_identical(readGzipLines(file.path(dir, "made.fastq.gz")),
                   readGzipLines(file.path(dir, "ref.fastq.gz")))
  # A table file (its extents found) gives the same matrix's run.
  tablePath <- file.path(dir, "cells.csv")
  utils::write.csv(cells, tablePath, row.names = FALSE, quote = FALSE)
  fromFile <- file.path(dir, "file.h5")
  suppressWarnings(capture.output(WriteMatrix(tablePath, fromFile)))
  run(fromFile, file.path(dir, "file.fastq.gz"))
  expect_identical(readGzipLines(file.path(dir, "file.fastq.gz")),
                   readGzipLines(file.path(dir, "ref.fastq.gz")))
})

test_that("a bad table is an error naming its line, with no file left", {
  dir <- tempfile("write-matrix")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  matrixPath <- file.path(dir, "m.h5")
  cases <- list(
    list(cells = data.frame(barcode = c("ACGT", "CCCC", "GGGG"), x = c(1, 0, 1), y = c(0, 0, 0)),
         message = "line 4: its position x 1, y 0 is listed twice \\(first on line 2\\)"),
    list(cells = data.frame(barcode = c("ACGT", "ANGT"), x = c(0, 1), y = c(0, 0)),
         message = "line 3: its barcode 'ANGT' holds 'N' at base 2"),
    list(cells = data.frame(barcode = c("ACGT", "ACG"), x = c(0, 1), y = c(0, 0)),
         message = "line 3: its barcode 'ACG' has 3 bases, the first row's 4"),
    list(cells = data.frame(barcode = "ACGT", x = 3, y = 0), xExtent = 2,
         message = "line 2: its x 3 is outside the x extent 2 given by --x-extent"))
  for (case in cases) {
    error <- tryCatch(capture.output(WriteMatrix(case$cells, matrixPath, xExtent = case$xExtent)),
                      error = function(e) e)
    expect_s3_class(error, "tessel_error")
    expect_match(conditionMessage(error), case$message)
    expect_false(file.exists(matrixPath))
  }
  expect_error(WriteMatrix(data.frame(barcode = "ACGT", x = 0), matrixPath),
               "'cells' has no column 'y' \\(its columns: barcode, x\\)")
})
