\name{pg_fit}
\alias{pg_fit}
\alias{print.pg_fit}
\alias{summary.pg_fit}
\alias{print.summary.pg_fit}
\alias{coef.pg_fit}
\alias{vcov.pg_fit}
\alias{confint.pg_fit}
\alias{logLik.pg_fit}
\alias{nobs.pg_fit}
\alias{plot.pg_fit}
\title{Methods for fits of pg_estimate}
\description{
  What \code{\link{pg_estimate}} returns, and the standard methods on it.
}
\usage{
\method{print}{pg_fit}(x, ...)
\method{summary}{pg_fit}(object, ...)
\method{print}{summary.pg_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{pg_fit}(object, ...)
\method{vcov}{pg_fit}(object, ...)
\method{confint}{pg_fit}(object, parm, level = 0.95, type = c("profile", "wald"), ...)
\method{logLik}{pg_fit}(object, ...)
\method{nobs}{pg_fit}(object, ...)
\method{plot}{pg_fit}(x, truth = NULL, ...)
}
\arguments{
  \item{x, object}{a \code{"pg_fit"}; for \code{print.summary.pg_fit}, its
    summary.}
  \item{digits}{significant digits of the summary table.}
  \item{parm}{cells (\code{"p00"}, \code{"p10"}, \code{"p01"},
    \code{"p11"}) or trait prevalences (\code{"p1"}, \code{"p2"}), by name or
    position; the four cells by default.}
  \item{level}{only 0.95: the toolkit gives 95\% intervals, and no other
    level is computed rather than one approximated.}
  \item{type}{\code{"profile"}: profile likelihood-ratio intervals (exact
    route only, and its default); \code{"wald"}: Wald intervals cut to
    [0, 1] (the Gibbs route's default).}
  \item{truth}{the true cell probabilities, if known, drawn as dashed
    lines.}
  \item{\dots}{unused, except by \code{plot}, which passes them to
    \code{\link{plot.default}}.}
}
\details{
  \code{coef} gives the four cell probabilities, named \code{p00},
  \code{p10}, \code{p01}, \code{p11}; \code{vcov} their \eqn{4 \times 4}{4 x 4}
  covariance (\code{NA} when the tool gives no standard errors, e.g. when
  the observed information is not positive definite). \code{logLik} (exact
  route only) is the log-likelihood at the estimate, with \code{df} the
  number of free cells: those not on the boundary, less one, as the cells
  sum to 1. \code{nobs} is the number of individuals. \code{plot} draws each
  cell's estimate with its Wald and, on the exact route, profile interval.

  The fit is a list; besides what the methods give it holds
  \code{boundary}, \code{prevalence}, \code{prevalence_se},
  \code{iterations}, \code{converged}, \code{method}, \code{individuals},
  \code{pools}, and on the Gibbs route \code{mc_se} (Monte-Carlo standard
  errors of the last E-step), \code{missing_information}, \code{sweeps},
  \code{total_sweeps}, \code{chains} and \code{seed} (as a string, all 64
  bits). \code{sens} and \code{spec} are the accuracies (estimated where
  \code{estimate_accuracy} named them), and \code{accuracy} a data frame
  by accuracy (\code{sens1} \dots \code{spec2}) with its estimate, SE and
  profile interval and whether it was estimated; \code{logLik}'s
  \code{df} counts the cells only.
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
fit <- pg_estimate(file, sens = c(0.95, 0.92), spec = c(0.98, 0.97))
summary(fit)
vcov(fit)
confint(fit, type = "wald")
confint(fit, c("p1", "p2"))
logLik(fit)
plot(fit)
}
