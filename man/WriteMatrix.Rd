\name{WriteMatrix}
\alias{WriteMatrix}
\title{A barcode-position matrix from a chip's table of barcodes and positions}
\description{
Writes the barcode-position matrix that \code{\link{RunDemultiplex}} and
\code{\link{Demultiplex}} read (an HDF5 file with the dataset
\code{bpMatrix_1}) from a table of each cell's barcode and position, as a
chip's vendor ships it, through the \command{tessel} program
(\command{tessel make-matrix}).
}
\usage{
WriteMatrix(cells, matrixPath, xExtent = NULL, yExtent = NULL,
            barcodeColumn = "barcode", xColumn = "x", yColumn = "y")
}
\arguments{
  \item{cells}{a data frame with a column of barcodes and columns of x and y,
    or the path of a table file: a header line naming the columns, then one row
    per cell, tab- or comma-separated, plain or gzip; other columns are
    ignored.}
  \item{matrixPath}{path of the matrix file to write (atomically: an existing
    file stays until the new one is complete).}
  \item{xExtent, yExtent}{cells along x and y, 1 to 65536; \code{NULL} takes
    the largest x or y of the table plus one.}
  \item{barcodeColumn, xColumn, yColumn}{the names of the three columns.}
}
\details{
Positions are 0-based whole numbers. Every row is checked, and the first
fault is an error naming the table's line (the header is line 1), with no
file written: barcodes must all have the length of the first, of at most 16
bases, of A, C, G and T only (upper case), not A's only (whose code, 0, marks an
empty cell); positions must lie within the extents and be listed once. Barcodes
held by two or more cells are written and reported in a warning with their
count and a few of them: a run counts their reads as lost to the chip.

The matrix: dataset \code{bpMatrix_1} of rank 3 with extents
\code{(xExtent, yExtent, 1)}, unsigned 32-bit integers; cell \eqn{k} in HDF5's
order (the last extent fastest) is \eqn{x = k \bmod xExtent}{x = k mod xExtent},
\eqn{y = k \div xExtent}{y = k div xExtent}; its value is 0 for no barcode,
else the barcode's code: base \eqn{i} (from 0) in bits \eqn{2i} and
\eqn{2i + 1}, A 0, C 1, T 2, G 3 (ACGT is 180).
}
\value{
\code{matrixPath}, invisibly. Failures are errors of class
\code{"tessel_error"} carrying the program's message.
}
\seealso{\code{\link{Demultiplex}}, \code{\link{RunDemultiplex}}}
\examples{
cells <- data.frame(barcode = c("ACGTACGTACGTACGT", "CCCCGGGGTTTTAAAA"),
                    x = c(0, 1), y = c(0, 0))
matrixPath <- tempfile(fileext = ".h5")
WriteMatrix(cells, matrixPath, xExtent = 2, yExtent = 1)
unlink(matrixPath)
}
\keyword{file}
