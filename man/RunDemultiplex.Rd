\name{RunDemultiplex}
\alias{RunDemultiplex}
\title{Demultiplex spatially barcoded read pairs by their barcode's chip position}
\description{
Reads two paired read files in step, looks the barcode segment of every read 1
up in a barcode-position matrix, and writes every read 2 whose barcode was found
to a gzip-compressed FASTQ file, tagged with the barcode, a tag segment of read
1 and the coordinates of the barcode's cell. Progress lines and a statistics
report are printed on the R console.
}
\usage{
RunDemultiplex(read1Path, read2Path, matrixPath, outPath,
               maxReads = .Machine$integer.max, bcStart, bcLength,
               tagStart, tagLength, coordDivisor = 1L)
}
\arguments{
  \item{read1Path}{path of the read-1 file: FASTQ or FASTA, plain or
    gzip-compressed. Only the sequence of each record is used; it carries the
    barcode segment and the tag segment.}
  \item{read2Path}{path of the read-2 file: FASTQ, plain or gzip-compressed,
    paired record by record with read 1. Its records are the ones written.}
  \item{matrixPath}{path of an HDF5 file holding the three-dimensional dataset
    \code{bpMatrix_1} (see Details).}
  \item{outPath}{path of the output file; created, or replaced once the run
    has completed.}
  \item{maxReads}{the largest number of read pairs to process, a 32-bit
    integer: at most 2147483647 (\code{.Machine$integer.max}, the default), so
    a run stops after that many pairs even when the files hold more; a value
    below 1 processes none. \code{\link{Demultiplex}} has no such limit (its
    default processes every pair).}
  \item{bcStart, bcLength}{0-based start and length of the barcode segment
    within the read-1 sequence. A negative start is refused in R; a start
    beyond the end of a read ends the run at that read with an error of class
    \code{std::out_of_range}. A segment that runs past the end of the read is
    cut at the end; a negative length takes the rest of the read.}
  \item{tagStart, tagLength}{0-based start and length of the tag segment (for
    instance a unique molecular identifier), as for the barcode.}
  \item{coordDivisor}{a positive whole number that both coordinates are divided
    by (integer division) before they are written, for instance to bin cells.}
}
\details{
\emph{Which function to use.} \code{RunDemultiplex} is the single-threaded
library call: it runs inside the R process on R's one thread and writes the
reference output. For real runs (\eqn{10^8} to \eqn{10^9} read pairs, several
lanes) use \code{\link{Demultiplex}}, which runs the same job with the bundled
\command{tessel} program on every core and returns the run's figures and the
chip's hits per bin as an object to print, plot and keep.

Every path is a single string; a leading \code{~} is expanded. The six numbers
must be whole numbers in the 32-bit integer range. These checks are made in R,
before anything is opened.

\emph{Barcode-position matrix.} The dataset \code{bpMatrix_1} has three extents
\eqn{d_0, d_1, d_2}{d0, d1, d2} and cells that convert to unsigned 32-bit
integers. Cell value 0 means an empty cell; any other value is the barcode code
of the barcode at that cell: base \eqn{i} of the barcode in bits \eqn{2i} and
\eqn{2i+1}, with A = 0, C = 1, T = 2, G = 3 (any other byte counts as A). Cell
number \eqn{k}, in HDF5's row-major order, lies at \eqn{x = k \bmod d_0}{x = k mod d0}
and \eqn{y = \lfloor k / d_0 \rfloor}{y = k div d0}; for a matrix of extents
\eqn{n \times n \times 1}{n x n x 1}, the cell at HDF5 index \code{[i][j][0]} is
at \eqn{x = j}, \eqn{y = i}. On a matrix that is not square this is no
transpose: on a 30 x 40 x 1 matrix, cell \code{[0][35][0]} (\eqn{k = 35}) is at
\eqn{x = 5}, \eqn{y = 1}. To give chip cell \eqn{(x, y)} of an
\eqn{X \times Y}{X x Y} chip its code, order the codes by \eqn{k = yX + x}
and write extents \eqn{X \times Y \times 1}{X x Y x 1}; with \pkg{hdf5r}, from an
\eqn{X \times Y}{X x Y} matrix \code{codes} of doubles
(\code{codes[x + 1, y + 1]} the code of cell \eqn{(x, y)}):
\preformatted{f <- hdf5r::H5File$new("chip.h5", "w")
f$create_dataset("bpMatrix_1", robj = array(codes, dim = c(1, Y, X)),
                 dtype = hdf5r::h5types$H5T_NATIVE_UINT32)
f$close_all()}
(hdf5r writes an R array's extents reversed; in Python, \code{h5py} with
\code{codes_yx.reshape(X, Y, 1)} of a \code{(Y, X)} array \code{codes_yx}).

\emph{Barcode search.} The code of the barcode segment is looked up unchanged
(a clean hit), and otherwise with one bit inverted at a time, from the lowest
bit up (a single-error hit; the first variant found wins). A code that occurs in
two or more cells is ambiguous: a search that ends on it counts as a miss, and
nothing is written for the pair.

\emph{Output.} One gzip stream of four-line FASTQ records, line feeds only, in
input order, one per hit:
\preformatted{@<barcode>_<tag>#<read-2 name>:x<X>:y<Y>
<read-2 sequence>
+
<read-2 quality>}
\code{<barcode>} and \code{<tag>} are the segments as read (never the corrected
barcode), \code{<read-2 name>} is the read-2 header up to its first blank, and
\code{X}, \code{Y} are the cell's coordinates divided by \code{coordDivisor}.
The output is written beside \code{outPath} and moved there only when the run
has completed, so a failed run leaves no partial file behind and an earlier file
at \code{outPath} unchanged. The run can be interrupted (Ctrl-C, or SIGINT): it
looks for an interrupt after every batch of a few thousand pairs and then ends
with R's \code{interrupt} condition, leaving no output file either.

\emph{Console report.} The run prints the matrix extents
(\samp{x:40 y:40 z:1}), \samp{building map...}, \samp{done!},
\samp{beginning deconvolution...}, then the report
\preformatted{Total number of reads: <pairs processed>
Clean hits: <clean hits>
Single Error hits: <single-error hits>
Misses: <misses>
Total hits: <clean + single-error hits>}
and finally \samp{done!}, \samp{ closing files.} and
\samp{Demultiplexing completed.}. The text goes through R's console output, so
\code{\link{sink}} and \code{\link{capture.output}} see it.
}
\value{
\code{NULL}, invisibly. The result is the output file.
}
\section{Errors}{
Every failure is an R error whose message names what failed and the file
concerned, for instance an input that cannot be opened, a read 1 or read 2 that
is malformed or corrupt (with the record number), a read 2 with fewer records
than read 1, an output that cannot be written, or an unusable matrix (messages
starting \samp{cannot read barcode-position matrix}). Errors from the native
routine are conditions classed by their C++ type, then \code{"C++Error"},
\code{"error"} and \code{"condition"}; a segment start beyond the end of a read,
for instance, signals a \code{"std::out_of_range"} condition.
}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
RunDemultiplex(read1Path = file.path(extdata, "example_R1.fastq.gz"),
               read2Path = file.path(extdata, "example_R2.fastq.gz"),
               matrixPath = file.path(extdata, "example_bpMatrix.h5"),
               outPath = out,
               bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10)
# The first two tagged records:
connection <- gzfile(out)
head(readLines(connection), 8)
close(connection)
unlink(out)
}
\seealso{\code{\link{Demultiplex}} for runs on every core; \code{\link{ChipCounts}} for
the hits per bin of the chip of an output file.}
\keyword{file}
