# Documented in man/WriteMatrix.Rd.
WriteMatrix <- function(cells, matrixPath, xExtent = NULL, yExtent = NULL,
                        barcodeColumn = "barcode", xColumn = "x", yColumn = "y") {
  if (missing(cells)) stop("argument 'cells' missing, with no default")
  if (missing(matrixPath)) stop("argument 'matrixPath' missing, with no default")
  matrixPath <- checkPathArgument(matrixPath, "matrixPath")
  for (name in c("barcodeColumn", "xColumn", "yColumn")) {
    value <- get(name)
    if (!is.character(value) || length(value) != 1L || is.na(value) || !nzchar(value)) {
      stop(simpleError(sprintf("'%s' must be one column name (a single string), not %s",
                               name, describeValue(value)), sys.call()))
    }
  }
  if (!is.null(xExtent)) xExtent <- checkRangeArgument(xExtent, "xExtent", 1L, 65536L)
  if (!is.null(yExtent)) yExtent <- checkRangeArgument(yExtent, "yExtent", 1L, 65536L)
  call <- sys.call()
  program <- requireProgram(call)

  if (is.data.frame(cells)) {
    missingColumns <- setdiff(c(barcodeColumn, xColumn, yColumn), names(cells))
    if (length(missingColumns) > 0L) {
      stop(simpleError(sprintf("'cells' has no column %s (its columns: %s)",
                               paste0("'", missingColumns, "'", collapse = ", "),
                               paste(names(cells), collapse = ", ")), call))
    }
    # The three columns as the program reads them: whole numbers written
    # without exponents, the barcodes as they are.
    tablePath <- tempfile("cells", fileext = ".tsv")
    on.exit(unlink(tablePath))
    position <- function(v) {
      if (is.numeric(v)) format(v, scientific = FALSE, trim = TRUE, digits = 15L) else as.character(v)
    }
    table <- data.frame(barcode = as.character(cells[[barcodeColumn]]),
                        x = position(cells[[xColumn]]), y = position(cells[[yColumn]]))
    utils::write.table(table, tablePath, sep = "\t", quote = FALSE, row.names = FALSE,
                       col.names = c(barcodeColumn, xColumn, yColumn), na = "NA")
  } else {
    tablePath <- checkPathArgument(cells, "cells")
  }
  # Options as --name=value, so that no path starting with "-" is taken for one.
  args <- c("make-matrix", paste0("--table=", tablePath), paste0("--out=", matrixPath),
            paste0("--barcode-column=", barcodeColumn), paste0("--x-column=", xColumn),
            paste0("--y-column=", yColumn),
            if (!is.null(xExtent)) paste0("--x-extent=", xExtent),
            if (!is.null(yExtent)) paste0("--y-extent=", yExtent))
  runProgram(program, args, call)
  invisible(matrixPath)
}
