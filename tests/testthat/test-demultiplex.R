# Demultiplex: the program's run from R, against RunDemultiplex on the bundled
# example; its argument checks; failures as R errors; the TesselRun object.

test_that("Demultiplex writes RunDemultiplex's records and reports its counts at every thread count", {
  skipWithoutProgram()
  dir <- tempfile("demux")
  dir.create(dir)
  reference <- file.path(dir, "reference.fastq.gz")
  referenceLines <- capture.output(
    RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), reference,
                   bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  for (threads in c(1L, 2L, 4L)) {
    out <- file.path(dir, sprintf("out%d.fastq.gz", threads))
    d <- demultiplexExample(out, threads = threads)
    info <- sprintf("%d threads", threads)
    expect_null(d$error, info = info)
    expect_false(d$visible, info = info)
    expect_s3_class(d$run, "TesselRun")
    # The program's report reaches the console as RunDemultiplex's does.
    expect_identical(d$lines, referenceLines, info = info)
    expect_identical(d$run$report, referenceLines, info = info)
    expect_identical(readGzipLines(out), readGzipLines(reference), info = info)
    # The example's barcode printed in two cells loses its pairs to the chip:
    # the 6 that carry it exactly are misses counted apart (duplicateCode),
    # the 4 one error from it among the ambiguous.
    expect_identical(d$run$counts, c(total = 120, clean = 60, singleError = 30, misses = 30,
                                     hits = 90, ambiguous = 4, duplicateCode = 6), info = info)
    expect_identical(d$run$hitRate, 0.75, info = info)
    expect_identical(d$run$threads, threads, info = info)
    expect_identical(d$run$bytes[["output"]], file.size(out), info = info)
    expect_identical(d$run$bytes[["input"]],
                     file.size(exampleRead1()) + file.size(exampleRead2()), info = info)
    expect_true(all(d$run$seconds >= 0), info = info)
    expect_identical(d$run$paths,
                     list(read1 = exampleRead1(), read2 = exampleRead2(), matrix = exampleMatrix(),
                          out = out, chipCounts = NULL, barcodes = NULL, cellCounts = NULL), info = info)
    expect_identical(d$run$format, "fastq.gz", info = info)
    expect_identical(d$run$version, as.character(utils::packageVersion("Tessel")), info = info)
  }
  # One thread writes one gzip stream through the library's writer: the same bytes.
  expect_identical(readBin(file.path(dir, "out1.fastq.gz"), "raw", 1e6),
                   readBin(reference, "raw", 1e6))
})

test_that("lanes are read in order as if they were one file", {
  skipWithoutProgram()
  dir <- tempfile("lanes")
  dir.create(dir)
  read1 <- readGzipLines(exampleRead1())
  read2 <- readGzipLines(exampleRead2())
  first <- seq_len(4L * 50L)
  lane1 <- file.path(dir, c("L1_R1.fastq.gz", "L1_R2.fastq.gz"))
  lane2 <- file.path(dir, c("L2_R1.fastq.gz", "L2_R2.fastq.gz"))
  writeGzipLines(lane1[1L], read1[first])
  writeGzipLines(lane1[2L], read2[first])
  writeGzipLines(lane2[1L], read1[-first])
  writeGzipLines(lane2[2L], read2[-first])

  reference <- file.path(dir, "reference.fastq.gz")
  capture.output(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), reference,
                                bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  out <- file.path(dir, "out.fastq.gz")
  capture.output(run <- Demultiplex(c(lane1[1L], lane2[1L]), c(lane1[2L], lane2[2L]),
                                    exampleMatrix(), out, barcode = c(0, 16), tag = c(16, 10),
                                    threads = 2))
  expect_identical(readGzipLines(out), readGzipLines(reference))
  expect_identical(run$counts[["total"]], 120)
  expect_identical(run$paths$read1, c(lane1[1L], lane2[1L]))
})

