# What a result reports besides its numbers: the parts of an R test result, the group with the
# later events, the groups' table, subset and na.action, the plot's lines and the citation.

# Eight subjects with events by time 6 and eight with later events (or none by the last visit),
# every kind of interval in each group; `early_first`: the early subjects are level "a".
separated <- function(early_first = TRUE) {
  d <- data.frame(L = c(NA, 1, 2, 1, 2, NA, 3, 1, 8, 10, 9, 11, 7, 12, 9, 13),
                  R = c(2, 3, 2, 4, 5, 3, 6, 2, 12, Inf, 9, 15, Inf, 16, 14, Inf))
  d$arm <- ifelse((seq_len(16) <= 8) == early_first, "a", "b")
  d
}

test_that("the result has the parts of an R test result, one per method", {
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                    first = "treated")
  r <- test$results
  expect_s3_class(test, "htest")
  expect_identical(names(test$p.value), r$method)
  # The p-value each method leads with: two-sided, Skovgaard inside the support.
  expect_identical(unname(test$p.value), r$skovgaard_two_sided)
  expect_identical(unname(test$statistic), r$statistic)
  expect_identical(test$alternative, "two.sided")
  expect_identical(test$data.name, 'Surv(L, R, type = "interval2") by arm')
  expect_identical(test$first_group, "treated")
  expect_identical(unname(test$method[c("SGE", "LR")]),
                   c("Self-Grossman rank-range test, log-rank (Savage) scores",
                     "Finkelstein log-rank score test, NPMLE scores"))
  one <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                   methods = "LR")
  expect_identical(capture.output(print(one))[2L], "\tFinkelstein log-rank score test, NPMLE scores")

  # On a bound the two-sided mid-p value leads.
  bound <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = separated(), methods = "GM")
  expect_identical(bound$results$bound, "upper")
  expect_identical(unname(bound$p.value), bound$results$mid_p_two_sided)
})

test_that("the later group is the group whose events plainly come later, for every method", {
  for (early_first in c(TRUE, FALSE)) {
    d <- separated(early_first)
    late <- if (early_first) "b" else "a"
    for (first in c("a", "b")) {
      test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = first)
      expect_identical(test$results$later_group, rep(late, 7),
                       label = paste("early first:", early_first, "first:", first))
    }
  }
  # Two copies of the same intervals: no direction (NA) for any method.
  copy <- separated()[1:8, ]
  copies <- rbind(transform(copy, arm = "a"), transform(copy, arm = "b"))
  same <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = copies)
  expect_true(all(is.na(same$results$later_group)))
  expect_true(any(grepl("show no direction", capture.output(print(same)), fixed = TRUE)))
})

test_that("the groups' table counts each kind of interval and gives each group's median", {
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                    first = "treated")
  g <- test$group_summary
  expect_identical(g$group, c("treated", "control"))
  expect_identical(g$first, c(TRUE, FALSE))
  # Counted by hand in examples/data.txt (docs/methods.md): group 1, here treated, has 3 left-,
  # 10 interval- and 2 right-censored subjects, group 0 1, 10 and 4; no exact time.
  expect_equal(g$n, c(15, 15))
  expect_equal(g$exact, c(0, 0))
  expect_equal(g$left_censored, c(3, 1))
  expect_equal(g$interval_censored, c(10, 10))
  expect_equal(g$right_censored, c(2, 4))
  # Where each group's own NPMLE survival falls across one half: the first support interval
  # whose survival after is below 0.5 (tests/tablemode/golden/README.md: 9 to 12 and 18 to 21).
  for (which in c("first", "second")) {
    s <- test$group_fits[[which]]$support
    j <- which(s$survival_after < 0.5)[1L]
    row <- g[g$first == (which == "first"), ]
    expect_equal(c(row$median_low, row$median_high), c(s$left[j], s$right[j]), label = which)
  }
  expect_equal(c(g$median_low, g$median_high), c(9, 18, 12, 21))
})

test_that("subset and na.action choose the rows as a model fit does", {
  d <- bundled_example()
  whole <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d[-c(3, 17), ])
  chosen <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d,
                      subset = !(seq_len(nrow(d)) %in% c(3, 17)))
  expect_identical(chosen$results, whole$results)

  # A row without a group and a row without any end: refused by default, left out by na.omit
  # and na.exclude, whose numbers the result keeps.
  holes <- rbind(d[1:2, ], data.frame(L = 4, R = 9, arm = NA), d[3:30, ],
                 data.frame(L = NA, R = NA, arm = "treated"))
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = holes),
               "row 32: the Surv object holds no interval", class = "icsaddle_error")
  reference <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d)
  for (action in list(na.omit, na.exclude, "na.omit")) {
    kept <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = holes, na.action = action)
    expect_identical(kept$results, reference$results)
    expect_equal(as.vector(kept$na.action), c(3, 32))
  }
  expect_s3_class(ic_saddle(cbind(L, R) ~ arm, data = holes, na.action = na.exclude)$na.action,
                  "exclude")
  pooled <- ic_npmle(Surv(L, R, type = "interval2") ~ 1, data = holes, na.action = na.omit)
  expect_equal(as.vector(pooled$na.action), 32)
})

