# An interrupt (Ctrl-C, SIGINT) during RunDemultiplex ends the run between two
# batches of pairs with R's interrupt condition and leaves no output file.
# A second R process runs it, reading read 1 from a FIFO that a shell feeds:
# 10000 pairs (two batches and a part), SIGINT while the run waits for more,
# then the rest.

test_that("an interrupted run ends with R's interrupt condition and no output", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("mkfifo")) || !nzchar(Sys.which("bash")), "mkfifo or bash is not installed")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  pairs <- 30000L
  names <- sprintf("@p%d", seq_len(pairs))
  read1 <- paste(names, "ACGTACGTACGTACGTAAAAAAAAAA", "+", strrep("I", 26L), sep = "\n")
  writeLines(read1[1:10000], file.path(dir, "r1_first.fastq"))
  writeLines(read1[10001:pairs], file.path(dir, "r1_rest.fastq"))
  writeLines(paste(names, "GATTACA", "+", "FFFFFFF", sep = "\n"), file.path(dir, "r2.fastq"))
  code <- sprintf(paste(
    "library(Tessel); writeLines(as.character(Sys.getpid()), 'pid')",
    "result <- tryCatch({RunDemultiplex('r1.fastq', 'r2.fastq', %s, 'out.fastq.gz', bcStart = 0,",
    "bcLength = 16, tagStart = 16, tagLength = 10); 'completed'},",
    "interrupt = function(e) 'interrupted', error = conditionMessage)",
    "writeLines(c(result, sort(list.files('.'))), 'result')", sep = "\n"),
    deparse(exampleMatrix()))
  writeLines(code, file.path(dir, "run.R"))
  # Job control on (set -m): the R process in the background keeps SIGINT.
  script <- paste(
    "set -m; cd \"$1\" && mkfifo r1.fastq",
    "\"$2\" --no-echo --no-restore -f run.R > console 2>&1 &",
    "exec 7> r1.fastq; cat r1_first.fastq >&7",
    "for i in $(seq 300); do grep -q deconvolution console 2> /dev/null && break; sleep 0.1; done",
    "sleep 1; kill -INT \"$(cat pid)\"; sleep 1",
    "cat r1_rest.fastq >&7 2> /dev/null; exec 7>&-; wait", sep = "\n")
  status <- system2("bash", c("-c", shQuote(script), "interrupt", shQuote(dir),
                              shQuote(file.path(R.home("bin"), "R"))),
                    stdout = file.path(dir, "shell"), stderr = file.path(dir, "shell"), env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_identical(status, 0L)
  console <- readLines(file.path(dir, "console"), warn = FALSE)
  result <- readLines(file.path(dir, "result"))
  expect_identical(result[1L], "interrupted", info = paste(console, collapse = "\n"))
  # No output file, and nothing beside it (its temporary file is gone).
  expect_identical(result[-1L], sort(c("console", "pid", "r1.fastq", "r1_first.fastq", "r1_rest.fastq",
                                       "r2.fastq", "run.R", "shell")))
  expect_false(any(grepl("Total number of reads", console)))
})
