# SpatialCounts() of several folders (documented in man/SpatialCounts.Rd):
# each read as one folder is, then stacked bin after bin into one
# SingleCellExperiment with a `sample` column.

# The samples' names: names(paths) where given, else each folder's name
# without its ".bin<B>" (the workflow's <sample>.bin<B>).
combinedSampleNames <- function(paths) {
  named <- if (is.null(names(paths))) rep("", length(paths)) else names(paths)
  fromFolder <- sub("\\.bin[0-9]+$", "", basename(sub("/+$", "", paths)))
  ifelse(is.na(named) | !nzchar(named), fromFolder, named)
}

combineSpatialCounts <- function(paths, binSize, binSizeGiven, cells, call) {
  if (anyNA(paths) || !all(nzchar(paths))) {
    stop(simpleError("'path' must be file paths, without NA or empty strings", call))
  }
  samples <- combinedSampleNames(paths)
  if (anyDuplicated(samples)) {
    stop(simpleError(sprintf(paste0("two folders of 'path' are sample %s: name the samples, ",
                                    "e.g. path = c(a = ..., b = ...)"), samples[anyDuplicated(samples)]), call))
  }
  if (!is.null(cells) && length(cells) != length(paths)) {
    stop(simpleError(sprintf("'cells' must name one list of cells hit per folder of 'path' (%d), not %d",
                             length(paths), length(cells)), call))
  }
  parts <- lapply(seq_along(paths), function(i) {
    one <- if (is.null(cells)) NULL else cells[[i]]
    if (binSizeGiven) SpatialCounts(paths[[i]], binSize = binSize, cells = one)
    else SpatialCounts(paths[[i]], cells = one)
  })
  sizes <- vapply(parts, function(part) S4Vectors::metadata(part)$binSize, numeric(1L))
  if (length(unique(sizes)) > 1L) {
    stop(simpleError(sprintf("the folders hold bins of different sizes (%s): combine bins of one size",
                             paste(unique(sizes), collapse = ", ")), call))
  }

  # The union of the genes, in order of first appearance; a gene a sample
  # lacks counts 0 there.
  genes <- unique(unlist(lapply(parts, rownames)))
  rowData <- do.call(rbind, lapply(parts, function(part) {
    as.data.frame(SummarizedExperiment::rowData(part))
  }))
  rowData <- rowData[match(genes, rowData$ID), , drop = FALSE]
  counts <- do.call(cbind, lapply(parts, function(part) {
    m <- SummarizedExperiment::assay(part, "counts")
    rows <- match(rownames(m), genes)
    entries <- Matrix::summary(m)
    full <- Matrix::sparseMatrix(i = rows[entries$i], j = entries$j, x = entries$x,
                                 dims = c(length(genes), ncol(m)))
    methods::as(full, "CsparseMatrix")
  }))
  # colData: the sample first, then every column of any sample (NA where a
  # sample has none, e.g. in_tissue of a sample without an image).
  frames <- lapply(seq_along(parts), function(i) {
    frame <- as.data.frame(SummarizedExperiment::colData(parts[[i]]), optional = TRUE)
    cbind(data.frame(sample = rep(samples[i], nrow(frame))), frame)
  })
  columns <- unique(unlist(lapply(frames, names)))
  colData <- do.call(rbind, lapply(frames, function(frame) {
    for (column in setdiff(columns, names(frame))) frame[[column]] <- NA
    frame[columns]
  }))
  binNames <- unlist(lapply(seq_along(parts), function(i) paste0(samples[i], "_", colnames(parts[[i]]))))
  rownames(colData) <- binNames
  colData$sample <- factor(colData$sample, levels = samples)
  dimnames(counts) <- list(genes, binNames)
  spatial <- do.call(rbind, lapply(parts, function(part) SingleCellExperiment::reducedDim(part, "spatial")))
  rownames(spatial) <- binNames
  perSample <- stats::setNames(lapply(parts, S4Vectors::metadata), samples)
  SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts),
    rowData = S4Vectors::DataFrame(rowData, row.names = genes, check.names = FALSE),
    colData = S4Vectors::DataFrame(colData, check.names = FALSE),
    reducedDims = list(spatial = spatial),
    metadata = list(binSize = sizes[[1L]], path = unname(paths), source = "combined", samples = perSample))
}
