# The designs beyond two groups compared as a whole: the G(rho, gamma) methods, strata, three or
# more groups with a trend and pairwise comparisons; the design list the library takes, and the
# tables of a k-group result.

# The number of the G(rho, gamma) methods in the library; their parameters run from 0 to this.
FH_METHOD <- 8L
FH_MAX_PARAMETER <- 50

# The methods a user names: codes (any case, padding ignored), "FH(rho,gamma)" codes, or method
# numbers 1 to 7. Returns list(k = numbers, rho, gamma = the weights of the FH entries in order).
method_selection <- function(methods, call) {
  if (!length(methods)) icsaddle_stop("methods names no method", call)
  if (is.numeric(methods)) {
    return(list(k = method_numbers(methods, call), rho = numeric(0), gamma = numeric(0)))
  }
  if (!is.character(methods)) {
    icsaddle_stop("methods must be method codes such as \"SGE\" or \"FH(1,1)\", or numbers 1 to 7",
                  call)
  }
  codes <- toupper(gsub("[[:space:]]", "", methods))
  fh <- regmatches(codes, regexec("^FH\\(([^,]+),([^)]+)\\)$", codes))
  k <- integer(length(codes))
  rho <- gamma <- numeric(0)
  canonical <- character(length(codes))
  for (i in seq_along(codes)) {
    if (length(fh[[i]]) == 3L) {
      values <- suppressWarnings(as.numeric(fh[[i]][2:3]))
      if (any(is.na(values)) || any(values < 0 | values > FH_MAX_PARAMETER)) {
        icsaddle_stop(paste0("method ", methods[i], ": rho and gamma must be numbers from 0 to ",
                             FH_MAX_PARAMETER), call)
      }
      k[i] <- FH_METHOD
      rho <- c(rho, values[1L])
      gamma <- c(gamma, values[2L])
      canonical[i] <- paste0("FH(", values[1L], ",", values[2L], ")")
    } else {
      k[i] <- method_numbers(methods[i], call)
      canonical[i] <- codes[i]
    }
  }
  if (anyDuplicated(canonical)) icsaddle_stop("methods lists a method twice", call)
  list(k = k, rho = rho, gamma = gamma)
}

# The strata() term's factor as labels without survival's "name=" prefix.
strata_labels <- function(strata) {
  levels <- levels(strata)
  prefix <- sub("=.*$", "=", levels[1L])
  if (grepl("=$", prefix) && all(startsWith(levels, prefix))) {
    levels <- substring(levels, nchar(prefix) + 1L)
  }
  levels
}

# The trend scores of the k ordered groups (labels in level order): given by name or in level
# order, or by default the labels' own values when every one is a number, else 1..k.
trend_values <- function(trend_scores, labels, call) {
  if (is.null(trend_scores)) {
    values <- suppressWarnings(as.numeric(labels))
    if (all(is.finite(values))) return(values)
    return(seq_along(labels) + 0)
  }
  if (!is.numeric(trend_scores) || any(!is.finite(trend_scores))) {
    icsaddle_stop("trend_scores must be finite numbers, one per group", call)
  }
  if (!is.null(names(trend_scores))) {
    unknown <- setdiff(names(trend_scores), labels)
    if (length(unknown)) {
      icsaddle_stop(paste0("trend_scores names no group: ", paste(unknown, collapse = ", "),
                           "; the groups are ", paste(labels, collapse = ", ")), call)
    }
    missing <- setdiff(labels, names(trend_scores))
    if (length(missing)) {
      icsaddle_stop(paste0("trend_scores gives no score to the group ",
                           paste(missing, collapse = ", ")), call)
    }
    return(as.double(trend_scores[labels]))
  }
  if (length(trend_scores) != length(labels)) {
    icsaddle_stop(paste0(length(trend_scores), " trend_scores are given for ", length(labels),
                         " groups"), call)
  }
  as.double(trend_scores)
}

# The library's design list.
design_list <- function(selection, stratum = integer(0), group = integer(0),
                        trend_scores = numeric(0), control = -1L) {
  list(rho = as.double(selection$rho), gamma = as.double(selection$gamma),
       stratum = as.integer(stratum), group = as.integer(group),
       trend_scores = as.double(trend_scores), control = as.integer(control))
}

