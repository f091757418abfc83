// api.h - the design module's public part, installed with
// pairgibbs_host.h: planning a screening.
#ifndef PAIRGIBBS_HOST_DESIGN_API_H
#define PAIRGIBBS_HOST_DESIGN_API_H

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "host/data/api.h"

namespace pairgibbs::host {

// --- planning a screening ----------------------------------------------------
//
// The protocol's operating characteristics at every pool size asked for,
// exactly under the model, and the pool size to choose.

// What a design costs per individual: pool_cost per pool test and
// individual_cost per individual test. A pool of 1 is an individual test.
struct test_costs {
  double pool = 1.0;
  double individual = 1.0;
};

// For one trait, the probability of each pair (true status, call) for a
// random individual: mass[truth][call], 0 negative and 1 positive.
using call_masses = std::array<std::array<double, 2>, 2>;

// The figures a laboratory plans with, per trait where there are two
// (trait 1, trait 2). A ratio whose denominator is 0 (the sensitivity of
// a trait nobody carries, say) is NaN.
struct operating_point {
  int pool_size = 0;
  double tests_per_individual = 0;  // pool and individual tests, each
                                    // giving both traits' outcomes
  double retest_probability = 0;    // P(a pool is retested); 0 for size 1
  std::array<call_masses, 2> calls{};
  std::array<double, 2> sensitivity{};  // P(called + | truly +)
  std::array<double, 2> specificity{};  // P(called - | truly -)
  std::array<double, 2> ppv{};          // P(truly + | called +)
  std::array<double, 2> npv{};          // P(truly - | called -)
  std::array<double, 2> false_positives_per_10000{};
  std::array<double, 2> false_negatives_per_10000{};
};

// Pool sizes from `rows`, 0 where none qualifies. Ties go to the smaller
// pool size. A trait whose sensitivity is NaN (nobody carries it) has no
// positive to miss and so meets any level.
struct pool_choice {
  int best = 0;  // lowest expected cost per individual
  // With a sensitivity level (else all 0): the smallest pool size from
  // which the pooling sensitivity stays at or above the level, that is,
  // for it and every larger pool size compared, for each trait and for
  // both traits at once (each of the two at or above it); and the cheapest
  // pool size whose sensitivity is at or above it for both traits.
  std::array<int, 2> stays_from{};
  int stays_from_both = 0;
  int best_meeting_both = 0;
};

struct design_options {
  std::vector<std::int64_t> pool_sizes;  // compared, reported in this order
  test_costs costs;
  // The pooling sensitivity both traits should reach; NaN: none.
  double min_sensitivity = std::numeric_limits<double>::quiet_NaN();
  std::int64_t max_pool_size = check_options{}.max_pool_size;
};

struct design_result {
  model m;
  design_options options;
  std::vector<operating_point> rows;  // one per pool size, in the given order
  std::vector<double> cost;           // expected cost per individual, per row
  pool_choice choice;
};

// Throws input_error for a bad model (named as check() names it: "cellp3",
// ...) and usage_error for bad options: pool sizes that check_pool_sizes
// refuses, a cost that is negative or not finite, both costs 0, a level
// outside [0, 1].
design_result design(const model &m, const design_options &o);

}  // namespace pairgibbs::host

#endif
