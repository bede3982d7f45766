# The time ratio of each method: the R results hold the library's values, a study against its
# own copy with every time doubled gives exactly 1/2, and the options are checked.

test_that("a study against its copy with every time doubled gives 1/2 for every method", {
  d <- bundled_example()
  one <- d[d$arm == "treated", ]
  copy <- rbind(transform(one, arm = "a"), transform(one, L = 2 * L, R = 2 * R, arm = "b"))
  r <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = copy)$results
  expect_identical(r$time_ratio, rep(0.5, 7))
  # The interval's ends are mirror images about 1/2: low * high = 1/4, and an end the data do
  # not determine (15 subjects a group) is missing on both sides.
  low <- r$time_ratio_ci_low
  high <- r$time_ratio_ci_high
  bounded <- !is.na(low)
  expect_identical(is.na(high), !bounded)
  expect_gt(sum(bounded), 0)
  expect_equal(low[bounded] * high[bounded], rep(0.25, sum(bounded)), tolerance = 1e-14)
  expect_true(all(low[bounded] < 0.5 & high[bounded] > 0.5))
  # The first group's times are the shorter ones: dividing them by 1/2 makes the groups alike.
  swapped <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = copy, first = "b")$results
  expect_identical(swapped$time_ratio, rep(2, 7))
})

test_that("estimate = FALSE leaves the columns out, level sets the interval", {
  d <- bundled_example()
  plain <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, estimate = FALSE)
  expect_false(any(startsWith(names(plain$results), "time_ratio")))
  expect_null(plain$level)
  wide <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, level = 0.99)
  narrow <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, level = 0.5)
  expect_identical(wide$results$time_ratio, narrow$results$time_ratio)
  # A missing end is unbounded: -Inf below, Inf above.
  end <- function(x, open) ifelse(is.na(x), open, x)
  expect_true(all(end(wide$results$time_ratio_ci_low, -Inf) <=
                  end(narrow$results$time_ratio_ci_low, -Inf)))
  expect_true(all(end(wide$results$time_ratio_ci_high, Inf) >=
                  end(narrow$results$time_ratio_ci_high, Inf)))
  # An end the data do not determine is NA with a note saying why.
  open <- is.na(wide$results$time_ratio_ci_low)
  expect_true(all(grepl("unbounded below", wide$results$time_ratio_note[open])))
  expect_output(print(wide), "99% interval")
})

test_that("bad time-ratio options are R errors naming the rule", {
  d <- bundled_example()
  for (level in list(0, 1, 95, NA, "0.9", c(0.9, 0.95))) {
    expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, level = level),
                 "level must be one number between 0 and 1", class = "icsaddle_error")
  }
  for (estimate in list("yes", 1, c(TRUE, FALSE))) {
    expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, estimate = estimate),
                 "estimate must be NA", class = "icsaddle_error")
  }
})
