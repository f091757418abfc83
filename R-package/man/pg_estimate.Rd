\name{pg_estimate}
\alias{pg_estimate}
\title{Estimate the prevalences of the four status pairs}
\description{
  Maximum-likelihood estimates of the cell probabilities \code{p00},
  \code{p10}, \code{p01}, \code{p11} (trait 1 first) of a screening, with
  standard errors, covariance and 95\% intervals, as
  \command{pairgibbs estimate} gives them.
}
\usage{
pg_estimate(data, sens, spec, method = c("exact", "gibbs", "bayes"), ...,
            prior = NULL, estimate_accuracy = NULL)
}
\arguments{
  \item{data}{a screening: a data frame or a file path, see
    \code{\link{pg_read}}.}
  \item{sens, spec}{sensitivity and specificity of the tests, one per trait;
    required, there are no defaults.}
  \item{method}{\code{"exact"}: EM with the exact E-step, polished by Newton
    steps; standard errors from the observed information, Wald and profile
    likelihood intervals, and cells on the boundary reported as exactly 0.
    \code{"gibbs"}: Monte-Carlo EM over Gibbs chains, standard errors by
    Louis's method, Wald intervals.
    \code{"bayes"}: the posterior of the cells and of the accuracies that
    have a prior (see \code{prior}), by data augmentation with the
    samplers; returns a \code{"pg_bayes"} fit (see \code{\link{pg_prior}}).}
  \item{prior}{for \code{method = "bayes"}: the priors, made by
    \code{\link{pg_prior}}; an accuracy without one is fixed at
    \code{sens}/\code{spec}.}
  \item{estimate_accuracy}{\code{"all"} or names among \code{"sens1"},
    \code{"sens2"}, \code{"spec1"}, \code{"spec2"}: the accuracies to
    estimate with the cells (the tool's \code{--estimate-accuracy}).
    Exact route: the joint maximum-likelihood estimate, with \code{sens}
    and \code{spec} as starting values (and the fixed values of the rest);
    the fit's \code{accuracy} data frame holds the estimates, SEs and
    profile intervals. Bayesian route: those without a prior get a flat
    Beta(1, 1). The identifiability constraint sens + spec > 1 holds for
    every trait.}
  \item{\dots}{the tool's options, named as its long options with \code{_}
    for \code{-}: \code{chains}, \code{threads}, \code{sweeps}, \code{burn},
    \code{max_sweeps}, \code{max_iter}, \code{tol}, \code{score_sweeps},
    \code{seed} and \code{libdir} (the Gibbs route's), \code{kkt_tol} (the
    exact route's largest KKT residual accepted at the MLE), \code{start}
    (four cell probabilities the Gibbs route starts from) and
    \code{max_pool_size}.
    Unset options take the tool's defaults, except \code{seed} on the Gibbs
    route, which is drawn from R's generator (see \code{\link{pg_simulate}}),
    so that \code{\link{set.seed}} makes a run reproducible; the seed used is
    kept in the fit.}
}
\details{
  The computation runs in the toolkit's C++ code, in the same build the
  \command{pairgibbs} tool runs, so \code{coef} of a fit equals the tool's
  \code{--json} estimate for the same data and options, bit for bit (and,
  on the Gibbs route, the same seed). A run cannot be interrupted from R:
  it returns when the toolkit does.
}
\value{
  An object of class \code{"pg_fit"}, with methods \code{print} (the tool's
  table and notes), \code{summary}, \code{coef}, \code{vcov},
  \code{confint}, \code{logLik} (exact route), \code{nobs} and \code{plot};
  see \code{\link{pg_fit}}. Invalid data or parameters raise a
  \code{"pairgibbs_error"} condition with the tool's message.
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
fit <- pg_estimate(file, sens = c(0.95, 0.92), spec = c(0.98, 0.97))
fit
coef(fit)
confint(fit)

d <- pg_simulate(500, 5, c(0.9, 0.05, 0.035, 0.015), c(0.95, 0.92),
                 c(0.98, 0.97), seed = 1)
gibbs <- pg_estimate(d, c(0.95, 0.92), c(0.98, 0.97), method = "gibbs",
                     chains = 2, seed = 1)
coef(gibbs)
}
