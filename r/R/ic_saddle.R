# ic_saddle(): the two-sample tests, and the methods of its result.

# The seven score methods in the library's run order, by their codes without padding.
METHOD_CODES <- c("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ")
ENGINE_CODES <- c(auto = 0L, classic = 1L, fast = 2L)
PERMUTATION_CODES <- c(none = 0L, exact = 1L, mc = 2L, auto = 3L)
ALTERNATIVE_CODES <- c(two.sided = 0L, less = 1L, greater = 2L)
SADDLEPOINT_CODES <- c(continuous = 0L, lattice = 1L)
# The time-ratio requests: estimate = NA (up to 10000 subjects), TRUE (always), FALSE (never);
# the level of their intervals unless the call names another. A test of three or more groups
# has no time ratio.
ESTIMATE_CODES <- c(auto = 0L, always = 1L, never = 2L)
TIME_RATIO_DEFAULT_LEVEL <- 0.95
# Seeds, draw counts and limits pass to the library as doubles: whole numbers below this
# convert exactly to its 64-bit integers.
LARGEST_WHOLE_DOUBLE <- 2^53
# Most threads the option icsaddle.threads may ask for (0: one per processor core).
MAX_THREADS <- 1024

# Method numbers 1..7 from codes (any case, padding ignored) or from the numbers themselves.
method_numbers <- function(methods, call) {
  if (!length(methods)) icsaddle_stop("methods names no method", call)
  if (is.numeric(methods)) {
    k <- as.integer(methods)
    bad <- is.na(k) | k != methods | k < 1L | k > length(METHOD_CODES)
  } else if (is.character(methods)) {
    k <- match(toupper(trimws(methods)), METHOD_CODES)
    bad <- is.na(k)
  } else {
    icsaddle_stop("methods must be method codes such as \"SGE\" or numbers 1 to 7", call)
  }
  if (any(bad)) {
    icsaddle_stop(paste0("unknown method ", paste(methods[bad], collapse = ", "),
                         "; the methods are ", paste(METHOD_CODES, collapse = ", ")), call)
  }
  if (anyDuplicated(k)) icsaddle_stop("methods lists a method twice", call)
  k
}

# A whole number in [low, LARGEST_WHOLE_DOUBLE) for the library's 64-bit counts.
whole_number <- function(x, name, low, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != floor(x) || x < low ||
      x >= LARGEST_WHOLE_DOUBLE) {
    icsaddle_stop(paste0(name, " must be one whole number from ", low, " to 2^53 - 1"), call)
  }
  as.double(x)
}

# Calls the library and turns a fault status into an R error with the library's message. An
# interrupt (Ctrl-C) stopped the library's threads, which freed what they held before the call
# returned; it goes on as R's own interrupt would: handlers of the condition class "interrupt"
# (tryCatch(interrupt = )) see it, and otherwise R returns to the top level.
call_library <- function(routine, ..., call) {
  out <- .Call(routine, ...)
  if (identical(out$status, "INTERRUPTED")) {
    signalCondition(structure(class = c("interrupt", "condition"),
                              list(message = "interrupted", call = call)))
    invokeRestart("abort")
  }
  if (!identical(out$status, "OK")) {
    # A permutation run refused before it started: the ways around it, in R's terms (a long
    # run lifts a refusal for time, not one for memory).
    advice <- if (identical(out$status, "PERMUTATION_REFUSED") && isTRUE(out$long_run_lifts)) {
      paste0("; use permutation = \"auto\" (exact only where it is quick) or \"mc\", fewer ",
             "samples, or long_run = TRUE to run a long one anyway")
    } else if (identical(out$status, "PERMUTATION_REFUSED")) {
      "; use permutation = \"auto\" (exact only where it is quick) or \"mc\""
    } else {
      ""
    }
    icsaddle_stop(paste0(out$message, advice, " [", out$status, "]"), call)
  }
  out
}

# The progress argument: TRUE or FALSE.
progress_flag <- function(progress, call) {
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    icsaddle_stop("progress must be TRUE or FALSE", call)
  }
  progress
}

