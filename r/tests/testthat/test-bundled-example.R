# The bundled example (30 subjects in visit months, 15 per group) against the classic program's
# committed result.txt, and the relations every result must satisfy whatever its digits.

test_that("statistics and p-values print as the classic program's result.txt", {
  d <- bundled_example()
  golden <- read_classic_result(example_path("bundled_example_result.txt"))
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated")
  r <- test$results
  expect_equal(r$method, golden$method)
  # result.txt rounds the statistic to 6 and the p-values to 8 decimals from the exact binary
  # value; C's conversion gives the same digits except at an exact decimal tie, which none of
  # these values is.
  expect_equal(sprintf("%.6f", r$statistic), golden$statistic)
  expect_equal(sprintf("%.8f", test$details$record_skovgaard), golden$skovgaard)
  expect_equal(sprintf("%.8f", test$details$record_normal), golden$normal)
  # The results' values are the same formulas in double precision: within the float rounding of
  # result.txt's cumulant generating function (a few times 1e-7 of the value).
  expect_equal(r$skovgaard_one_sided, test$details$record_skovgaard, tolerance = 2e-6)
  expect_equal(r$normal_one_sided, test$details$record_normal, tolerance = 1e-12)
  expect_true(test$fit$first_phase_converged)  # the " =====The EM-ICM CONVERGES ====" record
  expect_equal(c(test$n, test$n1), c(30L, 15L))
  expect_equal(test$fit$engine, "classic")
  expect_equal(r$tail, rep("upper", 7))
  expect_true(all(is.na(r$bound)))
})

test_that("the table mode's committed output of the bundled example is met double for double", {
  # The table mode writes every number with 17 significant digits (C's "%.17g"); R's sprintf()
  # is the same conversion, so equal texts are equal doubles. The text is compared rather than
  # the number read back, since R's reader need not round a 17-digit text correctly.
  golden_files <- list.files(dirname(example_path("data.txt")), pattern = "\\.csv$",
                             full.names = TRUE)
  golden_files <- golden_files[grepl("bundled|example|study", basename(golden_files))]
  golden_files <- golden_files[vapply(golden_files, function(f) {
    startsWith(readLines(f, n = 1L), "method,statistic,")
  }, TRUE)]
  if (!length(golden_files)) skip("no CSV output of the table mode is bundled yet")
  golden <- utils::read.csv(golden_files[1], colClasses = "character", na.strings = character())
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                    first = "treated")
  r <- test$results
  expect_equal(golden$method, r$method)
  # The table names its groups control (its first group, group 1 of data.txt) and treated; the
  # helper names group 1 treated: the later group is the other label's twin.
  expect_identical(golden$later_group, rep("treated", nrow(golden)))
  expect_identical(r$later_group, rep("control", nrow(r)))
  for (column in setdiff(intersect(names(golden), names(r)), "later_group")) {
    ours <- r[[column]]
    text <- if (is.numeric(ours)) sprintf("%.17g", ours) else ours
    text[is.na(ours)] <- ""
    expect_identical(text, golden[[column]], label = column)
  }
})

test_that("the open-end spellings and the two left sides give the same doubles", {
  d <- bundled_example()
  reference <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d)$results
  spellings <- list(
    "cbind, NA below, Inf above" = list(L = d$L, R = d$R),
    "cbind, 0 below, NA above" = list(L = ifelse(is.na(d$L), 0, d$L),
                                      R = ifelse(is.finite(d$R), d$R, NA)),
    "cbind, -Inf below" = list(L = ifelse(is.na(d$L), -Inf, d$L), R = d$R))
  for (name in names(spellings)) {
    e <- data.frame(spellings[[name]], arm = d$arm)
    expect_identical(ic_saddle(cbind(L, R) ~ arm, data = e)$results, reference, label = name)
  }
  factor_group <- transform(d, arm = factor(arm, levels = c("control", "treated")))
  expect_identical(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = factor_group,
                             first = "treated")$results,
                   ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d,
                             first = "treated")$results)
})

test_that("statistic, mean, variance and z follow from the scores", {
  d <- bundled_example()
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated")
  r <- test$results
  a <- test$scores
  first <- d$arm == "treated"
  n <- nrow(d)
  n1 <- sum(first)
  n2 <- n - n1
  # R's sum() accumulates in extended precision: equal to a few units of the last place.
  for (j in seq_len(ncol(a))) {
    label <- colnames(a)[j]
    expect_equal(r$statistic[j], sum(a[first, j]), tolerance = 1e-12, label = label)
    # The classic scores are centred, so the mean is a near-cancellation: compared on the
    # scale of the scores.
    expect_lt(abs(r$mean[j] - n1 / n * sum(a[, j])), 1e-13 * sum(abs(a[, j])), label = label)
    # The permutation variance of a sum of n1 of the n scores drawn without replacement.
    expect_equal(r$variance[j], n1 * n2 / (n * (n - 1)) * sum((a[, j] - mean(a[, j]))^2),
                 tolerance = 1e-10, label = label)
  }
  # z in the form of result.txt: the statistic over its standard deviation (the centred
  # scores make the mean about 0).
  expect_equal(r$z, r$statistic / sqrt(r$variance), tolerance = 1e-14)
  # Two-sided normal: 2 (1 - Phi(|z|)), here by R's own normal distribution function.
  expect_equal(r$normal_two_sided, 2 * pnorm(-abs(r$z)), tolerance = 1e-12)
  expect_true(all(r$skovgaard_two_sided > r$skovgaard_one_sided &
                  r$skovgaard_two_sided <= 1))
})

test_that("the other group as first mirrors the statistic; a subset of methods keeps its rows", {
  d <- bundled_example()
  all_methods <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated")
  other <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "control")
  expect_equal(unname(other$groups), c("control", "treated"))
  expect_identical(other$scores, all_methods$scores)
  # The two statistics add up to the sum of all scores (about 0: the scores are centred), to
  # the rounding of sums of 30 terms.
  total <- colSums(all_methods$scores)
  scale <- colSums(abs(all_methods$scores))
  expect_true(all(abs(other$results$statistic + all_methods$results$statistic - total) <=
                  1e-13 * scale))
  expect_equal(other$results$tail, rep("lower", 7))

  subset <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated",
                      methods = c("szz", "GM "))
  expect_equal(subset$results$method, c("SZZ", "GM"))
  rows <- match(c("SZZ", "GM"), all_methods$results$method)
  expect_equal(subset$results, all_methods$results[rows, ], ignore_attr = TRUE)
  expect_identical(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated",
                             methods = c(7, 3))$results, subset$results)
})

test_that("the classic engine is what auto runs at this size", {
  d <- bundled_example()
  auto <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d)
  classic <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, engine = "classic")
  expect_identical(auto$results, classic$results)
  expect_identical(auto$fit, classic$fit)
})
