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

# The model frame of the user's call (its formula, data and subset) with missing values kept:
# NA in an interval's end is an open end, never a missing row. Rows that hold nothing to
# analyse (a missing group, or an interval whose two ends are both missing) are handed to
# `na.action`: na.fail (the default) refuses them with their row numbers, na.omit and na.exclude
# drop them (their numbers kept in the result's na.action, as a model fit keeps them). Returns
# the ends, the group variable (NULL for ~ 1), its name and the rows dropped (NULL for none).
interval_frame <- function(user_call, env, na.action, call) {
  formula <- tryCatch(eval(user_call$formula, env), error = function(e) NULL)
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    icsaddle_stop("the first argument must be a formula such as Surv(L, R, type = \"interval2\") ~ group",
                  call)
  }
  frame_call <- user_call[c(1L, match(c("formula", "data", "subset"), names(user_call), 0L))]
  frame_call[[1L]] <- quote(stats::model.frame)
  frame_call$formula <- formula
  frame_call$na.action <- quote(stats::na.pass)
  frame <- tryCatch(
    withCallingHandlers(
      eval(frame_call, env),
      # survival's warning about an interval with start > stop becomes the error below.
      warning = function(w) {
        if (grepl("Invalid interval", conditionMessage(w))) invokeRestart("muffleWarning")
      }),
    error = function(e) icsaddle_stop(paste0("cannot evaluate the formula: ", conditionMessage(e)),
                                      call))
  right_side <- attr(terms(frame), "term.labels")
  # A strata(...) term (survival's) names the strata of a stratified test.
  strata <- NULL
  strata_name <- NULL
  in_strata <- grepl("^strata\\(", right_side)
  if (sum(in_strata) > 1L) {
    icsaddle_stop("the formula may hold one strata() term", call)
  }
  if (any(in_strata)) {
    strata_name <- right_side[in_strata]
    strata <- frame[[strata_name]]
    right_side <- right_side[!in_strata]
  }
  if (length(right_side) > 1L) {
    icsaddle_stop(paste0("the right side of the formula must be one grouping variable (and ",
                         "strata()), not ", paste(right_side, collapse = " + ")), call)
  }
  group <- if (length(right_side)) frame[[right_side]] else NULL
  if (is.matrix(group) || is.list(group)) {
    icsaddle_stop(paste0("the grouping variable ", right_side, " must be a vector"), call)
  }
  # The rows without anything to analyse, for na.action.
  y <- model.response(frame)
  no_interval <- if (inherits(y, "Surv") && identical(attr(y, "type"), "interval")) {
    is.na(unclass(y)[, "status"]) & is.na(unclass(y)[, "time1"])
  } else if (is.matrix(y) && ncol(y) == 2L) {
    is.na(y[, 1L]) & is.na(y[, 2L])
  } else {
    rep(FALSE, nrow(frame))
  }
  incomplete <- no_interval | (if (is.null(group)) FALSE else is.na(group)) |
    (if (is.null(strata)) FALSE else is.na(strata))
  dropped <- NULL
  if (any(incomplete)) {
    dropped <- handle_incomplete(incomplete, na.action, call)
    if (length(dropped)) {
      y <- if (inherits(y, "Surv")) y[-dropped] else y[-dropped, , drop = FALSE]
      if (!is.null(group)) group <- group[-dropped]
      if (!is.null(strata)) strata <- strata[-dropped]
    }
  }
  ends <- interval_ends(y, call)
  if (!is.null(strata)) {
    missing_stratum <- which(is.na(strata))
    if (length(missing_stratum)) {
      icsaddle_stop(paste0("the strata ", strata_name, " are NA in row ",
                           describe_rows(missing_stratum)), call)
    }
    strata <- droplevels(factor(strata))
  }
  if (is.null(group)) {
    return(list(left = ends$left, right = ends$right, group = NULL, group_name = NULL,
                na.action = dropped, strata = strata, strata_name = strata_name))
  }
  missing_group <- which(is.na(group))
  if (length(missing_group)) {
    icsaddle_stop(paste0("the grouping variable ", right_side, " is NA in row ",
                         describe_rows(missing_group)), call)
  }
  group <- group_factor(group)
  list(left = ends$left, right = ends$right, group = group, group_name = right_side,
       na.action = dropped, strata = strata, strata_name = strata_name)
}

# The rows flagged `incomplete` by the user's na.action: na.fail (or NULL, or na.pass) leaves
# them, so that the checks after it name them; any other function is asked which rows it drops
# from a one-column frame that is NA exactly there. Returns the dropped rows with the action's
# class ("omit", "exclude"), or NULL.
handle_incomplete <- function(incomplete, na.action, call) {
  if (is.null(na.action)) return(NULL)
  if (is.character(na.action)) na.action <- get(na.action, mode = "function", envir = parent.frame(2L))
  if (!is.function(na.action)) icsaddle_stop("na.action must be a function such as na.omit", call)
  if (identical(na.action, stats::na.fail) || identical(na.action, stats::na.pass)) return(NULL)
  marked <- data.frame(row = ifelse(incomplete, NA, seq_along(incomplete)))
  kept <- na.action(marked)
  dropped <- attr(kept, "na.action")
  if (is.null(dropped)) return(NULL)
  dropped
}

# The rule of a decimal number in a table (the command line's reader): an optional sign, digits
# with at most one point and at least one digit, an optional exponent; blanks around it.
DECIMAL_PATTERN <- "^[ \t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*$"

# The grouping variable as a factor whose first level sums its scores, by the command line's
# rule, so that the first group does not depend on R's locale: a factor keeps its level order
# (unused levels dropped); numbers are in numeric order (as factor() puts them); character or
# logical values are in the byte order of their UTF-8 text (as R sorts in the C locale, "B"
# before "a"), except that labels which all read as finite decimal numbers are in numeric order
# (equal numbers written differently, "1" and "1.0", by their bytes).
group_factor <- function(group) {
  if (is.factor(group)) return(droplevels(group))
  if (is.numeric(group)) return(factor(group))
  text <- enc2utf8(as.character(group))
  labels <- unique(text)
  labels <- labels[order(labels, method = "radix")]
  numbers <- suppressWarnings(as.numeric(labels))
  if (all(grepl(DECIMAL_PATTERN, labels)) && all(is.finite(numbers))) {
    labels <- labels[order(numbers, method = "radix")]
  }
  factor(text, levels = labels)
}
