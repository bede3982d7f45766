# Every fault of the input is an R error of class "icsaddle_error" that says what is wrong;
# none of them may take R down.

test_that("faults of the formula, the data and the options are R errors naming the rule", {
  d <- data.frame(L = c(1, 2, 3, 4), R = c(2, 5, 6, Inf), arm = c("a", "a", "b", "b"),
                  three = c("a", "b", "c", "a"))
  na_group <- transform(d, arm = c("a", NA, "b", "b"))
  reversed <- transform(d, L = c(1, 7, 3, 4))
  both_missing <- transform(d, L = c(1, NA, 3, 4), R = c(2, NA, 6, Inf))
  negative <- transform(d, L = c(1, -2, 3, 4))
  interval2 <- function(data, ...) {
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = data, ...)
  }
  cases <- list(
    list("first with three group levels",
         function() ic_saddle(cbind(L, R) ~ three, data = d, first = "b"),
         "first = names the summed group of a two-group test; three has 3 levels"),
    list("a single group level", function() ic_saddle(cbind(L, R) ~ arm, data = d[1:2, ]),
         "two levels or more; found 1: a"),
    list("NA in the group", function() interval2(na_group), "arm is NA in row 2"),
    list("left above right, cbind", function() ic_saddle(cbind(L, R) ~ arm, data = reversed),
         "row 2: the left end is above the right end \\(row 2: 7 > 5\\)"),
    list("left above right, Surv", function() interval2(reversed),
         "row 2: the Surv object holds no interval"),
    list("both ends missing, cbind", function() ic_saddle(cbind(L, R) ~ arm, data = both_missing),
         "row 2: both ends of the interval are missing"),
    list("a numeric left side", function() ic_saddle(L ~ arm, data = d),
         "must be Surv\\(L, R, type = \"interval2\"\\) or cbind\\(L, R\\), not an object of class \"numeric\""),
    list("three columns", function() ic_saddle(cbind(L, R, L) ~ arm, data = d),
         "cbind\\(L, R\\) of two numeric columns, not a double matrix of 3 columns"),
    list("text columns", function() ic_saddle(cbind(L, three) ~ arm, data = d),
         "not a character matrix of 2 columns"),
    list("a right-censored Surv", function() ic_saddle(Surv(L, R < Inf) ~ arm, data = d),
         "Surv object of type \"right\""),
    list("no grouping variable", function() ic_saddle(cbind(L, R) ~ 1, data = d),
         "must name the grouping variable"),
    list("two grouping variables", function() ic_saddle(cbind(L, R) ~ arm + three, data = d),
         "one grouping variable \\(and strata\\(\\)\\), not arm \\+ three"),
    list("not a formula", function() ic_saddle(d, data = d), "must be a formula"),
    list("an unknown variable", function() ic_saddle(cbind(L, R) ~ arm, data = d[, 1:2]),
         "cannot evaluate the formula"),
    list("first not a level", function() interval2(d, first = "c"),
         "first = c is not a level of arm; the levels are a, b"),
    list("an unknown method", function() interval2(d, methods = c("SGE", "XYZ")),
         "unknown method XYZ"),
    list("a method out of range", function() interval2(d, methods = 8), "unknown method 8"),
    list("a method twice", function() interval2(d, methods = c("GM", "gm")), "twice"),
    list("no method", function() interval2(d, methods = character()), "names no method"),
    list("samples not whole", function() interval2(d, permutation = "mc", samples = 2.5),
         "samples must be one whole number"),
    list("a negative seed", function() interval2(d, permutation = "mc", seed = -1),
         "seed must be one whole number"),
    list("a negative time, found by the library", function() interval2(negative),
         "subject 2"))
  for (case in cases) {
    expect_error(case[[2]](), case[[3]], class = "icsaddle_error", label = case[[1]])
  }
})

test_that("the library's fault comes back with its status and the caller's call", {
  d <- data.frame(L = c(1, -2, 3, 4), R = c(2, 5, 6, Inf), arm = c("a", "a", "b", "b"))
  e <- tryCatch(ic_saddle(cbind(L, R) ~ arm, data = d), icsaddle_error = identity)
  expect_match(conditionMessage(e), "\\[INVALID_SAMPLE\\]$")
  expect_identical(e$call[[1]], as.name("ic_saddle"))
  # R is still there and computes.
  expect_s3_class(ic_saddle(cbind(L, R) ~ arm, data = transform(d, L = abs(L))), "ic_saddle")
})

test_that("random samples with hostile values give a result or an icsaddle_error, nothing else", {
  # Open ends of every spelling, zero, negative, subnormal and huge times, NaN and missing
  # groups: whatever the mix, the outcome is an analysis or a classed error, never an R error
  # of another kind, a warning or a crash.
  set.seed(20240611)
  values <- c(NA, NaN, Inf, -Inf, 0, -1, 5e-324, 1e-300, 1, 2.385, 3, 7, 1e300, 1e308)
  for (i in seq_len(300)) {
    n <- sample(2:9, 1)
    d <- data.frame(L = sample(values, n, TRUE), R = sample(values, n, TRUE),
                    g = sample(c("a", "b", NA), n, TRUE, prob = c(0.47, 0.47, 0.06)))
    formula <- if (i %% 2) cbind(L, R) ~ g else Surv(L, R, type = "interval2") ~ g
    outcome <- tryCatch(
      class(ic_saddle(formula, d, permutation = c("none", "exact", "mc")[i %% 3 + 1],
                      samples = 200, seed = i))[1],
      icsaddle_error = function(e) "icsaddle_error",
      condition = function(e) paste(class(e)[1], conditionMessage(e)))
    expect_true(outcome %in% c("ic_saddle", "icsaddle_error"), label = outcome)
  }
})
