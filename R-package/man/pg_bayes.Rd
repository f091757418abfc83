\name{pg_bayes}
\alias{pg_bayes}
\alias{print.pg_bayes}
\alias{coef.pg_bayes}
\alias{vcov.pg_bayes}
\alias{confint.pg_bayes}
\alias{nobs.pg_bayes}
\alias{summary.pg_bayes}
\alias{print.summary.pg_bayes}
\alias{tidy.pg_bayes}
\alias{glance.pg_bayes}
\alias{plot.pg_bayes}
\title{Methods for Bayesian fits of pg_estimate}
\description{
  What \code{\link{pg_estimate}(method = "bayes")} returns, and the methods
  other model fits have: the same questions as for a \code{"pg_fit"},
  answered from the posterior draws.
}
\usage{
\method{print}{pg_bayes}(x, ...)
\method{coef}{pg_bayes}(object, ...)
\method{vcov}{pg_bayes}(object, ...)
\method{confint}{pg_bayes}(object, parm, level = 0.95,
        method = c("equal-tailed", "hpd"), ...)
\method{nobs}{pg_bayes}(object, ...)
\method{summary}{pg_bayes}(object, ...)
\method{print}{summary.pg_bayes}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{tidy}{pg_bayes}(x, conf.int = TRUE, conf.level = 0.95,
     conf.method = c("equal-tailed", "hpd"), ...)
\method{glance}{pg_bayes}(x, ...)
\method{plot}{pg_bayes}(x, which = c("trace", "density"), parm, level = 0.95,
     method = c("equal-tailed", "hpd"), mle = NULL, ask = NULL, ...)
}
\arguments{
  \item{x, object}{a \code{"pg_bayes"} fit; for
    \code{print.summary.pg_bayes}, its summary.}
  \item{parm}{parameters by name (\code{"p00"} \ldots \code{"p11"},
    \code{"prev1"}, \code{"prev2"} and the accuracies drawn,
    \code{"sens1"} \ldots) or position; all by default.}
  \item{level, conf.level}{the credible level, in (0, 1).}
  \item{method, conf.method}{\code{"equal-tailed"}: between the draws'
    \eqn{(1 - level)/2} and \eqn{(1 + level)/2} quantiles, interpolated
    as R's default \code{\link{quantile}}; \code{"hpd"}: the highest
    posterior density interval, the shortest one between two draws that
    holds \code{ceiling(level * n)} of the \eqn{n} draws.}
  \item{digits}{significant digits of the summary table.}
  \item{conf.int}{whether \code{tidy} gives \code{conf.low} and
    \code{conf.high}.}
  \item{which}{what \code{plot} draws: \code{"trace"} (each chain's draws
    by iteration) and \code{"density"} (the chains pooled, the credible
    interval dashed and the mean dotted), a row per parameter and four
    parameters a page; or \code{"intervals"}, alone: each parameter's
    posterior mean and credible interval beside the maximum-likelihood
    estimate and its Wald interval at the same level, a panel each.}
  \item{mle}{for \code{which = "intervals"}: the maximum-likelihood fit
    to draw beside, a \code{"pg_fit"}; by default the exact MLE of the
    same screening with the accuracies the posterior drew estimated
    (\code{estimate_accuracy}) and the others fixed as there.}
  \item{ask}{whether to ask before each page; by default when there are
    more than four parameters on an interactive device.}
  \item{\dots}{for \code{plot}, passed to \code{\link{plot.default}};
    otherwise nothing: an argument a method does not take is an error of
    class \code{"pairgibbs_usage_error"} naming it.}
}
\details{
  The fit is a list: \code{parameters}, a data frame by parameter
  (\code{p00}, \code{p10}, \code{p01}, \code{p11}, \code{prev1},
  \code{prev2} and the accuracies drawn) of the tool's summary: mean, sd,
  median, the 2.5 and 97.5 \% points, MC SE, bulk and tail ESS and R-hat;
  \code{draws} (see \code{\link{pg_draws}}); \code{sens} and \code{spec}
  (posterior means where drawn, else the fixed values); \code{free}, the
  accuracies drawn; \code{individuals}, \code{pools}, \code{chains},
  \code{seed}; \code{table} and \code{note}, the tool's table and
  warnings; and \code{screening}, the checked screening.

  \code{coef} gives the posterior means and \code{vcov} the posterior
  covariance, over every kept draw of every chain; \code{nobs} the number
  of individuals. \code{confint} gives credible intervals from the draws
  pooled over the chains, computed by the toolkit: at 0.95 the
  equal-tailed ones are the summary's 2.5 and 97.5 \% points, bit for bit.
  \code{summary} is the parameters' data frame with the run described
  above it when printed. \code{tidy} gives a row per parameter:
  \code{term}, \code{estimate} (the posterior mean), \code{std.error}
  (the posterior SD), \code{conf.low}, \code{conf.high}; \code{glance}
  one row: \code{method}, \code{nobs}, \code{pools}, \code{chains},
  \code{draws} (kept, all chains), \code{rhat.max}, \code{ess_bulk.min}
  and \code{ess_tail.min}. There is no \code{logLik}: the fit is a
  posterior, not a maximum of the likelihood.

  \code{\link{pg_design}} takes a Bayesian fit and plans at its posterior
  means.
}
\seealso{
  \code{\link{pg_prior}} for the priors and the sampler,
  \code{\link{pg_draws}} and \code{as.mcmc.list} for the draws.
}
\examples{
d <- pg_read(system.file("extdata", "screening.csv", package = "pairgibbs"))
fit <- pg_estimate(d, sens = c(0.9, 0.92), spec = c(0.98, 0.97),
                   method = "bayes", prior = pg_prior(sens = list(c(95, 5), NULL)),
                   sweeps = 400, burn = 100, seed = 1)
coef(fit)
confint(fit, level = 0.9)
confint(fit, method = "hpd")
tidy(fit)
glance(fit)
plot(fit, parm = c("prev1", "sens1"))
}
