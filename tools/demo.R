# Runs RunDemultiplex on the example data bundled with the package and shows
# the console report and the first tagged records.
#
# Usage: Rscript tools/demo.R OUTPUT_FILE
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/demo.R OUTPUT_FILE")
outPath <- args[1L]

library(Tessel)
extdata <- system.file("extdata", package = "Tessel")
cat("Demultiplexing the bundled example (barcode of 16 at 0, tag of 10 at 16):\n\n")
RunDemultiplex(read1Path = file.path(extdata, "example_R1.fastq.gz"),
               read2Path = file.path(extdata, "example_R2.fastq.gz"),
               matrixPath = file.path(extdata, "example_bpMatrix.h5"),
               outPath = outPath,
               bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10)

connection <- gzfile(outPath)
records <- readLines(connection)
close(connection)
cat(sprintf("\n%d tagged records in %s; the first three:\n\n", length(records) %/% 4L, outPath))
writeLines(head(records, 12L))
