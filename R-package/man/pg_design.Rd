\name{pg_design}
\alias{pg_design}
\alias{print.pg_design}
\alias{plot.pg_design}
\alias{print.pg_risk_pools}
\title{Choose a pool size: the protocol's operating characteristics}
\description{
  Plans a screening before there are data, as \command{pairgibbs design}
  does: for each pool size, the expected number of tests per individual,
  the probability that a pool is retested, and for each trait the pooling
  sensitivity, specificity, PPV and NPV of the final calls, with the
  expected false positive and false negative calls per 10,000 individuals.
  Every figure is exact under the model (no simulation). Pools of size
  \eqn{k} are tested once for both traits; a pool positive for either trait
  has every member tested on its own; an individual is called positive for
  a trait when its pool was retested and its own test of the trait was
  positive. A pool of 1 is tested and, when positive, retested, as the data
  and \code{\link{pg_simulate}} read it. With \code{protocol}, every
  configuration of the protocols named is compared, as
  \command{pairgibbs design --protocol}: two-stage pools of 1 to
  \code{max_size}, every three-stage split \eqn{m,s,1} of a master pool
  (subpools of \eqn{s}, the last smaller when \eqn{s} does not divide
  \eqn{m}), every \eqn{r \times c}{r x c} array with
  \eqn{2 \le r \le c \le}{2 <= r <= c <=} \code{max_size}, and
  individual testing (one test each), all exactly.
}
\usage{
pg_design(cellp, sens, spec, ..., newdata = NULL, pool_size = 1:30,
          pool_cost = 1, individual_cost = 1, min_sensitivity = NULL,
          max_pool_size = 1000, protocol = NULL, max_size = 32,
          stage_sens = NULL, stage_spec = NULL, dilution = NULL)

\method{print}{pg_design}(x, ...)
\method{print}{pg_risk_pools}(x, ...)
\method{plot}{pg_design}(x, ...)
}
\arguments{
  \item{cellp}{the four cell probabilities of the population to be
    screened, cells 00, 10, 01, 11 (trait 1 first); or a fit of
    \code{\link{pg_estimate}}, whose estimate and accuracies are used (for
    a Bayesian fit, the posterior means of the cells and of the accuracies
    it drew, the others as fixed); or the path of a file written by
    \command{pairgibbs estimate --json}; or a regression fit of
    \code{\link{pg_regress}}, with \code{newdata}, for pools formed by
    risk (see Value).}
  \item{newdata}{with a regression fit: a data frame of the covariates of
    the individuals to pool, one row each (as \code{predict} takes it; an
    \code{id} column, or else the row names, names them). It may come
    second, \code{pg_design(fit, newdata)}.}
  \item{sens, spec}{sensitivity and specificity of the tests, one per
    trait; required with cell probabilities, and replacing a fit's when
    given with one.}
  \item{pool_size}{the pool sizes to compare, whole numbers from 1 to
    \code{max_pool_size}, none twice; the rows come in this order.}
  \item{pool_cost, individual_cost}{the cost of one pool test and of one
    individual test, for the expected cost per individual.}
  \item{min_sensitivity}{\code{NULL}, or a pooling sensitivity to reach
    (see Value).}
  \item{max_pool_size}{the largest pool size accepted, as the tool's
    \option{--max-pool-size}.}
  \item{protocol}{\code{NULL} (the two-stage table by pool size), or
    \code{"all"} or names among \code{"two-stage"},
    \code{"hierarchical"}, \code{"array"} and \code{"individual"}: the
    protocols to compare (see Value); \code{pool_size} and
    \code{max_pool_size} are then not taken.}
  \item{max_size}{with \code{protocol}: the largest group compared (a
    pool, a master pool, an array's side); with a regression fit, the
    largest pool formed.}
  \item{stage_sens, stage_spec, dilution}{the pooled tests' own
    accuracies, as for \code{\link{pg_estimate}}. With a dilution table,
    pooling sensitivity falls with the pool size, and the cheapest choice
    by cost alone keeps none of it: give \code{min_sensitivity}.}
  \item{x}{the result of \code{pg_design}.}
  \item{...}{for \code{pg_design}, nothing: the arguments after
    \code{spec} are given by name, and a value given by position is an
    error of class \code{"pairgibbs_usage_error"}; otherwise passed to
    \code{\link{print.data.frame}}, or to the first panel's
    \code{\link{plot}}.}
}
\value{
  A data frame of class \code{"pg_design"}, one row per pool size, with
  columns \code{pool_size}, \code{tests_per_individual},
  \code{cost_per_individual}, \code{retest_probability}, and per trait
  (\code{1}, \code{2}) \code{sensitivity}, \code{specificity}, \code{ppv},
  \code{npv}, \code{false_positives} and \code{false_negatives} (per
  10,000 individuals): \code{sensitivity1}, \code{sensitivity2}, \ldots.
  \code{NA} marks a ratio that does not exist (the sensitivity of a trait
  nobody carries). Attributes: \code{best_pool_size}, the pool size with
  the lowest expected cost per individual (ties to the smaller);
  \code{min_sensitivity}, with a level, a list of \code{level},
  \code{smallest_pool_size} (per trait, the smallest pool size from which
  the pooling sensitivity stays at or above the level for every larger
  pool size asked for), \code{smallest_pool_size_both} (the same for both
  traits) and \code{best_pool_size} (the cheapest pool size where both
  traits reach it), \code{NA} where none qualifies; \code{model} (the
  \code{cellp}, \code{sens} and \code{spec} used) and \code{table} (the
  tool's table). The numbers are the tool's, bit for bit.

  \code{print} shows the data frame and the choice in words; \code{plot}
  draws tests per individual against pool size, and each trait's pooling
  sensitivity and specificity.

  With \code{protocol}: one row per configuration, with columns
  \code{protocol}, \code{configuration} (its sizes as the tool names
  them: \code{"5"}, \code{"16,4,1"}, \code{"10x10"}, \code{"1"}),
  \code{largest_pool} (the largest group it tests),
  \code{tests_per_individual}, \code{cost_per_individual},
  \code{pooled_tests} and \code{own_tests} (per individual), the figures
  per trait as above, and \code{near_best} (within 2\% of its protocol's
  best cost). Attributes: \code{best} (the row of the cheapest
  configuration of all, among those reaching \code{min_sensitivity} for
  both traits when given; \code{NA} if none), \code{best_by_protocol}
  (the same per protocol, named), \code{min_sensitivity}, \code{model}
  and \code{table}. \code{print} shows the tool's table of the best of
  each protocol; \code{plot} draws, per protocol, its cheapest
  configuration at each largest group size: tests per individual and each
  trait's sensitivity.

  With a regression fit and \code{newdata}, as the tool's \command{design
  --from-regression}: each individual's cells from the fit, the
  individuals sorted by their risk of either trait (1 - p00) and cut into
  consecutive two-stage pools of 1 to \code{max_size} that minimise the
  expected cost per individual (the tests, with the default costs), by an
  exact dynamic programme; a pool of one is one individual test. A data
  frame of class \code{"pg_risk_pools"} with two rows, \code{"risk-based"}
  and \code{"random"} (random pools of the best common size: the
  expectation over random partitions of these individuals), and the
  columns \code{pool_size} (the largest pool; the common size),
  \code{tests_per_individual}, \code{cost_per_individual},
  \code{pooled_tests}, \code{own_tests} and the figures per trait as
  above. Attributes: \code{assignment} (a data frame of \code{id},
  \code{pool}, \code{pool_size} and \code{risk}, one row per individual
  from the lowest risk up, as the tool's \option{--assignment} CSV),
  \code{common_size}, \code{model}, \code{table} and \code{json} (the
  tool's). \code{sens}, \code{spec} and the pooled accuracies replace
  the fit's; \code{pool_size}, \code{min_sensitivity},
  \code{max_pool_size} and \code{protocol} do not apply. \code{print}
  shows the tool's table.
}
\details{
  Without dilution, pooling sensitivity does not fall with the pool size:
  pooling costs sensitivity once (a carrier must test positive in its pool
  and on its own), and larger pools, more often retested for the other
  trait, find a little more. The derivation is in the project's
  \file{docs/design.md}.
}
\examples{
d <- pg_design(c(0.9, 0.05, 0.035, 0.015), sens = c(0.95, 0.92),
               spec = c(0.98, 0.97), pool_size = 1:15,
               min_sensitivity = 0.88)
d
attr(d, "best_pool_size")
plot(d)

all <- pg_design(c(0.9, 0.05, 0.035, 0.015), sens = c(0.95, 0.92),
                 spec = c(0.98, 0.97), protocol = "all", max_size = 16)
all[attr(all, "best_by_protocol"), c("protocol", "configuration",
                                     "tests_per_individual")]
plot(all)
}
