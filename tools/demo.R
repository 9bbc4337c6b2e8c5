# Runs Demultiplex on the example data bundled with the package and shows the
# console report, the run's figures, the first tagged records, and where the
# picture of the chip (hits per bin and the pairs' outcomes) was saved.
#
# Usage: Rscript tools/demo.R OUTPUT_FILE PICTURE_FILE
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: Rscript tools/demo.R OUTPUT_FILE PICTURE_FILE")
outPath <- args[1L]
picturePath <- args[2L]

library(Tessel)
extdata <- system.file("extdata", package = "Tessel")
cat("Demultiplexing the bundled example (barcode of 16 at 0, tag of 10 at 16):\n\n")
run <- Demultiplex(read1Path = file.path(extdata, "example_R1.fastq.gz"),
                   read2Path = file.path(extdata, "example_R2.fastq.gz"),
                   matrixPath = file.path(extdata, "example_bpMatrix.h5"),
                   outPath = outPath, barcode = c(0, 16), tag = c(16, 10), binSize = 5)
cat("\n")
print(run)

connection <- gzfile(outPath)
records <- readLines(connection)
close(connection)
cat(sprintf("\n%d tagged records in %s; the first three:\n\n", length(records) %/% 4L, outPath))
writeLines(head(records, 12L))

png(picturePath, width = 1100, height = 520)
plot(run)
invisible(dev.off())
cat(sprintf("\nThe chip (hits per bin of 5 x 5 cells) and the pairs' outcomes: %s\n",
            normalizePath(picturePath)))
