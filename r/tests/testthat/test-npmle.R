# The NPMLE alone, on samples whose estimate is known by hand.

test_that("the NPMLE of small samples is the one worked by hand", {
  cases <- list(
    # Three disjoint intervals: each is a support interval with a third of the mass.
    list(name = "disjoint", L = c(1, 3, 5), R = c(2, 4, 6),
         left = c(1, 3, 5), right = c(2, 4, 6), mass = c(1, 1, 1) / 3),
    # Two overlapping intervals share only (2, 3]: all the mass is there.
    list(name = "overlapping", L = c(1, 2), R = c(3, 4),
         left = 2, right = 3, mass = 1),
    # Left-censored at 2 and right-censored at 3: each end open interval takes half.
    list(name = "open ends", L = c(NA, 3), R = c(2, Inf),
         left = c(-Inf, 3), right = c(2, Inf), mass = c(0.5, 0.5)),
    # (0, 4], (1, 2] and (3, 5]: support (1, 2] and (3, 4]; the likelihood
    # (p + q) p q with p + q = 1 is largest at p = q = 1/2.
    list(name = "nested", L = c(NA, 1, 3), R = c(4, 2, 5),
         left = c(1, 3), right = c(2, 4), mass = c(0.5, 0.5)))
  for (case in cases) {
    d <- data.frame(L = case$L, R = case$R)
    fit <- ic_npmle(Surv(L, R, type = "interval2") ~ 1, data = d)$curves$pooled
    s <- fit$support
    # An interval open below may be reported from 0 or from -Inf.
    left <- ifelse(s$left <= 0, -Inf, s$left)
    expect_equal(left, case$left, label = case$name)
    expect_equal(s$right, case$right, label = case$name)
    # EM stops within its tolerance of the optimum.
    expect_equal(s$mass, case$mass, tolerance = 1e-5, label = case$name)
    expect_equal(s$survival_after, c(rev(cumsum(rev(s$mass)))[-1], 0), label = case$name)
    expect_true(fit$converged, label = case$name)
  }
})

test_that("the pooled NPMLE is the fit of ic_saddle; by group one curve per level", {
  d <- bundled_example()
  pooled <- ic_npmle(Surv(L, R, type = "interval2") ~ 1, data = d)
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d)
  expect_identical(pooled$curves$pooled$support, test$fit$support)
  expect_identical(pooled$curves$pooled$log_likelihood, test$fit$log_likelihood)

  by_arm <- ic_npmle(Surv(L, R, type = "interval2") ~ arm, data = d)
  expect_equal(names(by_arm$curves), c("control", "treated"))
  expect_equal(unname(by_arm$sizes), c(15L, 15L))
  alone <- ic_npmle(Surv(L, R, type = "interval2") ~ 1, data = d[d$arm == "treated", ])
  expect_identical(by_arm$curves$treated$support, alone$curves$pooled$support)
  table <- as.data.frame(by_arm)
  expect_equal(names(table), c("curve", "left", "right", "mass", "survival_after"))
  expect_equal(sort(unique(table$curve)), c("control", "treated"))
  expect_equal(c(tapply(table$mass, table$curve, sum)), c(control = 1, treated = 1),
               tolerance = 1e-4)
})
