# One demultiplexing run through the installed R package, timed around the
# call only (R's start-up and the package load are not counted).
#
#   Rscript bench/bench_run.R LIB READ1 READ2 MATRIX OUT MAX_READS
#
# The console text goes to stderr; key=value lines go to stdout.
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 6L)
suppressPackageStartupMessages(library(Tessel, lib.loc = args[[1]]))
console <- character()
before <- proc.time()
console <- utils::capture.output(
  Tessel::RunDemultiplex(args[[2]], args[[3]], args[[4]], args[[5]],
                         maxReads = as.integer(args[[6]]), bcStart = 0L, bcLength = 16L,
                         tagStart = 16L, tagLength = 10L, coordDivisor = 1L))
after <- proc.time()
writeLines(console, con = stderr())
spent <- after - before
cat(sprintf("run_wall=%.6f\nrun_cpu=%.6f\n", spent[["elapsed"]],
            spent[["user.self"]] + spent[["sys.self"]]))
