# What a person sees: print, summary, plots on a file device.

test_that("print and summary show every method and the groups", {
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example(),
                    first = "treated")
  printed <- capture.output(print(test))
  expect_true(any(grepl("treated (first, n1 = 15)", printed, fixed = TRUE)))
  for (code in c("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ")) {
    expect_true(any(grepl(paste0("^ *", code, " "), printed)), label = code)
  }
  # SGE's two-sided Skovgaard p-value, the one the print leads with; the one-sided value is in
  # the summary.
  expect_true(any(grepl("0.05965", printed, fixed = TRUE)))
  expect_true(any(grepl("^alternative hypothesis: .*differ in distribution \\(two-sided\\)$",
                        printed)))
  expect_true(any(grepl("direction: events tend to come later in control (every method)",
                        printed, fixed = TRUE)))
  summarised <- capture.output(print(summary(test)))
  expect_true(any(grepl("first phase converged: TRUE", summarised, fixed = TRUE)))
  expect_true(any(grepl("0.02983", summarised, fixed = TRUE)))  # SGE's one-sided Skovgaard
  expect_true(any(grepl("SGE  Self-Grossman rank-range test, log-rank (Savage) scores",
                        summarised, fixed = TRUE)))
  expect_identical(as.data.frame(test), test$results)
  expect_output(print(ic_npmle(Surv(L, R, type = "interval2") ~ arm, bundled_example())),
                "treated \\(n = 15\\)")
})

test_that("a p-value too small for a double is printed from its logarithm", {
  cases <- data.frame(p = c(0, 0, 0.0123456, NA),
                      log10_p = c(-4520.49, -400, log10(0.0123456), NA),
                      shown = c("3.24e-4521", "1.00e-400", "0.01235", ""))
  expect_equal(icsaddle:::format_p(cases$p, cases$log10_p), cases$shown)
})

test_that("plot() draws both groups' curves on a file device", {
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example())
  curves <- ic_npmle(Surv(L, R, type = "interval2") ~ arm, data = bundled_example())
  for (object in list(test, curves)) {
    path <- tempfile(fileext = ".pdf")
    grDevices::pdf(path)
    expect_silent(plot(object))
    grDevices::dev.off()
    expect_gt(file.size(path), 1000)
    unlink(path)
  }
})

test_that("the first group follows the command line's rule, whatever the locale", {
  d <- bundled_example()
  first_of <- function(group, ...) {
    e <- d
    e$arm <- group
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = e, methods = "GM", ...)$first_group
  }
  treated <- d$arm == "treated"
  # Byte order of the UTF-8 text: "R" (0x52) before "r" (0x72), unlike most locales' collation.
  expect_identical(first_of(ifelse(treated, "radio", "Radiochemo")), "Radiochemo")
  expect_identical(first_of(factor(ifelse(treated, "radio", "Radiochemo"),
                                   levels = c("radio", "Radiochemo"))), "radio")
  expect_identical(first_of(ifelse(treated, "radio", "Radiochemo"), first = "radio"), "radio")
  # Labels that all read as numbers are in numeric order, as numbers are.
  expect_identical(first_of(ifelse(treated, "10", "2")), "2")
  expect_identical(first_of(ifelse(treated, 10, 2)), "2")
  expect_identical(first_of(ifelse(treated, "10", "2b")), "10")
  expect_identical(first_of(treated), "FALSE")
  # The statistic sums the first group's scores: the other group first flips its sign.
  a <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, methods = "GM")
  b <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, methods = "GM",
                 first = setdiff(c("control", "treated"), a$first_group))
  expect_equal(a$results$statistic, -b$results$statistic)
})

test_that("p_value answers the alternative; less and greater add to 1", {
  d <- bundled_example()
  run <- function(alternative) {
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated",
              alternative = alternative)
  }
  two <- run("two.sided")
  less <- run("less")
  greater <- run("greater")
  expect_identical(two$alternative, "two.sided")
  expect_identical(two$results$p_value, two$results$skovgaard_two_sided)
  expect_equal(less$results$p_value + greater$results$p_value, rep(1, 7), tolerance = 1e-15)
  # Every statistic of the example is positive: the observed direction is greater.
  expect_identical(greater$results$p_value, greater$results$skovgaard_one_sided)
  expect_identical(two$results$p_source, rep("skovgaard", 7))
  expect_true(any(grepl("p-value", capture.output(print(two)))))
})

test_that("the lattice form is taken where the scores make a lattice", {
  d <- bundled_example()
  continuous <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated")
  lattice <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = d, first = "treated",
                       saddlepoint = "lattice")
  expect_identical(lattice$saddlepoint, "lattice")
  expect_true(all(continuous$details$lattice_span == 0))
  # The GM scores are integers: a lattice of span 1 (or a divisor's multiple).
  gm <- lattice$results$method == "GM"
  expect_true(lattice$details$lattice_span[gm] >= 1)
  expect_true(all(lattice$results$p_value >= 0 & lattice$results$p_value <= 1))
  expect_identical(lattice$results$p_value[lattice$details$lattice_span == 0],
                   continuous$results$p_value[lattice$details$lattice_span == 0])
})
