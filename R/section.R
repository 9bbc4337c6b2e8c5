# The bins on the section (documented in man/SpatialCounts.Rd and
# man/plotGene.Rd): the spatial/ folder of a bin folder read into the
# columns and the metadata of SpatialCounts(), and a gene drawn over the
# section's image.

sectionColumns <- c("in_tissue", "array_row", "array_col", "pxl_row_in_fullres", "pxl_col_in_fullres")

# The positions of spatial/ (tissue_positions_list.csv without a header or
# tissue_positions.csv with one), by bin in the order of `bins`, and the
# image: list(hires, lowres: RGB arrays or NULL, scaleFactors); NULL when
# the folder has no spatial/.
readSection <- function(path, bins, call) {
  spatial <- file.path(path, "spatial")
  if (!dir.exists(spatial)) return(NULL)
  listed <- file.path(spatial, "tissue_positions_list.csv")
  headed <- file.path(spatial, "tissue_positions.csv")
  positionsPath <- if (file.exists(listed)) listed else headed
  if (!file.exists(positionsPath)) {
    stop(simpleError(sprintf("'%s' has neither tissue_positions_list.csv nor tissue_positions.csv", spatial), call))
  }
  positions <- tryCatch(utils::read.csv(positionsPath, header = identical(positionsPath, headed),
                                        colClasses = c("character", rep("numeric", 5L))),
                        error = function(e) {
                          stop(simpleError(sprintf("cannot read the positions '%s': %s", positionsPath,
                                                   conditionMessage(e)), call))
                        })
  if (ncol(positions) != 6L) {
    stop(simpleError(sprintf("the positions '%s' do not have six columns", positionsPath), call))
  }
  names(positions) <- c("barcode", sectionColumns)
  row <- match(bins, positions$barcode)
  if (anyNA(row)) {
    stop(simpleError(sprintf("the positions '%s' lack bin %s", positionsPath, bins[which(is.na(row))[1L]]), call))
  }
  positions <- positions[row, sectionColumns]
  positions$in_tissue <- positions$in_tissue == 1
  scalePath <- file.path(spatial, "scalefactors_json.json")
  scaleFactors <- if (file.exists(scalePath)) {
    tryCatch(jsonlite::fromJSON(scalePath), error = function(e) {
      stop(simpleError(sprintf("cannot read the scale factors '%s': %s", scalePath, conditionMessage(e)), call))
    })
  }
  readImage <- function(kind) {
    file <- file.path(spatial, sprintf("tissue_%s_image.png", kind))
    if (!file.exists(file) || !requireNamespace("png", quietly = TRUE)) return(NULL)
    tryCatch(png::readPNG(file), error = function(e) {
      stop(simpleError(sprintf("cannot read the image '%s': %s", file, conditionMessage(e)), call))
    })
  }
  list(positions = positions,
       image = list(hires = readImage("hires"), lowres = readImage("lowres"), scaleFactors = scaleFactors))
}

# Draws `values` per bin over the section's image (the hires one, else the
# lowres): each bin with any UMIs a square of its side in the image's pixels,
# coloured on the log scale of plotGene's colour bar. Returns the largest
# value, as drawChip does.
drawOnImage <- function(x, values, main) {
  image <- S4Vectors::metadata(x)$image
  kind <- if (!is.null(image$hires)) "hires" else "lowres"
  pixels <- image[[kind]]
  scale <- image$scaleFactors[[sprintf("tissue_%s_scalef", kind)]]
  columns <- SummarizedExperiment::colData(x)
  height <- dim(pixels)[1L]
  width <- dim(pixels)[2L]
  largest <- max(c(1, values))
  graphics::plot.new()
  region <- graphics::par("pin")
  shape <- height / width
  if (region[2L] / region[1L] > shape) region[2L] <- region[1L] * shape else region[1L] <- region[2L] / shape
  plt <- graphics::par("plt")
  half <- region / graphics::par("fin") / 2
  centre <- c(mean(plt[1:2]), mean(plt[3:4]))
  graphics::par(plt = c(centre[1L] - half[1L], centre[1L] + half[1L], centre[2L] - half[2L], centre[2L] + half[2L]))
  # Image pixels: columns to the right, rows downwards, pixel centres at whole numbers.
  graphics::plot.window(xlim = c(-0.5, width - 0.5), ylim = c(height - 0.5, -0.5), xaxs = "i", yaxs = "i")
  graphics::rasterImage(pixels, -0.5, height - 0.5, width - 0.5, -0.5, interpolate = FALSE)
  hit <- values > 0
  if (any(hit)) {
    colours <- chipPalette()
    level <- 1L + floor((length(colours) - 1L) * log10(values[hit]) / colourTop(largest))
    fill <- grDevices::adjustcolor(colours[level], alpha.f = 0.8)
    binSize <- S4Vectors::metadata(x)$binSize
    affine <- binAffine(columns, binSize)
    if (!is.null(affine)) {
      # Each bin as the polygon the registration makes of its square (its
      # positions' cells, from x - 0.5 to x + B - 0.5), one call for all.
      corners <- function(dx, dy) {
        cx <- columns$x[hit] + dx - 0.5
        cy <- columns$y[hit] + dy - 0.5
        list(column = (affine[1L, 1L] * cx + affine[1L, 2L] * cy + affine[1L, 3L]) * scale,
             row = (affine[2L, 1L] * cx + affine[2L, 2L] * cy + affine[2L, 3L]) * scale)
      }
      square <- list(corners(0, 0), corners(binSize, 0), corners(binSize, binSize), corners(0, binSize))
      xs <- rbind(square[[1L]]$column, square[[2L]]$column, square[[3L]]$column, square[[4L]]$column, NA)
      ys <- rbind(square[[1L]]$row, square[[2L]]$row, square[[3L]]$row, square[[4L]]$row, NA)
      graphics::polygon(as.vector(xs), as.vector(ys), col = fill, border = NA)
    } else {
      side <- image$scaleFactors$spot_diameter_fullres * scale / 2
      column <- columns$pxl_col_in_fullres[hit] * scale
      row <- columns$pxl_row_in_fullres[hit] * scale
      graphics::rect(column - side, row + side, column + side, row - side, col = fill, border = NA)
    }
  }
  graphics::rect(-0.5, height - 0.5, width - 0.5, -0.5, border = "grey40")
  graphics::axis(1)
  graphics::axis(2, las = 1)
  graphics::title(main = main, line = 1.8)
  graphics::title(xlab = sprintf("column (%s image pixels)", kind), ylab = sprintf("row (%s image pixels)", kind))
  graphics::mtext(sprintf("%g x %g positions per bin; bins without UMIs not drawn", S4Vectors::metadata(x)$binSize,
                          S4Vectors::metadata(x)$binSize), side = 3, line = 0.4, cex = 0.85)
  structure(largest, rows = graphics::par("plt")[3:4])
}
