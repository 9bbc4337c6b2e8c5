# Documented in man/ChipCounts.Rd.
ChipCounts <- function(outPath, binSize = 50, matrixPath = NULL) {
  if (missing(outPath)) stop("argument 'outPath' missing, with no default")
  outPath <- checkPathArgument(outPath, "outPath")
  binSize <- checkRangeArgument(binSize, "binSize", 1L, 65536L)
  if (!is.null(matrixPath)) matrixPath <- checkPathArgument(matrixPath, "matrixPath")
  call <- sys.call()
  program <- requireProgram(call)

  countsPath <- tempfile("chip_counts", fileext = ".tsv.gz")
  on.exit(unlink(countsPath))
  # Options as --name=value, so that no path starting with "-" is taken for one.
  args <- c("chip-counts", paste0("--in=", outPath), paste0("--out=", countsPath),
            paste0("--bin-size=", binSize), if (!is.null(matrixPath)) paste0("--matrix=", matrixPath))
  runProgram(program, args, call)
  counts <- readChipCounts(countsPath)
  counts$path <- NULL
  counts
}

# Reads a chip counts file (gzip TSV: "#bin_size", "#x_extent" and
# "#y_extent" lines, the header "x_bin y_bin count", one row per bin with
# records) into a "TesselChipCounts" object: a list of binSize, xExtent,
# yExtent, bins (a data frame of x_bin, y_bin, count) and path.
readChipCounts <- function(path) {
  connection <- gzfile(path)
  head <- tryCatch(readLines(connection, n = 4L), finally = close(connection))
  field <- function(line, name) {
    prefix <- paste0("#", name, "\t")
    if (!startsWith(line, prefix)) {
      stop(sprintf("chip counts file '%s' has no '%s' line where expected", path, prefix))
    }
    as.numeric(substring(line, nchar(prefix) + 1L))
  }
  if (length(head) != 4L || head[4L] != "x_bin\ty_bin\tcount") {
    stop(sprintf("chip counts file '%s' does not begin with the expected four lines", path))
  }
  bins <- utils::read.delim(path, comment.char = "#",
                            colClasses = c("integer", "integer", "numeric"))
  structure(list(binSize = field(head[1L], "bin_size"), xExtent = field(head[2L], "x_extent"),
                 yExtent = field(head[3L], "y_extent"), bins = bins, path = path),
            class = "TesselChipCounts")
}

# The number of bins along x and y.
chipBinCounts <- function(chip) {
  c(x = ceiling(chip$xExtent / chip$binSize), y = ceiling(chip$yExtent / chip$binSize))
}

print.TesselChipCounts <- function(x, ...) {
  n <- chipBinCounts(x)
  cat(sprintf("Chip counts: %s records in %s of %s bins of %g x %g cells, over %g x %g cells\n",
              format(sum(x$bins$count), big.mark = ","), format(nrow(x$bins), big.mark = ","),
              format(n[["x"]] * n[["y"]], big.mark = ","), x$binSize, x$binSize,
              x$xExtent, x$yExtent))
  if (nrow(x$bins) > 0L) {
    top <- x$bins[which.max(x$bins$count), ]
    cat(sprintf("Fullest bin: x_bin %d, y_bin %d (cells x %g-%g, y %g-%g) with %s records\n",
                top$x_bin, top$y_bin, top$x_bin * x$binSize,
                min((top$x_bin + 1) * x$binSize, x$xExtent) - 1, top$y_bin * x$binSize,
                min((top$y_bin + 1) * x$binSize, x$yExtent) - 1,
                format(top$count, big.mark = ",")))
  }
  invisible(x)
}

as.data.frame.TesselChipCounts <- function(x, row.names = NULL, optional = FALSE, ...) {
  bins <- x$bins
  if (!is.null(row.names)) row.names(bins) <- row.names
  bins
}

# Every bin, empty ones as 0: rows x bins, columns y bins.
as.matrix.TesselChipCounts <- function(x, ...) {
  n <- chipBinCounts(x)
  counts <- matrix(0, nrow = n[["x"]], ncol = n[["y"]])
  counts[cbind(x$bins$x_bin + 1L, x$bins$y_bin + 1L)] <- x$bins$count
  counts
}
