# What an R caller sees when a run fails: the condition's class vector, its
# message, and the parts of the condition object.

test_that("failures arrive as R conditions classed by their C++ type", {
  out <- tempfile(fileext = ".fastq.gz")
  notHdf5 <- exampleRead1()
  missingMatrix <- file.path(tempdir(), "no-such-matrix.h5")
  cases <- list(
    list(args = list(bcStart = 100L), class = "std::out_of_range", fixed = TRUE,
         message = "basic_string::substr: __pos (which is 100) > this->size() (which is 30)"),
    # The barcode segment is extracted first, so its start is the one reported.
    list(args = list(bcStart = 40L, tagStart = 50L), class = "std::out_of_range", fixed = TRUE,
         message = "basic_string::substr: __pos (which is 40) > this->size() (which is 30)"),
    list(args = list(tagStart = 31L), class = "std::out_of_range", fixed = TRUE,
         message = "basic_string::substr: __pos (which is 31) > this->size() (which is 30)"),
    # A negative start is shown as its unsigned 64-bit value.
    list(args = list(bcStart = -1L), class = "std::out_of_range", fixed = TRUE,
         message = "basic_string::substr: __pos (which is 18446744073709551615) > this->size() (which is 30)"),
    list(args = list(matrixPath = missingMatrix), class = "std::runtime_error", fixed = TRUE,
         message = paste0("cannot read barcode-position matrix '", missingMatrix, "': ")),
    list(args = list(matrixPath = notHdf5), class = "std::runtime_error", fixed = TRUE,
         message = paste0("cannot read barcode-position matrix '", notHdf5, "': ")),
    list(args = list(coordDivisor = 0L), class = "std::invalid_argument", fixed = TRUE,
         message = "coordDivisor must be a positive integer"),
    list(args = list(bcLength = "16"), class = "Rcpp::not_compatible", fixed = TRUE,
         message = "Not compatible with requested type: [type=character; target=integer].")
  )
  for (case in cases) {
    info <- paste(names(case$args), collapse = ", ")
    run <- captureRun(do.call(callRoutine, c(list(out), case$args)))
    expect_identical(class(run$error), c(case$class, "C++Error", "error", "condition"),
                     info = info)
    # Messages are compared from their start: the matrix errors go on with
    # HDF5's reason.
    expect_identical(substr(conditionMessage(run$error), 1L, nchar(case$message)),
                     case$message, info = info)
    expect_identical(names(unclass(run$error)), c("message", "call", "cppstack"), info = info)
  }
})

test_that("handlers for C++Error, error and condition all catch a run failure", {
  out <- tempfile(fileext = ".fastq.gz")
  for (handled in c("std::out_of_range", "C++Error", "error", "condition")) {
    handler <- list(function(e) handled)
    names(handler) <- handled
    capture.output(
      caught <- do.call(tryCatch, c(list(quote(callRoutine(out, bcStart = 100L))), handler)))
    expect_identical(caught, handled)
  }
})

test_that("a stop() defined in the user's workspace does not intercept the error", {
  out <- tempfile(fileext = ".fastq.gz")
  assign("stop", function(...) "intercepted", envir = globalenv())
  on.exit(rm("stop", envir = globalenv()))
  capture.output(
    result <- tryCatch(callRoutine(out, bcStart = 100L), error = function(e) class(e)[1L]))
  expect_identical(result, "std::out_of_range")
})
