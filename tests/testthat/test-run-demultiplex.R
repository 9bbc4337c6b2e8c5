# The exported R function: its own argument checks, its defaults, and a whole
# run on the bundled example checked record by record against the inputs.

runExample <- function(outPath, ...) {
  RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), outPath,
                 bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10, ...)
}

test_that("bad arguments are refused in R with a message naming the argument", {
  good <- list(read1Path = exampleRead1(), read2Path = exampleRead2(),
               matrixPath = exampleMatrix(), outPath = NULL, maxReads = 10,
               bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10, coordDivisor = 1)
  cases <- list(
    list(args = list(read1Path = 5),
         message = "'read1Path' must be one file path (a single string), not a numeric of length 1"),
    list(args = list(read2Path = c("a", "b")),
         message = "'read2Path' must be one file path (a single string), not a character of length 2"),
    list(args = list(matrixPath = NULL),
         message = "'matrixPath' must be one file path (a single string), not NULL"),
    list(args = list(outPath = NA_character_),
         message = "'outPath' must be a file path, not NA"),
    list(args = list(read1Path = ""),
         message = "'read1Path' must be a file path, not an empty string"),
    list(args = list(maxReads = "10"),
         message = "'maxReads' must be a single number, not a character of length 1"),
    list(args = list(maxReads = TRUE),
         message = "'maxReads' must be a single number, not a logical of length 1"),
    list(args = list(bcStart = integer(0)),
         message = "'bcStart' must be a single number, not an integer of length 0"),
    list(args = list(bcLength = NA_real_),
         message = "'bcLength' must be a number, not NA"),
    list(args = list(bcLength = NA_integer_),
         message = "'bcLength' must be a number, not NA"),
    list(args = list(tagStart = 2.5),
         message = "'tagStart' must be a whole number, not 2.5"),
    list(args = list(tagLength = Inf),
         message = "'tagLength' must be a whole number, not Inf"),
    list(args = list(coordDivisor = 2^31),
         message = "'coordDivisor' is 2147483648, outside the 32-bit integer range [-2147483647, 2147483647]"),
    list(args = list(maxReads = -2^31),
         message = "'maxReads' is -2147483648, outside the 32-bit integer range [-2147483647, 2147483647]"),
    # A negative start, which the run would report as a huge substring start.
    list(args = list(bcStart = -1),
         message = "'bcStart' is a 0-based start and cannot be negative, not -1"),
    list(args = list(tagStart = -16L),
         message = "'tagStart' is a 0-based start and cannot be negative, not -16"),
    # Checked in parameter order: the first bad argument is reported.
    list(args = list(read2Path = 1, coordDivisor = "x"),
         message = "'read2Path' must be one file path (a single string), not a numeric of length 1")
  )
  dir <- tempfile("checks")
  dir.create(dir)
  for (case in cases) {
    args <- modifyList(good, list(outPath = file.path(dir, "out.fastq.gz")))
    for (name in names(case$args)) args[name] <- case$args[name]
    run <- captureRun(do.call("RunDemultiplex", args))
    info <- paste(names(case$args), collapse = ", ")
    expect_s3_class(run$error, "simpleError")
    expect_identical(conditionMessage(run$error), case$message, info = info)
    expect_identical(conditionCall(run$error)[[1L]], as.name("RunDemultiplex"), info = info)
    expect_identical(run$lines, character(0), info = info)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0), info = info)
  }
})

test_that("arguments without a default must be given", {
  expect_error(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), tempfile(),
                              bcStart = 0, tagStart = 16, tagLength = 10),
               "argument 'bcLength' missing, with no default", fixed = TRUE)
  expect_error(RunDemultiplex(exampleRead1()),
               "arguments 'read2Path', 'matrixPath', 'outPath', 'bcStart', 'bcLength', 'tagStart', 'tagLength' missing, with no default",
               fixed = TRUE)
})

test_that("whole doubles in the 32-bit range are accepted at both ends", {
  out <- tempfile(fileext = ".fastq.gz")
  expect_silent(capture.output(runExample(out, maxReads = 2147483647)))
  run <- captureRun(runExample(out, maxReads = -2147483647))
  expect_null(run$error)
  expect_identical(run$lines[5], "Total number of reads: 0")
})

test_that("a run of the bundled example writes every found pair, and only those", {
  out <- tempfile(fileext = ".fastq.gz")
  lines <- capture.output(result <- withVisible(runExample(out)))
  expect_null(result$value)
  expect_false(result$visible)
  # maxReads defaults to all pairs, coordDivisor to 1.
  expect_identical(lines, reportLines(total = 120, clean = 60, singleError = 30, misses = 30))

  read1 <- readFastq(exampleRead1())
  read2 <- readFastq(exampleRead2())
  written <- readFastq(out)
  name2 <- sub("^@(\\S+).*$", "\\1", read2$header)
  # The read names say what the example data were made to be.
  expected <- grepl("_(exact|onebit)_", name2)
  expect_identical(sum(expected), 90L)
  expect_identical(sum(grepl("_onebit_", name2)), 30L)

  pattern <- "^@([ACGT]{16})_([ACGT]{10})#(\\S+):x([0-9]+):y([0-9]+)$"
  expect_true(all(grepl(pattern, written$header)))
  row <- match(sub(pattern, "\\3", written$header), name2)
  # Written in input order, each found pair once, no other pair.
  expect_identical(row, which(expected))
  expect_identical(sub(pattern, "\\1", written$header), substr(read1$sequence[row], 1L, 16L))
  expect_identical(sub(pattern, "\\2", written$header), substr(read1$sequence[row], 17L, 26L))
  expect_identical(sub(pattern, "\\4", written$header),
                   sub("^.*_x([0-9]+)_y[0-9]+$", "\\1", name2[row]))
  expect_identical(sub(pattern, "\\5", written$header),
                   sub("^.*_y([0-9]+)$", "\\1", name2[row]))
  expect_identical(written$sequence, read2$sequence[row])
  expect_identical(written$separator, rep("+", length(row)))
  expect_identical(written$quality, read2$quality[row])
  # The cell whose packed position is 0 is a real cell, written as x0 y0.
  expect_true(any(grepl(":x0:y0$", written$header)))
})

