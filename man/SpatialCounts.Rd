\name{SpatialCounts}
\alias{SpatialCounts}
\title{Genes by bins of the chip, as a SingleCellExperiment}
\description{
Reads a count matrix of genes by bins of the chip into a
\code{SingleCellExperiment}: either a matrix the workflow's count step wrote
(\file{<sample>.bin<B>/}) or of genes by segmented cells (\file{<sample>.cells/}), or STARsolo's raw matrix of genes by cells
(\file{Solo.out/<feature>/raw/}) with Tessel's list of cells hit, whose cells
are summed into bins of \code{binSize} x \code{binSize} chip positions.
}
\usage{
SpatialCounts(path, binSize = 50, cells = NULL)
}
\arguments{
  \item{path}{a directory of a matrix in the 10x layout: \file{matrix.mtx},
    \file{features.tsv} and \file{barcodes.tsv}, each plain or gzip
    (\file{.gz}); with \file{positions.tsv.gz} when it is the workflow's. Or
    several such directories (a character vector, named by sample or not), whose
    bins are combined into one object with a \code{sample} column: each is read
    as it would be alone, with \code{binSize} and its own list of cells hit
    (\code{cells} then a list as long as \code{path}, \code{NULL} for a folder
    of the workflow), and all must hold bins of one size.
    The samples are the names of \code{path}, else each folder's name without
    its \file{.bin<B>} (\file{results/a.bin50} is sample \code{a}).}
  \item{binSize}{the side of a bin in chip positions (1 to 65536; 1 is one
    column per position). For the workflow's \file{<sample>.bin<B>/} it is
    taken from the name, and a different value given is an error.}
  \item{cells}{\code{NULL} for the workflow's matrices; for STARsolo's raw
    matrix, the path of the list of cells hit of the same run (the workflow's
    \file{<sample>.barcodes.tsv.gz}, or \command{tessel demux --barcodes}: a
    gzip TSV of \code{barcode}, \code{x}, \code{y}, \code{reads}).}
}
\details{
The bin at \eqn{(b_x, b_y)}{(bx, by)}, multiples of \code{binSize}, holds the
chip positions \eqn{x} in \eqn{[b_x, b_x + B)}{[bx, bx + B)} and \eqn{y} in
\eqn{[b_y, b_y + B)}{[by, by + B)} (positions as the BAM's \code{xc} and
\code{yc} tags give them, after the coordinate divisor) and is named
\samp{x<bx>_y<by>}. Its counts are the sums of its cells' counts (UMIs that
STARsolo collapsed per cell and gene). Every bin holding a cell hit is a
column, one without UMIs too, as STARsolo's raw matrix has a column for every
barcode of its whitelist; bins are ordered by \eqn{b_x}{bx}, then
\eqn{b_y}{by}. Both ways of reading a run give the same object (but for
\code{metadata()$source} and \code{$path}, and the section's columns and image
that a workflow folder adds).

