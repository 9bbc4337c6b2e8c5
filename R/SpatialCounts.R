# Documented in man/SpatialCounts.Rd: genes x bins of the chip as a
# SingleCellExperiment, from the workflow's matrices or from STARsolo's raw
# matrix with Tessel's list of cells hit.

spatialPackages <- c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors", "Matrix")

# Stops, against `call`, when a package the count matrices need is missing.
requireSpatialPackages <- function(call) {
  missing <- spatialPackages[!vapply(spatialPackages, requireNamespace, logical(1L), quietly = TRUE)]
  if (length(missing) > 0L) {
    stop(simpleError(sprintf(paste0(
      "reading count matrices needs the Bioconductor package%s %s (on Debian: ",
      "apt-get install r-bioc-singlecellexperiment)"),
      if (length(missing) > 1L) "s" else "", paste(missing, collapse = ", ")), call))
  }
}

# The path of `name` in `directory`, gzip (name.gz) or plain; NA when neither is there.
findMatrixFile <- function(directory, name) {
  for (candidate in file.path(directory, c(paste0(name, ".gz"), name))) {
    if (file.exists(candidate)) return(candidate)
  }
  NA_character_
}

# Reads a tab-separated file without header into a character matrix, naming the file on failure.
readTable <- function(path, what, header = FALSE, call) {
  tryCatch(utils::read.delim(path, header = header, colClasses = "character", quote = "",
                             comment.char = "", na.strings = character(0)),
           error = function(e) {
             stop(simpleError(sprintf("cannot read the %s '%s': %s", what, path, conditionMessage(e)), call))
           })
}

readMatrixMarket <- function(path, call) {
  connection <- if (grepl("\\.gz$", path)) gzfile(path) else file(path)
  counts <- tryCatch(Matrix::readMM(connection), error = function(e) {
    stop(simpleError(sprintf("cannot read the matrix '%s': %s", path, conditionMessage(e)), call))
  })
  methods::as(counts, "CsparseMatrix")
}

# The list of cells hit (barcode, x, y, reads), checked.
readCellList <- function(path, call) {
  cells <- readTable(path, "list of cells hit", header = TRUE, call = call)
  if (!identical(names(cells), c("barcode", "x", "y", "reads"))) {
    stop(simpleError(sprintf("the list of cells hit '%s' does not begin with 'barcode x y reads'", path), call))
  }
  for (column in c("x", "y", "reads")) cells[[column]] <- as.numeric(cells[[column]])
  if (anyNA(cells[c("x", "y", "reads")])) {
    stop(simpleError(sprintf("the list of cells hit '%s' has a value that is not a number", path), call))
  }
  cells
}

# The genes x bins matrix and the bins of STARsolo's raw matrix (genes x
# barcodes) summed into bins of binSize x binSize chip positions.
binCells <- function(counts, barcodes, cells, binSize, cellsPath, call) {
  row <- match(barcodes, cells$barcode)
  if (anyNA(row)) {
    stop(simpleError(sprintf("STARsolo counted barcode %s, which the list of cells hit '%s' lacks",
                             barcodes[which(is.na(row))[1L]], cellsPath), call))
  }
  bx <- (cells$x %/% binSize) * binSize
  by <- (cells$y %/% binSize) * binSize
  key <- paste(bx, by)
  first <- !duplicated(key)
  bins <- data.frame(x = bx[first], y = by[first])
  bins <- bins[order(bins$x, bins$y), , drop = FALSE]
  column <- match(key, paste(bins$x, bins$y))
  indicator <- Matrix::sparseMatrix(i = seq_along(barcodes), j = column[row], x = 1,
                                    dims = c(length(barcodes), nrow(bins)))
  binned <- methods::as(counts %*% indicator, "CsparseMatrix")
  bins$cells <- tabulate(column, nbins = nrow(bins))
  bins$UMIs <- Matrix::colSums(binned)
  rownames(bins) <- sprintf("x%.0f_y%.0f", bins$x, bins$y)
  list(counts = binned, bins = bins)
}

