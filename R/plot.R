# Pictures of a run (documented in man/plot.TesselRun.Rd): the chip as an
# image of records per bin, and the shares of the pairs' outcomes. Base
# graphics only, so any device works, png() on a machine without a display
# included.

# The panels' margins (lines) and the colour bar's width, fixed so that the
# bar keeps its size on every device.
chipMargins <- c(4.5, 4.5, 3.5, 0.5)
colourBarMargins <- c(4.5, 0.5, 3.5, 4.5)
colourBarWidth <- graphics::lcm(3.6)
# Text size in every panel (layout() would shrink it with the panel count).
panelTextSize <- 0.9

# Colours of the chip image: bins without records, then the log-scale ramp.
emptyBinColour <- "grey88"
# A perceptually even ramp from dark blue-violet to yellow (viridis' stops).
chipPalette <- function(n = 100L) {
  grDevices::colorRampPalette(c("#440154", "#3B528B", "#21908C", "#5DC863", "#FDE725"))(n)
}

# Draws `chip` on the current plot region: every bin of the chip's full extent
# (empty ones in emptyBinColour), coloured by log10 of its records; x to the
# right and y downwards, as the matrix's rows run, both in matrix cells.
# Returns the log10 range of the colours. `units` names the chip's units and
# `empty` what a grey bin lacks (plotGene draws UMIs per bin of positions).
drawChip <- function(chip, main, units = c("matrix cells", "cells"), empty = "no records") {
  n <- chipBinCounts(chip)
  size <- chip$binSize
  logCounts <- matrix(NA_real_, nrow = n[["x"]], ncol = n[["y"]])
  logCounts[cbind(chip$bins$x_bin + 1L, chip$bins$y_bin + 1L)] <- log10(chip$bins$count)
  top <- max(1, ceiling(max(c(0, logCounts), na.rm = TRUE) * 10) / 10)
  xExtent <- max(chip$xExtent, 1)
  yExtent <- max(chip$yExtent, 1)

  graphics::plot.new()
  # The plot region shaped as the chip (square bins), within 1:20 either way.
  region <- graphics::par("pin")
  shape <- min(max(yExtent / xExtent, 1 / 20), 20)
  if (region[2L] / region[1L] > shape) region[2L] <- region[1L] * shape
  else region[1L] <- region[2L] / shape
  graphics::par(pin = region)
  graphics::plot.window(xlim = c(0, xExtent), ylim = c(yExtent, 0), xaxs = "i", yaxs = "i")
  graphics::rect(0, yExtent, xExtent, 0, col = emptyBinColour, border = NA)
  if (n[["x"]] > 0 && n[["y"]] > 0) {
    # Bins on a regular grid (edge bins clipped to the extent), drawn as one
    # raster where the device can.
    graphics::clip(0, xExtent, 0, yExtent)
    raster <- identical(grDevices::dev.capabilities("rasterImage")$rasterImage, "yes")
    graphics::image(x = (0:n[["x"]]) * size, y = (0:n[["y"]]) * size, z = logCounts,
                    zlim = c(0, top), col = chipPalette(), add = TRUE, useRaster = raster)
    do.call(graphics::clip, as.list(graphics::par("usr")))
  }
  graphics::rect(0, yExtent, xExtent, 0, border = "grey40")
  graphics::axis(1)
  graphics::axis(2, las = 1)
  graphics::title(main = main, line = 1.8)
  graphics::title(xlab = sprintf("x (%s)", units[1L]), ylab = sprintf("y (%s)", units[1L]))
  graphics::mtext(sprintf("%g x %g %s per bin; grey: %s", size, size, units[2L], empty),
                  side = 3, line = 0.4, cex = 0.85)
  top
}

# Draws the colour bar of log10 range [0, top] on the current plot region,
# labelled in `what` (records per bin).
drawColourBar <- function(top, what = "records per bin") {
  colours <- chipPalette()
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, 1), ylim = c(0, top), xaxs = "i", yaxs = "i")
  steps <- seq(0, top, length.out = length(colours) + 1L)
  graphics::rect(0, steps[-length(steps)], 1, steps[-1L], col = colours, border = NA)
  graphics::rect(0, 0, 1, top, border = "grey40")
  at <- 0:floor(top)
  graphics::axis(4, at = at, labels = format(10^at, big.mark = ",", scientific = FALSE,
                                             trim = TRUE), las = 1)
  graphics::mtext(sprintf("%s (log scale)", what), side = 4, line = 3.2, cex = 0.8)
}

# Draws the shares of clean hits, single-error hits and misses among all
# read pairs, with their counts.
drawOutcomes <- function(counts) {
  total <- counts[["total"]]
  outcome <- c(counts[["clean"]], counts[["singleError"]], counts[["misses"]])
  share <- if (total > 0) 100 * outcome / total else c(0, 0, 0)
  centres <- graphics::barplot(share, col = c("#1b9e77", "#7570b3", "#d95f02"), ylim = c(0, 110),
                               las = 1, ylab = "% of read pairs", border = NA,
                               main = sprintf("%s read pairs", format(total, big.mark = ",",
                                                                       scientific = FALSE)))
  # The bars' names, all of them also where the panel is narrow.
  graphics::mtext(c("clean", "one bit\ninverted", "missed"), side = 1, at = centres,
                  line = 0.5, padj = 1, cex = 0.85)
  graphics::text(centres, share, sprintf("%.1f %%\n%s", share,
                                         format(outcome, big.mark = ",", scientific = FALSE,
                                                trim = TRUE)),
                 pos = 3, cex = 0.8, xpd = TRUE)
}

plot.TesselChipCounts <- function(x, main = "Records per bin", ...) {
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, nrow = 1L), widths = c(1, colourBarWidth))
  graphics::par(cex = panelTextSize)
  graphics::par(mar = chipMargins)
  top <- drawChip(x, main)
  graphics::par(mar = colourBarMargins)
  drawColourBar(top)
  invisible(x)
}

plot.TesselRun <- function(x, which = c("chip", "outcomes"), main = "Hits per bin", ...) {
  which <- match.arg(which, several.ok = TRUE)
  if ("chip" %in% which && is.null(x$chip)) {
    stop("the run has no chip counts (Demultiplex was called with chipCounts = FALSE)")
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  panels <- c(if ("chip" %in% which) c(3, colourBarWidth), if ("outcomes" %in% which) 2)
  graphics::layout(matrix(seq_along(panels), nrow = 1L), widths = panels)
  graphics::par(cex = panelTextSize)
  if ("chip" %in% which) {
    graphics::par(mar = chipMargins)
    top <- drawChip(x$chip, main)
    graphics::par(mar = colourBarMargins)
    drawColourBar(top)
  }
  if ("outcomes" %in% which) {
    graphics::par(mar = c(4.5, 4.5, 3.5, 1))
    drawOutcomes(x$counts)
  }
  invisible(x)
}
