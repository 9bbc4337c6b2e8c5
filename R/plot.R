# Pictures of a run (documented in man/plot.TesselRun.Rd): the chip as an
# image of records per bin, and the shares of the pairs' outcomes. Base
# graphics only, so any device works, png() on a machine without a display
# included.

# The panels' margins (lines) and the colour bar's width (inches), fixed so
# that the bar keeps its size on every device.
chipMargins <- c(4.5, 4.5, 3.5, 0.5)
colourBarMargins <- c(4.5, 0.5, 3.5, 5)
outcomesMargins <- c(4.5, 4.5, 3.5, 1)
colourBarInches <- 3.9 / 2.54
# Text size in every panel (layout() would shrink it with the panel count).
panelTextSize <- 0.9

# Colours of the chip image: bins without records, then the log-scale ramp.
emptyBinColour <- "grey88"
# A perceptually even ramp from dark blue-violet to yellow (viridis' stops).
chipPalette <- function(n = 100L) {
  grDevices::colorRampPalette(c("#440154", "#3B528B", "#21908C", "#5DC863", "#FDE725"))(n)
}

# The chip's height over its width, within 1:20 either way (so that a strip
# of a chip still shows as a band).
chipShape <- function(chip) {
  min(max(max(chip$yExtent, 1) / max(chip$xExtent, 1), 1 / 20), 20)
}

# The width, in inches, that the chip panel needs on the current device to
# show the chip with square bins at the device's full height, margins
# included.
chipPanelInches <- function(chip) {
  old <- graphics::par(cex = panelTextSize, mar = chipMargins)
  on.exit(graphics::par(old))
  margins <- graphics::par("mai")
  height <- graphics::par("din")[2L] - margins[1L] - margins[3L]
  max(height, 0) / chipShape(chip) + margins[2L] + margins[4L]
}

# Lays the panels out side by side: the chip and its colour bar (if `chip`
# is given), then the outcomes (if `outcomes`). The chip panel is as wide
# as the chip needs (at most 60 % of the device beside the bar when the
# outcomes are drawn too), the outcomes panel no wider than the chip's, and
# what is left over is split evenly to the left and the right, so the
# colour bar stays beside the chip.
layoutPanels <- function(chip, outcomes) {
  inches <- function(w) graphics::lcm(2.54 * w)
  device <- graphics::par("din")[1L]
  if (is.null(chip)) {
    graphics::layout(matrix(1L, nrow = 1L))
    return(invisible())
  }
  available <- max(device - colourBarInches, 0)
  # At least wide enough for the panel's titles, where the device allows.
  chipWidth <- min(max(chipPanelInches(chip), 3.2), if (outcomes) 0.6 * available else available)
  # A small gap keeps the outcomes' axis label off the colour bar's.
  gap <- if (outcomes) min(0.3, 0.05 * available) else 0
  outcomesWidth <- if (outcomes) max(min(available - chipWidth - gap, chipWidth), 0) else 0
  spare <- max(available - chipWidth - gap - outcomesWidth, 0) / 2
  widths <- c(inches(spare), inches(chipWidth), inches(colourBarInches),
              if (outcomes) c(inches(gap), inches(outcomesWidth)), inches(spare))
  panels <- c(0L, 1L, 2L, if (outcomes) c(0L, 3L), 0L)
  graphics::layout(matrix(panels, nrow = 1L), widths = widths)
  invisible()
}

# Readable ticks of the colour bar, in records per bin: 1, 2, 5, 10, 20,
# 50, ... up to `largest` (powers of ten alone where that would make more
# than ten ticks), ending at `largest` itself, which takes the last tick's
# place where the two would crowd each other.
colourBarTicks <- function(largest) {
  largest <- max(largest, 1)
  decades <- 10^(0:floor(log10(largest) + 1e-9))
  ticks <- as.vector(outer(c(1, 2, 5), decades))
  ticks <- ticks[ticks <= largest]
  if (length(ticks) > 10L) ticks <- decades[decades <= largest]
  last <- ticks[length(ticks)]
  if (last < largest) {
    crowded <- length(ticks) > 1L && log10(largest / last) < 0.08 * log10(largest)
    if (crowded) ticks[length(ticks)] <- largest else ticks <- c(ticks, largest)
  }
  ticks
}

# Short labels of counts: 1 to 9,999 in full, then 10k, 12.3k, 1M, 2.5G.
countLabels <- function(counts) {
  short <- function(value) {
    if (value < 1e4) return(format(value, big.mark = ",", scientific = FALSE, trim = TRUE))
    value <- signif(value, 3)
    unit <- if (value < 1e6) c(1e3, "k") else if (value < 1e9) c(1e6, "M") else c(1e9, "G")
    paste0(format(value / as.numeric(unit[1L]), scientific = FALSE), unit[2L])
  }
  vapply(counts, short, "")
}

# The log10 range [0, top] of the colours for bins of at most `largest`
# records (a bar of some height also when every bin holds one).
colourTop <- function(largest) log10(max(largest, 2))

