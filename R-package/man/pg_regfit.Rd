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
\alias{fitted.pg_regfit}
\alias{model.matrix.pg_regfit}
\alias{anova.pg_regfit}
\alias{drop1.pg_regfit}
\alias{predict.pg_regfit}
\alias{tidy.pg_regfit}
\alias{glance.pg_regfit}
\alias{ranef}
\alias{ranef.pg_regfit}
\alias{print.ranef.pg_regfit}
\alias{VarCorr}
\alias{VarCorr.pg_regfit}
\alias{print.VarCorr.pg_regfit}
\alias{plot.pg_regfit}
\title{Methods for fits of pg_regress}
\description{
  What \code{\link{pg_regress}} returns, and the standard methods on it,
  named and shaped as those of \code{glm}.
}
\usage{
\method{print}{pg_regfit}(x, ...)
\method{summary}{pg_regfit}(object, ...)
\method{print}{summary.pg_regfit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{pg_regfit}(object, ...)
\method{vcov}{pg_regfit}(object, ...)
\method{confint}{pg_regfit}(object, parm, level = 0.95, method = c("wald", "profile"),
        ..., type)
\method{logLik}{pg_regfit}(object, ...)
\method{nobs}{pg_regfit}(object, ...)
\method{fitted}{pg_regfit}(object, ...)
\method{model.matrix}{pg_regfit}(object, ...)
\method{anova}{pg_regfit}(object, ..., test = c("Chisq", "LRT"))
\method{drop1}{pg_regfit}(object, scope, test = c("none", "Chisq", "LRT"), k = 2, ...)
\method{predict}{pg_regfit}(object, newdata, type = c("cell", "trait", "posterior"),
        se.fit = FALSE, ...)
\method{tidy}{pg_regfit}(x, conf.int = TRUE, conf.level = 0.95,
     conf.method = c("wald", "profile"), exponentiate = FALSE, ...)
\method{glance}{pg_regfit}(x, ...)
\method{plot}{pg_regfit}(x, level = 0.95, method = c("wald", "profile"),
     exponentiate = TRUE, intercept = FALSE, ...)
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
  \item{method, conf.method}{the intervals: \code{"wald"} or
    \code{"profile"} (needs \code{profile = TRUE} in the fit).}
  \item{type}{for \code{confint}, deprecated: the old name of
    \code{method}, which it still sets, with a warning of class
    \code{"pairgibbs_deprecated"}. For \code{predict}: the fitted cell
    probabilities \code{p00} .. \code{p11}, each individual's probability
    of each trait \code{p1}, \code{p2}, or (the fit's own individuals only)
    each one's exact posterior given its covariates and its pool's
    outcomes.}
  \item{newdata}{a data frame with the covariates; without it, the fit's
    own individuals.}
  \item{se.fit}{also the delta-method standard errors of the fitted cells
    or traits, from the coefficients' covariance (not for the posterior).}
  \item{test}{for \code{anova}, as for \code{glm}: the fits are compared by
    likelihood-ratio (chi-square) tests, \code{"Chisq"} or its synonym
    \code{"LRT"}. For \code{drop1}: \code{"none"}, or \code{"Chisq"}
    (\code{"LRT"}) for the likelihood-ratio test of each term.}
  \item{scope}{for \code{drop1}: the terms to drop, as a formula or their
    labels; by default each term whose removal keeps the model's
    marginality (\code{\link{drop.scope}}).}
  \item{k}{the penalty per coefficient in \code{drop1}'s AIC (\code{log(n)}
    gives BIC).}
  \item{conf.int, exponentiate}{for \code{tidy}: add the intervals; give
    odds ratios \code{exp(estimate)} and their intervals. For \code{plot},
    \code{exponentiate} draws odds ratios on a log axis (\code{FALSE}: the
    coefficients).}
  \item{condVar}{for \code{ranef}: attach the conditional modes'
    standard errors as attribute \code{"se"}.}
  \item{sigma}{unused (lme4's residual scale; there is none here).}
  \item{intercept}{for \code{plot}: also the intercepts (the baseline
    odds, on another scale than the terms' odds ratios).}
  \item{\dots}{for \code{anova}, further fits to compare; for \code{plot},
    passed to \code{\link{plot.default}}; otherwise nothing: an argument a
    method does not take is an error of class
    \code{"pairgibbs_usage_error"} naming it, never silently ignored.}
}
\details{
  Coefficients are named \code{"cell:term"}, cell by cell (10, 01, 11)
  with the design's columns in order. \code{summary} gives, as
  \code{summary.glm} does, \code{coefficients}: the matrix of estimates,
  standard errors from the observed information, z values and two-sided
  p-values (\code{Estimate}, \code{Std. Error}, \code{z value},
  \code{Pr(>|z|)}) with a row per coefficient, so \code{coef(summary(fit))}
  is that matrix; and \code{cells}, the same by cell, as it prints them.
  \code{logLik} has \code{df} the number of coefficients, so \code{AIC}
  and \code{BIC} work as for other fits; \code{nobs} is the number of
  individuals fitted. \code{fitted} gives each individual's fitted cell
  probabilities given its covariates, a row per individual fitted, named
  by id; \code{model.matrix} the design those rows were fitted on.

  \code{anova} of one fit tests it against the intercept-only model; of
  several fits on the same individuals, each against the one before in
  order of size (likelihood-ratio tests, chi-square); each row is
  labelled by its model's formula. \code{drop1} refits the model without
  each term in turn on the same individuals, giving the coefficients lost
  (\code{Df}, three per design column: one per cell), the deviance
  (\eqn{-2} log-likelihood), AIC and, with \code{test = "Chisq"}, the
  likelihood-ratio statistic and its p-value. The p-values of both are the
  toolkit's chi-square tail, the one the fit's own test and Python's
  \code{compare_lr_test} use, so they are the same bits in R, Python and
  the tool (\code{pchisq} differs from it in the last digits).

  \code{predict(se.fit = TRUE)} returns, as \code{predict.glm} does, a
  list of \code{fit} and \code{se.fit}: each cell's or trait's standard
  error by the delta method, \eqn{\sqrt{g' V g}}{sqrt(g' V g)} with
  \eqn{V} the coefficients' covariance and \eqn{g} the exact gradient of
  the probability in them, computed by the toolkit. The probabilities are
  bounded and nonlinear in the coefficients, so an interval of estimate
  \eqn{\pm}{+-} 1.96 SE can be poor near 0 or 1.

  \code{plot} draws a panel per cell against 00, each term's odds ratio
  with its interval (Wald, or profile) on a log axis, 1 marked.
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
\examples{
set.seed(1)
people <- data.frame(age = round(runif(2000, 18, 70)),
                     sex = factor(sample(c("F", "M"), 2000, replace = TRUE)))
screened <- pg_simulate_regression(~ age + sex, people,
                                   rbind(c(-4, 0.03, 0.5), c(-3, 0, 0), c(-5, 0.035, 0)),
                                   pool_size = 5, sens = c(0.95, 0.92),
                                   spec = c(0.98, 0.97), seed = 2)
fit <- pg_regress(~ age + sex, screened, c(0.95, 0.92), c(0.98, 0.97))
coef(summary(fit))
drop1(fit, test = "Chisq")
predict(fit, data.frame(age = c(30, 60), sex = c("F", "M")), type = "trait",
        se.fit = TRUE)
head(fitted(fit))
plot(fit)
}
