\name{pg_prior}
\alias{pg_prior}
\alias{print.pg_prior}
\alias{pg_draws}
\alias{as.mcmc.list.pg_bayes}
\title{Priors and draws of the Bayesian route}
\description{
  \code{pg_prior} makes the priors of \code{method = "bayes"} in
  \code{\link{pg_estimate}} and \code{\link{pg_posterior}};
  \code{pg_draws} gives the draws of such a run as a data frame, and
  \code{as.mcmc.list} (when the \pkg{coda} package is installed) as coda's
  \code{mcmc.list}. The fit and its methods are described under
  \code{\link{pg_bayes}}.
}
\usage{
pg_prior(cellp = c(1, 1, 1, 1), sens = list(NULL, NULL),
         spec = list(NULL, NULL))
pg_draws(x)
\method{print}{pg_prior}(x, ...)
\method{as.mcmc.list}{pg_bayes}(x, ...)
}
\arguments{
  \item{cellp}{the Dirichlet prior of the cells 00, 10, 01, 11.}
  \item{sens, spec}{lists of two, trait 1 then trait 2: \code{c(a, b)} for
    a Beta(a, b) prior on that accuracy, \code{NULL} to leave it fixed at
    the value given to \code{pg_estimate}.}
  \item{x}{for \code{pg_draws}, a \code{"pg_bayes"} fit or a
    posterior of \code{method = "bayes"}; for the methods, what they are
    methods of.}
  \item{\dots}{nothing: an argument given there is an error naming it.}
}
\details{
  Each iteration is one sweep of the samplers over every block of pools,
  then the cells from their Dirichlet full conditional and each free
  accuracy from its Beta full conditional, which counts the test outcomes
  of every tested unit (each pool, truly positive when a member is, and
  each retested individual) by its true status. The identifiability
  constraint sens + spec > 1 is kept by drawing each accuracy from its Beta
  truncated above 1 minus the other accuracy of its trait. \code{sweeps}
  (iterations per chain, burn-in included; 4000), \code{burn} (500),
  \code{chains} (4) and \code{seed} are passed in \code{...}.
}
\value{
  \code{pg_prior}: an object of class \code{"pg_prior"}.
  \code{pg_estimate(method = "bayes")}: a \code{"pg_bayes"} fit, see
  \code{\link{pg_bayes}}. \code{pg_draws}: a data frame
  with \code{chain}, \code{iteration} and a column per parameter, one row
  per kept iteration of every chain, as the tool's \code{--draws} writes.
}
\examples{
d <- pg_read(system.file("extdata", "screening.csv", package = "pairgibbs"))
pg_prior(sens = list(c(95, 5), NULL))
fit <- pg_estimate(d, sens = c(0.9, 0.92), spec = c(0.98, 0.97),
                   method = "bayes", prior = pg_prior(sens = list(c(95, 5), NULL)),
                   sweeps = 400, burn = 100, seed = 1)
head(pg_draws(fit))
if (requireNamespace("coda", quietly = TRUE))
  summary(coda::as.mcmc.list(fit))
}
