# Documented in man/writeReport.Rd.
writeReport <- function(run, path, sample = NULL, python = getOption("Tessel.python")) {
  call <- sys.call()
  if (!inherits(run, "TesselRun")) {
    stop(simpleError(sprintf("'run' must be the \"TesselRun\" object of Demultiplex(), not %s",
                             describeValue(run)), call))
  }
  path <- checkPathArgument(path, "path")
  if (is.null(run$statsJson)) {
    stop(simpleError(paste("this \"TesselRun\" object holds no run statistics (it was made by an",
                           "older Tessel); run Demultiplex() again"), call))
  }
  python <- reportPython(python, call)
  script <- system.file("python", "tessel-report", package = "Tessel")
  if (!nzchar(script)) {
    stop(simpleError("the report program is missing from the installed Tessel package; reinstall it", call))
  }
  work <- tempfile("tessel-report")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  # The run's own figures, as the program wrote them.
  statsPath <- file.path(work, "stats.json")
  writeLines(run$statsJson, statsPath, useBytes = TRUE)
  if (is.null(sample)) sample <- sampleOfReads(c(run$paths$read1, run$paths$out)[1L])
  if (!is.character(sample) || length(sample) != 1L || is.na(sample) || !nzchar(sample)) {
    stop(simpleError(sprintf("'sample' must be one non-empty string, not %s", describeValue(sample)), call))
  }
  # The page names the run, not the temporary files the figures are handed over in.
  madeFrom <- sprintf("the Demultiplex() run that wrote '%s'", run$paths$out)
  args <- c(script, paste0("--stats=", statsPath), paste0("--out=", path), paste0("--sample=", sample),
            paste0("--source=", madeFrom),
            sprintf("--lane=%s,%s", run$paths$read1, run$paths$read2))
  if (!is.null(run$settings)) {
    args <- c(args, paste0("--barcode=", paste(run$settings$barcode, collapse = ":")),
              paste0("--tag=", paste(run$settings$tag, collapse = ":")),
              paste0("--coord-divisor=", run$settings$coordDivisor),
              paste0("--check-names=", if (isTRUE(run$settings$checkNames)) "yes" else "no"))
  }
  if (!is.null(run$chip)) {
    args <- c(args, paste0("--chip-counts=", chipCountsFile(run$chip, work)))
  }
  # The page must replace none of the run's files (the report program
  # compares them by path, link and hard link, as Demultiplex() does).
  runFiles <- unlist(run$paths, use.names = FALSE)
  args <- c(args, paste0("--guard=", runFiles[nzchar(runFiles)]))
  output <- suppressWarnings(system2(python, shQuote(args), stdout = TRUE, stderr = TRUE))
  status <- attr(output, "status")
  if (!is.null(status) && status != 0L) {
    stop(simpleError(sprintf("the report of the run could not be written to '%s': %s", path,
                             paste(output, collapse = "\n")), call))
  }
  invisible(path)
}

# The sample a read-1 file is of, as sequencers name them:
# S1_S3_L001_R1_001.fastq.gz gives "S1", example_R1.fastq.gz "example".
sampleOfReads <- function(path) {
  name <- sub("\\.(fastq|fq|fasta|fa|bam|sam)(\\.gz)?$", "", basename(path), ignore.case = TRUE)
  name <- sub("(_S[0-9]+)?(_L[0-9]{3})?_R?[12](_[0-9]{3})?$", "", name)
  if (nzchar(name)) name else basename(path)
}

# The chip counts file of a run: the one Demultiplex() kept, or the object's
# bins written out in the same format (the same numbers).
chipCountsFile <- function(chip, work) {
  if (!is.null(chip$path) && file.exists(chip$path)) return(chip$path)
  countsPath <- file.path(work, "chip_counts.tsv.gz")
  connection <- gzfile(countsPath, "w")
  on.exit(close(connection))
  whole <- function(x) formatC(x, format = "f", digits = 0, big.mark = "")
  writeLines(c(paste0("#bin_size\t", whole(chip$binSize)), paste0("#x_extent\t", whole(chip$xExtent)),
               paste0("#y_extent\t", whole(chip$yExtent)), "x_bin\ty_bin\tcount"), connection)
  if (nrow(chip$bins) > 0L) {
    writeLines(paste(whole(chip$bins$x_bin), whole(chip$bins$y_bin), whole(chip$bins$count), sep = "\t"),
               connection)
  }
  countsPath
}

# The Python the report runs with: the one given (option Tessel.python), else
# the first of TESSEL_PYTHON, python3 on PATH and the system's python3 that
# imports the report's modules.
reportPython <- function(python, call) {
  modules <- "import jinja2, matplotlib, numpy"
  works <- function(candidate) {
    nzchar(candidate) && nzchar(Sys.which(candidate)) &&
      identical(suppressWarnings(system2(candidate, c("-c", shQuote(modules)), stdout = FALSE,
                                         stderr = FALSE)), 0L)
  }
  advice <- paste("the report needs Python 3 with jinja2, matplotlib and numpy (Debian: apt-get install",
                  "python3-jinja2 python3-matplotlib), then options(Tessel.python = \"path/to/python3\")",
                  "if it is not the python3 on PATH")
  if (!is.null(python)) {
    if (!is.character(python) || length(python) != 1L || !works(python)) {
      stop(simpleError(sprintf("the Python '%s' (option Tessel.python) is not a Python 3 that imports jinja2, matplotlib and numpy; %s",
                               paste(python, collapse = " "), advice), call))
    }
    return(python)
  }
  candidates <- unique(c(Sys.getenv("TESSEL_PYTHON"), "python3", "/usr/bin/python3"))
  for (candidate in candidates) if (works(candidate)) return(candidate)
  stop(simpleError(sprintf("no Python found that imports jinja2, matplotlib and numpy (tried %s); %s",
                           paste(candidates[nzchar(candidates)], collapse = ", "), advice), call))
}
