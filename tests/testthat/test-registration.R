# What the library registers with R at load time, and what .Call can reach.

test_that("exactly the two .Call routines are registered, with their arities", {
  routines <- getDLLRegisteredRoutines("Tessel")
  calls <- routines$.Call
  expect_identical(names(calls), c("_Tessel_RunDemultiplex", "run_testthat_tests"))
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1L), USE.NAMES = FALSE),
                   c(10L, 1L))
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  expect_length(routines$.External, 0L)
})

test_that("dynamic symbol lookup is off", {
  dll <- getLoadedDLLs()[["Tessel"]]
  expect_false(unclass(dll)$dynamicLookup)
  # Exported C++ and C symbols exist in the library, but .Call cannot find
  # them by name.
  for (symbol in c("RunDemultiplex", "twoPlusTwo", "R_init_Tessel")) {
    expect_error(.Call(symbol, PACKAGE = "Tessel"),
                 sprintf("\"%s\" not available for .Call() for package \"Tessel\"", symbol),
                 fixed = TRUE)
  }
})

test_that("the package's R code reaches the routine through its registered object", {
  routine <- get("_Tessel_RunDemultiplex", envir = asNamespace("Tessel"))
  expect_s3_class(routine, "NativeSymbolInfo")
  expect_identical(routine$numParameters, 10L)
})

test_that("loading the package loads Rcpp, whose entry points the routine needs", {
  expect_true("Rcpp" %in% loadedNamespaces())
})