test_that("plot() draws each curve continuous from 0 over intervals of no mass", {
  # Support (1, 2] mass 0.5, (3, 4] mass 0, [5, 5] mass 0.25, (6, Inf) mass 0.25: the line runs
  # from (0, 1) to (1, 1), breaks over the shaded (1, 2], is flat at 0.5 from 2 across (3, 4] to
  # 5, drops to 0.25 at the exact time 5, runs on to 6, and the last interval is shaded.
  support <- data.frame(left = c(1, 3, 5, 6), right = c(2, 4, 5, Inf),
                        mass = c(0.5, 0, 0.25, 0.25), survival_after = c(0.5, 0.5, 0.25, 0))
  path <- icsaddle:::curve_path(support, 0, 10)
  expect_equal(path$x, c(0, 1, NA, 2, 3, 4, 5, 5, 6, NA, 10))
  expect_equal(path$y, c(1, 1, NA, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25, NA, 0))

  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                    first = "treated")
  path_file <- tempfile(fileext = ".pdf")
  grDevices::pdf(path_file)
  drawn <- plot(test)
  own <- plot(test, col = c("black", "red"), lty = c("dotted", "solid"), main = "Arms",
              xlab = "months", ylab = "event-free")
  grDevices::dev.off()
  unlink(path_file)
  expect_identical(names(drawn), c("treated", "control"))
  # Okabe and Ito's blue and orange, solid and dashed, by default; the caller's otherwise.
  expect_identical(c(drawn[[1]]$col, drawn[[2]]$col), c("#0072B2", "#E69F00"))
  expect_identical(c(drawn[[1]]$lty, drawn[[2]]$lty), c("solid", "dashed"))
  expect_identical(c(own[[1]]$col, own[[2]]$col, own[[1]]$lty), c("black", "red", "dotted"))
  # The treated group's own fit has intervals of no mass: its line crosses them unbroken, and
  # breaks only at the intervals with mass, whose boxes are shaded.
  s <- test$group_fits$first$support
  expect_true(any(s$mass == 0))
  breaks <- sum(is.na(drawn$treated$path$x))
  expect_identical(breaks, sum(s$mass > 0 & s$left != s$right))
  expect_identical(nrow(drawn$treated$boxes), breaks)
})

test_that("citation() gives the publication of every test and of the approximation", {
  entries <- citation("icsaddle")
  text <- format(entries, style = "text")
  for (reference in c("Self SG, Grossman EA \\(1986\\)", "Gehan EA \\(1965\\)",
                      "Mantel N \\(1967\\)", "Peto R, Peto J \\(1972\\)",
                      "Finkelstein DM \\(1986\\)", "Sun J \\(1996\\)",
                      "Sun J, Zhao Q, Zhao X \\(2005\\)", "Skovgaard IM \\(1987\\)",
                      "Robinson J \\(1982\\)", "Wellner JA, Zhan Y \\(1997\\)")) {
    expect_true(any(grepl(reference, text)), label = reference)
  }
})

test_that("breast cosmesis: chemotherapy brings deterioration earlier, as published", {
  skip_if_not_installed("KMsurv")
  data("bcdeter", package = "KMsurv", envir = environment())
  bcdeter$arm <- factor(bcdeter$treat, levels = 1:2, labels = c("radio", "radio+chemo"))
  test <- ic_saddle(Surv(lower, upper, type = "interval2") ~ arm, data = bcdeter)
  # Finkelstein (1986) found the deterioration earlier with chemotherapy added.
  expect_identical(test$results$later_group, rep("radio", 7))
  # The kinds of interval counted from the data by base R: lower 0 is open below, upper NA open
  # above, lower == upper an exact time.
  g <- test$group_summary
  for (level in c("radio", "radio+chemo")) {
    rows <- bcdeter[bcdeter$arm == level, ]
    right <- is.na(rows$upper)
    left <- !right & rows$lower == 0
    exact <- !right & !left & rows$lower == rows$upper
    row <- g[g$group == level, ]
    expect_equal(c(row$right_censored, row$left_censored, row$exact,
                   row$interval_censored),
                 c(sum(right), sum(left), sum(exact), nrow(rows) - sum(right | left | exact)),
                 label = level)
  }
})
