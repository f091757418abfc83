// bayes_counts.h - what the Bayesian route's full conditionals need from a
// sweep's statuses: the cells' counts and, per trait, the tests (pool
// tests by the pool's true status, the members' own retests) by true
// status and outcome.
#ifndef PAIRGIBBS_HOST_GIBBS_BAYES_COUNTS_H
#define PAIRGIBBS_HOST_GIBBS_BAYES_COUNTS_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/gibbs/bayes.h"
#include "host/gibbs/tdata.h"

namespace pairgibbs::host {

// What the full conditionals need from the statuses: the cells' counts and,
// per trait, the tested units (pools and retested members) by true status
// and outcome.
struct status_counts {
  std::array<std::int64_t, 4> cells{};
  std::array<std::array<std::array<std::int64_t, 2>, 2>, 2> units{};  // t,s,o

  void add(const status_counts &o) {
    for (std::size_t k = 0; k < 4; ++k) cells[k] += o.cells[k];
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t y = 0; y < 2; ++y) units[t][s][y] += o.units[t][s][y];
  }
};

// A block's pools by their first local row (the pool's lowest).
std::vector<std::int32_t> pool_heads(const tdata &t);

// The counts at the statuses in columns 1-2 of t: every row's cell; every
// retested row's own outcomes by its status; every pool's outcomes by its
// true status, positive when any member is. `heads` from pool_heads(t).
status_counts count_statuses(const tdata &t,
                             const std::vector<std::int32_t> &heads);

// Accuracy j's (sens1, sens2, spec1, spec2) Beta conditional before its
// truncation: the prior's a plus the trait's tests that were right (a
// sensitivity: positive on the truly positive; a specificity: negative on
// the truly negative), b plus those that erred.
beta_prior accuracy_conditional(const beta_prior &prior, const status_counts &c,
                                std::size_t j);

}  // namespace pairgibbs::host

#endif
