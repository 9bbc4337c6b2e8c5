# Chip counts: those of a Demultiplex run and of ChipCounts() on an output
# file, checked against counts made here from the output's headers.

test_that("the example's chip counts are the cells of its output's headers, per bin", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".fastq.gz")
  for (binSize in c(1, 7, 40, 50)) {
    run <- demultiplexExample(out, binSize = binSize, threads = 2)$run
    chip <- run$chip
    info <- sprintf("bin size %d", binSize)
    expect_s3_class(chip, "TesselChipCounts")
    expect_identical(c(chip$binSize, chip$xExtent, chip$yExtent), c(binSize, 40, 40), info = info)
    expect_equal(as.data.frame(chip), binsOfHeaders(out, binSize), info = info)
    expect_identical(sum(chip$bins$count), run$counts[["hits"]], info = info)
    expect_identical(dim(as.matrix(chip)), rep(as.integer(ceiling(40 / binSize)), 2L), info = info)
    expect_identical(sum(as.matrix(chip)), 90, info = info)
  }
})

test_that("ChipCounts of a RunDemultiplex output gives the counts of Demultiplex", {
  skipWithoutProgram()
  dir <- tempfile("chip")
  dir.create(dir)
  out <- file.path(dir, "out.fastq.gz")
  capture.output(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), out,
                                bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  fromRun <- demultiplexExample(file.path(dir, "demux.fastq.gz"), binSize = 7)$run$chip
  expect_identical(ChipCounts(out, binSize = 7, matrixPath = exampleMatrix()), fromRun)
  # Without the matrix the extents are the largest coordinates seen plus one.
  expect_identical(ChipCounts(out, binSize = 7)$bins, fromRun$bins)
  bins1 <- ChipCounts(out, binSize = 1)
  expect_equal(as.data.frame(bins1), binsOfHeaders(out, 1))
  expect_identical(c(bins1$xExtent, bins1$yExtent),
                   c(max(binsOfHeaders(out, 1)$x_bin), max(binsOfHeaders(out, 1)$y_bin)) + 1)
  expect_identical(list.files(dir), c("demux.fastq.gz", "out.fastq.gz"))
  printed <- capture.output(print(fromRun))
  expect_identical(printed[1L], "Chip counts: 90 records in 33 of 36 bins of 7 x 7 cells, over 40 x 40 cells")
})

test_that("ChipCounts warns when given the matrix for an output of divided coordinates", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".fastq.gz")
  on.exit(unlink(out))
  # The run's own output agrees with its matrix: no warning.
  demultiplexExample(out)
  expect_silent(ChipCounts(out, binSize = 5, matrixPath = exampleMatrix()))
  demultiplexExample(out, coordDivisor = 4)
  expect_warning(chip <- ChipCounts(out, binSize = 5, matrixPath = exampleMatrix()),
                 "written with --coord-divisor", fixed = TRUE)
  expect_identical(sum(chip$bins$count), 90)
  # Without the matrix: the divided coordinates' own extent, silently.
  expect_silent(chip <- ChipCounts(out, binSize = 5))
  cells <- binsOfHeaders(out, 1)
  expect_identical(c(chip$xExtent, chip$yExtent), c(max(cells$x_bin), max(cells$y_bin)) + 1)
  expect_lte(max(cells$x_bin, cells$y_bin), 9)
})

test_that("ChipCounts failures are R errors naming the file", {
  skipWithoutProgram()
  dir <- tempfile("chipfail")
  dir.create(dir)
  missing <- file.path(dir, "missing.fastq.gz")
  notOutput <- file.path(dir, "reads.fastq.gz")
  writeGzipLines(notOutput, c("@read1", "ACGT", "+", "IIII"))
  cases <- list(
    list(call = quote(ChipCounts(missing)),
         message = sprintf("cannot open input file '%s': No such file or directory", missing)),
    list(call = quote(ChipCounts(notOutput)),
         message = sprintf(paste("input file '%s', record 1: the header does not end in",
                                 ":x<X>:y<Y> (not an output file of tessel)"), notOutput)),
    list(call = quote(ChipCounts(exampleRead1(), matrixPath = missing)),
         message = sprintf("cannot read barcode-position matrix '%s': No such file or directory",
                           missing)))
  for (case in cases) {
    error <- tryCatch(eval(case$call), error = function(e) e)
    expect_s3_class(error, "tessel_error")
    expect_identical(conditionMessage(error), case$message)
  }
  expect_error(ChipCounts(notOutput, binSize = 0), "'binSize' must be from 1 to 65536, not 0",
               fixed = TRUE)
  expect_error(ChipCounts(), "argument 'outPath' missing, with no default", fixed = TRUE)
})
