# The routine runs inside Rcpp's random-number scope: entering it loads R's
# generator state and leaving it stores the state back into .Random.seed, which
# therefore appears in a session that had none, also when the call fails.

test_that("the random-number scope is entered and left on every way out", {
  hadSeed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (hadSeed) savedSeed <- get(".Random.seed", envir = globalenv())
  on.exit(if (hadSeed) assign(".Random.seed", savedSeed, envir = globalenv()))
  out <- tempfile(fileext = ".fastq.gz")
  cases <- list(
    list(args = list(), outcome = "completed"),
    list(args = list(maxReads = "5"), outcome = "a failed integer conversion"),
    list(args = list(read1Path = NULL), outcome = "a failed string conversion"),
    list(args = list(bcStart = 100L), outcome = "a failed run")
  )
  for (case in cases) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    captureRun(do.call(callRoutine, c(list(out), case$args)))
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE),
                info = case$outcome)
  }
})
