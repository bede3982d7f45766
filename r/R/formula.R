# Turning a formula and its data into the library's sample: the interval of each subject on the
# original time scale (-Inf below and Inf above for open ends) and its group.

# Signals an error of class "icsaddle_error" with the call of the user's function.
icsaddle_stop <- function(message, call = sys.call(-1L)) {
  stop(structure(class = c("icsaddle_error", "error", "condition"),
                 list(message = message, call = call)))
}

# Row numbers for a message: at most five, then how many more.
describe_rows <- function(rows) {
  shown <- paste(rows[seq_len(min(5L, length(rows)))], collapse = ", ")
  if (length(rows) > 5L) shown <- paste0(shown, ", ... (", length(rows), " rows)")
  shown
}

# The two ends of each subject from the formula's left side: a Surv object of type "interval"
# (as Surv(L, R, type = "interval2") makes it) or a two-column numeric matrix cbind(L, R).
# NA, -Inf (and 0) on the left mean no lower bound; NA or Inf on the right no upper bound.
interval_ends <- function(y, call) {
  if (inherits(y, "Surv")) {
    type <- attr(y, "type")
    if (!identical(type, "interval")) {
      icsaddle_stop(paste0("the left side is a Surv object of type \"", type,
                           "\"; write Surv(L, R, type = \"interval2\") or cbind(L, R)"), call)
    }
    time1 <- unclass(y)[, "time1"]
    time2 <- unclass(y)[, "time2"]
    status <- unclass(y)[, "status"]
    bad <- which(is.na(status))
    if (length(bad)) {
      icsaddle_stop(paste0("row ", describe_rows(bad), ": the Surv object holds no interval ",
                           "(both ends missing, or the left end above the right end)"), call)
    }
    # Status codes of survival's interval type: 0 right-censored at time1, 1 exact at time1,
    # 2 left-censored at time1, 3 the interval (time1, time2].
    left <- ifelse(status == 2, -Inf, time1)
    right <- ifelse(status == 0, Inf, ifelse(status == 3, time2, time1))
    return(list(left = as.double(left), right = as.double(right)))
  }
  if (is.matrix(y) && is.numeric(y) && ncol(y) == 2L) {
    left <- as.double(y[, 1L])
    right <- as.double(y[, 2L])
    both <- which(is.na(left) & is.na(right))
    if (length(both)) {
      icsaddle_stop(paste0("row ", describe_rows(both), ": both ends of the interval are missing"),
                    call)
    }
    left[is.na(left)] <- -Inf
    right[is.na(right)] <- Inf
    above <- which(left > right)
    if (length(above)) {
      i <- above[1L]
      icsaddle_stop(paste0("row ", describe_rows(above), ": the left end is above the right end",
                           " (row ", i, ": ", format(left[i]), " > ", format(right[i]), ")"),
                    call)
    }
    return(list(left = left, right = right))
  }
  if (is.matrix(y)) {
    icsaddle_stop(paste0("the left side of the formula must be cbind(L, R) of two numeric ",
                         "columns, not a ", typeof(y), " matrix of ", ncol(y), " column",
                         if (ncol(y) == 1L) "" else "s"), call)
  }
  icsaddle_stop(paste0("the left side of the formula must be Surv(L, R, type = \"interval2\") ",
                       "or cbind(L, R), not an object of class \"", class(y)[1L], "\""), call)
}

# The model frame of `formula` in `data`, with missing values kept (they are faults or open
# ends, never silently dropped rows). Returns the ends, the group variable (NULL for ~ 1) and
# its name.
interval_frame <- function(formula, data, call) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    icsaddle_stop("the first argument must be a formula such as Surv(L, R, type = \"interval2\") ~ group",
                  call)
  }
  if (missing(data)) data <- environment(formula)
  frame <- tryCatch(
    withCallingHandlers(
      model.frame(formula, data = data, na.action = NULL),
      # survival's warning about an interval with start > stop becomes the error below.
      warning = function(w) {
        if (grepl("Invalid interval", conditionMessage(w))) invokeRestart("muffleWarning")
      }),
    error = function(e) icsaddle_stop(paste0("cannot evaluate the formula: ", conditionMessage(e)),
                                      call))
  ends <- interval_ends(model.response(frame), call)
  right_side <- attr(terms(frame), "term.labels")
  if (length(right_side) == 0L) {
    return(list(left = ends$left, right = ends$right, group = NULL, group_name = NULL))
  }
  if (length(right_side) != 1L) {
    icsaddle_stop(paste0("the right side of the formula must be one grouping variable, not ",
                         paste(right_side, collapse = " + ")), call)
  }
  group <- frame[[right_side]]
  if (is.matrix(group) || is.list(group)) {
    icsaddle_stop(paste0("the grouping variable ", right_side, " must be a vector"), call)
  }
  missing_group <- which(is.na(group))
  if (length(missing_group)) {
    icsaddle_stop(paste0("the grouping variable ", right_side, " is NA in row ",
                         describe_rows(missing_group)), call)
  }
  group <- if (is.factor(group)) droplevels(group) else factor(group)
  list(left = ends$left, right = ends$right, group = group, group_name = right_side)
}
