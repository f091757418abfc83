\name{pg_simulate}
\alias{pg_simulate}
\title{Simulate a screening}
\description{
  Draws a screening from a model, as \command{pairgibbs simulate} does:
  \code{n} individuals \code{"I1"}, \code{"I2"}, \ldots in pools
  \code{"P1"}, \ldots of \code{pool_size}; or, with \code{protocol},
  master pools split by \code{pool_sizes} (a group positive for either
  trait has its members tested at the next stage) or \code{array}s of rows
  and columns (every row and column pool tested, then the specimens at
  positive crossings, or every specimen of the positive rows or columns
  when only they are positive).
}
\usage{
pg_simulate(n, pool_size, cellp, sens, spec, ..., seed = NULL,
            truth = FALSE,
            protocol = c("two-stage", "hierarchical", "array"),
            pool_sizes = c(16, 4, 1), array = c(8, 8),
            stage_sens = NULL, stage_spec = NULL, dilution = NULL)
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
  \item{protocol}{\code{"two-stage"} (pools of \code{pool_size}),
    \code{"hierarchical"} or \code{"array"}; \code{pool_size} is for the
    first alone.}
  \item{pool_sizes}{with \code{"hierarchical"}: the group sizes from the
    master pool down to 1, as \code{c(16, 4, 1)}.}
  \item{array}{with \code{"array"}: rows and columns of each array.}
  \item{stage_sens, stage_spec, dilution}{the pooled tests' own
    accuracies, as for \code{\link{pg_estimate}}.}
  \item{\dots}{nothing: the arguments after \code{spec} are given by name, so
    that none is taken for another; a value given by position is an error
    of class \code{"pairgibbs_usage_error"} that says what to write.}
}
\value{
  A data frame in the layout of the screening CSV (see
  \code{\link{pg_read}}), or of the hierarchical layout (\code{id},
  \code{pool}, \code{pool2}, \ldots, each stage's \code{pooltest1},
  \code{pooltest2}, \code{pool2test1}, \ldots, then \code{indtest1},
  \code{indtest2}) or the array layout (\code{id}, \code{array},
  \code{row}, \code{col}, \code{rowtest1}, \code{rowtest2},
  \code{coltest1}, \code{coltest2}, \code{indtest1}, \code{indtest2}),
  a test not done \code{NA}; with \code{truth = TRUE} also the columns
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
