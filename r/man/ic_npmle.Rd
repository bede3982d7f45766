\name{ic_npmle}
\alias{ic_npmle}
\alias{print.ic_npmle}
\alias{as.data.frame.ic_npmle}
\alias{plot.ic_npmle}
\title{Nonparametric maximum likelihood estimate for interval-censored data}
\description{
The NPMLE of the event-time distribution by the EM-ICM algorithm, of all subjects
(\code{~ 1}) or of each level of a grouping variable separately.
}
\usage{
ic_npmle(formula, data, subset, na.action = na.fail,
         engine = c("auto", "classic", "fast"), progress = interactive())

\method{print}{ic_npmle}(x, ...)
\method{as.data.frame}{ic_npmle}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ic_npmle}(x, col = NULL, lty = NULL, lwd = 2, xlab = "time",
     ylab = "survival", main = NULL, legend_position = "topright", ...)
}
\arguments{
  \item{formula}{\code{Surv(L, R, type = "interval2") ~ 1} (pooled) or \code{~ group}, or
    \code{cbind(L, R)} on the left; open ends as for \code{\link{ic_saddle}}.}
  \item{data}{a data frame holding the variables of the formula.}
  \item{subset, na.action}{as for \code{\link{ic_saddle}}.}
  \item{engine, progress}{as for \code{\link{ic_saddle}}; an interrupt stops the fit as
    there.}
  \item{x}{an \code{"ic_npmle"} object.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{col, lty, lwd}{colours, line types and widths of the curves, recycled; by default the
    colours and line types of \code{\link{plot.ic_saddle}}.}
  \item{xlab, ylab, main}{axis labels and title.}
  \item{legend_position}{where the legend goes; \code{NULL} for none.}
  \item{...}{further arguments, passed to \code{plot} by the plot method.}
}
\value{
An object of class \code{"ic_npmle"}: \code{curves}, a named list with one fit per curve (as
the \code{fit} of \code{\link{ic_saddle}}), \code{sizes}, the number of subjects of each, and
the call, and \code{na.action} (the rows that \code{na.action} dropped, or \code{NULL}).
\code{as.data.frame} gives one row per support interval of each curve with the
columns \code{curve, left, right, mass, survival_after} (the survival after the
interval: the mass of the intervals beyond it), those of the table mode's curve file.
}
\examples{
# Six subjects in two arms: open below (NA), open above (Inf), an exact time (3, 3).
d <- data.frame(L = c(1, 2, NA, 4, 3, 6), R = c(3, 5, 2, Inf, 3, 8),
                arm = c("A", "A", "A", "B", "B", "B"))
fit <- ic_npmle(Surv(L, R, type = "interval2") ~ arm, data = d)
print(fit)
print(as.data.frame(fit))
plot(fit)

# Breast cosmesis (Klein and Moeschberger's bcdeter, when KMsurv is installed): the pooled
# estimate of the months to deterioration. A lower end of 0 is open below, an upper end NA
# open above.
if (requireNamespace("KMsurv", quietly = TRUE)) {
  data("bcdeter", package = "KMsurv", envir = environment())
  pooled <- ic_npmle(Surv(lower, upper, type = "interval2") ~ 1, data = bcdeter)
  print(pooled)
}
}
