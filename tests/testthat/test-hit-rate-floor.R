# A run whose barcodes find few cells warns in R of its hit rate and what to
# check; failOnLowHitRate makes it an error that leaves no output.

test_that("a shifted barcode segment warns of the hit rate, or fails with no output", {
  skipWithoutProgram()
  dir <- tempfile("floor")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  out <- file.path(dir, "out.fastq.gz")
  run <- function(...) {
    captureRun(Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), out,
                           barcode = c(1, 16), tag = c(17, 10), correction = "exact", ...))
  }
  expect_warning(shifted <- run(), "hit rate 0.0 % \\(0 of [0-9]+ pairs found a cell\\).*barcode segment")
  expect_null(shifted$error)
  expect_true(file.exists(out))
  expect_true(any(shifted$lines == "Demultiplexing completed."))
  unlink(out)

  failed <- run(failOnLowHitRate = TRUE)
  expect_s3_class(failed$error, "error")
  expect_match(conditionMessage(failed$error), "hit rate 0.0 %.*no output written")
  expect_false(file.exists(out))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())

  # The bundled run's own segment: no warning, under the default floor.
  expect_no_warning(aligned <- captureRun(
    Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), out, barcode = c(0, 16), tag = c(16, 10),
                failOnLowHitRate = TRUE)))
  expect_null(aligned$error)
  expect_match(conditionMessage(run(minHitRate = 2)$error), "'minHitRate' must be one number from 0 to 1")
})
