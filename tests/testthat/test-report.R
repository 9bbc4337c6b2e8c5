# writeReport(): the page of a Demultiplex() run through the package's report
# program (Python). The page's rendering is tested in a browser by the
# workflow's report tests; here: the R side, its numbers and its errors.

reportPythonOrSkip <- function() {
  found <- tryCatch(Tessel:::reportPython(NULL, NULL), error = function(e) NULL)
  if (is.null(found)) skip("no Python 3 with jinja2, matplotlib and numpy")
  found
}

shownValue <- function(page, key) {
  text <- paste(readLines(page, warn = FALSE), collapse = "\n")
  match <- regmatches(text, regexpr(sprintf('data-key="%s" data-value="[^"]*"', key), text))
  sub('.*data-value="([^"]*)"', "\\1", match)
}

test_that("writeReport writes the run's page with the run's numbers", {
  reportPythonOrSkip()
  dir <- tempfile("report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  capture.output(run <- Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), file.path(dir, "out.fastq.gz"),
                                    barcode = c(0, 16), tag = c(16, 10), binSize = 5, threads = 2))
  page <- file.path(dir, "run.html")
  expect_identical(writeReport(run, page), page)
  expect_true(file.size(page) > 10000)
  expect_equal(as.numeric(shownValue(page, "total_reads")), run$counts[["total"]])
  expect_equal(as.numeric(shownValue(page, "misses")), run$counts[["misses"]])
  expect_equal(as.numeric(shownValue(page, "chip.total")), sum(run$chip$bins$count))
  expect_equal(as.numeric(shownValue(page, "chip.x_extent")), run$chip$xExtent)
  expect_false(any(grepl("(src|href)=\"(https?:)?//", readLines(page, warn = FALSE))))
  expect_length(list.files(dir, all.files = TRUE, pattern = "^\\."), 2L)  # only . and ..
})

test_that("writeReport refuses what is not a run, and a Python without the modules", {
  expect_error(writeReport(list(), "x.html"), "'run' must be the \"TesselRun\" object")
  run <- structure(list(statsJson = "{}"), class = "TesselRun")
  expect_error(writeReport(run, tempfile(fileext = ".html"), python = "no-such-python3"),
               "is not a Python 3 that imports jinja2, matplotlib and numpy; the report needs")
})

test_that("a report that fails leaves no page and names the problem", {
  reportPythonOrSkip()
  run <- structure(list(statsJson = "{\"total_reads\": 3}", paths = list(out = "x.fastq.gz")),
                   class = "TesselRun")
  page <- tempfile(fileext = ".html")
  expect_error(writeReport(run, page), "have no count 'clean_hits'")
  expect_false(file.exists(page))
})
