\name{Demultiplex}
\alias{Demultiplex}
\title{Demultiplex read pairs on every core, with the run's figures and chip counts}
\description{
Runs the \command{tessel} program installed with the package: the same
demultiplexing as \code{\link{RunDemultiplex}}, with the pair loop and the
compression on several threads, several lanes in one run, and the run's
figures and the hits per bin of the chip returned as a \code{"TesselRun"}
object (see \code{\link{TesselRun}}).
}
\usage{
Demultiplex(read1Path, read2Path, matrixPath, outPath, barcode, tag,
            maxReads = Inf, coordDivisor = 1, threads = NULL, level = 6,
            chipCounts = TRUE, binSize = 50, chipCountsPath = NULL,
            correction = "first", format = NULL, barcodesPath = NULL,
            checkNames = TRUE, posteriorThreshold = 0.975, cellCountsPath = NULL,
            minHitRate = 0.25, failOnLowHitRate = FALSE, molecules = TRUE)
}
\arguments{
  \item{read1Path}{path of the read-1 file (FASTQ or FASTA, plain or gzip),
    or a character vector of paths, one per lane, read in order as if they were
    one file.}
  \item{read2Path}{path(s) of the read-2 file(s) (FASTQ, plain or gzip; FASTA
    only for a BAM or SAM output), one per read-1 file, paired record by record
    with it.}
  \item{matrixPath}{path of the HDF5 file holding the barcode-position matrix,
    as for \code{\link{RunDemultiplex}}.}
  \item{outPath}{path of the output file; created, or replaced once the run
    has completed.}
  \item{barcode, tag}{the barcode and tag segments of read 1, each as
    \code{c(start, length)}: 0-based start and length, as \code{bcStart},
    \code{bcLength} and \code{tagStart}, \code{tagLength} of
    \code{RunDemultiplex}. Starts cannot be negative; the barcode's length is
    1 to 16; a negative tag length takes the rest of read 1. A read 1 that the
    barcode, or a tag of a given length, does not fit wholly is an error naming
    its file and record (\code{RunDemultiplex} clips such a segment).}
  \item{maxReads}{the largest number of read pairs to process; \code{Inf}
    (the default) processes all, 0 none; not negative. Counts beyond the
    32-bit range are accepted.}
  \item{coordDivisor}{a positive whole number that both written coordinates
    are divided by.}
  \item{threads}{the number of threads (1 to 1024); \code{NULL} uses every
    processor the R process may run on. With 1 thread the output file is byte
    for byte the file \code{RunDemultiplex} writes; with more it is made of
    gzip blocks (BGZF) holding the same records, which every gzip reader
    reads.}
  \item{level}{the compression level of the output, 0 to 9 (6 is zlib's
    default, the level of \code{RunDemultiplex}).}
  \item{chipCounts}{whether to count the written records per bin of the chip
    (see Details); \code{FALSE} saves the file and the time it takes.}
  \item{binSize}{the side of a bin, in matrix cells. The default, 50, suits
    real chips of thousands of cells a side (a 25,000 x 25,000 chip gives
    500 x 500 bins); on a small chip choose a side that gives tens of bins
    along it (5 for the 40 x 40 example, 8 x 8 bins, where 50 would give one
    bin); a larger one for a coarser, faster picture of a large chip.}
  \item{chipCountsPath}{where to keep the chip counts file; \code{NULL} (the
    default) reads it into the result and removes it.}
  \item{correction}{the rule for a barcode without an exact hit (see
    Details): \code{"first"} (the default, the rule of
    \code{RunDemultiplex}), \code{"unique"}, \code{"exact"} or
    \code{"substitution"} or \code{"posterior"}.}
  \item{format}{the output's format: \code{"fastq.gz"} (the records of
    \code{RunDemultiplex}), \code{"fastq"} (the same, uncompressed),
    \code{"bam"} (unaligned BAM, the barcode, tag and chip position in tags, see
    Details) or \code{"sam"} (the same as text); \code{NULL} (the default)
    takes it from the name of \code{outPath}: \file{.bam}, \file{.sam},
    \file{.fastq} or \file{.fq}, anything else gzip FASTQ.}
  \item{barcodesPath}{when given, the program writes there the list of the
    cells that got records (see Details).}
  \item{checkNames}{whether each pair's names must match (up to the first
    whitespace, a trailing \samp{/1} or \samp{/2} removed): the first pair
    that differs (records lost, added or out of order) is an error naming both
    files and records. \code{FALSE} pairs by position alone, as
    \code{RunDemultiplex}, for mates named differently.}
  \item{posteriorThreshold}{with \code{correction = "posterior"}: the
    posterior a cell needs to be given a pair, above 0.5 and at most 1 (the
    default 0.975).}
  \item{cellCountsPath}{with \code{correction = "posterior"}: a cell-counts
    file made by \samp{tessel cell-counts} for the whole run (see Details);
    \code{NULL} (the default) lets the program count the run's exact reads
    itself, reading read 1 twice.}
  \item{minHitRate}{the floor of the run's hit rate, from 0 to 1 (the
    default 0.25): a run below it, or in which no pair found a cell, gives an
    R warning naming the rate and what to check (the barcode segment, the
    matrix, read 1 and read 2 swapped).}
  \item{failOnLowHitRate}{\code{TRUE} makes a hit rate below
    \code{minHitRate} an error instead, which leaves no output file (the
    program's exit status 3).}
  \item{molecules}{with \code{correction = "posterior"}: \code{TRUE} (the
    default) weighs the cells one base away also by whether they hold the
    read's molecule (its cell and UMI, the \code{tag} segment, among the exact
    reads; see Details); \code{FALSE} leaves the molecules out (the
    program's \samp{--no-molecules}).}
}
\details{
\emph{Which function to use.} \code{Demultiplex} is for real runs: a chip run
of \eqn{10^8} to \eqn{10^9} read pairs takes hours on R's one thread with
\code{RunDemultiplex}, and a fraction of it on all cores here. It needs the
\command{tessel} program, which is installed with the package in
\code{system.file("bin", "tessel", package = "Tessel")}. \code{RunDemultiplex}
is the single-threaded library call inside the R process: no program, no
threads, the output file of the reference run, and its report on the console;
it returns nothing else. The option \code{Tessel.program}, when set, names
another build of the program to run (for instance one built with \command{make
cli}).

\emph{Arguments.} They are checked in R, in their order, with the messages of
\code{\link{RunDemultiplex}}, before anything runs. A path may not contain a
comma (the program reads comma-separated lists of lanes); \code{read1Path} and
\code{read2Path} must list the same number of files.

\emph{Console.} The program's report (the lines \code{RunDemultiplex} prints,
the same text in the same order) is shown on the R console as the program
prints it, so \code{\link{sink}} and \code{\link{capture.output}} see it.

\emph{Failures.} A failing run (an input that cannot be read, a corrupt or
truncated input, a read 2 shorter than read 1, mates whose names differ, a full
disk, an unusable matrix, an interrupt) ends in an R error of class
\code{"tessel_error"} whose message is the program's message, which names the
file concerned; no file is left at \code{outPath} (an earlier file there is
kept as it was) nor at \code{chipCountsPath}: the two are put in place
together, once both are complete. \code{outPath} and \code{chipCountsPath}
may not be an input, the matrix or each other (by path, symbolic link or hard
link). An interrupt in R stops the program.

\emph{Warnings.} Bytes outside the records of an input (a NUL stretch a crash
left, a stray text line), which the reader skips, and a matrix whose cells
change when read as unsigned 32-bit integers (a float or 64-bit dataset) are
R warnings with the program's words, the run going on.

\emph{BAM and SAM.} One unmapped record (flag 4) per written read pair, in
the order of the FASTQ records: QNAME the read-2 name, SEQ and QUAL read 2's
(QUAL \samp{*} for a FASTA read 2), and the tags \samp{CR} (the barcode
segment as read), \samp{CY} (its qualities), \samp{CB} (the barcode of the
cell found: equal to \samp{CR} for a clean hit, corrected for a single-error
hit; bases other than ACGT read as A; only for barcodes of 1 to 16 bases),
\samp{UR} (the tag segment), \samp{UY} (its qualities), \samp{xc} and
\samp{yc} (the chip position, as in the FASTQ header) and \samp{xm} (0 for a
clean hit, 1 for a single-error hit). STARsolo reads such a file with
\code{--readFilesType SAM SE --readFilesCommand samtools view
--soloInputSAMattrBarcodeSeq CR UR}.

\emph{Cells hit.} \code{barcodesPath} receives a gzip TSV with the header
\samp{barcode x y reads} and one row per cell with records, sorted by
barcode: the \samp{CB} bases, the records' x and y, and the records written;
the barcode length must then be 1 to 16.

\emph{Correction.} A barcode is 16 bases in a 32-bit code, so a chip of
\eqn{N} cells fills \eqn{N / 2^{32}}{N / 2^32} of the code space. With
\code{"first"} a barcode without an exact hit goes to the first cell found
one bit away, trying the bits in order; on a dense chip a read with one error
often has several cells one bit away, and that first one is then often not the
cell the read came from. \code{"unique"} takes a cell one bit away only when
it is the only one; \code{"exact"} corrects nothing; \code{"substitution"}
also tries the change of both bits of a base (A and G, C and T, which no single
bit flip reaches) and takes a cell only when it is the only one one base away.
Whatever the rule, the result counts the \emph{ambiguous} pairs: those without
an exact hit that had two or more cells one error away. A large share of them
says the chip is too dense for \code{"first"}.

\code{"posterior"} weighs the cells one base away by what the run knows: each
candidate's exact reads over the whole run plus a pseudocount of 1 (cells
under the tissue have many, the rest of the chip almost none), times the
chance of the observed base given the candidate, from the base's quality
(Phred \eqn{e = 10^{-Q/10}}{e = 10^(-Q/10)}: the factor \eqn{(e/3)/(1-e)}{(e/3)/(1-e)});
a FASTA read 1 has one error rate for every base, so its candidates are told
apart by their reads alone. The pair goes to the best candidate when its share
of the candidates' weight (its posterior) reaches \code{posteriorThreshold};
otherwise it is counted \emph{ambiguous} and missed. A code held by two
cells, whose reads cannot be counted, is taken to be as likely as the most-read
other candidate. The program first counts the exact reads of read 1 (so read 1
must be regular files, not a pipe), or maps \code{cellCountsPath}. With a
\code{tag} of a length and \code{molecules = TRUE}, a candidate that holds
the read's molecule (an exact read of that cell with the same UMI) weighs
thousands of times more, one that does not less: most reads of a molecule are
read exactly, and another cell almost never holds the same UMI; the result's
\code{moleculeHits} counts the pairs given only thanks to that (a counts file
made without \samp{--tag} holds no molecules). BAM and
SAM records say how each barcode was matched (\samp{xm:i} 0 exact, 1 corrected
by a rule of the codes, 2 by the posterior rule, with its posterior in
\samp{xp:f}).

\emph{Chip counts.} The program counts the written records per bin of
\code{binSize} x \code{binSize} matrix cells over the chip's full extent (x
from 0 to the matrix's first extent \eqn{d_0}{d0}, y from 0 to
\eqn{d_1 d_2}{d1 * d2}), from the undivided cell coordinates, and writes them
as a gzip TSV: the lines \samp{#bin_size}, \samp{#x_extent} and
\samp{#y_extent} with their values, the header \samp{x_bin y_bin count}, and
one tab-separated row per bin with records, x bin then y bin ascending. The
bin \eqn{(i, j)} holds the cells with \eqn{x \div B = i}{x div B = i} and
\eqn{y \div B = j}{y div B = j}. \code{plot()} draws them (see
\code{\link{plot.TesselRun}}); \code{\link{ChipCounts}} computes the same
from any output file.
}
\value{
A \code{"TesselRun"} object, invisibly (see \code{\link{TesselRun}}).
}
\seealso{
\code{\link{TesselRun}} for the result, \code{\link{plot.TesselRun}} for its
pictures, \code{\link{RunDemultiplex}} for the single-threaded library call,
\code{\link{ChipCounts}} for the chip counts of an existing output file.
}
\examples{
extdata <- system.file("extdata", package = "Tessel")
out <- tempfile(fileext = ".fastq.gz")
run <- Demultiplex(read1Path = file.path(extdata, "example_R1.fastq.gz"),
                   read2Path = file.path(extdata, "example_R2.fastq.gz"),
                   matrixPath = file.path(extdata, "example_bpMatrix.h5"),
                   outPath = out, barcode = c(0, 16), tag = c(16, 10),
                   threads = 2, binSize = 5)  # 8 x 8 bins of the 40 x 40 chip
run
summary(run)
plot(run)
unlink(out)
}
\keyword{file}
