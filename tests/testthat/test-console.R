# The console text of a run goes through R's own console output, line by
# line and in order.

test_that("a complete run prints the index phase, the report and the closing lines", {
  out <- tempfile(fileext = ".fastq.gz")
  lines <- capture.output(result <- callRoutine(out))
  expect_null(result)
  expect_identical(lines, reportLines(total = 120, clean = 60, singleError = 30, misses = 30))
})

test_that("a run that processes no pair reports zeros", {
  out <- tempfile(fileext = ".fastq.gz")
  expect_identical(capture.output(invisible(callRoutine(out, maxReads = 0L))),
                   reportLines(total = 0, clean = 0, singleError = 0, misses = 0))
  expect_identical(readGzipLines(out), character(0))
})

test_that("text printed before a failure stays on the console", {
  out <- tempfile(fileext = ".fastq.gz")
  run <- captureRun(callRoutine(out, bcStart = 31L))
  expect_s3_class(run$error, "std::out_of_range")
  expect_identical(run$lines, reportLines(0, 0, 0, 0)[1:4])
})

test_that("the console text goes to R's standard output, none of it to standard error", {
  rscript <- file.path(R.home("bin"), "Rscript")
  stdoutFile <- tempfile()
  stderrFile <- tempfile()
  out <- tempfile(fileext = ".fastq.gz")
  code <- sprintf(
    "library(Tessel); RunDemultiplex(%s, %s, %s, %s, bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10)",
    deparse(exampleRead1()), deparse(exampleRead2()), deparse(exampleMatrix()), deparse(out))
  libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
  status <- system2(rscript, c("-e", shQuote(code)), stdout = stdoutFile, stderr = stderrFile,
                    env = paste0("R_LIBS=", shQuote(libraries)))
  expect_identical(status, 0L)
  expect_identical(readLines(stdoutFile), reportLines(120, 60, 30, 30))
  expect_identical(readLines(stderrFile), character(0))
})
