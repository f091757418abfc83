\name{pg_posterior}
\alias{pg_posterior}
\alias{plot.pg_posterior}
\alias{[.pg_posterior}
\title{Posterior probabilities of each individual's status pair}
\description{
  Each individual's posterior probabilities of the four status pairs and of
  each trait, as \command{pairgibbs posterior} gives them.
}
\usage{
pg_posterior(data, sens, spec, ..., cellp = NULL,
             method = c("exact", "gibbs", "bayes"),
             prior = NULL, estimate_accuracy = NULL, stage_sens = NULL,
             stage_spec = NULL, dilution = NULL)
\method{plot}{pg_posterior}(x, ...)
\method{[}{pg_posterior}(x, ...)
}
\arguments{
  \item{data}{a screening: a data frame or a file path, see
    \code{\link{pg_read}}.}
  \item{sens, spec}{sensitivity and specificity of the tests, one per trait.}
  \item{cellp}{the four cell probabilities the posterior is taken at;
    \code{NULL}: at the exact maximum-likelihood estimate, on either route
    (as the tool does; the summary says so).}
  \item{method}{\code{"exact"}: exact probabilities; \code{"gibbs"}: the
    averages of Gibbs chains, with Monte-Carlo standard errors from batch
    means within the chains, pooled across them; \code{"bayes"}: averaged
    over the posterior of the cells and accuracies (see
    \code{\link{pg_prior}}), with the parameters' summary and draws in
    attribute \code{"bayes"} (\code{\link{pg_draws}}).}
  \item{stage_sens, stage_spec, dilution}{the pooled tests' own
    accuracies, as for \code{\link{pg_estimate}}; a screening of another
    layout has \code{pool} as each individual's first pooled group.}
  \item{prior, estimate_accuracy}{as for \code{\link{pg_estimate}};
    on the exact route \code{estimate_accuracy} takes the posterior at the
    joint maximum-likelihood estimate (leave \code{cellp} unset), with a
    warning where the data do not identify it; \code{starts} in \dots
    is then the joint MLE's, as for \code{\link{pg_estimate}}.}
  \item{\dots}{for \code{pg_posterior}, the tool's options:
    \code{chains} (4), \code{threads}, \code{sweeps} (burn-in included;
    2000, or 4000 with \code{method = "bayes"}), \code{burn} (500),
    \code{seed} and \code{libdir} (the Gibbs and Bayesian routes), and
    \code{mcse} (keep sweeping until the largest Monte-Carlo standard
    error is at most this; 0, the default, sets no target) and
    \code{max_sweeps} (the most sweeps per chain \code{mcse} may run; 0:
    \code{sweeps}) (the Gibbs route; the Bayesian route runs its
    \code{sweeps}). On the exact route they are an error of class
    \code{"pairgibbs_usage_error"}, as the tool refuses them. Also
    \code{max_pool_size} (1000). An unset \code{seed} is drawn from R's
    generator, as in \code{\link{pg_estimate}}, and kept in the attribute
    \code{seed}. These and the arguments after \code{spec} are given by
    name: a value given by position (\code{pg_posterior(d, sens, spec,
    "gibbs")}) is an error of class \code{"pairgibbs_usage_error"} that
    says what to write, never taken for \code{cellp}. For \code{plot},
    passed to \code{\link{plot.default}};
    for \code{[}, the rows and columns as for any data frame.}
  \item{x}{a \code{"pg_posterior"}.}
}
\value{
  A data frame of class \code{c("pg_posterior", "data.frame")}, one row per
  individual in the order of the data: \code{id}, \code{pool}, \code{p00},
  \code{p10}, \code{p01}, \code{p11}, \code{p1} (trait 1 positive),
  \code{p2}, and on the Gibbs and Bayesian routes their Monte-Carlo
  standard errors \code{se00}, \ldots, \code{se2}. Attributes:
  \code{cellp} (the cell probabilities used), \code{summary} (the tool's
  summary in words), \code{pattern} (each individual's test outcomes, as
  the plot groups them, named by id), \code{method}, on the Gibbs and
  Bayesian routes \code{seed} (as a string, all 64 bits), and on the
  Bayesian route \code{bayes}. The summary's warnings (a convergence
  problem, an estimate the data do not identify) are R warnings.

  \code{plot} shows each trait's posterior probability, individuals grouped
  by their test outcomes (pool outcomes / own outcomes, \code{-} where not
  retested) and ordered by probability within a group, coloured by their
  own outcome of that trait; the legend lies below the panels. Any
  selection or order of the rows (\code{[}, \code{subset}, \code{head},
  \code{post[order(-post$p1), ]}) keeps each row's outcomes, found by its
  id; a selection without the columns \code{id}, \code{p1} and \code{p2}
  is a plain data frame.
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
post <- pg_posterior(file, sens = c(0.95, 0.92), spec = c(0.98, 0.97))
head(post)
plot(post)
plot(post[order(-post$p1), ][1:8, ])
}
