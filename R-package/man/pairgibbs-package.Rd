\name{pairgibbs-package}
\alias{pairgibbs-package}
\alias{pairgibbs}
\docType{package}
\title{Two-trait, two-stage pooled screening with error-prone tests}
\description{
  Individuals are screened for two binary traits, first in pools (each pool
  tested once per trait), then, in every pool that tested positive for
  either trait, on their own. Every test errs, with a known sensitivity and
  specificity per trait. The package gives each individual's posterior
  probabilities of the four status pairs (00, 10, 01, 11; trait 1 first) and
  maximum-likelihood estimates of the pairs' prevalences, exactly or by a
  Gibbs sampler with Monte-Carlo EM.

  The package compiles the core of the pairgibbs toolkit, the code the
  \command{pairgibbs} command-line tool runs, with the tool's
  floating-point flags: reading, checking, estimation and simulation give
  the same numbers here as in the tool for the same data, options and
  seed, bit for bit. Messages name R's arguments (\code{extra_columns =
  "ignore"}, \code{max_pool_size}) where the tool's name its options. The two sampler libraries are installed inside the
  package, in its \file{libs} directory, and found there.
}
\section{Functions}{
  \tabular{ll}{
    \code{\link{pg_read}}, \code{\link{pg_check}} \tab read and check a screening \cr
    \code{\link{pg_estimate}} \tab cell probabilities, with standard errors and intervals \cr
    \code{\link{pg_posterior}} \tab each individual's posterior probabilities \cr
    \code{\link{pg_simulate}} \tab a screening drawn from a model \cr
    \code{\link{pg_design}} \tab choosing a pool size: the protocol's exact operating characteristics \cr
    \code{\link{pg_regress}} \tab the status pair regressed on covariates \cr
  }
  Every fit answers the same questions: \code{coef}, \code{vcov},
  \code{confint}, \code{summary}, \code{tidy}, \code{glance},
  \code{nobs} and \code{plot}, for maximum-likelihood fits
  (\code{\link{pg_fit}}), Bayesian fits (\code{\link{pg_bayes}}) and
  regression fits (\code{\link{pg_regfit}}), with one vocabulary: the
  cells \code{p00}, \code{p10}, \code{p01}, \code{p11}, the trait
  prevalences \code{prev1}, \code{prev2}, the accuracies \code{sens1},
  \code{sens2}, \code{spec1}, \code{spec2}, and the interval type
  \code{method =} (\code{conf.method =} in \code{tidy}). An argument a
  function or method does not take is an error, never silently ignored,
  and the arguments after the data and model are given by name.
}
\section{Deprecated}{
  Kept for one release, each with a warning of class
  \code{"pairgibbs_deprecated"}: \code{confint(type = )} (now
  \code{method = }), \code{tidy(conf.type = )} (now \code{conf.method =
  }), and the trait prevalences' names \code{"p1"}, \code{"p2"} in
  \code{confint}'s \code{parm} (now \code{"prev1"}, \code{"prev2"}).
}
\section{Errors}{
  Every error of the toolkit is raised as a condition of class
  \code{"pairgibbs_error"}, with the tool's message, and of a class of its
  kind: \code{"pairgibbs_input_error"} (bad data),
  \code{"pairgibbs_usage_error"} (a bad option or argument, a model
  parameter such as \code{sens} or a prior among them, as the tool's
  \option{--sens}), \code{"pairgibbs_io_error"}
  (a file or the sampler libraries) or \code{"pairgibbs_memory_error"}. The
  element \code{code} holds the tool's exit code.
}
\seealso{\code{vignette("pairgibbs")}}
\keyword{package}