test_that("paths that look like options reach the program as paths", {
  skipWithoutProgram()
  dir <- tempfile("dashes")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  file.copy(exampleRead1(), "-R1.fastq.gz")
  capture.output(run <- Demultiplex("-R1.fastq.gz", exampleRead2(), exampleMatrix(),
                                    "-out.fastq.gz", barcode = c(0, 16), tag = c(16, 10),
                                    chipCountsPath = "--counts.tsv.gz"))
  expect_identical(run$counts[["hits"]], 90)
  expect_identical(ChipCounts("-out.fastq.gz", binSize = 50)$bins, run$chip$bins)
  expect_setequal(list.files(all.files = TRUE, no.. = TRUE),
                  c("--counts.tsv.gz", "-out.fastq.gz", "-R1.fastq.gz"))
})

test_that("maxReads, coordDivisor, level and the bin size reach the program", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".fastq.gz")
  d <- demultiplexExample(out, maxReads = 10, coordDivisor = 3, level = 1, binSize = 7)
  expect_null(d$error)
  expect_identical(d$lines[5L], "Total number of reads: 10")
  reference <- tempfile(fileext = ".fastq.gz")
  capture.output(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), reference,
                                maxReads = 10, bcStart = 0, bcLength = 16, tagStart = 16,
                                tagLength = 10, coordDivisor = 3))
  expect_identical(readGzipLines(out), readGzipLines(reference))
  expect_identical(d$run$chip$binSize, 7)
  # A count beyond the 32-bit range is a count like any other.
  d <- demultiplexExample(out, maxReads = 3e9)
  expect_identical(d$run$counts[["total"]], 120)
  d <- demultiplexExample(out, maxReads = 0)
  expect_identical(d$run$counts, c(total = 0, clean = 0, singleError = 0, misses = 0, hits = 0,
                                   ambiguous = 0, duplicateCode = 0))
  # No pairs, no rate: NA in the object and its summary, as print() says.
  expect_identical(d$run$hitRate, NA_real_)
  expect_identical(summary(d$run)$hitRate, NA_real_)
})