A workflow folder placed on its section (its \file{spatial/} folder, which
Seurat's \code{Load10X_Spatial} reads too) gives more: each bin's
\code{in_tissue} (logical: under the tissue, the bins of
\file{filtered_feature_bc_matrix}), \code{array_row} and \code{array_col}
(\eqn{b_y / B}{by / B} and \eqn{b_x / B}{bx / B}), and
\code{pxl_row_in_fullres} and \code{pxl_col_in_fullres} (its centre's pixel in
the full-resolution image: row downwards, column to the right), from
\file{tissue_positions_list.csv} (or \file{tissue_positions.csv}); and, in
\code{metadata()$image}, \code{hires} and \code{lowres} (the section's images
as RGB arrays of rows x columns x 3, read with the png package; \code{NULL}
without it) and \code{scaleFactors} (\file{scalefactors_json.json}: a
full-resolution pixel times \code{tissue_hires_scalef} is the pixel in
\code{hires}). With Bioconductor's SpatialExperiment (not in Debian),
\code{SpatialExperiment::SpatialExperiment(assays = assays(x), rowData =
rowData(x), colData = colData(x), spatialCoordsNames = c("pxl_col_in_fullres",
"pxl_row_in_fullres"), imgData = readImgData(file.path(path, "spatial"),
sample_id = "sample1"), sample_id = "sample1")} makes one of it.

The workflow's cells (\file{<sample>.cells/}, which has \file{cells.tsv.gz} and
\file{barcode_mappings.tsv.gz} instead of \file{positions.tsv.gz}) are read as they are, one column per
cell named by its id: \code{colData} holds the centroid \code{x}, \code{y}
(chip positions) and \code{pxl_col}, \code{pxl_row} (full-resolution
pixels), \code{area_positions}, \code{area_um2} (\code{NA} without the
chip's pitch), \code{UMIs} and \code{genes}; \code{reducedDim(x, "spatial")}
the centroids in chip positions; \code{metadata()$source} is
\code{"cells"}. The chip positions under each cell are in the folder's
\file{barcode_mappings.tsv.gz}, the cells' outlines in
\file{cell_outlines.geojson}. For Seurat (4.3), a field of view of the
centroids:
\preformatted{counts <- Seurat::Read10X_h5("sim.cells/cell_feature_matrix.h5")
object <- Seurat::CreateSeuratObject(counts)
table <- read.delim("sim.cells/cells.tsv.gz")
centroids <- data.frame(x = table$pxl_col, y = table$pxl_row, cell = table$cell)
object[["fov"]] <- SeuratObject::CreateFOV(centroids, type = "centroids", assay = "RNA")
Seurat::ImageDimPlot(object, fov = "fov")}

A barcode of STARsolo's matrix missing from the list of cells hit, a matrix
whose size does not match its features and barcodes, or a file that cannot
be read is an error naming the file.

The packages SingleCellExperiment, SummarizedExperiment, S4Vectors and Matrix
(Bioconductor; Debian's \code{r-bioc-singlecellexperiment}) are needed; without
them the call stops saying so.
}
\value{
A \code{SingleCellExperiment} with one assay, \code{counts}: a sparse
\code{dgCMatrix} of genes (rows, named by gene id) by bins (columns, named by
bin). \code{rowData}: \code{ID}, \code{Symbol} and \code{Type}, as
DropletUtils' \code{read10xCounts} names them. \code{colData}: \code{x},
\code{y} (the bin's first position), \code{cells} (cells hit in the bin) and
\code{UMIs} (its column sum). \code{reducedDim(, "spatial")}: the matrix of
\code{x} and \code{y}, as AnnData's \code{obsm["spatial"]}. \code{metadata}:
\code{binSize}, \code{path} and \code{source} (\code{"workflow"} or
\code{"STARsolo"}). A folder placed on its section adds the columns and the
\code{image} above.

Of several folders: the bins of every sample, in the order of \code{path},
named \code{<sample>_<bin>}; \code{colData} starts with \code{sample} (a
factor, its levels in that order), then every column of any sample (\code{NA}
where a sample has none, as \code{in_tissue} of a sample without an image);
the rows are the union of the samples' genes (0 where a sample lacks one);
\code{metadata}: \code{binSize}, \code{path} (all of them), \code{source}
\code{"combined"} and \code{samples}, each sample's own \code{metadata} (its
\code{image} among them) by sample. To draw one sample on its section with
\code{plotGene}, read its folder alone.
}
\seealso{
\code{\link{plotGene}} draws a gene's UMIs on the chip. The workflow's count
step writes the same bins as an AnnData file (\file{<sample>.bin<B>.h5ad})
for Python.
}
\examples{
if (requireNamespace("SingleCellExperiment", quietly = TRUE) &&
    requireNamespace("Matrix", quietly = TRUE)) {
  example <- system.file("extdata", "count_example", package = "Tessel")
  counts <- SpatialCounts(example, binSize = 8,
                          cells = file.path(example, "cells.tsv.gz"))
  counts
  head(SummarizedExperiment::colData(counts))
  # The workflow's bins of 4 on the simulated section, the image included:
  onSection <- SpatialCounts(file.path(example, "sim.bin4"))
  table(SummarizedExperiment::colData(onSection)$in_tissue)
}
}
