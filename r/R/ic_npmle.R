# ic_npmle(): the nonparametric maximum likelihood estimate alone, pooled or by group, and the
# survival-curve plot that ic_saddle's plot() shares.

# The NPMLE of the subjects of `sample` with in_first == which (which = -1: all of them).
npmle_of <- function(left, right, in_first, which, engine, call, progress = FALSE) {
  out <- call_library("icsaddle_fit_npmle", left, right, as.integer(in_first),
                      as.integer(which), ENGINE_CODES[[engine]], progress, call = call)
  fit_from_library(out$fit)
}

ic_npmle <- function(formula, data, engine = c("auto", "classic", "fast"),
                     progress = interactive()) {
  call <- match.call()
  engine <- match.arg(engine)
  progress <- progress_flag(progress, call)
  frame <- interval_frame(formula, data, call)
  n <- length(frame$left)
  if (is.null(frame$group)) {
    curves <- list(pooled = npmle_of(frame$left, frame$right, integer(n), -1L, engine, call,
                                     progress))
    sizes <- c(pooled = n)
  } else {
    labels <- levels(frame$group)
    curves <- lapply(labels, function(label) {
      npmle_of(frame$left, frame$right, frame$group == label, 1L, engine, call, progress)
    })
    names(curves) <- labels
    sizes <- as.vector(table(frame$group))
    names(sizes) <- labels
  }
  structure(list(curves = curves, sizes = sizes, call = call, group_name = frame$group_name,
                 response = deparse1(formula[[2L]]), engine = engine),
            class = "ic_npmle")
}

print.ic_npmle <- function(x, ...) {
  cat("\nNonparametric maximum likelihood estimate of ", x$response, sep = "")
  if (!is.null(x$group_name)) cat(" by ", x$group_name, sep = "")
  cat("\n")
  for (name in names(x$curves)) {
    fit <- x$curves[[name]]
    cat("\n", name, " (n = ", x$sizes[[name]], "): ", fit_line(fit), "\n", sep = "")
    support <- fit$support
    # An exact time's support interval is the one point [t, t].
    exact <- support$left == support$right
    shown <- data.frame(interval = paste0(ifelse(exact, "[", "("), format_number(support$left),
                                          ", ", format_number(support$right),
                                          ifelse(is.finite(support$right), "]", ")")),
                        mass = format_number(support$mass),
                        "survival after" = format_number(support$survival_after),
                        check.names = FALSE)
    print(shown, right = TRUE, row.names = FALSE)
  }
  cat("\n")
  invisible(x)
}

# One row per support interval of each curve: the curve's name, the interval's ends on the
# original scale, its mass and the survival after it (the columns of the table mode's curve
# file).
as.data.frame.ic_npmle <- function(x, row.names = NULL, optional = FALSE, ...) {
  rows <- lapply(names(x$curves), function(name) {
    cbind(curve = name, x$curves[[name]]$support, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- row.names
  out
}

plot.ic_npmle <- function(x, col = NULL, xlab = "time", ylab = "survival",
                          main = NULL, legend_position = "topright", ...) {
  if (is.null(main)) main <- paste("NPMLE of", x$response)
  draw_survival_curves(lapply(x$curves, `[[`, "support"), col = col, xlab = xlab, ylab = ylab,
                       main = main, legend_position = legend_position, ...)
}

# The curves' colours in turn, the opacity of the shaded boxes, and how far beyond the largest
# finite end (as a fraction of it) an interval open above is drawn.
CURVE_COLOURS <- c("#1b6ca8", "#c0392b", "#27ae60", "#8e44ad")
SHADE_OPACITY <- 0.25
OPEN_END_MARGIN <- 0.08

# Step curves of several NPMLEs in one plot. `supports` is a named list of support tables
# (left, right, mass, survival_after). Between support intervals a curve is determined (a horizontal
# step); inside one it is only known to fall from the survival before the interval to the
# survival after it, so that box is shaded rather than drawn as a line.
draw_survival_curves <- function(supports, col = NULL, xlab = "time", ylab = "survival",
                                 main = NULL, legend_position = "topright", ...) {
  if (is.null(col)) col <- CURVE_COLOURS
  col <- rep_len(col, length(supports))
  ends <- unlist(lapply(supports, function(s) c(s$left, s$right)))
  finite <- ends[is.finite(ends)]
  x_high <- if (length(finite)) max(finite) else 1
  # An interval open above is drawn to a little beyond the largest finite end.
  x_open <- x_high * (1 + OPEN_END_MARGIN) + (x_high == 0)
  x_low <- min(0, finite)
  plot(NA, xlim = c(x_low, x_open), ylim = c(0, 1), xlab = xlab, ylab = ylab, main = main,
       xaxs = "i", ...)
  for (g in seq_along(supports)) {
    s <- supports[[g]]
    left <- ifelse(is.finite(s$left), s$left, x_low)
    right <- ifelse(is.finite(s$right), s$right, x_open)
    before <- c(1, s$survival_after[-nrow(s)])
    after <- s$survival_after
    rect(left, after, right, before, col = adjustcolor(col[g], alpha.f = SHADE_OPACITY), border = NA)
    # The determined steps: from the end of each interval (x_low for the first) to the start
    # of the next (x_open after the last), at the survival reached there.
    step_from <- c(x_low, right)
    step_to <- c(left, x_open)
    level <- c(1, after)
    keep <- step_to > step_from
    segments(step_from[keep], level[keep], step_to[keep], level[keep], col = col[g], lwd = 2)
  }
  if (!is.null(legend_position) && length(supports) > 0L) {
    legend(legend_position, legend = names(supports), col = col, lwd = 2, bty = "n",
           fill = adjustcolor(col, alpha.f = SHADE_OPACITY), border = NA)
  }
  invisible(NULL)
}

plot.ic_saddle <- function(x, col = NULL, xlab = "time", ylab = "survival", main = NULL,
                           legend_position = "topright", ...) {
  s <- x$sample
  engine <- x$engine
  supports <- list(npmle_of(s$left, s$right, s$first, 1L, engine, x$call)$support,
                   npmle_of(s$left, s$right, s$first, 0L, engine, x$call)$support)
  names(supports) <- unname(x$groups)
  if (is.null(main)) main <- paste("NPMLE of", x$response, "by", x$group_name)
  draw_survival_curves(supports, col = col, xlab = xlab, ylab = ylab, main = main,
                       legend_position = legend_position, ...)
}
