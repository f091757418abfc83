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
\alias{deviance.pg_fit}
\alias{fitted.pg_fit}
\alias{residuals.pg_fit}
\alias{tidy.pg_fit}
\alias{glance.pg_fit}
\alias{tidy}
\alias{glance}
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
\method{confint}{pg_fit}(object, parm, level = 0.95, method = c("profile", "wald"),
        ..., type)
\method{logLik}{pg_fit}(object, ...)
\method{nobs}{pg_fit}(object, ...)
\method{deviance}{pg_fit}(object, ...)
\method{fitted}{pg_fit}(object, ...)
\method{residuals}{pg_fit}(object, ...)
\method{tidy}{pg_fit}(x, conf.int = TRUE, conf.level = 0.95,
     conf.method = if (x$method == "exact") "profile" else "wald", ..., conf.type)
\method{glance}{pg_fit}(x, ...)
\method{plot}{pg_fit}(x, truth = NULL, level = 0.95, ...)
}
\arguments{
  \item{x, object}{a \code{"pg_fit"}; for \code{print.summary.pg_fit}, its
    summary.}
  \item{digits}{significant digits of the summary table.}
  \item{parm}{cells (\code{"p00"}, \code{"p10"}, \code{"p01"},
    \code{"p11"}) or trait prevalences (\code{"prev1"}, \code{"prev2"}), by
    name or position (1 to 6, in that order); the four cells by default.
    The prevalences' old names \code{"p1"} and \code{"p2"} still work, with
    a warning of class \code{"pairgibbs_deprecated"}.}
  \item{level, conf.level}{the intervals' level, in (0, 1). At levels other
    than 0.95, Wald intervals come from the estimates and standard errors
    with the normal's two-sided point, and profile intervals from the exact
    likelihood again (the fit keeps its screening for that).}
  \item{conf.int}{whether \code{tidy} gives the columns \code{conf.low}
    and \code{conf.high}.}
  \item{conf.method}{the \code{method} of \code{tidy}'s intervals.}
  \item{method}{\code{"profile"}: profile likelihood-ratio intervals (exact
    route only, and its default); \code{"wald"}: Wald intervals cut to
    [0, 1] (the Gibbs route's default). Checked against these choices.}
  \item{type, conf.type}{deprecated: the old names of \code{method} and
    \code{conf.method}, which they still set, with a warning of class
    \code{"pairgibbs_deprecated"}; they go in a later release.}
  \item{truth}{the true cell probabilities, if known, drawn as dashed
    lines (the trait prevalences they imply too).}
  \item{\dots}{nothing, except for \code{plot}, which passes them to
    \code{\link{plot.default}}: an argument a method does not take is an
    error of class \code{"pairgibbs_usage_error"} naming it, never
    silently ignored.}
}
\details{
  \code{coef} gives the four cell probabilities, named \code{p00},
  \code{p10}, \code{p01}, \code{p11}; \code{vcov} their \eqn{4 \times 4}{4 x 4}
  covariance (\code{NA} when the tool gives no standard errors, e.g. when
  the observed information is not positive definite). \code{logLik} (exact
  route only) is the log-likelihood at the estimate, with \code{df} the
  number of free cells: those not on the boundary, less one, as the cells
  sum to 1. \code{nobs} is the number of individuals. \code{deviance} is
  \eqn{-2} times the log-likelihood (there is no saturated model: the
  statuses are hidden), and \code{AIC} and \code{BIC} follow from
  \code{logLik}; like it, they need the exact route. \code{fitted} gives
  each individual's fitted cell probabilities, a matrix with a row per
  individual (named by id) and a column per cell: the model has no
  covariates, so every row is the estimate. Residuals are not defined, as
  the statuses they would compare with are hidden: \code{residuals} is an
  error that says so.

  \code{tidy} (the generic of the \pkg{generics} package, re-exported, as
  \pkg{broom} uses it) gives a data frame with a row per cell and trait
  prevalence (\code{prev1}, \code{prev2}): \code{term}, \code{estimate}, \code{std.error},
  \code{conf.low}, \code{conf.high}; \code{glance} one row: \code{method},
  \code{nobs}, \code{pools}, \code{logLik}, \code{AIC}, \code{BIC},
  \code{deviance}, \code{df}, \code{converged}, \code{identified},
  \code{iterations} (\code{NA} where the Gibbs route has no likelihood).

  \code{plot} draws six panels, the four cells (labelled by status pair)
  and the two trait prevalences, each with its estimate, its Wald interval
  and, on the exact route, its profile interval side by side, under one
  legend.

  The fit is a list; besides what the methods give it holds
  \code{boundary}, \code{prevalence} (named \code{prev1}, \code{prev2}),
  \code{prevalence_se},
  \code{iterations}, \code{converged}, \code{method}, \code{individuals},
  \code{pools}, and on the Gibbs route \code{mc_se} (the estimate's
  Monte-Carlo standard errors, as the tool's \code{--json} gives them),
  \code{missing_information}, \code{sweeps},
  \code{total_sweeps}, \code{chains} and \code{seed} (as a string, all 64
  bits). \code{sens} and \code{spec} are the accuracies (estimated where
  \code{estimate_accuracy} named them), and \code{accuracy} a data frame
  by accuracy (\code{sens1} \dots \code{spec2}) with its estimate, SE and
  profile interval and whether it was estimated. On the exact route
  \code{df} (\code{logLik}'s, so \code{AIC}'s, \code{BIC}'s and
  \code{glance}'s) counts every free parameter: the cells above 0 less
  one, and the estimated accuracies off their bounds (less one for a
  trait whose sens + spec = 1); \code{identified} is \code{FALSE} when
  the data do not identify a parameter (the note names it; it has no SE,
  and \code{summary} says "not identified" in place of "converged").
  With accuracies estimated, \code{starts} is a list: \code{count} (the
  starts run), \code{reached_best} (those that reached the estimate's
  maximum) and \code{other_maxima}, a data frame of the other local
  maxima within 2 log-likelihood units (\code{loglik}, the cells, the
  accuracies). \code{screening} is the checked screening as a data
  frame.
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
fit <- pg_estimate(file, sens = c(0.95, 0.92), spec = c(0.98, 0.97))
summary(fit)
vcov(fit)
confint(fit, method = "wald")
confint(fit, c("prev1", "prev2"))
confint(fit, level = 0.9)
confint(fit, level = 0.9, method = "wald")
logLik(fit)
AIC(fit)
tidy(fit)
glance(fit)
plot(fit)
}