SpatialCounts <- function(path, binSize = 50, cells = NULL) {
  call <- sys.call()
  if (missing(path)) stop(simpleError("argument 'path' missing, with no default", call))
  # Several folders: one object of all their bins, with a sample column.
  if (is.character(path) && length(path) > 1L) {
    return(combineSpatialCounts(path, binSize, !missing(binSize), cells, call))
  }
  path <- checkPathArgument(path, "path", call)
  requireSpatialPackages(call)
  if (!dir.exists(path)) {
    stop(simpleError(sprintf("'%s' is not a directory of count matrices", path), call))
  }
  matrixPath <- findMatrixFile(path, "matrix.mtx")
  featuresPath <- findMatrixFile(path, "features.tsv")
  barcodesPath <- findMatrixFile(path, "barcodes.tsv")
  positionsPath <- findMatrixFile(path, "positions.tsv")
  if (anyNA(c(matrixPath, featuresPath, barcodesPath))) {
    stop(simpleError(sprintf("'%s' lacks matrix.mtx, features.tsv or barcodes.tsv (plain or .gz)", path), call))
  }
  features <- readTable(featuresPath, "features", call = call)
  columns <- readTable(barcodesPath, "barcodes", call = call)[[1L]]
  counts <- readMatrixMarket(matrixPath, call)
  if (nrow(counts) != nrow(features) || ncol(counts) != length(columns)) {
    stop(simpleError(sprintf("the matrix '%s' has %d x %d entries, but there are %d features and %d barcodes",
                             matrixPath, nrow(counts), ncol(counts), nrow(features), length(columns)), call))
  }

  # A cells folder: its table of cells beside the positions under them.
  cellsPath <- findMatrixFile(path, "cells.tsv")
  if (is.null(cells) && is.na(positionsPath) && !is.na(cellsPath) &&
      !is.na(findMatrixFile(path, "barcode_mappings.tsv"))) {
    # The workflow's cells: their centroids, areas and sums in cells.tsv.
    bins <- readSegmentedCells(cellsPath, columns, call)
    section <- NULL
    binSize <- 1
    source <- "cells"
  } else if (is.null(cells)) {
    # The workflow's bins: their positions are in positions.tsv.
    if (is.na(positionsPath)) {
      stop(simpleError(sprintf(paste0("'%s' has no positions.tsv.gz: give the list of cells hit as 'cells' ",
                                      "to read STARsolo's raw matrix"), path), call))
    }
    fromName <- regmatches(basename(path), regexec("\\.bin([0-9]+)$", basename(path)))[[1L]]
    if (length(fromName) == 2L) {
      named <- as.numeric(fromName[2L])
      if (!missing(binSize) && checkRangeArgument(binSize, "binSize", 1L, 65536L, call) != named) {
        stop(simpleError(sprintf("'%s' holds bins of %g positions, not binSize = %g", path, named, binSize),
                         call))
      }
      binSize <- named
    } else {
      binSize <- checkRangeArgument(binSize, "binSize", 1L, 65536L, call)
    }
    bins <- readTable(positionsPath, "positions", header = TRUE, call = call)
    if (!identical(names(bins), c("bin", "x", "y", "cells", "UMIs")) || !identical(bins$bin, columns)) {
      stop(simpleError(sprintf("the positions '%s' do not name the matrix's bins in order", positionsPath), call))
    }
    rownames(bins) <- bins$bin
    bins <- bins[c("x", "y", "cells", "UMIs")]
    for (column in names(bins)) bins[[column]] <- as.numeric(bins[[column]])
    # The section: in_tissue and the bins' pixels in colData, the image in metadata.
    section <- readSection(path, rownames(bins), call)
    if (!is.null(section)) bins <- cbind(bins, section$positions)
    source <- "workflow"
  } else {
    section <- NULL
    cells <- checkPathArgument(cells, "cells", call)
    binSize <- checkRangeArgument(binSize, "binSize", 1L, 65536L, call)
    binned <- binCells(counts, columns, readCellList(cells, call), binSize, cells, call)
    counts <- binned$counts
    bins <- binned$bins
    source <- "STARsolo"
  }

  dimnames(counts) <- list(features[[1L]], rownames(bins))
  rowData <- S4Vectors::DataFrame(ID = features[[1L]],
                                  Symbol = if (ncol(features) > 1L) features[[2L]] else features[[1L]],
                                  Type = if (ncol(features) > 2L) features[[3L]] else "Gene Expression",
                                  row.names = features[[1L]])
  SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts), rowData = rowData,
    colData = S4Vectors::DataFrame(bins, check.names = FALSE),
    reducedDims = list(spatial = as.matrix(bins[c("x", "y")])),
    metadata = c(list(binSize = binSize, path = path, source = source),
                 if (!is.null(section)) list(image = section$image)))
}

