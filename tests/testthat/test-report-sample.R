# writeReport()'s sample: named by the caller, or from the read-1 file as
# sequencers name it; the page names the run, not the temporary files the
# figures are handed over in.

test_that("the page names the sample given, or the read-1 file's, and no temporary file", {
  found <- tryCatch(Tessel:::reportPython(NULL, NULL), error = function(e) NULL)
  if (is.null(found)) skip("no Python 3 with jinja2, matplotlib and numpy")
  dir <- tempfile("report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  capture.output(run <- Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), file.path(dir, "out.fastq.gz"),
                                    barcode = c(0, 16), tag = c(16, 10), binSize = 5, threads = 1))
  title <- function(page) sub(".*<title>Tessel report: (.*)</title>.*", "\\1",
                              paste(readLines(page, warn = FALSE), collapse = ""))
  named <- file.path(dir, "named.html")
  writeReport(run, named, sample = "liver_A")
  expect_identical(title(named), "liver_A")
  byReads <- file.path(dir, "default.html")
  writeReport(run, byReads)
  expect_identical(title(byReads), "example")
  text <- paste(readLines(byReads, warn = FALSE), collapse = "\n")
  # The figures go through tempfile("tessel-report")/stats.json and chip_counts.tsv.gz.
  plain <- gsub("<wbr>", "", text, fixed = TRUE)
  expect_false(grepl("tessel-report[0-9a-f]+/", plain))
  expect_false(grepl("stats.json", plain, fixed = TRUE))
  expect_match(plain, "the Demultiplex() run that wrote &#39;", fixed = TRUE)
  expect_error(writeReport(run, named, sample = ""), "'sample' must be one non-empty string")
})

test_that("the sample of a read-1 file's name is what sequencers put before lane and mate", {
  cases <- c("S1_S3_L001_R1_001.fastq.gz" = "S1", "example_R1.fastq.gz" = "example",
             "liver_1.fq.gz" = "liver", "run.fastq" = "run", "tumour_L002_R1.fq" = "tumour")
  for (file in names(cases)) expect_identical(Tessel:::sampleOfReads(file.path("any", file)), cases[[file]])
})
