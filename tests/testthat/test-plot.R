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

test_that("the colour bar is labelled at 1, 2, 5, 10, ... up to the fullest bin", {
  cases <- list(list(1, 1), list(2, c(1, 2)), list(6, c(1, 2, 5, 6)), list(10, c(1, 2, 5, 10)),
                # The largest takes the place of a tick it would crowd.
                list(11, c(1, 2, 5, 11)), list(99, c(1, 2, 5, 10, 20, 50, 99)),
                # Powers of ten alone where 1-2-5 would give more than ten ticks.
                list(12345, c(1, 10, 100, 1000, 12345)), list(3e8, c(10^(0:7), 3e8)))
  for (case in cases) {
    expect_identical(Tessel:::colourBarTicks(case[[1L]]), case[[2L]], info = case[[1L]])
  }
  expect_identical(Tessel:::countLabels(c(5, 9999, 10000, 12345, 999999, 2.5e6, 3e9)),
                   c("5", "9,999", "10k", "12.3k", "1M", "2.5M", "3G"))
})

test_that("a run without pairs says so, and still plots its full, empty chip", {
  skipWithoutProgram()
  skip_if_not_installed("png")
  run <- demultiplexExample(tempfile(fileext = ".fastq.gz"), maxReads = 0)$run
  expect_identical(nrow(run$chip$bins), 0L)
  printed <- capture.output(print(run))
  expect_true("Hit rate: NA (no read pairs were read)" %in% printed)
  pixels <- drawPng(plot(run), 800, 400)
  expect_identical(dim(pixels)[1:2], c(400L, 800L))
  expect_gt(colourCount(pixels), 2)
})
