\name{TesselRun}
\alias{TesselRun}
\alias{print.TesselRun}
\alias{summary.TesselRun}
\alias{as.data.frame.TesselRun}
\title{The result of a Demultiplex run}
\description{
\code{\link{Demultiplex}} returns an object of class \code{"TesselRun"}: a list
holding the run's counts, hit rate, timings, sizes, paths and chip counts.
\code{print()} shows the report, \code{summary()} and \code{as.data.frame()}
give one row of figures, \code{plot()} draws the chip and the outcomes (see
\code{\link{plot.TesselRun}}).
}
\usage{
\method{print}{TesselRun}(x, ...)
\method{summary}{TesselRun}(object, ...)
\method{as.data.frame}{TesselRun}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x, object}{a \code{"TesselRun"} object.}
  \item{row.names}{row names of the data frame, or \code{NULL}.}
  \item{optional}{not used.}
  \item{...}{not used.}
}
\details{
The elements of the object:
\describe{
  \item{\code{counts}}{a named numeric vector: \code{total} (read pairs
    processed), \code{clean} (barcode found unchanged), \code{singleError}
    (found with one bit of its code inverted), \code{misses} and \code{hits}
    (\code{clean + singleError}, the records written), and \code{ambiguous}
    (pairs without an exact hit that had two or more cells one error away,
    whatever the correction rule made of them), and \code{duplicateCode}
    (misses whose exact code two or more cells of the matrix hold: the chip
    cannot tell those cells apart, so no correction is tried). Doubles, so
    counts beyond the 32-bit range are exact.}
  \item{\code{correction}}{the correction rule of the run (see
    \code{\link{Demultiplex}}); under \code{"posterior"}, \code{singleError}
    counts the pairs the posterior rule corrected and \code{ambiguous} those it
    left because no cell one base away reached the threshold.}
  \item{\code{posteriorThreshold}}{the posterior rule's threshold;
    \code{NULL} for the other rules.}
  \item{\code{moleculeHits}}{under \code{"posterior"}, the pairs of
    \code{singleError} given their cell only because it held the read's
    molecule (see \code{\link{Demultiplex}}); \code{NULL} for the other
    rules.}
  \item{\code{hitRate}}{\eqn{1 - misses / total}; \code{NA} when no pair was
    processed (\code{print()} then says there were no read pairs, and the
    program's statistics file holds \code{null}).}
  \item{\code{seconds}}{\code{index}: building the index from the matrix;
    \code{loop}: the pass over the read pairs.}
  \item{\code{threads}}{the threads the program used.}
  \item{\code{bytes}}{\code{input}: bytes of the input files read (compressed);
    \code{output}: bytes of the output file.}
  \item{\code{format}}{the output's format: \code{"fastq.gz"},
    \code{"fastq"}, \code{"bam"} or \code{"sam"}.}
  \item{\code{paths}}{a list of \code{read1} and \code{read2} (character
    vectors, one path per lane), \code{matrix}, \code{out},
    \code{chipCounts} (\code{NULL} unless the file was kept) and
    \code{barcodes} (the list of cells hit, \code{NULL} unless asked for) and
    \code{cellCounts} (the cell-counts file given, \code{NULL} otherwise).}
  \item{\code{chip}}{the chip counts, a \code{"TesselChipCounts"} object (see
    \code{\link{ChipCounts}}), or \code{NULL} for a run with
    \code{chipCounts = FALSE}.}
  \item{\code{report}}{the console lines of the run.}
  \item{\code{version}}{the program's version.}
  \item{\code{settings}}{a list of the run's \code{barcode} and \code{tag}
    segments, \code{coordDivisor} and \code{checkNames}.}
  \item{\code{statsJson}}{the program's \code{--stats} file as it wrote it
    (one string of JSON, every key), from which \code{\link{writeReport}}
    makes the run's page.}
  \item{\code{call}}{the call of \code{Demultiplex}.}
}
\code{summary()} and \code{as.data.frame()} return the same one-row data frame
with the columns \code{totalReads}, \code{cleanHits}, \code{singleErrorHits},
\code{misses}, \code{totalHits}, \code{ambiguous}, \code{duplicateCode}, \code{hitRate},
\code{correction}, \code{posteriorThreshold} (\code{NA} for the other rules), \code{indexSeconds},
\code{loopSeconds}, \code{threads}, \code{inputBytes}, \code{outputBytes} and
\code{outPath}; the rows of several runs bind with \code{\link{rbind}}.
}
\value{
\code{print()} returns \code{x} invisibly; \code{summary()} and
\code{as.data.frame()} a data frame of one row.
}
\seealso{\code{\link{Demultiplex}}, \code{\link{plot.TesselRun}}, \code{\link{writeReport}}}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
run <- Demultiplex(file.path(extdata, "example_R1.fastq.gz"),
                   file.path(extdata, "example_R2.fastq.gz"),
                   file.path(extdata, "example_bpMatrix.h5"), out,
                   barcode = c(0, 16), tag = c(16, 10), threads = 1)
run$counts
as.data.frame(run)
unlink(out)
}
\keyword{classes}
