# writeReport() never writes its page over one of the run's files: each of
# them, by its path, a symbolic link and a hard link, is refused with the
# report program's message, and every file keeps its bytes.

test_that("writeReport refuses a page onto any file of the run", {
  if (is.null(tryCatch(Tessel:::reportPython(NULL, NULL), error = function(e) NULL))) {
    skip("no Python 3 with jinja2, matplotlib and numpy")
  }
  dir <- tempfile("report-onto")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  read1 <- file.path(dir, "r1.fastq.gz")
  read2 <- file.path(dir, "r2.fastq.gz")
  matrix <- file.path(dir, "m.h5")
  file.copy(c(exampleRead1(), exampleRead2(), exampleMatrix()), c(read1, read2, matrix))
  out <- file.path(dir, "out.fastq.gz")
  chip <- file.path(dir, "chip.tsv.gz")
  capture.output(run <- Demultiplex(read1, read2, matrix, out, barcode = c(0, 16), tag = c(16, 10),
                                    binSize = 5, chipCountsPath = chip))
  files <- c("read 1" = read1, "read 2" = read2, matrix = matrix, output = out, "chip counts" = chip)
  snapshot <- function() lapply(list.files(dir, full.names = TRUE), function(f) readBin(f, "raw", file.size(f)))
  for (what in names(files)) {
    target <- files[[what]]
    soft <- file.path(dir, "soft")
    hard <- file.path(dir, "hard")
    file.symlink(target, soft)
    file.link(target, hard)
    for (page in c(target, soft, hard)) {
      before <- snapshot()
      expect_error(writeReport(run, page), "is the same file as the (lane file|chip counts file|file of the run)", info = paste(what, page))
      expect_identical(snapshot(), before, info = paste(what, page))
    }
    unlink(c(soft, hard))
  }
  page <- file.path(dir, "run.html")
  expect_identical(writeReport(run, page), page)
  expect_true(file.size(page) > 10000)
})
