\name{writeReport}
\alias{writeReport}
\title{The run's report: one self-contained HTML page}
\description{
Writes the page of a \code{\link{Demultiplex}} run: the run (Tessel's
version, the lanes and their sizes, the chip's extent, the segments, the
correction rule, threads and times), the barcodes' outcomes (pairs read, clean,
corrected, ambiguous, missed, the hit rate; bytes skipped and matrix warnings
shown as warnings) and the hits on the chip. It is the same page the workflow
writes for each sample (\code{<sample>.report.html}) and the
\code{tessel-report} command makes from the program's \code{--stats} and
\code{--chip-counts} files: the package runs that command, with Python.
}
\usage{
writeReport(run, path, sample = NULL, python = getOption("Tessel.python"))
}
\arguments{
  \item{run}{a \code{"TesselRun"} object (\code{\link{Demultiplex}}).}
  \item{path}{the page to write, e.g. \code{"run.html"}; none of the run's
    files (its reads, matrix, output and other outputs): a path that is one
    of them, by name, symbolic link or hard link, is an error and every file
    is left as it was.}
  \item{sample}{the sample's name on the page; \code{NULL} (the default)
    takes it from the first read-1 file's name as sequencers write it, without
    its lane, mate and set number (\file{S1_S3_L001_R1_001.fastq.gz} gives
    \code{"S1"}, \file{example_R1.fastq.gz} \code{"example"}).}
  \item{python}{the Python 3 to run the report with; by default the first of
    the environment variable \code{TESSEL_PYTHON}, \code{python3} on the
    \code{PATH} and \code{/usr/bin/python3} that imports jinja2, matplotlib
    and numpy.}
}
\details{
The page needs no network and no other file: its pictures are inline PNG
images drawn at screen resolution, so it stays small whatever the chip (the
chip counts are summed into at most 600 x 600 pixels), it can be sent by mail
and printed. Its numbers are the run's own: the statistics the program wrote
(\code{run$statsJson}) and the chip counts of \code{run$chip}. What the
figures show:
\describe{
  \item{the outcomes bar}{the shares of the read pairs whose barcode found a
    chip cell exactly (clean), after one error was corrected, or no cell
    (missed); ambiguous pairs (two or more cells one error away) are among
    the misses.}
  \item{the chip}{the hits per bin of the chip counts' bin size
    (\code{binSize}), on a log colour scale with its bar; grey bins have
    none. Tissue shows as the dense region; a uniform chip or stripes point at
    the matrix or the segments.}
}
The workflow's pages add, for a sample with the count step, STAR's mapping,
STARsolo's summary and, per bin size, the UMIs per bin on the chip, a
histogram and a knee plot of UMIs per bin, the top genes and a saturation
curve (see the workflow's manual, \code{docs/workflow.md}).

The page says it was made from the \code{Demultiplex()} run that wrote the
run's output, and names that file; the files the figures are handed over in are
temporary and not named. The page is written to a hidden temporary file beside \code{path} and renamed
into place when complete, so a report that fails leaves no page (and an
earlier file unchanged).
}
\value{\code{path}, invisibly.}
\seealso{\code{\link{Demultiplex}}, \code{\link{TesselRun}}, \code{\link{plot.TesselRun}}}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
run <- Demultiplex(file.path(extdata, "example_R1.fastq.gz"),
                   file.path(extdata, "example_R2.fastq.gz"),
                   file.path(extdata, "example_bpMatrix.h5"), out,
                   barcode = c(0, 16), tag = c(16, 10), binSize = 5, threads = 1)
page <- tempfile(fileext = ".html")
\donttest{
# Needs Python 3 with jinja2 and matplotlib.
if (!inherits(try(writeReport(run, page), silent = TRUE), "try-error")) browseURL(page, browser = "false")
}
unlink(c(out, page))
}
\keyword{file}
