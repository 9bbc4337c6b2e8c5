# Pictures of a run, drawn headless into PNG files.

# Draws `expr` into a PNG of `width` x `height` pixels; returns its pixels
# (height x width x channels).
drawPng <- function(expr, width, height) {
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  grDevices::png(path, width = width, height = height)
  tryCatch(force(expr), finally = grDevices::dev.off())
  png::readPNG(path)
}

# The distinct colours among the pixels.
colourCount <- function(pixels) {
  nrow(unique(matrix(pixels, ncol = dim(pixels)[3L])))
}

test_that("plot draws the chip and the outcomes into a PNG of the asked size", {
  skipWithoutProgram()
  skip_if_not_installed("png")
  run <- demultiplexExample(tempfile(fileext = ".fastq.gz"), binSize = 5)$run
  cases <- list(
    list(what = "both panels", draw = function() plot(run), width = 900L, height = 450L),
    list(what = "the chip", draw = function() plot(run, which = "chip"), width = 500L,
         height = 400L),
    list(what = "the outcomes", draw = function() plot(run, which = "outcomes"), width = 300L,
         height = 300L),
    list(what = "chip counts", draw = function() plot(run$chip), width = 640L, height = 480L))
  for (case in cases) {
    pixels <- drawPng(case$draw(), case$width, case$height)
    expect_identical(dim(pixels)[1:2], c(case$height, case$width), info = case$what)
    expect_gt(colourCount(pixels), 10)
  }
  # The empty bins of the example (grey) and at least a few colours of the ramp.
  pixels <- drawPng(plot(run$chip), 640, 480)
  colours <- grDevices::rgb(pixels[, , 1], pixels[, , 2], pixels[, , 3])
  expect_true(grDevices::rgb(t(grDevices::col2rgb("grey88")), maxColorValue = 255) %in% colours)
})

test_that("a run without hits still plots its full, empty chip", {
  skipWithoutProgram()
  skip_if_not_installed("png")
  run <- demultiplexExample(tempfile(fileext = ".fastq.gz"), maxReads = 0)$run
  expect_identical(nrow(run$chip$bins), 0L)
  pixels <- drawPng(plot(run), 800, 400)
  expect_identical(dim(pixels)[1:2], c(400L, 800L))
  expect_gt(colourCount(pixels), 2)
})