test_that("maxReads and coordDivisor reach the run", {
  out <- tempfile(fileext = ".fastq.gz")
  run <- captureRun(runExample(out, maxReads = 10, coordDivisor = 3))
  expect_null(run$error)
  expect_identical(run$lines[5], "Total number of reads: 10")
  written <- readFastq(out)
  name <- sub("^@[^#]*#(\\S+):x[0-9]+:y[0-9]+$", "\\1", written$header)
  expect_true(all(as.integer(sub("^r([0-9]+)_.*$", "\\1", name)) <= 10L))
  expect_identical(as.integer(sub("^.*:x([0-9]+):y[0-9]+$", "\\1", written$header)),
                   as.integer(sub("^.*_x([0-9]+)_y[0-9]+$", "\\1", name)) %/% 3L)
})

test_that("positional arguments follow the native routine's order", {
  out <- tempfile(fileext = ".fastq.gz")
  run <- captureRun(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), out,
                                   5, 0, 16, 16, 10, 1))
  expect_null(run$error)
  expect_identical(run$lines[5], "Total number of reads: 5")
})

test_that("a leading ~ in a path is expanded", {
  home <- tempfile("home")
  dir.create(home)
  file.copy(exampleRead1(), file.path(home, "r1.fastq.gz"))
  oldHome <- Sys.getenv("HOME")
  Sys.setenv(HOME = home)
  on.exit(Sys.setenv(HOME = oldHome))
  skip_if_not(path.expand("~") == home, "path.expand does not follow HOME here")
  run <- captureRun(RunDemultiplex("~/r1.fastq.gz", exampleRead2(), exampleMatrix(),
                                   "~/out.fastq.gz", bcStart = 0, bcLength = 16,
                                   tagStart = 16, tagLength = 10))
  expect_null(run$error)
  expect_identical(nrow(readFastq(file.path(home, "out.fastq.gz"))), 90L)
})

test_that("a failing run raises an R error naming the file, and writes no output", {
  out <- tempfile(fileext = ".fastq.gz")
  missingRead2 <- file.path(tempdir(), "no-such-read2.fastq.gz")
  error <- captureRun(RunDemultiplex(exampleRead1(), missingRead2, exampleMatrix(), out,
                                     bcStart = 0, bcLength = 16, tagStart = 16,
                                     tagLength = 10))$error
  expect_s3_class(error, "std::runtime_error")
  expect_match(conditionMessage(error), missingRead2, fixed = TRUE)
  expect_false(file.exists(out))
})

test_that("read 2 is checked once more when read 1 ends: a cut end fails, a further record is fine", {
  dir <- tempfile("read2end")
  dir.create(dir)
  connection <- gzfile(exampleRead2(), "r")
  read2 <- readLines(connection)
  close(connection)
  writeGzip <- function(path, lines) {
    connection <- gzfile(path, "wb")
    writeLines(lines, connection)
    close(connection)
  }
  longer <- file.path(dir, "longer.fastq.gz")
  writeGzip(longer, c(read2, "@extra", "ACGT", "+", "IIII"))
  whole <- file.path(dir, "whole.fastq.gz")
  writeGzip(whole, read2)
  bytes <- readBin(whole, "raw", file.size(whole))
  cut <- file.path(dir, "cut.fastq.gz")
  writeBin(bytes[seq_len(length(bytes) - 4L)], cut)  # the trailer's length field is cut

  out <- file.path(dir, "out.fastq.gz")
  run <- captureRun(RunDemultiplex(exampleRead1(), longer, exampleMatrix(), out,
                                   bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  expect_null(run$error)
  expect_identical(run$lines, reportLines(total = 120, clean = 60, singleError = 30, misses = 30))

  unlink(out)
  run <- captureRun(RunDemultiplex(exampleRead1(), cut, exampleMatrix(), out,
                                   bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  expect_s3_class(run$error, "std::runtime_error")
  expect_match(conditionMessage(run$error), paste0("read 2 file '", cut, "', record 121: "),
               fixed = TRUE)
  expect_identical(run$lines, reportLines(0, 0, 0, 0)[1:4])
  expect_false(file.exists(out))

  # Stopped by maxReads, read 2 is not read any further.
  run <- captureRun(RunDemultiplex(exampleRead1(), cut, exampleMatrix(), out, maxReads = 120,
                                   bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  expect_null(run$error)
})
