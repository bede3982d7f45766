# plot() of a result and of NPMLEs: each curve's survival as a step line where the estimate
# determines it, and each support interval that holds mass shaded from the survival before it to
# the survival after it, where the estimate says only that the mass lies somewhere inside; the
# picture of the table mode's --plot, drawn by R's graphics.

# The groups' colours and line types in turn: the palette of Okabe and Ito (2008), whose hues
# stay apart for colour-blind readers (blue, orange, bluish green, reddish purple), with line
# types that keep the curves apart in grey print; the opacity of the shaded intervals and the
# grey of their key in the legend. The same as the table mode's picture.
CURVE_COLOURS <- c("#0072B2", "#E69F00", "#009E73", "#CC79A7")
CURVE_LINE_TYPES <- c("solid", "dashed", "dotdash", "longdash")
SHADE_OPACITY <- 0.3
SHADE_KEY_COLOUR <- "#808080"
# How far beyond the largest finite end (as a fraction of it) an interval open above is drawn.
OPEN_END_MARGIN <- 0.08

# The line of one curve as x and y for lines(): from (x_low, 1), flat at the survival before
# each support interval up to its left end, across an interval of no mass at the same level,
# down an exactly observed time, and broken (NA) over an interval with mass, which is shaded
# instead; after the last interval, flat to x_open when it ends at a finite time. Open ends
# are drawn at x_low and x_open.
curve_path <- function(support, x_low, x_open) {
  left <- ifelse(is.finite(support$left), support$left, x_low)
  right <- ifelse(is.finite(support$right), support$right, x_open)
  after <- support$survival_after
  before <- c(1, after[-length(after)])
  x <- x_low
  y <- 1
  for (j in seq_along(left)) {
    x <- c(x, left[j])
    y <- c(y, before[j])
    if (support$mass[j] == 0) {
      x <- c(x, right[j])
      y <- c(y, before[j])
    } else if (support$left[j] == support$right[j]) {
      x <- c(x, left[j])
      y <- c(y, after[j])
    } else {
      x <- c(x, NA, right[j])
      y <- c(y, NA, after[j])
    }
  }
  if (length(right) && is.finite(support$right[length(right)])) {
    x <- c(x, x_open)
    y <- c(y, after[length(after)])
  }
  list(x = x, y = y)
}

# Several NPMLEs in one plot. `supports`: a named list of support tables (left, right, mass,
# survival_after); `sizes`: the subjects of each, for the legend. col, lty and lwd are recycled
# over the curves. Returns, invisibly, what was drawn: per curve its path, colour and line type,
# and the shaded boxes.
draw_survival_curves <- function(supports, sizes = NULL, col = NULL, lty = NULL, lwd = 2,
                                 xlab = "time", ylab = "survival", main = NULL,
                                 legend_position = "topright", ...) {
  count <- length(supports)
  col <- rep_len(if (is.null(col)) CURVE_COLOURS else col, count)
  lty <- rep_len(if (is.null(lty)) CURVE_LINE_TYPES else lty, count)
  lwd <- rep_len(lwd, count)
  ends <- unlist(lapply(supports, function(s) c(s$left, s$right)))
  finite <- ends[is.finite(ends)]
  x_high <- if (length(finite)) max(finite) else 1
  x_open <- x_high * (1 + OPEN_END_MARGIN) + (x_high == 0)
  x_low <- min(0, finite)
  plot(NA, xlim = c(x_low, x_open), ylim = c(0, 1), xlab = xlab, ylab = ylab, main = main,
       xaxs = "i", ...)
  drawn <- vector("list", count)
  for (g in seq_len(count)) {
    s <- supports[[g]]
    after <- s$survival_after
    before <- c(1, after[-length(after)])
    box <- s$mass > 0 & s$left != s$right
    boxes <- data.frame(left = ifelse(is.finite(s$left), s$left, x_low)[box],
                        right = ifelse(is.finite(s$right), s$right, x_open)[box],
                        bottom = after[box], top = before[box])
    rect(boxes$left, boxes$bottom, boxes$right, boxes$top,
         col = adjustcolor(col[g], alpha.f = SHADE_OPACITY), border = NA)
    path <- curve_path(s, x_low, x_open)
    lines(path$x, path$y, col = col[g], lty = lty[g], lwd = lwd[g])
    drawn[[g]] <- list(path = path, col = col[g], lty = lty[g], boxes = boxes)
  }
  names(drawn) <- names(supports)
  if (!is.null(legend_position) && count > 0L) {
    labels <- names(supports)
    if (!is.null(sizes)) labels <- paste0(labels, " (n = ", sizes, ")")
    legend(legend_position, bty = "n",
           legend = c(labels, "shaded: the mass lies somewhere in the interval"),
           col = c(col, NA), lty = c(lty, NA), lwd = c(lwd, NA),
           fill = c(rep(NA, count), adjustcolor(SHADE_KEY_COLOUR, alpha.f = SHADE_OPACITY)),
           border = NA)
  }
  invisible(drawn)
}

plot.ic_saddle <- function(x, col = NULL, lty = NULL, lwd = 2, xlab = "time",
                           ylab = "survival", main = NULL, legend_position = "topright", ...) {
  if (isTRUE(x$k_group)) {
    # Each of the k groups' own NPMLE.
    s <- x$sample
    supports <- lapply(x$labels, function(label) {
      rows <- s$group == label
      npmle_of(s$left[rows], s$right[rows], rep(1L, sum(rows)), 1L, x$engine, x$call)$support
    })
    names(supports) <- x$labels
    if (is.null(main)) main <- paste("NPMLE of", x$response, "by", x$group_name)
    return(draw_survival_curves(supports, sizes = x$group_sizes, col = col, lty = lty, lwd = lwd,
                                xlab = xlab, ylab = ylab, main = main,
                                legend_position = legend_position, ...))
  }
  fits <- x$group_fits
  if (is.null(fits)) {
    s <- x$sample
    fits <- list(first = npmle_of(s$left, s$right, s$first, 1L, x$engine, x$call),
                 second = npmle_of(s$left, s$right, s$first, 0L, x$engine, x$call))
  }
  supports <- list(fits$first$support, fits$second$support)
  names(supports) <- unname(x$groups)
  sizes <- c(x$n1, x$n - x$n1)
  if (is.null(main)) main <- paste("NPMLE of", x$response, "by", x$group_name)
  draw_survival_curves(supports, sizes = sizes, col = col, lty = lty, lwd = lwd, xlab = xlab,
                       ylab = ylab, main = main, legend_position = legend_position, ...)
}

plot.ic_npmle <- function(x, col = NULL, lty = NULL, lwd = 2, xlab = "time", ylab = "survival",
                          main = NULL, legend_position = "topright", ...) {
  if (is.null(main)) main <- paste("NPMLE of", x$response)
  draw_survival_curves(lapply(x$curves, `[[`, "support"), sizes = unname(x$sizes), col = col,
                       lty = lty, lwd = lwd, xlab = xlab, ylab = ylab, main = main,
                       legend_position = legend_position, ...)
}
