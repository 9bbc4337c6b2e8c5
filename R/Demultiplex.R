# Documented in man/Demultiplex.Rd.
Demultiplex <- function(read1Path, read2Path, matrixPath, outPath, barcode, tag,
                        maxReads = Inf, coordDivisor = 1, threads = NULL, level = 6,
                        chipCounts = TRUE, binSize = 50, chipCountsPath = NULL,
                        correction = "first", format = NULL, barcodesPath = NULL,
                        checkNames = TRUE, posteriorThreshold = 0.975, cellCountsPath = NULL,
                        minHitRate = 0.25, failOnLowHitRate = FALSE, molecules = TRUE) {
  stopIfMissing(c("read1Path", "read2Path", "matrixPath", "outPath", "barcode", "tag"))

  read1Path <- checkPathsArgument(read1Path, "read1Path")
  read2Path <- checkPathsArgument(read2Path, "read2Path")
  if (length(read1Path) != length(read2Path)) {
    stop(simpleError(sprintf(paste("'read1Path' has %d files but 'read2Path' %d;",
                                   "give one read-2 file per read-1 file (lane)"),
                             length(read1Path), length(read2Path)), sys.call()))
  }
  matrixPath <- checkPathArgument(matrixPath, "matrixPath")
  outPath <- checkPathArgument(outPath, "outPath")
  if (identical(outPath, "-")) {
    # The program's standard output is the report R reads.
    stop(simpleError(paste("'outPath' is \"-\", standard output, which R reads for the program's",
                           "report; give a file path (\"./-\" for a file named -)"), sys.call()))
  }
  barcode <- checkSegmentArgument(barcode, "barcode", maxLength = 16L)
  tag <- checkSegmentArgument(tag, "tag")
  maxReads <- checkMaxReadsArgument(maxReads, "maxReads")
  coordDivisor <- checkRangeArgument(coordDivisor, "coordDivisor", 1L, .Machine$integer.max)
  if (!is.null(threads)) threads <- checkRangeArgument(threads, "threads", 1L, 1024L)
  level <- checkRangeArgument(level, "level", 0L, 9L)
  chipCounts <- checkFlagArgument(chipCounts, "chipCounts")
  binSize <- checkRangeArgument(binSize, "binSize", 1L, 65536L)
  correction <- checkChoiceArgument(correction, "correction",
                                    c("first", "unique", "exact", "substitution", "posterior"))
  posterior <- identical(correction, "posterior")
  if (!missing(posteriorThreshold) && !posterior) {
    stop(simpleError("'posteriorThreshold' is a setting of correction = \"posterior\"", sys.call()))
  }
  if (!is.numeric(posteriorThreshold) || length(posteriorThreshold) != 1L || is.na(posteriorThreshold) ||
      !(posteriorThreshold > 0.5 && posteriorThreshold <= 1)) {
    stop(simpleError("'posteriorThreshold' must be one number above 0.5 and at most 1", sys.call()))
  }
  if (!missing(molecules) && !posterior) {
    stop(simpleError("'molecules' is a setting of correction = \"posterior\"", sys.call()))
  }
  molecules <- checkFlagArgument(molecules, "molecules")
  if (!is.null(cellCountsPath)) {
    if (!posterior) stop(simpleError("'cellCountsPath' is read by correction = \"posterior\" only", sys.call()))
    cellCountsPath <- checkPathArgument(cellCountsPath, "cellCountsPath")
  }
  if (!is.null(chipCountsPath)) {
    chipCountsPath <- checkPathArgument(chipCountsPath, "chipCountsPath")
    if (!chipCounts) {
      stop(simpleError("'chipCountsPath' is given but 'chipCounts' is FALSE", sys.call()))
    }
  }
  if (!is.null(format)) {
    format <- checkChoiceArgument(format, "format", c("fastq.gz", "fastq", "bam", "sam"))
  }
  if (!is.null(barcodesPath)) barcodesPath <- checkPathArgument(barcodesPath, "barcodesPath")
  checkNames <- checkFlagArgument(checkNames, "checkNames")
  if (!is.numeric(minHitRate) || length(minHitRate) != 1L || is.na(minHitRate) ||
      minHitRate < 0 || minHitRate > 1) {
    stop(simpleError("'minHitRate' must be one number from 0 to 1", sys.call()))
  }
  failOnLowHitRate <- checkFlagArgument(failOnLowHitRate, "failOnLowHitRate")
  call <- sys.call()
  program <- requireProgram(call)

  statsPath <- tempfile("stats", fileext = ".json")
  countsPath <- if (!chipCounts) NULL
                else if (is.null(chipCountsPath)) tempfile("chip_counts", fileext = ".tsv.gz")
                else chipCountsPath
  on.exit(unlink(c(statsPath, if (is.null(chipCountsPath)) countsPath)))
  segment <- function(s) paste0(s[1L], ":", s[2L])
  # Options as --name=value, so that no value (a path starting with "-") is
  # taken for an option.
  option <- function(name, value) paste0("--", name, "=", value)
  args <- c("demux", option("read1", paste(read1Path, collapse = ",")),
            option("read2", paste(read2Path, collapse = ",")), option("matrix", matrixPath),
            option("out", outPath), option("barcode", segment(barcode)),
            option("tag", segment(tag)), if (!is.null(maxReads)) option("max-reads", maxReads),
            option("coord-divisor", coordDivisor),
            if (!is.null(threads)) option("threads", threads), option("level", level),
            option("stats", statsPath), option("correction", correction), "--no-progress",
            if (chipCounts) c(option("chip-counts", countsPath), option("bin-size", binSize)),
            if (!is.null(format)) option("format", format),
            if (!is.null(barcodesPath)) option("barcodes", barcodesPath),
            if (!checkNames) "--no-check-names",
            if (posterior) option("posterior-threshold", sprintf("%.15g", posteriorThreshold)),
            if (!is.null(cellCountsPath)) option("cell-counts", cellCountsPath),
            if (posterior && !molecules) "--no-molecules",
            option("min-hit-rate", sprintf("%.15g", minHitRate)),
            if (failOnLowHitRate) "--fail-on-low-hit-rate")
  report <- runProgram(program, args, call)

  for (written in c(statsPath, countsPath, barcodesPath)) {
    if (!file.exists(written)) {
      stop(programError(sprintf(paste("the tessel program completed but did not write '%s';",
                                      "is it the program of this package's version?"), written),
                        0L, call))
    }
  }
  stats <- checkRunStats(jsonlite::read_json(statsPath), statsPath, call)
  statsJson <- paste(readLines(statsPath, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  # Figures as doubles, whatever size JSON gave them: counts may pass 2^31.
  number <- function(value) {
    if (!is.numeric(value) || length(value) != 1L) {
      stop(programError(sprintf("the tessel program wrote unreadable figures to '%s'", statsPath),
                        0L, call))
    }
    as.numeric(value)
  }
  chip <- if (chipCounts) readChipCounts(countsPath)
  if (!is.null(chip) && is.null(chipCountsPath)) chip$path <- NULL
  run <- structure(list(
    counts = c(total = number(stats$total_reads), clean = number(stats$clean_hits),
               singleError = number(stats$single_error_hits), misses = number(stats$misses),
               hits = number(stats$total_hits), ambiguous = number(stats$ambiguous),
               duplicateCode = number(stats$duplicate_code)),
    correction = stats$correction,
    posteriorThreshold = if (is.null(stats$posterior_threshold)) NULL else number(stats$posterior_threshold),
    # The pairs the posterior rule gave only by molecule evidence; NULL for the other rules.
    moleculeHits = if (posterior) number(stats$molecule_hits),
    # null for a run of no pairs: NA, as print() and summary() say.
    hitRate = if (is.null(stats$hit_rate)) NA_real_ else number(stats$hit_rate),
    seconds = c(index = number(stats$index_seconds), loop = number(stats$loop_seconds)),
    threads = as.integer(stats$threads),
    bytes = c(input = number(stats$input_bytes), output = number(stats$output_bytes)),
    format = as.character(stats$format),
    paths = list(read1 = read1Path, read2 = read2Path, matrix = matrixPath, out = outPath,
                 chipCounts = chipCountsPath, barcodes = barcodesPath, cellCounts = cellCountsPath),
    chip = chip,
    report = report,
    version = stats$version,
    settings = list(barcode = barcode, tag = tag, coordDivisor = coordDivisor, checkNames = checkNames),
    statsJson = statsJson,
    call = call), class = "TesselRun")
  invisible(run)
}
