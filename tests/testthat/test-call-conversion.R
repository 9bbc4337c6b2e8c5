# Argument conversion of the registered routine, called through .Call directly
# (the R function checks its arguments before they get here).

test_that("integer arguments are converted by R's coercion rules", {
  cases <- list(
    list(value = 7L, reads = 7L),
    list(value = 2.9, reads = 2L),
    list(value = TRUE, reads = 1L),
    list(value = as.raw(3L), reads = 3L),
    list(value = complex(real = 4, imaginary = 0), reads = 4L),
    list(value = -1L, reads = 0L),
    # NA arrives as the most negative int, which processes no pair.
    list(value = NA_integer_, reads = 0L),
    list(value = NA_real_, reads = 0L),
    list(value = NA, reads = 0L)
  )
  out <- tempfile(fileext = ".fastq.gz")
  for (case in cases) {
    run <- captureRun(callRoutine(out, maxReads = case$value))
    expect_null(run$error)
    expect_identical(run$lines[5], paste0("Total number of reads: ", case$reads),
                     info = deparse(case$value))
  }
})

test_that("a value outside the int range becomes NA with R's coercion warning", {
  out <- tempfile(fileext = ".fastq.gz")
  expect_warning(run <- captureRun(callRoutine(out, maxReads = 3e10)),
                 "NAs introduced by coercion to integer range")
  expect_identical(run$lines[5], "Total number of reads: 0")
})

test_that("each integer argument reaches its own parameter", {
  out <- tempfile(fileext = ".fastq.gz")
  # tagStart TRUE -> 1, tagLength 3.7 -> 3, coordDivisor 2.5 -> 2.
  run <- captureRun(callRoutine(out, maxReads = 200, tagStart = TRUE,
                                tagLength = 3.7, coordDivisor = 2.5))
  expect_null(run$error)
  written <- readFastq(out)
  read1 <- readFastq(exampleRead1())
  names1 <- sub("^@(\\S+).*$", "\\1", read1$header)
  name <- sub("^@[^#]*#(.*):x[0-9]+:y[0-9]+$", "\\1", written$header)
  row <- match(name, names1)
  expect_false(anyNA(row))
  expect_identical(sub("^@([^_]*)_.*$", "\\1", written$header),
                   substr(read1$sequence[row], 1L, 16L))
  expect_identical(sub("^@[^_]*_([^#]*)#.*$", "\\1", written$header),
                   substr(read1$sequence[row], 2L, 4L))
  x <- as.integer(sub("^.*:x([0-9]+):y[0-9]+$", "\\1", written$header))
  y <- as.integer(sub("^.*:y([0-9]+)$", "\\1", written$header))
  expect_identical(x, as.integer(sub("^.*_x([0-9]+)_y[0-9]+$", "\\1", name)) %/% 2L)
  expect_identical(y, as.integer(sub("^.*_y([0-9]+)$", "\\1", name)) %/% 2L)
})

test_that("a bad argument fails with Rcpp's conversion error, naming the last bad one", {
  cases <- list(
    list(args = list(maxReads = "5"),
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = list(bcStart = list(1L)),
         message = "Not compatible with requested type: [type=list; target=integer]."),
    list(args = list(maxReads = integer(0)),
         message = "Expecting a single value: [extent=0]."),
    list(args = list(bcLength = c(1, 2)),
         message = "Expecting a single value: [extent=2]."),
    # The length is tested before the type.
    list(args = list(tagStart = c("1", "2")),
         message = "Expecting a single value: [extent=2]."),
    list(args = list(tagLength = list()),
         message = "Expecting a single value: [extent=0]."),
    list(args = list(coordDivisor = NULL),
         message = "Expecting a single value: [extent=0]."),
    list(args = list(read1Path = NULL),
         message = "Expecting a single string value: [type=NULL; extent=0]."),
    list(args = list(read2Path = c("a.fastq", "b.fastq")),
         message = "Expecting a single string value: [type=character; extent=2]."),
    list(args = list(matrixPath = 5),
         message = "Expecting a single string value: [type=double; extent=1]."),
    list(args = list(read1Path = character(0)),
         message = "Expecting a single string value: [type=character; extent=0]."),
    list(args = list(matrixPath = factor("m.h5")),
         message = "Expecting a single string value: [type=integer; extent=1]."),
    # Integers are converted first, from argument 10 down to 5 ...
    list(args = list(outPath = NULL, coordDivisor = "1"),
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = list(maxReads = "1", bcStart = integer(0)),
         message = "Expecting a single value: [extent=0]."),
    # ... then strings, from argument 4 down to 1.
    list(args = list(read1Path = 1, outPath = NULL),
         message = "Expecting a single string value: [type=NULL; extent=0]."),
    list(args = list(read1Path = 1, read2Path = TRUE),
         message = "Expecting a single string value: [type=logical; extent=1].")
  )
  dir <- tempfile("conversion")
  dir.create(dir)
  for (case in cases) {
    out <- file.path(dir, "out.fastq.gz")
    run <- captureRun(do.call(callRoutine, c(list(out), case$args)))
    info <- paste(names(case$args), collapse = ", ")
    expect_s3_class(run$error, "Rcpp::not_compatible")
    expect_identical(class(run$error), notCompatibleClass, info = info)
    expect_identical(conditionMessage(run$error), case$message, info = info)
    # Refused before the run: nothing printed, no file created.
    expect_identical(run$lines, character(0), info = info)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0), info = info)
  }
})

test_that("a failed conversion leaves an existing output as it was", {
  out <- tempfile(fileext = ".fastq.gz")
  writeLines("earlier output", out)
  run <- captureRun(callRoutine(out, tagLength = "10"))
  expect_s3_class(run$error, "Rcpp::not_compatible")
  expect_identical(readLines(out), "earlier output")
})

test_that("a missing string is passed on as the text R stores for it", {
  out <- tempfile(fileext = ".fastq.gz")
  naDir <- tempfile("na")
  dir.create(naDir)
  old <- setwd(naDir)
  on.exit(setwd(old))
  run <- captureRun(callRoutine(out, read1Path = NA_character_))
  expect_match(conditionMessage(run$error), "cannot open read 1 file 'NA'", fixed = TRUE)
  # A file that happens to be called NA is read like any other.
  file.copy(exampleRead1(), "NA")
  run <- captureRun(callRoutine(out, read1Path = NA_character_))
  expect_null(run$error)
  expect_identical(run$lines[5], "Total number of reads: 120")
})

test_that("paths reach the run as R's UTF-8 bytes", {
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "needs a UTF-8 locale")
  dir <- tempfile("utf8")
  dir.create(dir)
  read1 <- file.path(dir, enc2utf8("l\u00e9sen_1.fastq.gz"))
  expect_true(file.copy(exampleRead1(), read1))
  out <- file.path(dir, enc2utf8("r\u00e9sultat.fastq.gz"))
  run <- captureRun(callRoutine(out, read1Path = read1))
  expect_null(run$error)
  expect_true(file.exists(out))
  expect_identical(nrow(readFastq(out)), 90L)
})

test_that(".Call with other than ten arguments is refused by R", {
  expect_error(.Call("_Tessel_RunDemultiplex", 1L, PACKAGE = "Tessel"),
               "Incorrect number of arguments (1), expecting 10", fixed = TRUE)
})