# A fit record of the library as the package keeps it: the support as a data frame with the
# survival after each interval, and the iteration record.
fit_from_library <- function(fit) {
  support <- data.frame(left = fit$support_left, right = fit$support_right, mass = fit$mass)
  # The survival after each interval: the masses beyond it, summed from the last one in double
  # precision (R's cumsum() would accumulate in extended precision), as the table mode's
  # curve file has it.
  after <- numeric(length(fit$mass))
  beyond <- 0
  for (j in rev(seq_along(fit$mass))) {
    after[j] <- beyond
    beyond <- beyond + fit$mass[j]
  }
  support$survival_after <- after
  list(support = support,
       em_phase_iterations = fit$em_phase_iterations,
       icm_phase_iterations = fit$icm_phase_iterations,
       first_phase_converged = fit$first_phase_converged,
       converged = fit$converged,
       stopped_at_cap = fit$stopped_at_cap,
       log_likelihood = fit$log_likelihood,
       engine = fit$engine,
       median_reached = fit$median_reached,
       median = fit$median)
}

# The results table: one row per method with the table mode's CSV columns, NA where a value
# does not apply (approximations on a bound, mid-p values inside the support). A statistic
# within the tie tolerance of an end of its support is on that end, as the permutation counts
# take it. later_group is the label of the group whose events tend to come later by the method
# (NA when the statistic equals its null mean up to the noise of the sums); p_value answers the
# alternative chosen and p_source says where it comes from (NA when there is none). With time
# ratios, their estimate and interval (NA where the data do not determine them) and the note
# (NA when there is none) come last.
results_table <- function(m, permutation, groups, with_time_ratio) {
  inside <- !m$at_bound
  apply_if <- function(x, keep) ifelse(keep, x, NA_real_)
  results <- data.frame(
    method = trimws(m$code),
    statistic = m$statistic,
    mean = m$mean,
    variance = m$variance,
    z = m$z,
    tail = ifelse(m$upper_tail, "upper", "lower"),
    bound = ifelse(!m$at_bound, NA_character_, ifelse(m$at_lower_bound, "lower", "upper")),
    skovgaard_one_sided = apply_if(m$skovgaard_one_sided, inside),
    skovgaard_two_sided = apply_if(m$skovgaard_two_sided, inside),
    normal_one_sided = apply_if(m$normal_one_sided, inside),
    normal_two_sided = apply_if(m$normal_two_sided, inside),
    mid_p_one_sided = apply_if(m$mid_p_one_sided, m$at_bound),
    mid_p_two_sided = apply_if(m$mid_p_two_sided, m$at_bound),
    later_group = unname(c(first = groups[["first"]], second = groups[["second"]])[
      match(m$later_group, c("first", "second"))]),
    p_value = m$p_value,
    p_source = ifelse(nzchar(m$p_source), m$p_source, NA_character_),
    stringsAsFactors = FALSE)
  if (permutation != "none") {
    results$permutation_p_one_sided <- m$permutation_p_one_sided
    results$permutation_p_two_sided <- m$permutation_p_two_sided
    results$permutation_mid_p_one_sided <- m$permutation_mid_p_one_sided
    results$permutation_mid_p_two_sided <- m$permutation_mid_p_two_sided
    # The interval of the one-sided p-value: 99% for Monte Carlo draws, the bounds of a
    # bracket, the point [p, p] when exact; the same of the two-sided one.
    results$permutation_ci_low <- m$permutation_ci_low
    results$permutation_ci_high <- m$permutation_ci_high
    results$permutation_method <- m$permutation_method
    results$permutation_two_sided_low <- m$permutation_two_sided_low
    results$permutation_two_sided_high <- m$permutation_two_sided_high
  }
  if (with_time_ratio) {
    missing_to_na <- function(x) ifelse(is.nan(x), NA_real_, x)
    results$time_ratio <- missing_to_na(m$time_ratio)
    results$time_ratio_ci_low <- missing_to_na(m$time_ratio_ci_low)
    results$time_ratio_ci_high <- missing_to_na(m$time_ratio_ci_high)
    results$time_ratio_note <- ifelse(nzchar(m$time_ratio_note), m$time_ratio_note, NA_character_)
  }
  results
}