# The table of the workflow's cells (cell, centroid x y, pxl_col pxl_row, areas, UMIs, genes),
# checked against the matrix's barcodes, as the columns' data.
readSegmentedCells <- function(path, barcodes, call) {
  table <- readTable(path, "cells", header = TRUE, call = call)
  header <- c("cell", "x", "y", "pxl_col", "pxl_row", "area_positions", "area_um2", "UMIs", "genes")
  if (!identical(names(table), header) || !identical(table$cell, barcodes)) {
    stop(simpleError(sprintf("the cells '%s' do not begin with '%s' or do not name the matrix's cells in order",
                             path, paste(header, collapse = " ")), call))
  }
  rownames(table) <- table$cell
  table <- table[header[-1L]]
  for (column in names(table)) table[[column]] <- suppressWarnings(as.numeric(table[[column]]))
  table
}

# Documented in man/plotGene.Rd.
plotGene <- function(x, gene = NULL, main = NULL, image = TRUE, ...) {
  call <- sys.call()
  requireSpatialPackages(call)
  if (!methods::is(x, "SingleCellExperiment") || is.null(S4Vectors::metadata(x)$binSize)) {
    stop(simpleError("'x' must be the result of SpatialCounts()", call))
  }
  columns <- SummarizedExperiment::colData(x)
  counts <- SummarizedExperiment::assay(x, "counts")
  if (is.null(gene)) {
    values <- Matrix::colSums(counts)
    label <- "All genes"
  } else {
    if (!is.character(gene) || length(gene) != 1L || is.na(gene)) {
      stop(simpleError("'gene' must be one gene id or name (a single string), or NULL", call))
    }
    symbols <- SummarizedExperiment::rowData(x)$Symbol
    row <- match(gene, rownames(x))
    if (is.na(row)) row <- match(gene, symbols)
    if (is.na(row)) stop(simpleError(sprintf("no gene '%s' among the ids and names of 'x'", gene), call))
    values <- counts[row, ]
    label <- if (!is.null(symbols) && symbols[row] != rownames(x)[row]) {
      sprintf("%s (%s)", symbols[row], rownames(x)[row])
    } else rownames(x)[row]
  }
  if (!is.logical(image) || length(image) != 1L || is.na(image)) {
    stop(simpleError("'image' must be TRUE or FALSE", call))
  }
  binSize <- S4Vectors::metadata(x)$binSize
  section <- S4Vectors::metadata(x)$image
  if (image && !is.null(section) && (!is.null(section$hires) || !is.null(section$lowres)) &&
      !is.null(columns$pxl_col_in_fullres)) {
    # One figure of the device's layout (par(mfrow), layout()), its colour
    # bar in its right margin; only the settings changed here are restored.
    old <- graphics::par(c("mar", "cex"))
    on.exit(graphics::par(old))
    graphics::par(cex = panelTextSize, mar = c(chipMargins[1:3], barBesideLines))
    largest <- drawOnImage(x, as.numeric(values), if (is.null(main)) sprintf("%s: UMIs per bin", label) else main)
    drawColourBarBeside(largest, what = "UMIs per bin")
    return(invisible(values))
  }
  hit <- values > 0
  chip <- list(binSize = binSize,
               xExtent = if (ncol(x) > 0L) max(columns$x) + binSize else binSize,
               yExtent = if (ncol(x) > 0L) max(columns$y) + binSize else binSize,
               bins = data.frame(x_bin = columns$x[hit] %/% binSize, y_bin = columns$y[hit] %/% binSize,
                                 count = as.numeric(values[hit])))
  old <- graphics::par(c("mar", "cex"))
  on.exit(graphics::par(old))
  graphics::par(cex = panelTextSize, mar = c(chipMargins[1:3], barBesideLines))
  largest <- drawChip(chip, if (is.null(main)) sprintf("%s: UMIs per bin", label) else main,
                      units = c("chip positions", "positions"), empty = "no UMIs")
  drawColourBarBeside(largest, what = "UMIs per bin")
  invisible(values)
}
