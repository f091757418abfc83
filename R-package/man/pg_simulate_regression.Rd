\name{pg_simulate_regression}
\alias{pg_simulate_regression}
\title{A screening simulated from the regression model}
\description{
  Individuals with the covariates of \code{data}, each one's true status
  pair drawn from its own cell probabilities under the baseline-category
  logit of \code{\link{pg_regress}}, then pooled and tested as
  \code{\link{pg_simulate}} does. With \code{cluster_sizes}, the
  individuals come in clusters (clinics) whose random intercepts shift
  their log odds as \code{pg_regress(~ ... + (1 | cluster))} models them:
  the data of a power study for a clustered design.
}
\usage{
pg_simulate_regression(formula, data, coefficients, pool_size, sens, spec,
                       ..., seed = NULL, truth = FALSE, cluster_sizes = NULL,
                       sigma = c(0, 0, 0))
}
\arguments{
  \item{formula}{a one-sided formula; the design is
    \code{model.matrix(formula, data)}.}
  \item{data}{the covariates, a row per individual, none missing.}
  \item{coefficients}{a 3-row matrix (cells 10, 01, 11) over the design's
    columns, or a vector of them cell by cell.}
  \item{pool_size}{individuals per pool, consecutive rows (the last pool
    may be smaller).}
  \item{sens, spec}{the assay's accuracies, one per trait.}
  \item{seed}{the seed; drawn from R's generator when \code{NULL}.}
  \item{truth}{add each individual's true status pair as the columns
    \code{cell} (\code{"s00"}, \code{"s10"}, \code{"s01"} or
    \code{"s11"}), \code{stat1} and \code{stat2}, as
    \code{\link{pg_simulate}} and the tool's truth file write it.}
  \item{\dots}{nothing: the arguments after \code{spec} are given by name;
    a value given by position is an error of class
    \code{"pairgibbs_usage_error"}.}
  \item{cluster_sizes}{one size (clusters of it in turn, the last one what
    is left) or every cluster's size (adding up to the rows of
    \code{data}); \code{NULL}: no clusters. Every cluster starts a new
    pool, and its label (\code{"C1"}, \code{"C2"}, \dots) is the column
    \code{cluster}, as \code{pairgibbs simulate --cluster-sizes} writes it.}
  \item{sigma}{with \code{cluster_sizes}: \code{c(sd1, sd2, cor)}, the
    random intercepts' standard deviations on trait 1's and trait 2's log
    odds and their correlation.}
}
\value{
  A data frame: the screening's columns, then those of \code{data}.
}