ic_saddle <- function(formula, data, subset, na.action = na.fail,
                      methods = c("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"),
                      first = NULL, permutation = c("none", "exact", "mc", "auto"),
                      samples = 1e6, seed = NULL, engine = c("auto", "classic", "fast"),
                      exact_limit = 1e7, alternative = c("two.sided", "less", "greater"),
                      saddlepoint = c("continuous", "lattice"),
                      progress = interactive(), trend = FALSE, trend_scores = NULL,
                      control = NULL, estimate = NA, level = 0.95, long_run = FALSE) {
  call <- match.call()
  alternative <- match.arg(alternative)
  saddlepoint <- match.arg(saddlepoint)
  progress <- progress_flag(progress, call)
  permutation <- match.arg(permutation)
  engine <- match.arg(engine)
  selection <- method_selection(methods, call)
  k <- selection$k
  if (!is.logical(trend) || length(trend) != 1L || is.na(trend)) {
    icsaddle_stop("trend must be TRUE or FALSE", call)
  }
  if (!is.null(trend_scores) && !trend) {
    icsaddle_stop("trend_scores needs trend = TRUE", call)
  }
  samples <- whole_number(samples, "samples", 1, call)
  exact_limit <- whole_number(exact_limit, "exact_limit", 1, call)
  if (!is.null(seed)) seed <- whole_number(seed, "seed", 0, call)
  if (!is.logical(estimate) || length(estimate) != 1L) {
    icsaddle_stop("estimate must be NA (up to 10000 subjects), TRUE or FALSE", call)
  }
  estimate_code <- if (is.na(estimate)) ESTIMATE_CODES[["auto"]] else
    if (estimate) ESTIMATE_CODES[["always"]] else ESTIMATE_CODES[["never"]]
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    icsaddle_stop("level must be one number between 0 and 1, such as 0.95", call)
  }
  if (!is.logical(long_run) || length(long_run) != 1L || is.na(long_run)) {
    icsaddle_stop("long_run must be TRUE or FALSE", call)
  }

  frame <- interval_frame(call, parent.frame(), na.action, call)
  if (is.null(frame$group)) {
    icsaddle_stop("the right side of the formula must name the grouping variable", call)
  }
  labels <- levels(frame$group)
  if (length(labels) < 2L) {
    icsaddle_stop(paste0("the grouping variable ", frame$group_name, " must have two levels ",
                         "or more; found ", length(labels), ": ", paste(labels, collapse = ", ")),
                  call)
  }
  if (length(labels) > 2L || trend) {
    return(ic_saddle_groups(frame, formula, call, labels, selection, first, permutation,
                            samples, seed, engine, exact_limit, progress, trend, trend_scores,
                            control, long_run))
  }
  if (!is.null(control)) {
    icsaddle_stop(paste0("control = names the group the pairwise tests of three or more ",
                         "groups compare with; ", frame$group_name, " has two levels"), call)
  }
  if (is.null(first)) first <- labels[1L]
  if (length(first) != 1L || !(as.character(first) %in% labels)) {
    icsaddle_stop(paste0("first = ", paste(format(first), collapse = ", "), " is not a level of ",
                         frame$group_name, "; the levels are ", paste(labels, collapse = ", ")),
                  call)
  }
  first <- as.character(first)
  groups <- c(first = first, second = setdiff(labels, first))
  in_first <- as.integer(frame$group == first)
  if (permutation %in% c("mc", "auto") && is.null(seed)) {
    # Drawn from R's stream, so that set.seed() makes the run repeatable; kept in the result.
    seed <- as.double(sample.int(.Machine$integer.max, 1L))
  }
  seed_value <- if (is.null(seed)) 0 else seed

  # Threads of the permutation counts (the counts do not depend on them); 0: every core.
  threads <- whole_number(getOption("icsaddle.threads", 0), "option icsaddle.threads", 0, call)
  if (threads > MAX_THREADS) {
    icsaddle_stop(paste0("option icsaddle.threads must be at most ", MAX_THREADS), call)
  }
  stratum <- if (is.null(frame$strata)) integer(0) else as.integer(frame$strata) - 1L
  out <- call_library("icsaddle_analyse", frame$left, frame$right, in_first, k,
                      ENGINE_CODES[[engine]], PERMUTATION_CODES[[permutation]], samples,
                      seed_value, exact_limit, as.integer(threads), progress,
                      ALTERNATIVE_CODES[[alternative]], SADDLEPOINT_CODES[[saddlepoint]],
                      design_list(selection, stratum = stratum), estimate_code,
                      as.double(level), long_run, call = call)
  m <- out$methods
  codes <- trimws(m$code)
  scores <- m$scores
  colnames(scores) <- codes
  log10_p <- data.frame(method = codes,
                        skovgaard_one_sided = m$log10_skovgaard_one_sided,
                        skovgaard_two_sided = m$log10_skovgaard_two_sided,
                        normal_one_sided = m$log10_normal_one_sided,
                        normal_two_sided = m$log10_normal_two_sided,
                        mid_p_one_sided = m$log10_mid_p_one_sided,
                        mid_p_two_sided = m$log10_mid_p_two_sided,
                        p_value = m$log10_p_value)
  details <- data.frame(method = codes, name = m$name, ending = m$ending,
                        lower_bound = m$lower_bound,
                        upper_bound = m$upper_bound, bound_assignments = m$bound_assignments,
                        total_assignments = m$total_assignments, s_hat = m$s_hat,
                        t_hat = m$t_hat, permutation_exact = m$permutation_exact,
                        permutation_draws = m$permutation_draws,
                        sum_tolerance = m$sum_tolerance,
                        p_less = m$p_less, p_greater = m$p_greater,
                        lattice_span = m$lattice_span,
                        record_skovgaard = m$record_skovgaard, record_normal = m$record_normal,
                        p_note = m$p_note,
                        permutation_method = m$permutation_method,
                        stringsAsFactors = FALSE)
  # Each group's own NPMLE: its median is in the groups' table, its curve in plot().
  group_fits <- list(first = npmle_of(frame$left, frame$right, in_first, 1L, engine, call),
                     second = npmle_of(frame$left, frame$right, in_first, 0L, engine, call))
  with_time_ratio <- !identical(estimate, FALSE)
  results <- results_table(m, permutation, groups, with_time_ratio)
  response <- deparse1(eval(call$formula, parent.frame())[[2L]])
  structure(list(
    # The parts of a test result as R's tests return them (an "htest"), one entry per method.
    statistic = stats::setNames(results$statistic, codes),
    p.value = stats::setNames(results$p_value, codes),
    alternative = alternative,
    method = stats::setNames(m$name, codes),
    data.name = paste(response, "by", frame$group_name),
    # The time ratios as R's tests give an effect and its interval: one per method, the first
    # group's times over the second's (NA where the data do not determine a value).
    estimate = if (with_time_ratio) stats::setNames(results$time_ratio, codes),
    conf.int = if (with_time_ratio) {
      structure(cbind(low = results$time_ratio_ci_low, high = results$time_ratio_ci_high),
                dimnames = list(codes, c("low", "high")), conf.level = level)
    },
    null.value = if (with_time_ratio) c("time ratio" = 1),
    # The full record.
    results = results,
    first_group = first,
    group_summary = group_summary(groups, out$groups, group_fits),
    fit = fit_from_library(out$fit),
    group_fits = group_fits,
    call = call,
    groups = groups,
    group_name = frame$group_name,
    response = response,
    n = out$n,
    n1 = out$n1,
    scores = scores,
    log10_p = log10_p,
    details = details,
    na.action = frame$na.action,
    permutation = list(mode = permutation, samples = samples,
                       seed = if (permutation %in% c("mc", "auto")) seed_value else NULL,
                       exact_limit = exact_limit),
    engine = engine,
    strata = strata_table(out, frame),
    saddlepoint = saddlepoint,
    level = if (with_time_ratio) level,
    sample = data.frame(left = frame$left, right = frame$right, first = in_first)),
    class = c("ic_saddle", "htest"))
}