# Draws `chip` on the current plot region: every bin of the chip's full extent
# (empty ones in emptyBinColour), coloured by log10 of its records; x to the
# right and y downwards, as the matrix's rows run, both in matrix cells.
# Returns the largest count of a bin (at least 1) and, as attribute "rows",
# the vertical extent of the chip in the panel (as par("plt")[3:4]).
drawChip <- function(chip, main) {
  n <- chipBinCounts(chip)
  size <- chip$binSize
  logCounts <- matrix(NA_real_, nrow = n[["x"]], ncol = n[["y"]])
  logCounts[cbind(chip$bins$x_bin + 1L, chip$bins$y_bin + 1L)] <- log10(chip$bins$count)
  largest <- max(c(1, chip$bins$count))
  xExtent <- max(chip$xExtent, 1)
  yExtent <- max(chip$yExtent, 1)

  graphics::plot.new()
  # The plot region shaped as the chip (square bins), centred where the
  # margins leave room, so that the margins keep at least their size.
  region <- graphics::par("pin")
  shape <- chipShape(chip)
  if (region[2L] / region[1L] > shape) region[2L] <- region[1L] * shape
  else region[1L] <- region[2L] / shape
  plt <- graphics::par("plt")
  half <- region / graphics::par("fin") / 2
  centre <- c(mean(plt[1:2]), mean(plt[3:4]))
  graphics::par(plt = c(centre[1L] - half[1L], centre[1L] + half[1L],
                        centre[2L] - half[2L], centre[2L] + half[2L]))
  graphics::plot.window(xlim = c(0, xExtent), ylim = c(yExtent, 0), xaxs = "i", yaxs = "i")
  graphics::rect(0, yExtent, xExtent, 0, col = emptyBinColour, border = NA)
  if (nrow(chip$bins) > 0L) {
    # Bins on a regular grid (edge bins clipped to the extent), drawn as one
    # raster where the device can.
    graphics::clip(0, xExtent, 0, yExtent)
    raster <- identical(grDevices::dev.capabilities("rasterImage")$rasterImage, "yes")
    graphics::image(x = (0:n[["x"]]) * size, y = (0:n[["y"]]) * size, z = logCounts,
                    zlim = c(0, colourTop(largest)), col = chipPalette(), add = TRUE,
                    useRaster = raster)
    do.call(graphics::clip, as.list(graphics::par("usr")))
  } else {
    graphics::text(xExtent / 2, yExtent / 2, "no records", col = "grey30", cex = 1.2)
  }
  graphics::rect(0, yExtent, xExtent, 0, border = "grey40")
  graphics::axis(1)
  graphics::axis(2, las = 1)
  graphics::title(main = main, line = 1.8)
  graphics::title(xlab = "x (matrix cells)", ylab = "y (matrix cells)")
  graphics::mtext(sprintf("%g x %g cells per bin; grey: no records", size, size),
                  side = 3, line = 0.4, cex = 0.85)
  structure(largest, rows = graphics::par("plt")[3:4])
}

# Draws the colour bar for bins of 1 to `largest` records on the current
# plot region, as high as the chip beside it (the "rows" attribute of what
# drawChip returned), labelled in records per bin up to `largest`.
drawColourBar <- function(largest) {
  colours <- chipPalette()
  top <- colourTop(largest)
  graphics::plot.new()
  # As high as the chip, but at least 60 % of the panel's height, so that the
  # labels of a strip of a chip do not crowd.
  plt <- graphics::par("plt")
  rows <- attr(largest, "rows")
  half <- max(diff(rows), 0.6 * diff(plt[3:4])) / 2
  centre <- min(max(mean(rows), plt[3L] + half), plt[4L] - half)
  graphics::par(plt = c(plt[1:2], centre - half, centre + half))
  graphics::plot.window(xlim = c(0, 1), ylim = c(0, top), xaxs = "i", yaxs = "i")
  steps <- seq(0, top, length.out = length(colours) + 1L)
  graphics::rect(0, steps[-length(steps)], 1, steps[-1L], col = colours, border = NA)
  graphics::rect(0, 0, 1, top, border = "grey40")
  ticks <- colourBarTicks(largest)
  graphics::axis(4, at = log10(ticks), labels = countLabels(ticks), las = 1)
  graphics::mtext("records per bin (log scale)", side = 4, line = 3.7, cex = 0.8)
}

# Draws the shares of clean hits, single-error hits and misses among all
# read pairs, with their counts; a run of no pairs says so.
drawOutcomes <- function(counts) {
  total <- counts[["total"]]
  main <- sprintf("%s read pairs", format(total, big.mark = ",", scientific = FALSE))
  if (total == 0) {
    graphics::plot.new()
    graphics::title(main = main)
    graphics::text(0.5, 0.5, "no read pairs were read",
                   col = "grey30", cex = 1.1)
    return(invisible())
  }
  outcome <- c(counts[["clean"]], counts[["singleError"]], counts[["misses"]])
  share <- 100 * outcome / total
  centres <- graphics::barplot(share, col = c("#1b9e77", "#7570b3", "#d95f02"), ylim = c(0, 110),
                               las = 1, ylab = "% of read pairs", border = NA, main = main)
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
  layoutPanels(x, outcomes = FALSE)
  graphics::par(cex = panelTextSize)
  graphics::par(mar = chipMargins)
  largest <- drawChip(x, main)
  graphics::par(mar = colourBarMargins)
  drawColourBar(largest)
  invisible(x)
}

plot.TesselRun <- function(x, which = c("chip", "outcomes"), main = "Hits per bin", ...) {
  which <- match.arg(which, several.ok = TRUE)
  if ("chip" %in% which && is.null(x$chip)) {
    stop("the run has no chip counts (Demultiplex was called with chipCounts = FALSE)")
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  layoutPanels(if ("chip" %in% which) x$chip, outcomes = "outcomes" %in% which)
  graphics::par(cex = panelTextSize)
  if ("chip" %in% which) {
    graphics::par(mar = chipMargins)
    largest <- drawChip(x$chip, main)
    graphics::par(mar = colourBarMargins)
    drawColourBar(largest)
  }
  if ("outcomes" %in% which) {
    graphics::par(mar = outcomesMargins)
    drawOutcomes(x$counts)
  }
  invisible(x)
}
