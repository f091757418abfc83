// operating.h - the operating characteristics of the two-stage protocol at
// one pool size, exactly: tests per individual, the chance that a pool is
// retested, and how accurate each trait's final calls are.
//
// The protocol: k individuals share a pool, tested once for each trait; a
// pool positive for either trait has every member tested on its own for
// both traits. An individual is called positive for trait t when its pool
// was retested and its own test of t was positive. A pool of 1 is
// individual testing: one test per individual, whose outcome is the call.
#ifndef PAIRGIBBS_HOST_DESIGN_OPERATING_H
#define PAIRGIBBS_HOST_DESIGN_OPERATING_H

#include <array>

#include "host/data/model.h"
#include "host/design/mates.h"

namespace pairgibbs::host {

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

// The figures at pool size k >= 1 under m (checked by the caller): mates is
// the state of the k - 1 other members of an individual's pool, pool the
// state of all k (entries k - 1 and k of group_states(m.cellp, ...)).
operating_point operating_characteristics(const model &m, int k,
                                          const group_state &mates,
                                          const group_state &pool);

}  // namespace pairgibbs::host

#endif