# Where a method's p-value comes from (p_source), in words.
source_words <- function(p_source) {
  words <- c(skovgaard = "Skovgaard", central = "Skovgaard, at the mean",
             mid_p_bound = "mid-p (bound)", exact = "exact mid-p")
  out <- unname(words[p_source])
  out[is.na(p_source)] <- "-"
  out
}

# The groups' table: per group (first, then second) its label, its subjects by the kind of
# their interval (as the library counts them) and the median of its own NPMLE, [low, high]
# where its survival crosses one half (NA when not reached).
group_summary <- function(groups, counts, fits) {
  rows <- lapply(c("first", "second"), function(which) {
    fit <- fits[[which]]
    reached <- fit$median_reached
    data.frame(group = groups[[which]], first = which == "first",
               as.list(counts[[which]]),
               median_low = if (reached) fit$median[1L] else NA_real_,
               median_high = if (reached) fit$median[2L] else NA_real_,
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

# The strata of a stratified result: label, size, first-group size, whether it entered the test.
strata_table <- function(out, frame) {
  if (is.null(out$strata)) return(NULL)
  data.frame(stratum = strata_labels(frame$strata), n = out$strata$n, n_first = out$strata$n1,
             used = out$strata$used, stringsAsFactors = FALSE)
}

# ic_saddle() for three or more groups, or a trend: the k-sample statistic per method, the trend,
# and the pairwise two-group tests with Holm's adjustment.
ic_saddle_groups <- function(frame, formula, call, labels, selection, first, permutation, samples,
                             seed, engine, exact_limit, progress, trend, trend_scores, control,
                             long_run) {
  if (!is.null(first)) {
    icsaddle_stop(paste0("first = names the summed group of a two-group test; ",
                         frame$group_name, " has ", length(labels), " levels"), call)
  }
  if (!is.null(frame$strata)) {
    icsaddle_stop("a test of several groups as a whole takes no strata()", call)
  }
  control_index <- -1L
  if (!is.null(control)) {
    control_index <- match(as.character(control), labels) - 1L
    if (length(control) != 1L || is.na(control_index)) {
      icsaddle_stop(paste0("control = ", paste(format(control), collapse = ", "),
                           " names no group; the groups are ", paste(labels, collapse = ", ")),
                    call)
    }
  }
  scores <- if (trend) trend_values(trend_scores, labels, call) else numeric(0)
  if (permutation == "mc" && is.null(seed)) seed <- as.double(sample.int(.Machine$integer.max, 1L))
  seed_value <- if (is.null(seed)) 0 else seed
  threads <- whole_number(getOption("icsaddle.threads", 0), "option icsaddle.threads", 0, call)
  group <- as.integer(frame$group) - 1L
  out <- call_library("icsaddle_analyse", frame$left, frame$right, integer(0), selection$k,
                      ENGINE_CODES[[engine]], PERMUTATION_CODES[[permutation]], samples,
                      seed_value, exact_limit, as.integer(threads), progress,
                      ALTERNATIVE_CODES[["two.sided"]], SADDLEPOINT_CODES[["continuous"]],
                      design_list(selection, group = group, trend_scores = scores,
                                  control = control_index),
                      ESTIMATE_CODES[["never"]], TIME_RATIO_DEFAULT_LEVEL, long_run, call = call)
  codes <- trimws(out$methods$code)
  tables <- k_group_tables(out, codes, labels, permutation, trend)
  method_scores <- out$methods$scores
  colnames(method_scores) <- codes
  structure(list(
    k_group = TRUE,
    k_sample = tables$k_sample,
    trend = tables$trend,
    pairwise = tables$pairwise,
    trend_scores = if (trend) stats::setNames(scores, labels) else NULL,
    control = if (is.null(control)) NULL else as.character(control),
    fit = fit_from_library(out$fit),
    call = call,
    labels = labels,
    group_sizes = as.vector(table(frame$group)),
    group_name = frame$group_name,
    response = deparse1(formula[[2L]]),
    n = out$n,
    scores = method_scores,
    permutation = list(mode = permutation, samples = samples,
                       seed = if (permutation == "mc") seed_value else NULL,
                       exact_limit = exact_limit),
    engine = engine,
    sample = data.frame(left = frame$left, right = frame$right, group = frame$group)),
    class = "ic_saddle")
}

# A p-value for reading: four significant digits; one too small for a double from its log10.
format_p <- function(p, log10_p = rep(NA_real_, length(p))) {
  text <- ifelse(is.na(p), "", trimws(formatC(p, digits = 4L, format = "g")))
  tiny <- !is.na(p) & p == 0 & is.finite(log10_p)
  if (any(tiny)) {
    exponent <- floor(log10_p[tiny])
    mantissa <- 10^(log10_p[tiny] - exponent)
    text[tiny] <- sprintf("%.2fe%d", mantissa, exponent)
  }
  text
}

format_number <- function(x) {
  ifelse(is.na(x), "", trimws(formatC(x, digits = 7L, format = "g")))
}

# Prints columns under two-line headings, each right-aligned to its widest entry. `columns` is
# a list of list(top, bottom, values).
print_columns <- function(columns) {
  widths <- vapply(columns, function(col) max(nchar(c(col$top, col$bottom, col$values))), 1L)
  line <- function(texts) sub(" +$", "", paste(sprintf("%*s", widths, texts), collapse = "  "))
  cat(line(vapply(columns, `[[`, "", "top")), "\n", sep = "")
  cat(line(vapply(columns, `[[`, "", "bottom")), "\n", sep = "")
  rows <- length(columns[[1L]]$values)
  for (i in seq_len(rows)) cat(line(vapply(columns, function(col) col$values[i], "")), "\n", sep = "")
}

column <- function(top, bottom, values) list(top = top, bottom = bottom, values = values)

# The approximations a person reads: per method the statistic, z and the Skovgaard and normal
# p-values, one- and two-sided; for a statistic on an end of its support the tie-aware mid-p
# value in place of the approximations, marked with an asterisk; the exact mid-p where the
# saddlepoint formula gives no probability, marked with a plus.
print_approximations <- function(x, full = FALSE) {
  r <- x$results
  on_bound <- !is.na(r$bound)
  marks <- ifelse(!is.na(r$p_source) & r$p_source == "exact", "+", "")
  method <- column("", "method", r$method)
  moments <- list(method, column("", "statistic", format_number(r$statistic)))
  if (full) {
    moments <- c(moments, list(column("null", "mean", format_number(r$mean)),
                               column("", "sd", format_number(sqrt(r$variance)))))
  }
  moments <- c(moments, list(column("", "z", format_number(r$z)), column("", "tail", r$tail)))
  # The full form prints the moments and the p-values as two tables, each within 80 columns.
  if (full) {
    print_columns(moments)
    cat("\n")
    moments <- list(method)
  }
  columns <- c(moments, list(
    column("Skovgaard", "one-sided",
           ifelse(on_bound, paste0(format_p(r$mid_p_one_sided, x$log10_p$mid_p_one_sided), "*"),
                  paste0(format_p(r$skovgaard_one_sided, x$log10_p$skovgaard_one_sided),
                         marks))),
    column("", "two-sided",
           ifelse(on_bound, paste0(format_p(r$mid_p_two_sided, x$log10_p$mid_p_two_sided), "*"),
                  paste0(format_p(r$skovgaard_two_sided, x$log10_p$skovgaard_two_sided),
                         marks))),
    column("normal", "one-sided", format_p(r$normal_one_sided, x$log10_p$normal_one_sided)),
    column("", "two-sided", format_p(r$normal_two_sided, x$log10_p$normal_two_sided))))
  print_columns(columns)
  if (any(on_bound)) {
    cat("* mid-p value: the statistic lies on an end of its permutation support\n")
  }
  if (any(marks == "+")) {
    cat("+ exact mid-p value: the saddlepoint formula gives no probability here\n")
  }
  print_notes(x)
}

# Why a method has no p-value, one line each.
print_notes <- function(x) {
  notes <- x$details$p_note
  for (i in which(!is.na(notes) & nzchar(notes))) {
    cat(x$results$method[i], ": no p-value: ", notes[i], "\n", sep = "")
  }
}

# The permutation p-values, when they were asked for.
print_permutation <- function(x, full = FALSE) {
  r <- x$results
  if (is.null(r$permutation_p_one_sided)) return(invisible(NULL))
  columns <- list(column("", "method", r$method),
                  column("permutation p", "one-sided", format_p(r$permutation_p_one_sided)),
                  column("", "two-sided", format_p(r$permutation_p_two_sided)))
  if (full) {
    columns <- c(columns, list(
      column("permutation mid-p", "one-sided", format_p(r$permutation_mid_p_one_sided)),
      column("", "two-sided", format_p(r$permutation_mid_p_two_sided))))
  }
  drawn <- !x$details$permutation_exact
  columns <- c(columns, list(column("", "by", x$details$permutation_method)))
  if (any(drawn)) {
    columns <- c(columns, list(column("interval", "of one-sided p",
                                      ifelse(!drawn, "",
                                             paste0("[", format_p(r$permutation_ci_low), ", ",
                                                    format_p(r$permutation_ci_high), "]")))))
  }
  cat("\n")
  print_columns(columns)
}

# The time ratios, when they were estimated: per method the estimate and its interval (a "-"
# where the data do not determine a value), and the notes under them.
print_time_ratio <- function(x) {
  r <- x$results
  if (is.null(r$time_ratio)) return(invisible(NULL))
  ratio_text <- function(v) ifelse(is.na(v), "-", format_number(v))
  cat("\ntime ratio: the first group's times over the second's (> 1: the first group's are ",
      "longer)\n", sep = "")
  print_columns(list(
    column("", "method", r$method),
    column("time", "ratio", ratio_text(r$time_ratio)),
    column(paste0(format(100 * x$level), "% interval"), "low", ratio_text(r$time_ratio_ci_low)),
    column("", "high", ratio_text(r$time_ratio_ci_high))))
  noted <- which(!is.na(r$time_ratio_note))
  for (i in noted) cat(r$method[i], ": ", r$time_ratio_note[i], "\n", sep = "")
}

fit_line <- function(fit) {
  state <- if (fit$converged) "converged" else if (fit$stopped_at_cap) "stopped at its cap" else
    "not converged"
  intervals <- nrow(fit$support)
  sprintf("%d support interval%s, %d EM + %d EM-ICM iterations, %s, log-lik. %s",
          intervals, if (intervals == 1L) "" else "s", fit$em_phase_iterations, fit$icm_phase_iterations, state,
          trimws(formatC(fit$log_likelihood, digits = 8L, format = "g")))
}

# The sentence of the direction: the group whose events tend to come later, and by which
# methods when they disagree.
direction_line <- function(results) {
  later <- results$later_group
  labels <- unique(later[!is.na(later)])
  none <- results$method[is.na(later)]
  listed <- function(items) {
    if (length(items) <= 1L) return(paste(items, collapse = ""))
    paste(paste(items[-length(items)], collapse = ", "), "and", items[length(items)])
  }
  if (length(labels) == 1L && !length(none)) {
    return(paste0("events tend to come later in ", labels,
                  if (nrow(results) > 1L) " (every method)" else ""))
  }
  parts <- vapply(labels, function(label) {
    paste0(label, " by ", listed(results$method[!is.na(later) & later == label]))
  }, "")
  text <- if (length(parts)) paste0("events tend to come later in ", paste(parts, collapse = ", and in ")) else ""
  if (length(none)) {
    text <- paste0(text, if (nzchar(text)) "; " else "", listed(none),
                   if (length(none) == 1L) " shows" else " show",
                   " no direction (the statistic equals its null mean)")
  }
  text
}

# The alternative hypothesis in words.
alternative_line <- function(x) {
  groups <- x$groups
  switch(x$alternative,
         two.sided = paste0("the event times of ", groups[["first"]], " and ", groups[["second"]],
                            " differ in distribution (two-sided)"),
         less = paste0("the first group's score sum lies below its null mean: events tend to ",
                       "come later in ", groups[["first"]]),
         greater = paste0("the first group's score sum lies above its null mean: events tend ",
                          "to come earlier in ", groups[["first"]]),
         x$alternative)
}

# A result as R's tests print: the title, the data, then per method the statistic, z, the
# p-value it leads with (and what it comes from) and the group with the later events, and the
# alternative hypothesis; summary() gives every p-value.
print.ic_saddle <- function(x, ...) {
  if (isTRUE(x$k_group)) return(print_k_group(x))
  r <- x$results
  title <- if (nrow(r) == 1L) x$method[[1L]] else
    "Saddlepoint two-sample tests for interval-censored data"
  cat("\n")
  cat(strwrap(title, prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  cat("groups: ", x$groups[["first"]], " (first, n1 = ", x$n1, ") and ", x$groups[["second"]],
      " (n2 = ", x$n - x$n1, "), n = ", x$n, "\n", sep = "")
  cat("NPMLE: ", fit_line(x$fit), "\n", sep = "")
  cat("direction: ", direction_line(r), "\n\n", sep = "")
  later <- ifelse(is.na(r$later_group), "-", r$later_group)
  print_columns(list(
    column("", "method", r$method),
    column("", "statistic", format_number(r$statistic)),
    column("", "z", format_number(r$z)),
    column("", "p-value", format_p(x$p.value, x$log10_p$p_value)),
    column("", "from", source_words(r$p_source)),
    column("later", "events in", later)))
  cat("alternative hypothesis: ", alternative_line(x), "\n", sep = "")
  print_notes(x)
  print_permutation(x)
  print_time_ratio(x)
  cat("\n")
  invisible(x)
}

summary.ic_saddle <- function(object, ...) {
  if (isTRUE(object$k_group)) return(object)
  structure(list(call = object$call, n = object$n, n1 = object$n1, groups = object$groups,
                 fit = object$fit, results = object$results, log10_p = object$log10_p,
                 details = object$details, group_summary = object$group_summary,
                 permutation = object$permutation, engine = object$engine,
                 alternative = object$alternative, first_group = object$first_group,
                 level = object$level),
            class = "summary.ic_saddle")
}

print.summary.ic_saddle <- function(x, ...) {
  cat("\nCall:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Groups: ", x$groups[["first"]], " (first, n1 = ", x$n1, "), ", x$groups[["second"]],
      " (n2 = ", x$n - x$n1, "); n = ", x$n, "\n", sep = "")
  if (!is.null(x$group_summary)) {
    g <- x$group_summary
    median <- ifelse(is.na(g$median_low), "not reached",
                     ifelse(g$median_low == g$median_high, format_number(g$median_low),
                            paste(format_number(g$median_low), "to",
                                  format_number(g$median_high))))
    cat("\n")
    print_columns(list(
      column("", "group", ifelse(g$first, paste(g$group, "(first)"), g$group)),
      column("", "n", format(g$n)), column("", "exact", format(g$exact)),
      column("left-", "censored", format(g$left_censored)),
      column("interval-", "censored", format(g$interval_censored)),
      column("right-", "censored", format(g$right_censored)),
      column("median of its", "own NPMLE", median)))
    cat("\n")
  }
  cat("Engine: ", x$fit$engine, " (asked: ", x$engine, ")\n", sep = "")
  cat("NPMLE: ", fit_line(x$fit), "\n", sep = "")
  cat("  first phase converged: ", x$fit$first_phase_converged, "\n", sep = "")
  if (x$permutation$mode != "none") {
    cat("Permutation: ", x$permutation$mode, sep = "")
    if (x$permutation$mode == "mc") {
      cat(", ", format(x$permutation$samples, scientific = FALSE), " draws, seed ",
          format(x$permutation$seed, scientific = FALSE), sep = "")
    }
    cat("\n")
  }
  cat("\n")
  tests <- x$details
  cat(paste0(format(tests$method), "  ", tests$name), sep = "\n")
  cat("\n")
  print_approximations(x, full = TRUE)
  print_permutation(x, full = TRUE)
  print_time_ratio(x)
  cat("\n")
  bounds <- x$details[x$details$ending != "saddlepoint", , drop = FALSE]
  for (i in seq_len(nrow(bounds))) {
    d <- bounds[i, ]
    reached <- sprintf(" (reached by %s of the %s assignments)",
                       format(d$bound_assignments, big.mark = ",", scientific = FALSE),
                       format(d$total_assignments, big.mark = ",", scientific = FALSE))
    what <- switch(d$ending,
                   lower_bound = paste0("lies on the lower end of its support", reached),
                   upper_bound = paste0("lies on the upper end of its support", reached),
                   t_hat_zero = "equals its null mean: no saddlepoint approximation")
    cat(d$method, ": the statistic ", what, "\n", sep = "")
  }
  cat("\n")
  invisible(x)
}

as.data.frame.ic_saddle <- function(x, row.names = NULL, optional = FALSE, ...) {
  results <- if (isTRUE(x$k_group)) x$k_sample else x$results
  if (!is.null(row.names)) rownames(results) <- row.names
  results
}
