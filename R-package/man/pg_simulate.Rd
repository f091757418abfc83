\name{pg_simulate}
\alias{pg_simulate}
\title{Simulate a screening}
\description{
  Draws a screening from a model, as \command{pairgibbs simulate} does:
  \code{n} individuals \code{"I1"}, \code{"I2"}, \ldots in pools
  \code{"P1"}, \ldots of \code{pool_size}.
}
\usage{
pg_simulate(n, pool_size, cellp, sens, spec, ..., seed = NULL,
            truth = FALSE)
}
\arguments{
  \item{n}{number of individuals.}
  \item{pool_size}{individuals per pool (the last pool may be smaller).}
  \item{cellp}{the four cell probabilities, cells 00, 10, 01, 11.}
  \item{sens, spec}{sensitivity and specificity of the tests, one per trait.}
  \item{seed}{seed of the random numbers: \code{NULL}, or a whole number from 0 to
    \eqn{2^{53}}{2^53}, or a string of digits for any 64-bit seed. \code{NULL}
    draws it from R's generator (53 bits from two draws of
    \code{\link{sample.int}}), so that \code{\link{set.seed}} makes the
    result reproducible.}
  \item{truth}{also return each individual's true status pair.}
  \item{\dots}{nothing: the arguments after \code{spec} are given by name, so
    that none is taken for another; a value given by position is an error
    of class \code{"pairgibbs_usage_error"} that says what to write.}
}
\value{
  A data frame in the layout of the screening CSV (see
  \code{\link{pg_read}}); with \code{truth = TRUE} also the columns
  \code{cell} (\code{"s00"}, \code{"s10"}, \code{"s01"} or \code{"s11"},
  as the tool's truth file writes it, so that it reads back as text),
  \code{stat1} and \code{stat2}, as the tool's truth file. The attribute
  \code{seed} holds the seed used (as a string), drawn or given.
}
\examples{
d <- pg_simulate(200, 5, cellp = c(0.9, 0.05, 0.035, 0.015),
                 sens = c(0.95, 0.92), spec = c(0.98, 0.97), seed = 7,
                 truth = TRUE)
table(d$cell)
}
