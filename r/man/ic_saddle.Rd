\name{ic_saddle}
\alias{ic_saddle}
\alias{print.ic_saddle}
\alias{summary.ic_saddle}
\alias{print.summary.ic_saddle}
\alias{as.data.frame.ic_saddle}
\alias{plot.ic_saddle}
\title{Saddlepoint two-sample tests for interval-censored data}
\description{
Tests whether two groups differ in the distribution of an event time known for each subject
only to lie in an interval. The pooled distribution is estimated nonparametrically (the
maximum likelihood estimate, by the EM-ICM algorithm); each of seven score methods gives every
subject a score, the statistic is the sum of the first group's scores, and its permutation
p-value is approximated by a double-saddlepoint (Skovgaard) and a normal approximation, with a
tie-aware mid-p value for a statistic on an end of its permutation support and, on request,
exact or Monte Carlo permutation p-values.
}
\usage{
ic_saddle(formula, data, subset, na.action = na.fail,
          methods = c("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"),
          first = NULL, permutation = c("none", "exact", "mc", "auto"),
          samples = 1e6, seed = NULL, engine = c("auto", "classic", "fast"),
          exact_limit = 1e7, alternative = c("two.sided", "less", "greater"),
          saddlepoint = c("continuous", "lattice"), progress = interactive(), trend = FALSE,
          trend_scores = NULL, control = NULL, estimate = NA, level = 0.95,
          long_run = FALSE)

\method{print}{ic_saddle}(x, ...)
\method{summary}{ic_saddle}(object, ...)
\method{as.data.frame}{ic_saddle}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ic_saddle}(x, col = NULL, lty = NULL, lwd = 2, xlab = "time",
     ylab = "survival", main = NULL, legend_position = "topright", ...)
}
\arguments{
  \item{formula}{\code{Surv(L, R, type = "interval2") ~ group} or \code{cbind(L, R) ~ group}.
    \code{L} and \code{R} are the ends of each subject's interval on the original time scale
    (positive times): \code{NA}, \code{-Inf} or 0 for \code{L} means no lower bound
    (left-censored), \code{NA} or \code{Inf} for \code{R} no upper bound (right-censored),
    \code{L == R} an exactly observed time. 1000 is an ordinary time here (the right end 1000
    of the classic \code{data.txt} means open above; write it as \code{Inf}). A row with both ends missing is refused (the
    survival package reads it as a missing observation). \code{group} may not be missing; with
    two values the test compares the two groups, with three or more (or \code{trend = TRUE})
    it tests the groups as a whole (see Value). A term \code{+ strata(site)} makes the
    two-group test a stratified one: each stratum fitted and scored on its own, the statistic
    summed over the strata, the groups permuted within strata, the Skovgaard values from the
    saddlepoint given every stratum's first-group count; a stratum holding one group only
    contributes nothing, and with one stratum the result is the plain test.}
  \item{data}{a data frame holding the variables of the formula.}
  \item{subset}{an optional vector saying which rows of \code{data} to use, as for
    \code{\link[stats]{lm}}.}
  \item{na.action}{what to do with a row that holds nothing to analyse: a missing group, or an
    interval whose two ends are both missing (a missing end alone is an open end, never a
    missing value). \code{\link[stats]{na.fail}} (the default) refuses such rows, naming them;
    \code{\link[stats]{na.omit}} and \code{\link[stats]{na.exclude}} leave them out, and the result's
    \code{na.action} keeps their numbers.}
  \item{methods}{the score methods to run, by code (any case) or number 1 to 7, in the order
    to report them; \code{"FH(rho,gamma)"} gives the weighted log-rank scores of the weight
    \eqn{s^\rho (1 - s)^\gamma} on the survival scale (rho and gamma from 0 to 50;
    \code{"FH(0,0)"} are the \code{"LR"} scores, \code{"FH(1,0)"} the \code{"PPL"} scores).}
  \item{first}{the level of \code{group} whose scores are summed. By default the first level,
    by the rule of the command line, which does not depend on R's locale: a factor keeps its
    level order; a numeric variable is in numeric order; character or logical values are in the
    byte order of their UTF-8 text (the C locale's order: \code{"Radiochemo"} before
    \code{"radio"}, \code{FALSE} before \code{TRUE}), except that labels which all read as
    finite decimal numbers (\code{"2"}, \code{"10"}) are in numeric order. Kept in
    \code{$first_group}.}
  \item{permutation}{\code{"exact"}: the exact permutation law of the statistic for scores on a
    lattice (the GM scores, any n), every assignment for real-valued scores up to
    \code{exact_limit} assignments, else rigorous bounds from the law on a fine grid (column
    \code{permutation_method} says which: \code{law}, \code{enumeration}, \code{bracket},
    \code{end_count}); with \code{strata()} the same, assignments permuted within strata (the
    law of the strata's sum, the enumeration over every combination of the strata's
    assignments); \code{"mc"} draws \code{samples} random assignments; \code{"auto"}
    is exact where its work is at most about a second on one thread, else a narrow
    bracket or draws.}
  \item{samples}{the number of Monte Carlo draws.}
  \item{seed}{the Monte Carlo seed, a whole number; \code{NULL} draws one from R's random
    number stream, so that \code{set.seed} makes the run repeatable. The seed used is kept in
    \code{$permutation$seed}.}
  \item{engine}{\code{"classic"} is the exact arithmetic of the \code{icsaddle} program's
    \code{result.txt}; \code{"fast"} the same iterations in time linear in n; \code{"auto"}
    takes the classic engine up to 1000 subjects.}
  \item{exact_limit}{the most assignments enumerated for real-valued scores, also where the
    saddlepoint formula gives no probability (scores on a lattice then take the exact law
    where it is cheap, at any n).}
  \item{alternative}{the alternative of \code{p_value}, to be chosen before the data are seen,
    as in \code{\link{t.test}}: the statistic S (the first group's score sum) against its null
    mean E. \code{"two.sided"}: the tail beyond S plus the tail beyond its mirror image
    \eqn{2E - S}; \code{"less"}: \eqn{P(S' \le S)}; \code{"greater"}: \eqn{P(S' \ge S)},
    S' the statistic of a random assignment. Since a positive score means an early event,
    \code{"greater"} is the alternative that the first group's events come earlier and
    \code{"less"} that they come later, for every method. For a continuous approximation the
    two one-sided values add to 1.}
  \item{saddlepoint}{the form of the saddlepoint approximation: \code{"continuous"}, Skovgaard's
    formula, which treats the statistic as continuous; or \code{"lattice"}, where the scores'
    differences lie on a lattice (integer GM scores, scores of a few values), the mid-p value as
    the mean of the continuity-corrected tails (Daniels 1987, Skovgaard 1987) at the half
    points on either side of the statistic (\code{$details$lattice_span} holds the span, 0
    where the continuous form was taken). Measured on small samples in the package's
    \code{docs/methods.md}: more accurate on coarse lattices, the same elsewhere.}
  \item{progress}{\code{TRUE} shows a progress line on the console (the stage, its percentage
    and an estimate of the time left, rewritten in place) once the computation has run for a
    second; by default in an interactive session only.}
  \item{trend}{\code{TRUE} adds the trend over the ordered groups, \eqn{T = \sum_g c_g U_g},
    with its Skovgaard values from the saddlepoint given the group counts.}
  \item{trend_scores}{the groups' scores \eqn{c_g}: named by level, or in level order; by
    default the levels' own values when all are numbers, else 1, 2, ... in level order.}
  \item{control}{with three or more groups, the level every other group is compared with in the
    pairwise tests; \code{NULL} compares every pair.}
  \item{estimate}{each method's time ratio and its confidence interval (see Details):
    \code{NA} estimates them up to 10000 subjects (above, the note says why not), \code{TRUE}
    whatever the size, \code{FALSE} never; two groups only.}
  \item{level}{the confidence level of the time ratio's interval, between 0 and 1.}
  \item{long_run}{permutation counts estimated to take more than an hour (or a law needing
    more than 8 GiB) are refused before they start, with the estimate in the error, unless
    this is \code{TRUE} (the memory limit stays).}
  \item{x, object}{an \code{"ic_saddle"} object.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{col, lty, lwd}{colours, line types and widths of the two groups' curves. By default the
    first group is blue (\code{"#0072B2"}) and solid, the second orange (\code{"#E69F00"}) and
    dashed: colours of the palette of Okabe and Ito (2008), which stay apart for colour-blind
    readers, with line types that keep the curves apart in grey print.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{legend_position}{where the legend goes (as for \code{\link{legend}}); \code{NULL} for
    none.}
  \item{...}{further arguments, passed to \code{plot} by the plot method.}
}
\details{
A positive statistic means that the first group tends to have earlier events. \code{p_value}
answers the \code{alternative} chosen in advance; the one-sided p-values are those of the
statistic's direction (the upper tail for a positive statistic, the lower tail otherwise),
chosen after seeing the data; a two-sided value adds the tail on the other side beyond the
mirror image \eqn{2E - S} of the statistic, capped at 1. Every value is computed in double
precision without cancellation, to about 1e-12 of its size also far in the tails; a p-value too
small for a double is printed from its logarithm (kept in \code{$log10_p}).

\code{p_source} says where the p-values come from: \code{"skovgaard"} (the double-saddlepoint
formula), \code{"central"} (its expansion about the null mean, for a statistic within 1e-5
standard deviations of it), \code{"mid_p_bound"} (the statistic is on an end of its permutation
support, or within the tie tolerance of one: the tie-aware mid-p of that end, and for the
two-sided value the tail beyond the mirror image, exactly when that lies at or beyond the other
end or when the assignments are at most a million, else by the saddlepoint), or
\code{"exact"} (the saddlepoint formula gives no probability: the exact mid-p values of every
assignment stand in for it, within \code{exact_limit}). Beyond the exact limit such a value is
\code{NA}, and \code{$details$p_note} says why. No value outside [0, 1] is ever returned.

A Monte Carlo p-value counts the observed assignment as one more draw, so that it is never 0:
\eqn{(b + 1) / (B + 1)} for b of the B draws at least as extreme, and its 99\% interval is the
Wilson interval of b + 1 out of B + 1.

The permutation counts run on every processor core; \code{options(icsaddle.threads = k)}
limits them to k threads. The counts, and so the p-values, do not depend on the number of
threads.

The result can be used as R's tests' results (class \code{"htest"}): \code{$statistic},
\code{$p.value}, \code{$alternative}, \code{$method} and \code{$data.name}, with one entry per
method. The p-value each method leads with is the two-sided Skovgaard value, or the two-sided
mid-p value for a statistic on an end of its permutation support; \code{$results} has every
p-value.

Every method's scores are high for early events, so a statistic above its null mean says that
the first group has the earlier events; \code{later_group} names the group whose events tend to
come later, and is \code{NA} when the statistic equals its null mean up to the noise of sums
of scores (1e-7 of the largest sum of the permutation support).

The time ratio \eqn{\theta} of a method is the factor by which the first group's times must be
divided for its statistic to sit at its null mean: \eqn{\theta > 1} means the first group's
event times are longer (an accelerated-failure-time shift). Its interval holds every
\eqn{\theta} whose two-sided p-value (the one the method leads with) is at least
\code{1 - level}, the pooled NPMLE refitted to the first group's times divided by each. An
estimate or an end that the data do not determine (a statistic that does not change sign; an
interval unbounded on a side) is \code{NA}, with a note in \code{time_ratio_note}. It takes
some hundreds of refits: about a second at 1000 subjects. \code{$estimate} and
\code{$conf.int} hold them as R's tests hold an effect and its interval.

The plot shows both groups' own NPMLE survival curves. Between the support intervals of an
NPMLE its curve is determined, and drawn as a line (across an interval that holds no mass
too); inside an interval with mass it is only known to fall from the value before to the value
after, and that box is shaded. A key in the legend says what the shading means.
}
\section{Interrupting a long run}{
  A long computation (a large fit, many Monte Carlo draws, an exact enumeration) answers an
  interrupt (Ctrl-C, or the stop button of a graphical front end) within a few milliseconds:
  the library's threads stop, everything they hold is freed, and R's interrupt goes on as
  usual (a handler of \code{tryCatch(..., interrupt = )} sees it; otherwise R returns to its
  prompt). The session stays usable.
}

\value{
An object of class \code{c("ic_saddle", "htest")}, a list with
\item{statistic}{the statistic of each method (the sum of the first group's scores), named by
  the method's code.}
\item{p.value}{the p-value each method leads with (see Details), named by code.}
\item{alternative}{\code{"two.sided"}.}
\item{method}{the full name of each method's test, named by code (the publications:
  \code{citation("icsaddle")}).}
\item{data.name}{the response and the grouping variable.}
\item{first_group}{the label of the first group, whose scores the statistic sums.}
\item{group_summary}{a data frame, one row per group (the first, then the second): its label,
  whether it is the first, its subjects \code{n}, and of them \code{exact},
  \code{left_censored}, \code{interval_censored} and \code{right_censored} (an interval open at
  both ends counts as right-censored at time 0), and \code{median_low}, \code{median_high}:
  where the group's own NPMLE survival crosses one half, a support interval (or the point of
  an exact time, or the flat stretch where the survival is one half), \code{NA} when the
  crossing lies in an interval open above.}
\item{group_fits}{each group's own NPMLE (\code{first}, \code{second}), as \code{fit}.}
\item{results}{a data frame, one row per method, with the columns \code{method, statistic,
  mean, variance, z, tail, bound, skovgaard_one_sided, skovgaard_two_sided, normal_one_sided,
  normal_two_sided, mid_p_one_sided, mid_p_two_sided, later_group, p_value, p_source}
  (\code{NA} where a value does not apply: the approximations for a statistic on a bound, the
  mid-p values inside the support, the later group when the statistic equals its null mean;
  \code{p_value} answers the \code{alternative}), and with a permutation
  test also \code{permutation_p_one_sided, permutation_p_two_sided,
  permutation_mid_p_one_sided, permutation_mid_p_two_sided, permutation_ci_low,
  permutation_ci_high} (the interval of the one-sided p-value: 99\% for Monte Carlo draws,
  the bounds of a bracket, the point when exact), \code{permutation_method} and
  \code{permutation_two_sided_low, permutation_two_sided_high} (the same interval of the
  two-sided p-value), and unless
  \code{estimate = FALSE} also \code{time_ratio, time_ratio_ci_low, time_ratio_ci_high} and
  \code{time_ratio_note} (\code{NA} where there is none).}
\item{estimate, conf.int, null.value}{unless \code{estimate = FALSE}: each method's time ratio,
  named by code; the matrix of its interval's \code{low} and \code{high} ends, one row per
  method, with the attribute \code{conf.level}; and the ratio of no difference, 1.}
\item{level}{the level of the time ratios' intervals (\code{NULL} with
  \code{estimate = FALSE}).}
\item{fit}{the pooled NPMLE: \code{support} (a data frame of the support intervals'
  \code{left} and \code{right} ends, their \code{mass} and the survival after each, \code{survival_after}),
  \code{em_phase_iterations}, \code{icm_phase_iterations}, \code{first_phase_converged},
  \code{converged}, \code{stopped_at_cap}, \code{log_likelihood} and the \code{engine} that
  ran.}
\item{call}{the call.}
\item{groups}{the labels of the \code{first} and \code{second} group.}
\item{first_group}{the label of the group whose scores are summed.}
\item{alternative}{the alternative of \code{p_value}.}
\item{n, n1}{the number of subjects and of first-group subjects.}
\item{scores}{the n x methods matrix of the scores.}
\item{log10_p}{the base-10 logarithms of the approximate p-values.}
\item{details}{per method how the computation ended, the support bounds of the statistic, the
  saddlepoint roots, the two one-sided values \code{p_less} and \code{p_greater}, the values
  of the classic program's \code{result.txt} (\code{record_skovgaard}, \code{record_normal},
  whose cumulant generating function is rounded to single precision) and \code{p_note}.}
\item{na.action}{the rows that \code{na.action} left out, or \code{NULL}.}
\item{permutation, engine, sample}{the options and the sample as given to the library.}
\item{strata}{with \code{strata()}: a data frame of the strata (\code{stratum, n, n_first,
  used}); \code{NULL} otherwise.}
With three or more groups (or \code{trend = TRUE}) the list holds instead \code{k_sample} (per
method the k-sample statistic \eqn{U' V^- U} of the groups' centred score sums, its \code{df},
\code{p_chisq} and with a permutation test \code{permutation_p}), \code{trend} (per method
\code{statistic, mean, variance, z, tail, bound} and the Skovgaard, normal and on a bound
mid-p values, one- and two-sided, with a permutation test also the permutation values; \code{NULL}
without a trend), \code{pairwise} (per pair and method the two-group test of the pair's rows:
\code{first, second, method, p_value} and its Holm-adjusted \code{p_adjusted}),
\code{trend_scores}, \code{control}, \code{labels}, \code{group_sizes} and \code{k_group = TRUE};
\code{as.data.frame} gives \code{k_sample}.
\code{summary} gives the full table, the groups' table and each test's full name;
\code{as.data.frame} the \code{results}. \code{plot} returns, invisibly, what it drew: per
curve the line's points (broken by \code{NA} at the shaded intervals), its colour and line
type, and the shaded boxes.
}
\references{
The tests: Self and Grossman (1986) for SGE and SGL, Gehan (1965) and Mantel (1967) for GM,
Peto and Peto (1972) for PPL, Finkelstein (1986) for LR, Sun (1996) for FS, and Sun, Zhao and
Zhao (2005) for SZZ; the saddlepoint approximation: Skovgaard (1987) and Robinson (1982); the
NPMLE by EM-ICM: Wellner and Zhan (1997). \code{citation("icsaddle")} gives them in full.

Okabe, M. and Ito, K. (2008). Color Universal Design (CUD): how to make figures and
presentations that are friendly to colorblind people.
}
\examples{
# Breast cosmesis (Klein and Moeschberger's bcdeter, in the KMsurv package when it is
# installed): months to deterioration after radiotherapy alone (treat 1) or with chemotherapy
# (treat 2); a lower end of 0 is open below, an upper end NA open above.
if (requireNamespace("KMsurv", quietly = TRUE)) {
  data("bcdeter", package = "KMsurv", envir = environment())
  bcdeter$arm <- factor(bcdeter$treat, levels = 1:2,
                        labels = c("radiotherapy", "radio+chemo"))
  test <- ic_saddle(Surv(lower, upper, type = "interval2") ~ arm, data = bcdeter)
  print(test)
  print(test$p.value)
  print(test$group_summary)
  plot(test, main = "Breast cosmesis", xlab = "months", ylab = "free of deterioration")
}

# The bundled example of the classic program (n, n1, then left, right and group per subject;
# a right end of 1000 is open above).
path <- system.file("extdata", "data.txt", package = "icsaddle")
if (nzchar(path)) {
  x <- scan(path, quiet = TRUE)
  m <- matrix(x[-(1:2)], ncol = 3, byrow = TRUE)
  visits <- data.frame(L = m[, 1], R = ifelse(m[, 2] == 1000, Inf, m[, 2]),
                       arm = ifelse(m[, 3] == 1, "A", "B"))
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = visits,
                    methods = c("GM", "LR"))
  print(test)
  print(summary(test))
  print(as.data.frame(test)[, c("method", "statistic", "skovgaard_two_sided", "later_group")])
}
}
