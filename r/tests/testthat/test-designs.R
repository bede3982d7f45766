# The designs beyond two groups in R: FH methods, strata(), three or more groups with a trend
# and pairwise tests. Yardsticks: the plain test (one stratum, FH(0,0) = LR, FH(1,0) = PPL, each
# pair alone), R's own pchisq() and p.adjust(), and the trend statistic formed in R from the
# scores.

sites <- function() {
  data.frame(L = c(0, 2, 3, 1, 4, 6, 0, 5, 7, 2, 8, 9, 1, 3, 0, 4, 6),
             R = c(3, 5, 3, 4, Inf, 9, 6, 8, Inf, 7, Inf, 12, 4, 6, 2, 9, Inf),
             arm = c("a", "b", "a", "a", "b", "a", "b", "b", "a", "a", "b", "b", "a", "b", "a",
                     "b", "a"),
             site = c("n", "s", "n", "n", "s", "n", "s", "n", "s", "s", "n", "s", "n", "s", "s",
                      "n", "n"),
             dose = c(0, 5, 10, 0, 5, 10, 0, 5, 10, 0, 5, 10, 0, 5, 10, 0, 5))
}

test_that("FH(0,0) and FH(1,0) are the LR and PPL tests to the last digit", {
  d <- sites()
  fh <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d,
                  methods = c("FH(0,0)", "fh(1, 0)", "FH(1,1)"), progress = FALSE)
  plain <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, methods = c("LR", "PPL"),
                     progress = FALSE)
  expect_identical(fh$results$method, c("FH(0,0)", "FH(1,0)", "FH(1,1)"))
  columns <- c("statistic", "variance", "skovgaard_two_sided", "normal_two_sided")
  expect_identical(fh$results[1:2, columns], plain$results[, columns], ignore_attr = TRUE)
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, methods = "FH(1,-2)",
                         progress = FALSE), "rho and gamma must be numbers from 0 to 50")
})

test_that("strata(): one stratum is the plain test; the strata table", {
  d <- sites()
  d$one <- "k"
  plain <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, progress = FALSE)
  one <- ic_saddle(Surv(L, R, type = "interval2") ~ arm + strata(one), data = d,
                   progress = FALSE)
  expect_identical(one$results, plain$results)
  two <- ic_saddle(Surv(L, R, type = "interval2") ~ arm + strata(site), data = d,
                   permutation = "exact", progress = FALSE)
  expect_identical(two$strata$stratum, c("n", "s"))
  expect_identical(two$strata$n, c(9L, 8L))
  expect_true(all(two$strata$used))
  # The statistic is the sum of the strata's own statistics.
  parts <- lapply(split(d, d$site), function(part) {
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = part, progress = FALSE)$results
  })
  expect_equal(two$results$statistic, parts$n$statistic + parts$s$statistic)
  expect_true(all(two$results$permutation_p_two_sided > 0))
  d$site[3] <- NA
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm + strata(site), data = d,
                         progress = FALSE), "are NA in row 3")
})

test_that("three groups: chi-square p, trend, pairs as their own tests, Holm", {
  d <- sites()
  x <- ic_saddle(Surv(L, R, type = "interval2") ~ dose, data = d, methods = c("LR", "GM"),
                 trend = TRUE, progress = FALSE)
  expect_true(x$k_group)
  expect_identical(x$labels, c("0", "5", "10"))
  expect_equal(x$k_sample$p_chisq, pchisq(x$k_sample$statistic, 2, lower.tail = FALSE),
               tolerance = 1e-12)
  # T = sum_g c_g U_g from the scores, with the levels' own values as trend scores.
  a <- x$scores[, "LR"]
  c_g <- c(0, 5, 10)[as.integer(factor(d$dose))]
  expect_equal(x$trend$statistic[1], sum(c_g * (a - mean(a))), tolerance = 1e-12)
  # Each pair is the two-group test of its rows; the adjustment is Holm's.
  for (j in which(x$pairwise$method == "LR")) {
    rows <- d$dose %in% as.numeric(c(x$pairwise$first[j], x$pairwise$second[j]))
    alone <- ic_saddle(Surv(L, R, type = "interval2") ~ dose, data = d[rows, ], methods = "LR",
                       progress = FALSE)
    expect_identical(x$pairwise$p_value[j], alone$results$skovgaard_two_sided)
  }
  lr <- x$pairwise[x$pairwise$method == "LR", ]
  expect_equal(lr$p_adjusted, p.adjust(lr$p_value, method = "holm"), tolerance = 1e-15)
  control <- ic_saddle(Surv(L, R, type = "interval2") ~ dose, data = d, methods = "LR",
                       control = "5", progress = FALSE)
  expect_identical(nrow(control$pairwise), 2L)
  expect_output(print(x), "Saddlepoint tests of 3 groups")
})

test_that("faults of the k-group options", {
  d <- sites()
  f <- Surv(L, R, type = "interval2") ~ dose
  expect_error(ic_saddle(f, data = d, first = "5", progress = FALSE),
               "first = names the summed group of a two-group test")
  expect_error(ic_saddle(f, data = d, control = "7", progress = FALSE), "names no group")
  expect_error(ic_saddle(f, data = d, trend = TRUE, trend_scores = c("0" = 1, "5" = 2),
                         progress = FALSE), "gives no score to the group 10")
  expect_error(ic_saddle(f, data = d, trend_scores = c(1, 2, 3), progress = FALSE),
               "trend_scores needs trend = TRUE")
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, control = "a",
                         progress = FALSE), "has two levels")
})
