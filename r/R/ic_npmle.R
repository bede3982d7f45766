# ic_npmle(): the nonparametric maximum likelihood estimate alone, pooled or by group, and the
# survival-curve plot that ic_saddle's plot() shares.

# The NPMLE of the subjects of `sample` with in_first == which (which = -1: all of them).
npmle_of <- function(left, right, in_first, which, engine, call, progress = FALSE) {
  out <- call_library("icsaddle_fit_npmle", left, right, as.integer(in_first),
                      as.integer(which), ENGINE_CODES[[engine]], progress, call = call)
  fit_from_library(out$fit)
}

ic_npmle <- function(formula, data, subset, na.action = na.fail,
                     engine = c("auto", "classic", "fast"), progress = interactive()) {
  call <- match.call()
  engine <- match.arg(engine)
  progress <- progress_flag(progress, call)
  frame <- interval_frame(call, parent.frame(), na.action, call)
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
                 response = deparse1(eval(call$formula, parent.frame())[[2L]]), engine = engine,
                 na.action = frame$na.action),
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
