// risk_pools.h - two-stage pools formed by risk: individuals whose cells
// differ (each fitted from its covariates) sorted by their risk of either
// trait, 1 - p00, and cut into consecutive pools whose sizes minimise the
// expected cost, beside random pools of the best common size.
//
// The cut is an exact dynamic programme over the sorted individuals: the
// cheapest partition into consecutive pools of 1 to max_size members, each
// pool's expected cost from its own members' cells (O(n max_size)). A pool
// of one is a single individual test. Random pools are the expectation
// over a uniformly random partition of this population into pools of the
// common size (the last smaller when it does not divide the population):
// each pool is then a random subset of its size, whose figures are the
// means over subsets (docs/design.md). Everything is exact under the
// model: no simulation.
#ifndef PAIRGIBBS_HOST_DESIGN_RISK_POOLS_H
#define PAIRGIBBS_HOST_DESIGN_RISK_POOLS_H

#include <cstdint>
#include <vector>

#include "host/data/accuracy.h"
#include "host/design/protocols.h"

namespace pairgibbs::host {

// The moments of a pool of m members drawn at random from `cells`, and of
// every smaller size too when every_size (else only entry m is complete):
// entry k holds them for k members. With m = cells.size(), entry m is the
// pool of all of them, at O(m) cost; marked moments only when `marked`.
std::vector<pool_moments> subset_moments(const std::vector<cell4> &cells, int m,
                                         bool marked, bool every_size);

struct risk_pool_options {
  int max_size = 32;  // the largest pool formed, from 1 to 1000
  test_costs costs;   // minimised per individual
};

struct risk_pool_result {
  std::vector<double> risk;        // per individual, input order: 1 - p00
  std::vector<std::size_t> order;  // input indices by risk (ties: input order)
  std::vector<int> sizes;          // the pools' sizes along `order`
  // The whole procedure, per individual: config {two-stage, {}} (sizes by
  // risk); largest_pool the largest pool formed.
  protocol_point risk_based;
  // Random pools of common_size: config {two-stage, {k}}, or individual
  // testing for k = 1; the best of 1..max_size by the same cost.
  int common_size = 0;
  protocol_point random;
  // Per common size 1..max_size, the expected cost per individual of random
  // pools of it; NaN for a size outside the dilution table.
  std::vector<double> random_cost;
};

// Throws input_error for cells that are not probabilities summing to 1 or
// bad accuracies, and usage_error for no individuals, max_size outside
// 1..1000 or bad costs.
risk_pool_result risk_pools(const std::vector<cell4> &cells,
                            const accuracy_model &a,
                            const risk_pool_options &o);

// The exact figures of given pools: consecutive runs of `order` of the
// sizes given, as risk_pools reports them.
protocol_point assignment_figures(const std::vector<cell4> &cells,
                                  const std::vector<std::size_t> &order,
                                  const std::vector<int> &sizes,
                                  const accuracy_model &a,
                                  const test_costs &costs);

// Random pools of common size k (the last smaller when k does not divide
// the population), as risk_pools reports them.
protocol_point random_pool_figures(const std::vector<cell4> &cells, int k,
                                   const accuracy_model &a,
                                   const test_costs &costs);

}  // namespace pairgibbs::host

#endif