test_that("bad arguments are refused in R, in order, before the program runs", {
  good <- list(read1Path = exampleRead1(), read2Path = exampleRead2(),
               matrixPath = exampleMatrix(), outPath = NULL, barcode = c(0, 16),
               tag = c(16, 10))
  cases <- list(
    list(args = list(read1Path = 5),
         message = "'read1Path' must be file paths (a character vector), not a numeric of length 1"),
    list(args = list(read1Path = character(0)),
         message = "'read1Path' must be file paths (a character vector), not a character of length 0"),
    list(args = list(read2Path = c(exampleRead2(), NA)),
         message = "'read2Path' must be file paths, not NA (element 2)"),
    list(args = list(read1Path = c(exampleRead1(), "")),
         message = "'read1Path' must be file paths, not an empty string (element 2)"),
    list(args = list(read1Path = c(exampleRead1(), "a,b.fastq")),
         message = paste("'read1Path' element 2, 'a,b.fastq', contains a comma, which the program",
                         "reads as a separator of lanes; rename the file or use RunDemultiplex")),
    list(args = list(read2Path = c(exampleRead2(), exampleRead2())),
         message = paste("'read1Path' has 1 files but 'read2Path' 2; give one read-2 file per",
                         "read-1 file (lane)")),
    list(args = list(matrixPath = c("a", "b")),
         message = "'matrixPath' must be one file path (a single string), not a character of length 2"),
    list(args = list(outPath = NA_character_), message = "'outPath' must be a file path, not NA"),
    list(args = list(barcode = 16),
         message = "'barcode' must be c(start, length), two numbers, not a numeric of length 1"),
    list(args = list(tag = c("16", "10")),
         message = "'tag' must be c(start, length), two numbers, not a character of length 2"),
    list(args = list(barcode = c(0.5, 16)), message = "'barcode[1]' must be a whole number, not 0.5"),
    list(args = list(tag = c(16, NA)), message = "'tag[2]' must be a number, not NA"),
    list(args = list(tag = c(2^31, 10)),
         message = "'tag[1]' is 2147483648, outside the 32-bit integer range [-2147483647, 2147483647]"),
    list(args = list(maxReads = "10"),
         message = "'maxReads' must be a single number, not a character of length 1"),
    list(args = list(maxReads = 2.5), message = "'maxReads' must be a whole number or Inf, not 2.5"),
    list(args = list(maxReads = -Inf), message = "'maxReads' must be a whole number or Inf, not -Inf"),
    list(args = list(maxReads = -5), message = "'maxReads' must be 0 or more (or Inf), not -5"),
    list(args = list(barcode = c(-1, 16)),
         message = "'barcode[1]' is a 0-based start and cannot be negative, not -1"),
    list(args = list(tag = c(-1, 10)),
         message = "'tag[1]' is a 0-based start and cannot be negative, not -1"),
    list(args = list(barcode = c(0, 0)),
         message = "'barcode[2]' must be from 1 to 16 (the bases a barcode code holds), not 0"),
    list(args = list(barcode = c(0, 17)),
         message = "'barcode[2]' must be from 1 to 16 (the bases a barcode code holds), not 17"),
    list(args = list(checkNames = NA), message = "'checkNames' must be TRUE or FALSE, not NA"),
    list(args = list(maxReads = 2^60),
         message = "'maxReads' is 1152921504606846976, beyond the whole numbers a double holds exactly (2^53)"),
    list(args = list(coordDivisor = 0), message = "'coordDivisor' must be from 1 to 2147483647, not 0"),
    list(args = list(threads = 0), message = "'threads' must be from 1 to 1024, not 0"),
    list(args = list(threads = 2.5), message = "'threads' must be a whole number, not 2.5"),
    list(args = list(level = 10), message = "'level' must be from 0 to 9, not 10"),
    list(args = list(chipCounts = NA), message = "'chipCounts' must be TRUE or FALSE, not NA"),
    list(args = list(chipCounts = "yes"),
         message = "'chipCounts' must be TRUE or FALSE, not a character of length 1"),
    list(args = list(binSize = 0), message = "'binSize' must be from 1 to 65536, not 0"),
    list(args = list(chipCountsPath = 1),
         message = "'chipCountsPath' must be one file path (a single string), not a numeric of length 1"),
    list(args = list(chipCounts = FALSE, chipCountsPath = "counts.tsv.gz"),
         message = "'chipCountsPath' is given but 'chipCounts' is FALSE"),
    list(args = list(outPath = "-"),
         message = paste("'outPath' is \"-\", standard output, which R reads for the program's",
                         "report; give a file path (\"./-\" for a file named -)")),
    list(args = list(format = "cram"),
         message = "'format' must be one of \"fastq.gz\", \"fastq\", \"bam\", \"sam\", not \"cram\""),
    list(args = list(format = c("bam", "sam")),
         message = paste("'format' must be one of \"fastq.gz\", \"fastq\", \"bam\", \"sam\",",
                         "not a character of length 2")),
    list(args = list(barcodesPath = NA_character_), message = "'barcodesPath' must be a file path, not NA"),
    # The first bad argument in parameter order is reported.
    list(args = list(tag = 1, read2Path = 2, level = -1),
         message = "'read2Path' must be file paths (a character vector), not a numeric of length 1")
  )
  dir <- tempfile("checks")
  dir.create(dir)
  for (case in cases) {
    args <- modifyList(good, list(outPath = file.path(dir, "out.fastq.gz")))
    for (name in names(case$args)) args[name] <- case$args[name]
    run <- captureRun(do.call("Demultiplex", args))
    info <- paste(names(case$args), collapse = ", ")
    expect_s3_class(run$error, "simpleError")
    expect_identical(conditionMessage(run$error), case$message, info = info)
    expect_identical(conditionCall(run$error)[[1L]], as.name("Demultiplex"), info = info)
    expect_identical(run$lines, character(0), info = info)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0), info = info)
  }
  expect_error(Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), tempfile()),
               "arguments 'barcode', 'tag' missing, with no default", fixed = TRUE)
})

