# Runs Demultiplex on the example data bundled with the package and shows the
# console report, the run's figures and the first tagged records; saves the
# output, the figures, the chip counts and the picture of the chip (hits per
# bin and the pairs' outcomes) beside PREFIX, and ends with a summary of what
# ran, where all of it is, and what to try next.
#
# Usage: Rscript tools/demo.R PREFIX   (e.g. build-r/demo)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/demo.R PREFIX")
prefix <- args[1L]
outPath <- paste0(prefix, "_output.fastq.gz")
statsPath <- paste0(prefix, "_stats.tsv")
countsPath <- paste0(prefix, "_chip_counts.tsv.gz")
picturePath <- paste0(prefix, "_chip.png")

library(Tessel)
extdata <- system.file("extdata", package = "Tessel")
cat("Barcode: 16 bases at offset 0 of read 1; tag: 10 bases at offset 16.\n\n")
# The chip is 40 x 40 cells: bins of 5 x 5 cells give an 8 x 8 picture. The
# default bin size, 50, suits real chips of thousands of cells a side (and
# would make this one a single bin).
run <- Demultiplex(read1Path = file.path(extdata, "example_R1.fastq.gz"),
                   read2Path = file.path(extdata, "example_R2.fastq.gz"),
                   matrixPath = file.path(extdata, "example_bpMatrix.h5"),
                   outPath = outPath, barcode = c(0, 16), tag = c(16, 10),
                   binSize = 5, chipCountsPath = countsPath)
cat("\nThe run object (print(run)):\n")
print(run)
utils::write.table(summary(run), statsPath, sep = "\t", quote = FALSE, row.names = FALSE)

connection <- gzfile(outPath)
records <- readLines(connection)
close(connection)
cat(sprintf("\nThe first 2 of the %d tagged records:\n", length(records) %/% 4L))
writeLines(head(records, 8L))

png(picturePath, width = 1100, height = 520)
plot(run)
invisible(dev.off())

cat(sprintf(paste0(
  "\nDone. Demultiplex() ran the tessel program (%d threads) on the bundled example:\n",
  "%.0f read pairs against a 40 x 40 chip; %.0f tagged (%.1f %%).\n",
  "  output       %s (the tagged read-2 records)\n",
  "  stats        %s (summary(run): counts, hit rate, times, sizes)\n",
  "  chip counts  %s (hits per bin of 5 x 5 cells)\n",
  "  picture      %s (the chip and the pairs' outcomes: plot(run))\n",
  "Next:\n",
  "  tools/demo.R is this demo's script: copy it, and give it your reads, matrix and segments\n",
  "  R_LIBS=.Rlib R, then library(Tessel); ?Demultiplex; vignette(\"getting-started\", package = \"Tessel\")\n",
  "  make cli, then build/tessel demux --help (the same run from the shell)\n",
  "  make test (every test; long)\n"),
  run$threads, run$counts[["total"]], run$counts[["hits"]], 100 * run$hitRate,
  outPath, statsPath, countsPath, picturePath))
