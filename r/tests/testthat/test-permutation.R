# Permutation p-values against a direct enumeration in R, and the mid-p value of a statistic
# on an end of its support.

# Eight subjects with overlapping intervals, ties, an exact time and open ends on both sides:
# C(8, 4) = 70 assignments, few enough to list with combn().
small_sample <- data.frame(
  L = c(NA, 2.385, 1.5, 4, 3.2, 6.1, 2.385, 5),
  R = c(3.1, 5.5, 1.5, Inf, 7.25, 9, 4.4, Inf),
  arm = c("a", "a", "a", "a", "b", "b", "b", "b"))

# The permutation counts of the statistic of `scores` by enumeration, with the library's tie
# rule: sums within 1e-7 of the scale (the sum of the n1 largest |a|) count as equal.
enumerated_p <- function(scores, first) {
  n1 <- sum(first)
  s <- sum(scores[first])
  sums <- combn(length(scores), n1, function(i) sum(scores[i]))
  scale <- sum(sort(abs(scores), decreasing = TRUE)[seq_len(n1)])
  tol <- 1e-7 * scale
  tied <- abs(sums - s) <= tol
  beyond <- if (s > 0) sums > s + tol else sums < s - tol
  centre <- n1 / length(scores) * sum(scores)
  far <- abs(sums - centre) >= abs(s - centre) - tol
  list(one_sided = mean(beyond | tied), mid_p = mean(beyond) + mean(tied) / 2,
       two_sided = mean(far))
}

test_that("exact permutation p-values equal a direct enumeration of the 70 assignments", {
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                    permutation = "exact")
  r <- test$results
  expect_true(all(c("permutation_p_one_sided", "permutation_p_two_sided",
                    "permutation_mid_p_one_sided", "permutation_mid_p_two_sided",
                    "permutation_ci_low", "permutation_ci_high") %in% names(r)))
  first <- small_sample$arm == "a"
  for (j in seq_len(nrow(r))) {
    expected <- enumerated_p(test$scores[, j], first)
    label <- r$method[j]
    # Counts of 70 assignments: multiples of 1/70, exact up to the division's rounding.
    expect_equal(r$permutation_p_one_sided[j], expected$one_sided, tolerance = 1e-14,
                 label = label)
    expect_equal(r$permutation_mid_p_one_sided[j], expected$mid_p, tolerance = 1e-14,
                 label = label)
    expect_equal(r$permutation_p_two_sided[j], expected$two_sided, tolerance = 1e-14,
                 label = label)
  }
  # An exact count's interval is the one point [p, p].
  expect_identical(r$permutation_ci_low, r$permutation_p_one_sided)
  expect_identical(r$permutation_ci_high, r$permutation_p_one_sided)
})

# Evaluates `expr` with the option icsaddle.threads set to `threads`.
with_threads <- function(threads, expr) {
  old <- options(icsaddle.threads = threads)
  on.exit(options(old))
  expr
}

test_that("Monte Carlo p-values repeat with their seed and bracket the exact value", {
  exact <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                     permutation = "exact")$results
  first_run <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                         permutation = "mc", samples = 20000, seed = 7)
  again <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                     permutation = "mc", samples = 20000, seed = 7)
  expect_identical(first_run$results, again$results)
  expect_equal(first_run$permutation$seed, 7)
  r <- first_run$results
  expect_true(all(r$permutation_ci_low <= exact$permutation_p_one_sided &
                  exact$permutation_p_one_sided <= r$permutation_ci_high))
  # The draws are split among threads in a way that does not change the counts.
  one_thread <- with_threads(1, ic_saddle(Surv(L, R, type = "interval2") ~ arm,
                                           data = small_sample, permutation = "mc",
                                           samples = 20000, seed = 7))
  expect_identical(one_thread$results, first_run$results)
  set.seed(11)
  drawn <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                     permutation = "mc", samples = 1000)
  set.seed(11)
  redrawn <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                       permutation = "mc", samples = 1000)
  expect_identical(drawn$results, redrawn$results)
  expect_identical(drawn$permutation$seed, redrawn$permutation$seed)
})

test_that("a statistic on the upper end of its support gets the tie-aware mid-p value", {
  # Every first-group interval lies before every second-group one: the GM scores (later minus
  # earlier subjects certainly) are 5, 3, 1, -1, -3, -5, and the first group holds the three
  # largest, which one assignment of C(6, 3) = 20 reaches: mid-p = 1 / 2 / 20.
  d <- data.frame(L = c(1, 3, 5, 7, 9, 11), R = c(2, 4, 6, 8, 10, 12),
                  arm = c("x", "x", "x", "y", "y", "y"))
  r <- ic_saddle(cbind(L, R) ~ arm, data = d, methods = "GM")$results
  expect_equal(r$statistic, 9)
  expect_equal(r$bound, "upper")
  expect_equal(r$mid_p_one_sided, 1 / 2 / choose(6, 3))
  # Both ends are reached by one assignment each.
  expect_equal(r$mid_p_two_sided, 2 * 1 / 2 / choose(6, 3))
  expect_true(is.na(r$skovgaard_one_sided) && is.na(r$normal_one_sided))
})

test_that("a statistic at its null mean has no saddlepoint: one half one-sided, 1 two-sided", {
  # Four disjoint intervals in time order: GM scores 3, 1, -1, -3. The first group holds the
  # first and the last subject, so S = 3 - 3 = 0, the null mean.
  d <- data.frame(L = c(1, 3, 5, 7), R = c(2, 4, 6, 8), arm = c("x", "y", "y", "x"))
  test <- ic_saddle(cbind(L, R) ~ arm, data = d, methods = "GM")
  r <- test$results
  expect_equal(test$scores[, "GM"], c(3, 1, -1, -3))
  expect_equal(r$statistic, 0)
  expect_equal(test$details$ending, "t_hat_zero")
  expect_true(is.na(r$bound) && is.na(r$mid_p_one_sided))
  expect_equal(c(r$skovgaard_one_sided, r$normal_one_sided), c(0.5, 0.5))
  expect_equal(c(r$skovgaard_two_sided, r$normal_two_sided), c(1, 1))
})

test_that("auto is exact where quick, and runs that would take years are refused", {
  exact <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                     permutation = "exact")$results
  auto <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                    permutation = "auto")
  expect_identical(auto$results$permutation_p_two_sided, exact$permutation_p_two_sided)
  expect_true(all(auto$details$permutation_exact))
  expect_true(all(auto$results$permutation_method %in% c("law", "enumeration", "end_count")))
  # 2^53 - 1 draws: refused before they start, with the estimate.
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                         permutation = "mc", samples = 2^53 - 1, seed = 1),
               "Monte Carlo draws would take about .* years, more than the limit of 1 hour.*long_run = TRUE")
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = small_sample,
                         permutation = "mc", long_run = NA), "long_run must be TRUE or FALSE")
  # The GM law of 3000 subjects would pass the memory limit, which no long run lifts: the advice
  # offers none.
  set.seed(5)
  left <- round(runif(3000, 0, 50))
  big <- data.frame(L = left, R = left + 1 + round(runif(3000, 0, 5)), arm = rep(c("a", "b"), 1500))
  refused <- tryCatch(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = big,
                                methods = "GM", permutation = "exact", estimate = FALSE),
                      error = conditionMessage)
  expect_match(refused, "which no long run lifts; use permutation = \"auto\"")
  expect_false(grepl("long_run = TRUE", refused, fixed = TRUE))
})
