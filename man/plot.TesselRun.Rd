\name{plot.TesselRun}
\alias{plot.TesselRun}
\alias{plot.TesselChipCounts}
\title{Where the reads landed on the chip, and what became of the pairs}
\description{
Draws the chip of a run as an image of its hits per bin, and the shares of
clean, single-error and missed read pairs.
}
\usage{
\method{plot}{TesselRun}(x, which = c("chip", "outcomes"), main = "Hits per bin", ...)
\method{plot}{TesselChipCounts}(x, main = "Records per bin", ...)
}
\arguments{
  \item{x}{a \code{"TesselRun"} object from \code{\link{Demultiplex}}, or a
    \code{"TesselChipCounts"} object from \code{\link{ChipCounts}}.}
  \item{which}{the panels to draw: \code{"chip"}, \code{"outcomes"} or
    both.}
  \item{main}{the title of the chip panel.}
  \item{...}{not used.}
}
\details{
The chip panel covers the chip's full extent in matrix cells, x to the right
and y downwards (as the rows of the matrix run), with square bins. Every bin is
coloured by the number of records in it on a log scale, shown by the colour bar
beside it (labelled at 1, 2, 5, 10, 20, ... records, or at powers of ten for a
wide range, up to the fullest bin's count); bins without records are grey, so a chip whose hits gather in one
corner, or lie flat at the background rate, shows at once (the marks of a wrong
matrix or a wrong barcode layout). The outcomes panel shows the shares of the
read pairs whose barcode was found unchanged, found with one bit inverted, or
missed, with their counts; for a run of no read pairs it says so.

Base graphics only: the plots work on every device, \code{\link{png}} on a
machine without a display included. The graphical parameters are restored
afterwards.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{Demultiplex}}, \code{\link{ChipCounts}}}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
run <- Demultiplex(file.path(extdata, "example_R1.fastq.gz"),
                   file.path(extdata, "example_R2.fastq.gz"),
                   file.path(extdata, "example_bpMatrix.h5"), out,
                   barcode = c(0, 16), tag = c(16, 10),
                   binSize = 5)  # 8 x 8 bins of the 40 x 40 chip; the default is 50
picture <- tempfile(fileext = ".png")
png(picture, width = 1000, height = 500)
plot(run)
dev.off()
unlink(c(out, picture))
}
\keyword{hplot}