test_that("a failing run is an R error carrying the program's message, with no output file", {
  skipWithoutProgram()
  dir <- tempfile("failing")
  dir.create(dir)
  bytes <- readBin(exampleRead1(), "raw", file.size(exampleRead1()))
  cut <- file.path(dir, "cut_R1.fastq.gz")
  writeBin(bytes[seq_len(length(bytes) %/% 2L)], cut)
  out <- file.path(dir, "out.fastq.gz")
  reference <- captureRun(RunDemultiplex(cut, exampleRead2(), exampleMatrix(), out,
                                         bcStart = 0, bcLength = 16, tagStart = 16,
                                         tagLength = 10))$error
  expect_match(conditionMessage(reference), "truncated gzip file", fixed = TRUE)
  kept <- file.path(dir, "kept.fastq.gz")
  writeLines("an earlier file", kept)
  for (threads in c(1L, 4L)) {
    for (target in c(out, kept)) {
      info <- sprintf("%d threads, %s", threads, basename(target))
      d <- captureRun(Demultiplex(cut, exampleRead2(), exampleMatrix(), target,
                                  barcode = c(0, 16), tag = c(16, 10), threads = threads))
      expect_s3_class(d$error, "tessel_error")
      expect_identical(conditionMessage(d$error), conditionMessage(reference), info = info)
      expect_identical(d$error$status, 1L, info = info)
      expect_identical(conditionCall(d$error)[[1L]], as.name("Demultiplex"), info = info)
      # The report up to the failure was shown; the failure itself is the error.
      expect_identical(d$lines[1L], "x:40 y:40 z:1", info = info)
      expect_false(any(grepl("Demultiplexing completed.", d$lines, fixed = TRUE)), info = info)
    }
    expect_false(file.exists(out))
    expect_identical(readLines(kept), "an earlier file")
  }
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("cut_R1.fastq.gz", "kept.fastq.gz"))

  missing <- file.path(dir, "missing.h5")
  error <- captureRun(Demultiplex(exampleRead1(), exampleRead2(), missing, out,
                                  barcode = c(0, 16), tag = c(16, 10)))$error
  expect_s3_class(error, "tessel_error")
  expect_identical(conditionMessage(error), sprintf(
    "cannot read barcode-position matrix '%s': No such file or directory", missing))
})

test_that("without the program, Demultiplex says so and what to use instead", {
  old <- options(Tessel.program = file.path(tempdir(), "no-such-program"))
  on.exit(options(old))
  d <- demultiplexExample(tempfile())
  expect_s3_class(d$error, "simpleError")
  expect_match(conditionMessage(d$error), "the tessel program is not installed", fixed = TRUE)
  expect_match(conditionMessage(d$error), "use RunDemultiplex", fixed = TRUE)
})

test_that("the run object prints its report and gives one row of figures", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".fastq.gz")
  run <- demultiplexExample(out, threads = 2)$run
  printed <- capture.output(result <- withVisible(print(run)))
  expect_false(result$visible)
  expect_identical(result$value, run)
  expect_true(all(reportLines(120, 60, 30, 30)[5:9] %in% printed))
  expect_true("Hit rate: 75.0 %" %in% printed)
  expect_true(any(grepl(out, printed, fixed = TRUE)))

  row <- summary(run)
  expect_identical(row, as.data.frame(run))
  expect_identical(dim(row), c(1L, 16L))
  expect_identical(names(row), c("totalReads", "cleanHits", "singleErrorHits", "misses",
                                 "totalHits", "ambiguous", "duplicateCode", "hitRate", "correction",
                                 "posteriorThreshold", "indexSeconds", "loopSeconds", "threads", "inputBytes",
                                 "outputBytes", "outPath"))
  expect_identical(unlist(row[1, c(1:5, 7:8)]), c(totalReads = 120, cleanHits = 60, singleErrorHits = 30,
                                                  misses = 30, totalHits = 90, duplicateCode = 6,
                                                  hitRate = 0.75))
  expect_true(any(startsWith(printed, "Duplicate codes: 6 (pairs whose exact code two or more cells hold")))
  expect_identical(row$correction, "first")
  expect_identical(row$posteriorThreshold, NA_real_)
  expect_identical(row$outPath, out)
  expect_identical(nrow(rbind(row, as.data.frame(run))), 2L)
})

