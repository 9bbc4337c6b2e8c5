# The library's built-in C++ check, run through testthat's Catch runner.

test_that("the self-check routine passes its one case", {
  output <- capture.output(passed <- .Call("run_testthat_tests", FALSE, PACKAGE = "Tessel"))
  expect_identical(passed, TRUE)
  expect_match(paste(output, collapse = "\n"), "All tests passed (1 assertion in 1 test case)",
               fixed = TRUE)
})

test_that("the self-check's XML report names the case and its section", {
  # Catch's XML reporter is meant to run once per process (a second run
  # repeats the first one's output), so this runs in a fresh R.
  rscript <- file.path(R.home("bin"), "Rscript")
  libraries <- paste(.libPaths(), collapse = .Platform$path.sep)
  code <- "library(Tessel); passed <- .Call('run_testthat_tests', TRUE, PACKAGE = 'Tessel'); cat('passed:', passed, '\\n')"
  output <- system2(rscript, c("-e", shQuote(code)), stdout = TRUE,
                    env = paste0("R_LIBS=", shQuote(libraries)))
  report <- paste(output, collapse = "\n")
  expect_match(report, "<TestCase name=\"Sample unit tests | [^\"]*test-example[^\"]*\"")
  expect_match(report, "<Section name=\"two plus two equals four\"", fixed = TRUE)
  expect_match(report, "<OverallResults successes=\"1\" failures=\"0\"", fixed = TRUE)
  expect_match(report, "passed: TRUE", fixed = TRUE)
})
