\name{ChipCounts}
\alias{ChipCounts}
\alias{TesselChipCounts}
\alias{print.TesselChipCounts}
\alias{as.data.frame.TesselChipCounts}
\alias{as.matrix.TesselChipCounts}
\title{Records per bin of the chip, from an output file}
\description{
Counts the records of an output file of \code{\link{RunDemultiplex}} or
\code{\link{Demultiplex}} per bin of \code{binSize} x \code{binSize} chip
cells, from the coordinates at the end of every header, through the
\command{tessel} program (\command{tessel chip-counts}). Runs of
\code{RunDemultiplex} get the chip picture of \code{\link{Demultiplex}} this
way.
}
\usage{
ChipCounts(outPath, binSize = 50, matrixPath = NULL)

\method{print}{TesselChipCounts}(x, ...)
\method{as.data.frame}{TesselChipCounts}(x, row.names = NULL, optional = FALSE, ...)
\method{as.matrix}{TesselChipCounts}(x, ...)
}
\arguments{
  \item{outPath}{path of the output file (tagged FASTQ, gzip or plain; BAM or SAM).}
  \item{binSize}{the side of a bin, in the coordinates of the headers; 1 to
    65536. The default, 50, suits real chips of thousands of cells a side; on
    a small chip choose a side that gives tens of bins along it (5 for the
    40 x 40 example).}
  \item{matrixPath}{path of the barcode-position matrix of the run, which gives
    the chip's full extent; \code{NULL} takes the largest coordinates seen
    plus one. A record whose cell lies outside the matrix is an error. Leave it
    out for an output written with \code{coordDivisor} above 1 (see
    Details).}
  \item{x}{a \code{"TesselChipCounts"} object.}
  \item{row.names}{row names of the data frame, or \code{NULL}.}
  \item{optional, ...}{not used.}
}
\details{
The coordinates are those the headers carry (\samp{:x<X>:y<Y>} at the end):
for an output written with \code{coordDivisor} \eqn{D > 1} they are the divided
ones, and the matrix's extents do not apply; leave \code{matrixPath} out then
(the bins are then of \code{binSize} divided coordinates, \eqn{D \times}{D x}
\code{binSize} cells). The coordinates alone cannot tell a divided output
from a run whose hits all lie near one corner, but the barcodes can: with
\code{matrixPath} given, the first 1000 records are checked against the
matrix, and when their barcodes are not those the matrix holds at their cells
(nor one base from them), as in a divided output or an output of another
matrix, the counts are returned with a warning saying so. The output of a run
with that matrix and no divisor always passes.
A header without coordinates is an error naming the file and the record. The
bins are those of the chip counts of \code{\link{Demultiplex}}: the bin
\eqn{(i, j)} holds the cells with \eqn{x \div B = i}{x div B = i} and
\eqn{y \div B = j}{y div B = j}, the last bins cut at the extent.
}
\value{
\code{ChipCounts} returns an object of class \code{"TesselChipCounts"}, a list
of \code{binSize}, \code{xExtent} and \code{yExtent} (the chip in cells),
\code{bins} (a data frame of \code{x_bin}, \code{y_bin} and \code{count}, one
row per bin with records, ordered by \code{x_bin} and then \code{y_bin}) and,
in the result of \code{Demultiplex} with \code{chipCountsPath} given,
\code{path}. \code{as.data.frame()} returns \code{bins}; \code{as.matrix()} the
counts of every bin (empty ones 0) as a matrix with a row per x bin and a column
per y bin; \code{plot()} draws the chip (see \code{\link{plot.TesselRun}}).
Failures are errors of class \code{"tessel_error"} carrying the program's
message; the program's warnings are R warnings.
}
\seealso{\code{\link{Demultiplex}}, \code{\link{plot.TesselChipCounts}}}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
RunDemultiplex(file.path(extdata, "example_R1.fastq.gz"),
               file.path(extdata, "example_R2.fastq.gz"),
               file.path(extdata, "example_bpMatrix.h5"), out,
               bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10)
# Bins of 5 x 5 cells: 8 x 8 bins of the 40 x 40 chip (the default, 50,
# is for real chips of thousands of cells a side).
chip <- ChipCounts(out, binSize = 5,
                   matrixPath = file.path(extdata, "example_bpMatrix.h5"))
chip
as.matrix(chip)
plot(chip)
unlink(out)
}
\keyword{file}
