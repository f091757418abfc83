\name{pg_regfit}
\alias{pg_regfit}
\alias{print.pg_regfit}
\alias{summary.pg_regfit}
\alias{print.summary.pg_regfit}
\alias{coef.pg_regfit}
\alias{vcov.pg_regfit}
\alias{confint.pg_regfit}
\alias{logLik.pg_regfit}
\alias{nobs.pg_regfit}
\alias{anova.pg_regfit}
\alias{predict.pg_regfit}
\alias{tidy.pg_regfit}
\alias{glance.pg_regfit}
\alias{ranef}
\alias{ranef.pg_regfit}
\alias{print.ranef.pg_regfit}
\alias{VarCorr}
\alias{VarCorr.pg_regfit}
\alias{print.VarCorr.pg_regfit}
\title{Methods for fits of pg_regress}
\description{
  What \code{\link{pg_regress}} returns, and the standard methods on it.
}
\usage{
\method{print}{pg_regfit}(x, ...)
\method{summary}{pg_regfit}(object, ...)
\method{print}{summary.pg_regfit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{pg_regfit}(object, ...)
\method{vcov}{pg_regfit}(object, ...)
\method{confint}{pg_regfit}(object, parm, level = 0.95, type = c("wald", "profile"), ...)
\method{logLik}{pg_regfit}(object, ...)
\method{nobs}{pg_regfit}(object, ...)
\method{anova}{pg_regfit}(object, ...)
\method{predict}{pg_regfit}(object, newdata, type = c("cell", "trait", "posterior"), ...)
\method{tidy}{pg_regfit}(x, conf.int = TRUE, conf.level = 0.95, exponentiate = FALSE, ...)
\method{glance}{pg_regfit}(x, ...)
ranef(object, ...)
\method{ranef}{pg_regfit}(object, condVar = TRUE, ...)
\method{print}{ranef.pg_regfit}(x, ...)
VarCorr(x, sigma = 1, ...)
\method{VarCorr}{pg_regfit}(x, sigma = 1, ...)
\method{print}{VarCorr.pg_regfit}(x, digits = max(3L, getOption("digits") - 2L), ...)
}
\arguments{
  \item{x, object}{a \code{"pg_regfit"}; for \code{print.summary.pg_regfit},
    its summary.}
  \item{digits}{significant digits of the summary's tables.}
  \item{parm}{coefficients by name (\code{"10:(Intercept)"},
    \code{"11:sexM"}, ...) or position; all by default.}
  \item{level, conf.level}{the confidence level of Wald intervals; profile
    intervals are at 0.95 only.}
  \item{type}{for \code{confint}: \code{"wald"} or \code{"profile"} (needs
    \code{profile = TRUE} in the fit). For \code{predict}: the fitted cell
    probabilities \code{p00} .. \code{p11}, the trait probabilities
    \code{p1}, \code{p2}, or (the fit's own individuals only) each one's
    exact posterior given its covariates and its pool's outcomes.}
  \item{newdata}{a data frame with the covariates; without it, the fit's
    own individuals.}
  \item{conf.int, exponentiate}{for \code{tidy}: add the Wald interval;
    give odds ratios \code{exp(estimate)} and their intervals.}
  \item{condVar}{for \code{ranef}: attach the conditional modes'
    standard errors as attribute \code{"se"}.}
  \item{sigma}{unused (lme4's residual scale; there is none here).}
  \item{\dots}{for \code{anova}, further fits to compare; otherwise
    unused.}
}
\details{
  Coefficients are named \code{"cell:term"}, cell by cell (10, 01, 11)
  with the design's columns in order. \code{summary} gives a coefficient
  table per cell as \code{summary.glm} prints it (estimate, standard error
  from the observed information, z, two-sided p). \code{logLik} has
  \code{df} the number of coefficients, so \code{AIC} and \code{BIC} work
  as for other fits; \code{nobs} is the number of individuals fitted.
  \code{anova} of one fit tests it against the intercept-only model; of
  several fits on the same individuals, each against the one before in
  order of size (likelihood-ratio tests, chi-square).
  \code{tidy} and \code{glance} are the generics package's.

  A fit with \code{(1 | cluster)} has the fixed effects as its
  coefficients (their SEs from the marginal likelihood's information,
  Sigma's coordinates included), \code{df} counting Sigma's three
  parameters too, and, as lme4 users expect: \code{VarCorr} (Sigma per
  grouping, with attributes \code{"stddev"} and \code{"correlation"}),
  \code{ranef} (a list with a data frame for the grouping: each
  cluster's conditional modes, columns \code{trait1} and \code{trait2}),
  and \code{anova} between it and the same fixed effects without clusters,
  whose p-value is then the 50:50 mixture of chi-square(2) and
  chi-square(3) (Sigma = 0 lies on its boundary). The fit also holds
  \code{sigma} (\code{sd}, \code{cor}, their Wald \code{se}, their
  profile intervals \code{ci_profile} and the components on their
  \code{boundary}) and \code{lr_clusters}, the test of no cluster
  variation. \code{fitted} rows are at each cluster's conditional modes;
  \code{predict} of new data is at the fixed effects alone (b = 0).
  \code{ranef} and \code{VarCorr} are also methods of nlme's generics,
  which lme4 uses, when that package is loaded.
}