test_that("chip counts are kept at chipCountsPath when asked, and left out when not", {
  skipWithoutProgram()
  dir <- tempfile("counts")
  dir.create(dir)
  out <- file.path(dir, "out.fastq.gz")
  kept <- file.path(dir, "chip.tsv.gz")
  run <- demultiplexExample(out, chipCountsPath = kept, binSize = 10)$run
  expect_identical(run$paths$chipCounts, kept)
  expect_identical(run$chip$path, kept)
  expect_identical(readGzipLines(kept)[1:4],
                   c("#bin_size\t10", "#x_extent\t40", "#y_extent\t40", "x_bin\ty_bin\tcount"))

  run <- demultiplexExample(out, chipCounts = FALSE)$run
  expect_null(run$chip)
  expect_error(plot(run), "the run has no chip counts", fixed = TRUE)
  expect_identical(sort(list.files(dir)), c("chip.tsv.gz", "out.fastq.gz"))
})

test_that("an interrupt in R stops the program, which leaves no output behind", {
  skipWithoutProgram()
  skip_if(!dir.exists("/proc/self"), "needs /proc to see the processes")
  dir <- tempfile("interrupt")
  dir.create(dir)
  # A read 1 that never delivers: the program waits for it until stopped.
  silent <- file.path(dir, "silent_R1.fastq")
  system2("mkfifo", shQuote(silent))
  out <- file.path(dir, "out.fastq.gz")
  writeLines("an earlier file", out)
  system(sprintf("(sleep 1; kill -INT %d)", Sys.getpid()), wait = FALSE)
  # Should R not take the interrupt during the run, the run ends after 10 s
  # (the FIFO opened and closed: an empty read 1), too late for the test.
  system(sprintf("(sleep 10; [ -p %s ] && timeout 2 sh -c \": > %s\")", shQuote(silent),
                 shQuote(silent)), wait = FALSE)
  started <- Sys.time()
  outcome <- tryCatch(
    captureRun(Demultiplex(silent, exampleRead2(), exampleMatrix(), out, barcode = c(0, 16),
                           tag = c(16, 10), threads = 2)),
    interrupt = function(condition) "interrupted")
  expect_identical(outcome, "interrupted")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 8)
  # No program is left reading the FIFO, and the earlier output is as it was.
  expect_identical(processesNaming(paste0("--read1=", silent)), character(0))
  expect_identical(readLines(out), "an earlier file")
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("out.fastq.gz", "silent_R1.fastq"))
})

test_that("format and barcodesPath reach the program and the result", {
  skipWithoutProgram()
  dir <- tempfile("formats")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  bam <- file.path(dir, "out.bam")
  cells <- file.path(dir, "cells.tsv.gz")
  d <- demultiplexExample(bam, threads = 2, barcodesPath = cells)
  expect_null(d$error)
  expect_identical(d$run$format, "bam")
  expect_identical(d$run$paths$barcodes, cells)
  expect_true(any(grepl("(bam, ", capture.output(print(d$run)), fixed = TRUE)))
  # BGZF blocks holding a BAM file.
  connection <- gzfile(bam, "rb")
  magic <- readBin(connection, "raw", 4L)
  close(connection)
  expect_identical(magic, as.raw(c(0x42, 0x41, 0x4d, 0x01)))
  if (nzchar(Sys.which("samtools"))) {
    records <- system2("samtools", c("view", "-c", shQuote(bam)), stdout = TRUE)
    expect_identical(as.numeric(records), d$run$counts[["hits"]])
  }
  table <- utils::read.delim(cells, colClasses = c("character", "integer", "integer", "numeric"))
  expect_identical(names(table), c("barcode", "x", "y", "reads"))
  expect_identical(sum(table$reads), d$run$counts[["hits"]])
  expect_identical(table$barcode, sort(table$barcode, method = "radix"))
  expect_true(all(nchar(table$barcode) == 16L))

  # The format from the output's name, unless given.
  reference <- file.path(dir, "reference.fastq.gz")
  captureRun(RunDemultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), reference,
                            bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  plain <- file.path(dir, "out.fq")
  d <- demultiplexExample(plain, chipCounts = FALSE)
  expect_identical(d$run$format, "fastq")
  expect_identical(readLines(plain), readLines(reference))
  d <- demultiplexExample(file.path(dir, "out.gz"), format = "sam", chipCounts = FALSE)
  expect_identical(d$run$format, "sam")
  expect_identical(readLines(file.path(dir, "out.gz"), n = 1L), "@HD\tVN:1.6\tSO:unsorted\tGO:query")
})

