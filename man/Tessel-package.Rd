\name{Tessel-package}
\alias{Tessel-package}
\alias{Tessel}
\docType{package}
\title{Tessel: demultiplexing of spatially barcoded paired reads}
\description{
Tessel assigns the read pairs of a spatially barcoded sequencing run to the chip
cells they come from. Read 1 of every pair carries a barcode segment and a tag
segment at fixed offsets; the barcode is looked up in a barcode-position matrix
(an HDF5 file), exactly and with one bit of its code inverted, and read 2 is
written to a gzip-compressed FASTQ file tagged with the barcode, the tag, the
read name and the cell's coordinates.

Two functions do the work: \code{\link{Demultiplex}} runs the bundled
\command{tessel} program on every core (for real runs) and returns a
\code{"\link{TesselRun}"} object with the run's figures and the hits per bin of
the chip, which \code{plot()} draws; \code{\link{RunDemultiplex}} is the
single-threaded library call inside R. \code{\link{ChipCounts}} counts the
records per bin of any output file. \code{\link{SpatialCounts}} reads the
genes by bins of the chip that the workflow's count step (STARsolo) makes into
a \code{SingleCellExperiment}, and \code{\link{plotGene}} draws a gene on the
chip. The vignette
\code{vignette("getting-started", package = "Tessel")} walks through the
bundled example.
}
\section{Example data}{
The directory \code{system.file("extdata", package = "Tessel")} holds a small
example: \file{example_bpMatrix.h5}, a 40 x 40 x 1 barcode-position matrix
with some empty cells and one barcode placed in two cells, and
\file{example_R1.fastq.gz} and \file{example_R2.fastq.gz}, 120 read pairs with a
16-base barcode at offset 0 and a 10-base tag at offset 16 of read 1. Each read
name tells what its pair was made to be: \code{exact} and \code{onebit} pairs
(a barcode with one base changed so that one bit of its code differs) carry the
coordinates they must be written with, \code{ambiguous} pairs carry the barcode
found in two cells, and \code{miss} pairs a barcode that is not on the chip.

\file{count_example/} holds STARsolo's raw matrix (\file{matrix.mtx.gz},
\file{features.tsv.gz}, \file{barcodes.tsv.gz}) and Tessel's list of cells hit
(\file{cells.tsv.gz}) of the workflow's count step on a simulated run: 21,000
read pairs from seven synthetic genes (one never expressed) on a 64 x 64 chip
under part of which lies a tissue section, made by
\file{tools/make_count_example.py} of the source repository; and the
workflow's bins of 4 of that run on its section, in the 10x layout that Seurat's
\code{Load10X_Spatial} loads (\file{sim.bin4/}: the raw and filtered matrices,
\file{spatial/} with the section's images; \command{make count-example-data}
remakes these files).
}
\seealso{\code{\link{Demultiplex}}, \code{\link{RunDemultiplex}}, \code{\link{ChipCounts}},
  \code{\link{SpatialCounts}}, \code{\link{plotGene}}}
\keyword{package}
