# plotGene as one figure of the device's layout: two of them side by side in
# par(mfrow = c(1, 2)), read back from the PNG; and each bin drawn as the
# polygon the registration makes of its square.

skipWithoutSpatial <- function() {
  for (package in c("SingleCellExperiment", "SummarizedExperiment", "S4Vectors", "Matrix", "png")) {
    skip_if_not_installed(package)
  }
}

binFolder <- function() examplePath(file.path("count_example", "sim.bin4"))

test_that("plotGene in par(mfrow = c(1, 2)) draws two panels, on the image and on the chip", {
  skipWithoutSpatial()
  sce <- SpatialCounts(binFolder())
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  for (image in c(TRUE, FALSE)) {
    grDevices::png(path, width = 1200, height = 480)
    tryCatch({
      graphics::par(mfrow = c(1, 2))
      plotGene(sce, "Mki3", image = image)
      plotGene(sce, NULL, image = image)
      # The layout is the caller's still: both cells used, mfrow kept.
      expect_identical(graphics::par("mfrow"), c(1L, 2L))
      expect_identical(graphics::par("mfg")[1:2], c(1L, 2L))
    }, finally = grDevices::dev.off())
    pixels <- png::readPNG(path)
    palette <- grDevices::col2rgb(Tessel:::chipPalette()) / 255
    # Pixels of the bar's colours (drawn opaque in each panel's colour bar).
    ofPalette <- function(part) {
      rgb <- matrix(part[, , 1:3], ncol = 3L)
      near <- vapply(seq_len(ncol(palette)), function(k)
        rowSums(abs(sweep(rgb, 2L, palette[, k]))) < 0.02, logical(nrow(rgb)))
      sum(rowSums(near) > 0)
    }
    half <- dim(pixels)[2L] / 2
    left <- ofPalette(pixels[, seq_len(half), , drop = FALSE])
    right <- ofPalette(pixels[, half + seq_len(half), , drop = FALSE])
    expect_gt(left, 500)
    expect_gt(right, 500)
    # Neither panel spills over the other half's edge: a blank column between them.
    middle <- pixels[, half + (-3:3), 1:3, drop = FALSE]
    expect_true(any(apply(middle, 2L, function(column) all(column > 0.98))))
  }
})

test_that("over the image, each bin is the registered polygon of its square", {
  skipWithoutSpatial()
  sce <- SpatialCounts(binFolder())
  columns <- SummarizedExperiment::colData(sce)
  size <- S4Vectors::metadata(sce)$binSize
  scale <- S4Vectors::metadata(sce)$image$scaleFactors$tissue_hires_scalef
  grDevices::pdf(NULL)
  grDevices::dev.control("enable")
  values <- tryCatch({
    values <- plotGene(sce, NULL)
    drawn <- grDevices::recordPlot()
    values
  }, finally = grDevices::dev.off())
  calls <- Filter(function(item) identical(item[[2L]][[1L]]$name, "C_polygon"), drawn[[1L]])
  expect_length(calls, 1L)
  xs <- calls[[1L]][[2L]][[2L]]
  ys <- calls[[1L]][[2L]][[3L]]
  hit <- which(values > 0)
  expect_length(xs, 5L * length(hit))
  # Its corners: the bin's centre pixel (as the layout places it) plus the
  # registration's steps of half a bin along x and y, so neighbours share edges.
  corner <- matrix(c(xs[-seq(5L, length(xs), 5L)], ys[-seq(5L, length(ys), 5L)]), ncol = 2L)
  centre <- cbind(rowMeans(matrix(corner[, 1L], ncol = 4L, byrow = TRUE)),
                  rowMeans(matrix(corner[, 2L], ncol = 4L, byrow = TRUE)))
  # (the positions file holds pixels to 0.01)
  expect_lt(max(abs(centre[, 1L] - columns$pxl_col_in_fullres[hit] * scale)), 0.01)
  expect_lt(max(abs(centre[, 2L] - columns$pxl_row_in_fullres[hit] * scale)), 0.01)
  first <- matrix(corner[1:4, ], ncol = 2L)
  sides <- diff(rbind(first, first[1L, ]))
  # A parallelogram of the bin's side in pixels, turned as the registration turns the chip.
  lengths <- sqrt(rowSums(sides^2))
  pixelsPerPosition <- S4Vectors::metadata(sce)$image$scaleFactors$spot_diameter_fullres / size * scale
  expect_equal(lengths, rep(size * pixelsPerPosition, 4L), tolerance = 1e-3)
  expect_gt(abs(sides[1L, 2L]), 0.1 * lengths[1L])  # not axis-aligned: the example's chip is turned
})
