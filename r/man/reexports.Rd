\name{reexports}
\alias{reexports}
\alias{Surv}
\alias{strata}
\title{Objects exported from other packages}
\description{
These objects are imported from other packages and exported again, so that a formula such as
\code{Surv(L, R, type = "interval2") ~ group + strata(site)} works after \code{library(icsaddle)} alone.
\describe{
  \item{survival}{\code{\link[survival]{Surv}}, \code{\link[survival]{strata}}}
}
}
\keyword{internal}