test_that("the correction rule reaches the program and the run keeps it", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".fastq.gz")
  cases <- list(list(rule = "first", singleError = 30, misses = 30, ambiguous = 4),
                list(rule = "exact", singleError = 0, misses = 60, ambiguous = 0))
  for (case in cases) {
    d <- demultiplexExample(out, correction = case$rule)
    expect_null(d$error)
    expect_identical(d$run$correction, case$rule)
    expect_identical(d$run$counts[c("singleError", "misses", "ambiguous")],
                     c(singleError = case$singleError, misses = case$misses,
                       ambiguous = case$ambiguous), info = case$rule)
    expect_true(any(grepl(sprintf("Correction: %s; ambiguous: %.0f", case$rule, case$ambiguous),
                          capture.output(print(d$run)), fixed = TRUE)), info = case$rule)
  }
  d <- demultiplexExample(out, correction = "nearest")
  expect_match(conditionMessage(d$error), paste0("'correction' must be one of \"first\", ",
                                                 "\"unique\", \"exact\", \"substitution\", \"posterior\", ",
                                                 "not \"nearest\""),
               fixed = TRUE)
})

test_that("the posterior rule and its threshold reach the program and the run keeps them", {
  skipWithoutProgram()
  out <- tempfile(fileext = ".sam")
  # The example's single-error reads each have one cell one base away:
  # posterior 1, whatever the threshold.
  d <- demultiplexExample(out, correction = "posterior", posteriorThreshold = 0.99)
  expect_null(d$error)
  expect_identical(d$run$correction, "posterior")
  expect_identical(d$run$posteriorThreshold, 0.99)
  expect_identical(d$run$counts[c("singleError", "misses", "ambiguous")],
                   c(singleError = 30, misses = 30, ambiguous = 4))
  expect_true(any(grepl("Correction: posterior (threshold 0.99); corrected by posterior: 30; ambiguous: 4",
                        capture.output(print(d$run)), fixed = TRUE)))
  expect_identical(summary(d$run)$posteriorThreshold, 0.99)
  sam <- readLines(out)
  expect_identical(sum(grepl("\txm:i:2\txp:f:1(\t|$)", sam)), 30L)
  # Molecule evidence: the example's corrections need none, so none is given by it.
  expect_identical(d$run$moleculeHits, 0)
  expect_true(any(grepl("Given by molecule evidence: 0", capture.output(print(d$run)), fixed = TRUE)))
  plainOut <- tempfile(fileext = ".sam")
  plain <- demultiplexExample(plainOut, correction = "posterior", posteriorThreshold = 0.99, molecules = FALSE)
  expect_null(plain$error)
  expect_identical(plain$run$moleculeHits, 0)
  expect_identical(grep("^@", readLines(plainOut), value = TRUE, invert = TRUE),
                   grep("^@", sam, value = TRUE, invert = TRUE))
  expect_null(demultiplexExample(tempfile(fileext = ".sam"))$run$moleculeHits)

  cases <- list(list(args = list(correction = "unique", posteriorThreshold = 0.9), message = "'posteriorThreshold' is a setting"),
                list(args = list(correction = "first", molecules = FALSE), message = "'molecules' is a setting"),
                list(args = list(correction = "posterior", posteriorThreshold = 0.5), message = "above 0.5"),
                list(args = list(correction = "first", cellCountsPath = out), message = "'cellCountsPath' is read by"))
  for (case in cases) {
    d <- do.call(demultiplexExample, c(list(tempfile(fileext = ".sam")), case$args))
    expect_match(conditionMessage(d$error), case$message, fixed = TRUE)
  }
})

