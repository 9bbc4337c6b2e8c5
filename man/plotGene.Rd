\name{plotGene}
\alias{plotGene}
\title{A gene's UMIs per bin on the chip}
\description{
Draws the UMIs of one gene in every bin of a \code{\link{SpatialCounts}}
result on the chip, or those of all genes when no gene is named, in the style
of \code{\link{plot.TesselRun}}.
}
\usage{
plotGene(x, gene = NULL, main = NULL, image = TRUE, ...)
}
\arguments{
  \item{x}{a \code{SingleCellExperiment} from \code{\link{SpatialCounts}}.}
  \item{gene}{a gene id (a row name of \code{x}) or name (\code{rowData(x)$Symbol};
    the first gene of that name), or \code{NULL} for the UMIs of all genes.}
  \item{main}{the title; \code{NULL} names the gene.}
  \item{image}{\code{TRUE} draws the bins over the section's image when
    \code{x} carries one (a workflow folder with \file{spatial/});
    \code{FALSE} draws them on the chip.}
  \item{...}{not used.}
}
\details{
The chip is drawn in chip positions, x to the right and y downwards, over
the extent its bins cover, with square bins coloured by the gene's UMIs on a
log scale (the colour bar beside it); bins without any of its UMIs are grey.
Over the image (its hires copy, else the lowres one), in the image's pixels
(column to the right, row downwards), each bin with any of the gene's UMIs is
the polygon the registration makes of its square (the affine from chip
positions to pixels, fitted back from the bins' pixels: a turned or mirrored
chip gives turned squares that tile without gaps), in the same colours, a
little transparent; bins without UMIs leave the image as it is.

The plot is one figure, its colour bar in its right margin: it takes the next
place of \code{par(mfrow)}, \code{par(mfcol)} or \code{layout()} as any plot
does, and leaves the device's layout as it was (only the margins and text
size it sets are restored), so several genes can be drawn side by side.
}
\value{
The gene's UMIs per bin (a numeric vector named by bin), invisibly.
}
\seealso{\code{\link{SpatialCounts}}}
\examples{
if (requireNamespace("SingleCellExperiment", quietly = TRUE) &&
    requireNamespace("Matrix", quietly = TRUE)) {
  example <- system.file("extdata", "count_example", package = "Tessel")
  counts <- SpatialCounts(example, binSize = 4,
                          cells = file.path(example, "cells.tsv.gz"))
  plotGene(counts, "Mki3")
  plotGene(SpatialCounts(file.path(example, "sim.bin4")), "Mki3")  # over the section
}
}