# The tables of a test of k groups: per method the k-sample statistic (and the trend), and the
# pairwise tests.
k_group_tables <- function(out, codes, labels, permutation, trend) {
  ks <- out$k_group$k_sample
  k_sample <- data.frame(method = codes, statistic = ks$statistic, df = ks$df,
                         p_chisq = ks$p_chisq, stringsAsFactors = FALSE)
  if (permutation != "none") k_sample$permutation_p <- ks$permutation_p
  trend_table <- NULL
  if (trend) {
    t <- out$k_group$trend
    trend_table <- data.frame(method = codes, statistic = t$statistic, mean = 0,
                              variance = t$variance, z = t$z,
                              tail = ifelse(t$upper_tail, "upper", "lower"),
                              bound = t$on_bound,
                              skovgaard_one_sided = t$skovgaard_one_sided,
                              skovgaard_two_sided = t$skovgaard_two_sided,
                              normal_one_sided = t$normal_one_sided,
                              normal_two_sided = t$normal_two_sided,
                              mid_p_one_sided = t$mid_p_one_sided,
                              mid_p_two_sided = t$mid_p_two_sided,
                              stringsAsFactors = FALSE)
    if (permutation != "none") {
      trend_table$permutation_p_one_sided <- t$permutation_p_one_sided
      trend_table$permutation_p_two_sided <- t$permutation_p_two_sided
      trend_table$permutation_mid_p_one_sided <- t$permutation_mid_p_one_sided
      trend_table$permutation_mid_p_two_sided <- t$permutation_mid_p_two_sided
    }
  }
  p <- out$pairs
  pairwise <- data.frame(first = labels[p$first], second = labels[p$second],
                         method = codes[p$method], p_value = p$p_value,
                         p_adjusted = p$p_adjusted, stringsAsFactors = FALSE)
  list(k_sample = k_sample, trend = trend_table, pairwise = pairwise)
}

print_k_group <- function(x) {
  cat("\n\tSaddlepoint tests of ", length(x$labels), " groups for interval-censored data\n\n",
      sep = "")
  cat("data:  ", x$response, " by ", x$group_name, "\n", sep = "")
  cat("groups: ", paste0(x$labels, " (n = ", x$group_sizes, ")", collapse = ", "), "; n = ",
      x$n, "\n", sep = "")
  cat("NPMLE: ", fit_line(x$fit), "\n\n", sep = "")
  ks <- x$k_sample
  columns <- list(column("", "method", ks$method),
                  column("k-sample", "statistic", format_number(ks$statistic)),
                  column("", "df", format(ks$df)),
                  column("chi-square", "p", format_p(ks$p_chisq)))
  if (!is.null(ks$permutation_p)) {
    columns <- c(columns, list(column("permutation", "p", format_p(ks$permutation_p))))
  }
  print_columns(columns)
  if (!is.null(x$trend)) {
    t <- x$trend
    cat("\ntrend scores: ", paste0(x$labels, " = ", format(x$trend_scores), collapse = ", "),
        "\n", sep = "")
    two <- ifelse(t$bound, t$mid_p_two_sided, t$skovgaard_two_sided)
    one <- ifelse(t$bound, t$mid_p_one_sided, t$skovgaard_one_sided)
    print_columns(list(column("", "method", t$method),
                       column("", "T", format_number(t$statistic)),
                       column("", "z", format_number(t$z)),
                       column("Skovgaard", "two-sided", paste0(format_p(two),
                                                                 ifelse(t$bound, "*", ""))),
                       column("", "one-sided", format_p(one)),
                       column("", "tail", t$tail),
                       column("normal", "two-sided", format_p(t$normal_two_sided))))
    if (any(t$bound)) cat("* on a bound of its support: the exact mid-p\n")
  }
  cat("\npairwise two-group tests (two-sided p, Holm-adjusted over the pairs of each method):\n")
  pw <- x$pairwise
  print_columns(list(column("", "method", pw$method), column("", "first", pw$first),
                     column("", "second", pw$second), column("", "p", format_p(pw$p_value)),
                     column("", "adjusted", format_p(pw$p_adjusted))))
  cat("\n")
  invisible(x)
}
