# Shared fixtures: the bundled example data set and ways to run it.

examplePath <- function(name) {
  path <- system.file("extdata", name, package = "Tessel", mustWork = TRUE)
  unname(path)
}

exampleRead1 <- function() examplePath("example_R1.fastq.gz")
exampleRead2 <- function() examplePath("example_R2.fastq.gz")
exampleMatrix <- function() examplePath("example_bpMatrix.h5")

# The ten .Call arguments of a complete run of the example, by name, in
# .Call order: barcode of 16 at 0, tag of 10 at 16.
exampleCallArguments <- function(outPath) {
  list(read1Path = exampleRead1(), read2Path = exampleRead2(),
       matrixPath = exampleMatrix(), outPath = outPath,
       maxReads = 1000L, bcStart = 0L, bcLength = 16L,
       tagStart = 16L, tagLength = 10L, coordDivisor = 1L)
}

# .Call on the registered routine with the example's arguments, some of them
# replaced. NULL is a value of its own here, so replacements keep it.
callRoutine <- function(out, ...) {
  arguments <- exampleCallArguments(out)
  replacements <- list(...)
  for (name in names(replacements)) {
    arguments[name] <- replacements[name]
  }
  do.call(".Call", c(list("_Tessel_RunDemultiplex"), unname(arguments),
                   list(PACKAGE = "Tessel")))
}

# Runs `expr`, returning the console lines it printed and the error it ended
# with (NULL when it completed). Unlike capture.output, keeps the lines printed
# before an error.
captureRun <- function(expr) {
  lines <- character()
  connection <- textConnection("lines", "w", local = TRUE)
  sink(connection)
  error <- tryCatch({
    force(expr)
    NULL
  }, error = function(e) e, finally = {
    sink()
    close(connection)
  })
  list(lines = lines, error = error)
}

# The console text of a complete run with these counts.
reportLines <- function(total, clean, singleError, misses) {
  c("x:40 y:40 z:1", "building map...", "done!", "beginning deconvolution...",
    paste0("Total number of reads: ", total), paste0("Clean hits: ", clean),
    paste0("Single Error hits: ", singleError), paste0("Misses: ", misses),
    paste0("Total hits: ", clean + singleError),
    "done!", " closing files.", "Demultiplexing completed.")
}

# The lines of a gzip (or plain) file.
readGzipLines <- function(path) {
  connection <- gzfile(path)
  on.exit(close(connection))
  readLines(connection)
}

# FASTQ records of a gzip or plain file as a data frame, one row per record.
readFastq <- function(path) {
  lines <- readGzipLines(path)
  stopifnot(length(lines) %% 4L == 0L)
  at <- seq(1L, length(lines), by = 4L)
  data.frame(header = lines[at], sequence = lines[at + 1L],
             separator = lines[at + 2L], quality = lines[at + 3L],
             stringsAsFactors = FALSE)
}

notCompatibleClass <- c("Rcpp::not_compatible", "C++Error", "error", "condition")
