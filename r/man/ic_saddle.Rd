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
ic_saddle(formula, data,
          methods = c("SGE", "SGL", "GM", "PPL", "LR", "FS", "SZZ"),
          first = NULL, permutation = c("none", "exact", "mc"),
          samples = 1e6, seed = NULL, engine = c("auto", "classic", "fast"),
          exact_limit = 1e7, progress = interactive())

\method{print}{ic_saddle}(x, ...)
\method{summary}{ic_saddle}(object, ...)
\method{as.data.frame}{ic_saddle}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ic_saddle}(x, col = NULL, xlab = "time", ylab = "survival", main = NULL,
     legend_position = "topright", ...)
}
\arguments{
  \item{formula}{\code{Surv(L, R, type = "interval2") ~ group} or \code{cbind(L, R) ~ group}.
    \code{L} and \code{R} are the ends of each subject's interval on the original time scale
    (positive times): \code{NA}, \code{-Inf} or 0 for \code{L} means no lower bound
    (left-censored), \code{NA} or \code{Inf} for \code{R} no upper bound (right-censored),
    \code{L == R} an exactly observed time. 1000 is an ordinary time here (the right end 1000
    of the classic \code{data.txt} means open above; write it as \code{Inf}). A row with both ends missing is refused (the
    survival package reads it as a missing observation). \code{group} takes exactly two
    values and may not be missing.}
  \item{data}{a data frame holding the variables of the formula.}
  \item{methods}{the score methods to run, by code (any case) or number 1 to 7, in the order
    to report them.}
  \item{first}{the level of \code{group} whose scores are summed; by default its first level
    (the first of its sorted values, as \code{factor} orders them).}
  \item{permutation}{\code{"exact"} counts every assignment of the group labels (refused when
    there are more than \code{exact_limit}); \code{"mc"} draws \code{samples} random ones.}
  \item{samples}{the number of Monte Carlo draws.}
  \item{seed}{the Monte Carlo seed, a whole number; \code{NULL} draws one from R's random
    number stream, so that \code{set.seed} makes the run repeatable. The seed used is kept in
    \code{$permutation$seed}.}
  \item{engine}{\code{"classic"} is the exact arithmetic of the \code{icsaddle} program's
    \code{result.txt}; \code{"fast"} the same iterations in time linear in n; \code{"auto"}
    takes the classic engine up to 1000 subjects.}
  \item{exact_limit}{the most assignments \code{permutation = "exact"} enumerates.}
  \item{progress}{\code{TRUE} shows a progress line on the console (the stage, its percentage
    and an estimate of the time left, rewritten in place) once the computation has run for a
    second; by default in an interactive session only.}
  \item{x, object}{an \code{"ic_saddle"} object.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{col}{colours of the two groups' curves.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{legend_position}{where the legend goes (as for \code{\link{legend}}); \code{NULL} for
    none.}
  \item{...}{further arguments, passed to \code{plot} by the plot method.}
}
\details{
A positive statistic means that the first group tends to have earlier events. The one-sided
p-values are those of the statistic's direction (the upper tail for a positive statistic, the
lower tail otherwise); a two-sided value adds the tail on the other side beyond the mirror image
\eqn{2E - S} of the statistic, capped at 1. A p-value too small for a double is printed from its
logarithm (kept in \code{$log10_p}).

The permutation counts run on every processor core; \code{options(icsaddle.threads = k)}
limits them to k threads. The counts, and so the p-values, do not depend on the number of
threads.

The plot shows both groups' own NPMLE survival curves. Between the support intervals of an
NPMLE its curve is determined; inside one it is only known to fall from the value before to
the value after, and that box is shaded.
}
\section{Interrupting a long run}{
  A long computation (a large fit, many Monte Carlo draws, an exact enumeration) answers an
  interrupt (Ctrl-C, or the stop button of a graphical front end) within a few milliseconds:
  the library's threads stop, everything they hold is freed, and R's interrupt goes on as
  usual (a handler of \code{tryCatch(..., interrupt = )} sees it; otherwise R returns to its
  prompt). The session stays usable.
}

\value{
An object of class \code{"ic_saddle"}, a list with
\item{results}{a data frame, one row per method, with the columns \code{method, statistic,
  mean, variance, z, tail, bound, skovgaard_one_sided, skovgaard_two_sided, normal_one_sided,
  normal_two_sided, mid_p_one_sided, mid_p_two_sided} (\code{NA} where a value does not apply:
  the approximations for a statistic on a bound, the mid-p values inside the support), and
  with a permutation test also \code{permutation_p_one_sided, permutation_p_two_sided,
  permutation_mid_p_one_sided, permutation_mid_p_two_sided, permutation_ci_low,
  permutation_ci_high} (the 99\% interval of a Monte Carlo p-value).}
\item{fit}{the pooled NPMLE: \code{support} (a data frame of the support intervals'
  \code{left} and \code{right} ends, their \code{mass} and the survival after each, \code{survival_after}),
  \code{em_phase_iterations}, \code{icm_phase_iterations}, \code{first_phase_converged},
  \code{converged}, \code{stopped_at_cap}, \code{log_likelihood} and the \code{engine} that
  ran.}
\item{call}{the call.}
\item{groups}{the labels of the \code{first} and \code{second} group.}
\item{n, n1}{the number of subjects and of first-group subjects.}
\item{scores}{the n x methods matrix of the scores.}
\item{log10_p}{the base-10 logarithms of the approximate p-values.}
\item{details}{per method how the computation ended, the support bounds of the statistic and
  the saddlepoint roots.}
\item{permutation, engine, sample}{the options and the sample as given to the library.}
\code{summary} gives the full table, \code{as.data.frame} the \code{results}.
}
\examples{
path <- system.file("extdata", "data.txt", package = "icsaddle")
if (nzchar(path)) {
  # The classic layout: n, n1, then left, right, group per subject; 1000 = open above.
  x <- scan(path, quiet = TRUE)
  m <- matrix(x[-(1:2)], ncol = 3, byrow = TRUE)
  visits <- data.frame(L = m[, 1], R = ifelse(m[, 2] == 1000, Inf, m[, 2]),
                       arm = ifelse(m[, 3] == 1, "A", "B"))
  test <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = visits)
  test
  as.data.frame(test)
  plot(test)
}
}
