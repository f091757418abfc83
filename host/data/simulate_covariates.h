// simulate_covariates.h - screenings drawn from the regression model:
// covariates from a file or the standard pair, each individual's cells
// from the baseline-category logit, then pools and tests as simulate().
#ifndef PAIRGIBBS_HOST_DATA_SIMULATE_COVARIATES_H
#define PAIRGIBBS_HOST_DATA_SIMULATE_COVARIATES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/simulate.h"
#include "host/util/memory.h"

namespace pairgibbs::host {

// Refuses (memory_error), before anything is drawn, a simulation of n
// individuals with p design columns (the intercept included) and `text`
// bytes of covariate text each, when its rows would not fit in memory; the
// note returned names the simulation for a failed allocation while it
// lives.
[[nodiscard]] allocation_note check_simulation_memory(std::int64_t n,
                                                      std::size_t p,
                                                      std::size_t text);

// Covariates as numbers (the design: the intercept, then each column) and
// as the text written beside the screening.
struct covariate_table {
  design_matrix design;
  std::vector<text_column> columns;
};

// n individuals' standard covariates, x1 ~ N(0, 1) and x2 ~ Bernoulli(1/2),
// drawn from the seed alone (a stream of its own, apart from simulate()'s).
covariate_table standard_covariates(std::int64_t n, std::uint64_t seed);

// A CSV of numeric columns with a header, one row per individual.
// input_error for a value that is not a finite number, a missing one, or
// a file without rows.
covariate_table read_covariate_table(const std::string &path);

// The screening of simulate() with individual i's true cell drawn from
// its own cells, fitted_cells(x_i, beta), beta laid out as in
// regression.h (3 x terms, cell by cell). The covariates' text is attached
// as the screening's extra columns, so write_screening writes them.
simulation simulate_regression(const model &accuracy, const covariate_table &x,
                               const std::vector<double> &beta, int pool_size,
                               std::uint64_t seed);

// The standard deviations and correlation of the random intercepts, b_k1
// on trait 1's log odds (cells 10 and 11) and b_k2 on trait 2's (01, 11).
struct random_intercepts {
  double sd1 = 0, sd2 = 0, cor = 0;
};
// usage_error unless the standard deviations are finite and at least 0 and
// the correlation is in [-1, 1].
void check(const random_intercepts &r);

// The screening of simulate_regression with the individuals in clusters of
// cluster_sizes in turn (they add up to the design's rows), each cluster's
// effects b_k ~ N(0, Sigma) added to its individuals' log odds, and pools
// nested in clusters. The cluster ("C1", "C2", ...) is written as the
// column `cluster`. usage_error for sizes below 1, sizes that do not add
// up, and a bad Sigma.
simulation simulate_clustered_regression(
    const model &accuracy, const covariate_table &x,
    const std::vector<double> &beta,
    const std::vector<std::int64_t> &cluster_sizes,
    const random_intercepts &sigma, int pool_size, std::uint64_t seed);

}  // namespace pairgibbs::host

#endif