test_that("mates are checked by name unless checkNames = FALSE", {
  skipWithoutProgram()
  dir <- tempfile("mates")
  dir.create(dir)
  lines <- readLines(gzfile(exampleRead1()))
  lost <- file.path(dir, "lost_R1.fastq.gz")
  writeGzipLines(lost, lines[-(5:8)])  # the second record gone
  out <- file.path(dir, "out.fastq.gz")
  d <- captureRun(Demultiplex(lost, exampleRead2(), exampleMatrix(), out,
                              barcode = c(0, 16), tag = c(16, 10), threads = 2))
  expect_s3_class(d$error, "tessel_error")
  expect_identical(conditionMessage(d$error), sprintf(paste(
    "read 1 file '%s' record 2 is '%s' but read 2 file '%s' record 2 is '%s': the files are not",
    "mates (records lost, added or out of order)"), lost, sub("^@(\\S+).*", "\\1", lines[9]),
    exampleRead2(), sub("^@(\\S+).*", "\\1", readLines(gzfile(exampleRead2()))[5])))
  expect_false(file.exists(out))

  # Without the check: the library's run of the same files, when both reads
  # end together (a read 1 ending first fails whatever the check).
  lostToo <- file.path(dir, "lost_R2.fastq.gz")
  writeGzipLines(lostToo, readLines(gzfile(exampleRead2()))[-(401:404)])  # record 101 gone
  reference <- file.path(dir, "reference.fastq.gz")
  captureRun(RunDemultiplex(lost, lostToo, exampleMatrix(), reference,
                            bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
  d <- captureRun(Demultiplex(lost, lostToo, exampleMatrix(), out, barcode = c(0, 16),
                              tag = c(16, 10), threads = 1, checkNames = FALSE))
  expect_null(d$error)
  expect_identical(readBin(out, "raw", 1e6), readBin(reference, "raw", 1e6))
  d <- captureRun(Demultiplex(lost, exampleRead2(), exampleMatrix(), out, barcode = c(0, 16),
                              tag = c(16, 10), threads = 1, checkNames = FALSE))
  expect_identical(conditionMessage(d$error), sprintf(paste(
    "read 2 file '%s', record 120: read 2 has more records than read 1 file '%s', which ends after",
    "record 119 (read 1 cut short, or the files are not mates)"), exampleRead2(), lost))
})

test_that("bytes outside records are an R warning, the run going on", {
  skipWithoutProgram()
  dir <- tempfile("skipped")
  dir.create(dir)
  lines <- readLines(gzfile(exampleRead1()))
  stray <- file.path(dir, "stray_R1.fastq.gz")
  writeGzipLines(stray, c(lines[1:4], "not a record", lines[-(1:4)]))
  out <- file.path(dir, "out.fastq.gz")
  expect_warning(
    d <- captureRun(Demultiplex(stray, exampleRead2(), exampleMatrix(), out,
                                barcode = c(0, 16), tag = c(16, 10))),
    sprintf("read 1 file '%s': 12 bytes outside records skipped (the first before record 2)", stray),
    fixed = TRUE)
  expect_null(d$error)
  expect_true(file.exists(out))
})

test_that("no output is an input, the matrix or the other output", {
  skipWithoutProgram()
  dir <- tempfile("guard")
  dir.create(dir)
  read1 <- file.path(dir, "r1.fastq.gz")
  file.copy(exampleRead1(), read1)
  before <- readBin(read1, "raw", 1e6)
  out <- file.path(dir, "out.fastq.gz")
  linked <- file.path(dir, "linked.h5")
  file.symlink(exampleMatrix(), linked)
  cases <- list(
    list(args = list(chipCountsPath = read1),
         message = sprintf("chip counts file '%s' is the same file as the read 1 file '%s'", read1, read1)),
    list(args = list(chipCountsPath = out),
         message = sprintf("chip counts file '%s' is the same file as the output file '%s'", out, out)),
    list(args = list(outPath = linked),
         message = sprintf("output file '%s' is the same file as the barcode-position matrix '%s'",
                           linked, exampleMatrix())))
  for (case in cases) {
    args <- modifyList(list(read1Path = read1, read2Path = exampleRead2(), matrixPath = exampleMatrix(),
                            outPath = out, barcode = c(0, 16), tag = c(16, 10)), case$args)
    d <- captureRun(do.call("Demultiplex", args))
    expect_s3_class(d$error, "tessel_error")
    expect_identical(conditionMessage(d$error), case$message)
    expect_identical(readBin(read1, "raw", 1e6), before)
    expect_false(file.exists(out))
  }
})
