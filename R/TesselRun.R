# The methods of a run's result, the "TesselRun" object that Demultiplex returns
# (documented in man/TesselRun.Rd; plot() is in plot.R).

print.TesselRun <- function(x, ...) {
  cat(sprintf("Tessel run (tessel %s, %d thread%s) of %s\n", x$version, x$threads,
              if (x$threads == 1) "" else "s",
              paste(basename(x$paths$read1), collapse = ", ")))
  cat(sprintf("Total number of reads: %.0f\nClean hits: %.0f\nSingle Error hits: %.0f\n",
              x$counts[["total"]], x$counts[["clean"]], x$counts[["singleError"]]))
  cat(sprintf("Misses: %.0f\nTotal hits: %.0f\n", x$counts[["misses"]], x$counts[["hits"]]))
  cat(if (!is.na(x$hitRate)) sprintf("Hit rate: %.1f %%\n", 100 * x$hitRate)
      else "Hit rate: NA (no read pairs were read)\n")
  if (identical(x$correction, "posterior")) {
    cat(sprintf(paste("Correction: posterior (threshold %g); corrected by posterior: %.0f; ambiguous: %.0f",
                      "(pairs without an exact hit whose cells one base away none reached the threshold)\n"),
                x$posteriorThreshold, x$counts[["singleError"]], x$counts[["ambiguous"]]))
    if (!is.null(x$moleculeHits)) {
      cat(sprintf("Given by molecule evidence: %.0f (the cell held the read's molecule, cell and UMI, among the exact reads)\n",
                  x$moleculeHits))
    }
  } else {
    cat(sprintf("Correction: %s; ambiguous: %.0f (pairs without an exact hit with two or more cells one error away)\n",
                x$correction, x$counts[["ambiguous"]]))
  }
  cat(sprintf("Duplicate codes: %.0f (pairs whose exact code two or more cells hold: lost to the chip, not to correction)\n",
              x$counts[["duplicateCode"]]))
  cat(sprintf("Time: %.2f s building the index, %.2f s over the read pairs\n",
              x$seconds[["index"]], x$seconds[["loop"]]))
  cat(sprintf("Output: %s (%s, %s bytes)\n", x$paths$out, x$format,
              format(x$bytes[["output"]], big.mark = ",", scientific = FALSE)))
  if (!is.null(x$paths$barcodes)) cat(sprintf("Cells hit: %s\n", x$paths$barcodes))
  if (!is.null(x$chip)) print(x$chip)
  invisible(x)
}

# One row per run: counts, hit rate, timings, sizes and the output's path.
as.data.frame.TesselRun <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(totalReads = x$counts[["total"]], cleanHits = x$counts[["clean"]],
             singleErrorHits = x$counts[["singleError"]], misses = x$counts[["misses"]],
             totalHits = x$counts[["hits"]], ambiguous = x$counts[["ambiguous"]],
             duplicateCode = x$counts[["duplicateCode"]],
             hitRate = x$hitRate, correction = x$correction,
             posteriorThreshold = if (is.null(x$posteriorThreshold)) NA_real_ else x$posteriorThreshold,
             indexSeconds = x$seconds[["index"]], loopSeconds = x$seconds[["loop"]],
             threads = x$threads, inputBytes = x$bytes[["input"]],
             outputBytes = x$bytes[["output"]], outPath = x$paths$out,
             row.names = row.names, stringsAsFactors = FALSE)
}

summary.TesselRun <- function(object, ...) as.data.frame(object)
