# Fixtures for the tests of the functions that run the `tessel` program.

# Skips the test when the program is not installed with the package; every
# installation of the package from its sources installs it.
skipWithoutProgram <- function() {
  skip_if(!nzchar(Tessel:::programPath()),
          "the tessel program is not installed (system.file('bin', 'tessel', package = 'Tessel') is empty)")
}

# Demultiplex on the bundled example (barcode of 16 at 0, tag of 10 at 16),
# its console lines captured; list(run, visible, lines, error).
demultiplexExample <- function(outPath, ...) {
  result <- list(value = NULL, visible = NA)
  captured <- captureRun(result <- withVisible(
    Demultiplex(exampleRead1(), exampleRead2(), exampleMatrix(), outPath,
                barcode = c(0, 16), tag = c(16, 10), ...)))
  list(run = result$value, visible = result$visible, lines = captured$lines,
       error = captured$error)
}

# Writes `lines` to a gzip file.
writeGzipLines <- function(path, lines) {
  connection <- gzfile(path, "wb")
  on.exit(close(connection))
  writeLines(lines, connection)
}

# Counts per bin of the cells that end the headers of an output file
# (":x<X>:y<Y>"), computed here in R: a data frame of x_bin, y_bin, count
# ordered by x_bin, then y_bin, like the chip counts file.
binsOfHeaders <- function(outPath, binSize) {
  headers <- readFastq(outPath)$header
  x <- as.integer(sub("^.*:x([0-9]+):y[0-9]+$", "\\1", headers))
  y <- as.integer(sub("^.*:y([0-9]+)$", "\\1", headers))
  stopifnot(!anyNA(x), !anyNA(y))
  bins <- aggregate(list(count = rep(1, length(x))),
                    list(x_bin = x %/% binSize, y_bin = y %/% binSize), sum)
  bins <- bins[order(bins$x_bin, bins$y_bin), ]
  rownames(bins) <- NULL
  bins
}

# The command lines (arguments joined by blanks) of the processes whose
# arguments include `text`, read from /proc.
processesNaming <- function(text) {
  lines <- vapply(list.files("/proc", pattern = "^[0-9]+$", full.names = TRUE), function(dir) {
    bytes <- tryCatch(suppressWarnings(readBin(file.path(dir, "cmdline"), "raw", 1e5)),
                      error = function(e) raw())
    bytes[bytes == as.raw(0L)] <- as.raw(32L)
    rawToChar(bytes)
  }, character(1L), USE.NAMES = FALSE)
  lines[grepl(text, lines, fixed = TRUE)]
}
