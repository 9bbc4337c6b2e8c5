# The colour bar of a panel drawn beside its plot region, in the figure's
# right margin, so that a panel is one figure: plotGene composes with
# par(mfrow), par(mfcol) and layout() as any plot does.

# Right margin (lines) that leaves room for the bar and its labels.
barBesideLines <- 7.5

# Draws the bar for 1 to `largest` per bin right of the current plot region,
# as high as it, labelled in `what` (per bin, log scale).
drawColourBarBeside <- function(largest, what) {
  colours <- chipPalette()
  top <- colourTop(largest)
  plt <- graphics::par("plt")
  inch <- 1 / graphics::par("fin")
  left <- plt[2L] + 0.15 * inch[1L]
  right <- left + 0.22 * inch[1L]
  # As high as the plot region, but at least 60 % of the figure, so that the
  # labels of a strip of a chip do not crowd.
  half <- max(diff(plt[3:4]), 0.6) / 2
  centre <- min(max(mean(plt[3:4]), half), 1 - half)
  low <- centre - half
  high <- centre + half
  x <- graphics::grconvertX(c(left, right, right + 0.06 * inch[1L], right + 0.1 * inch[1L]), "nfc", "user")
  steps <- graphics::grconvertY(low + (high - low) * seq(0, 1, length.out = length(colours) + 1L), "nfc", "user")
  old <- graphics::par(xpd = NA)
  on.exit(graphics::par(old))
  graphics::rect(x[1L], steps[-length(steps)], x[2L], steps[-1L], col = colours, border = NA)
  graphics::rect(x[1L], steps[1L], x[2L], steps[length(steps)], border = "grey40")
  ticks <- colourBarTicks(largest)
  at <- graphics::grconvertY(low + (high - low) * log10(ticks) / top, "nfc", "user")
  graphics::segments(x[2L], at, x[3L], at, col = "grey30")
  graphics::text(x[4L], at, countLabels(ticks), adj = c(0, 0.5), cex = 0.85)
  label <- graphics::grconvertX(right + 0.75 * inch[1L], "nfc", "user")
  graphics::text(label, graphics::grconvertY(centre, "nfc", "user"), sprintf("%s (log scale)", what),
                 srt = 270, cex = 0.8)
  invisible()
}

# The affine (chip position -> full-resolution pixel: column, row) the
# bins' centres were placed by, fitted back from them (least squares; exact
# for the workflow's placement); NULL for fewer than three bins or a
# degenerate fit.
binAffine <- function(columns, binSize) {
  known <- is.finite(columns$pxl_col_in_fullres) & is.finite(columns$pxl_row_in_fullres)
  if (sum(known) < 3L) return(NULL)
  centre <- (binSize - 1) / 2
  design <- cbind(columns$x[known] + centre, columns$y[known] + centre, 1)
  if (qr(design)$rank < 3L) return(NULL)
  fit <- qr.coef(qr(design), cbind(columns$pxl_col_in_fullres[known], columns$pxl_row_in_fullres[known]))
  t(fit)  # 2 x 3: column, row from x, y, 1
}
