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
#include "host/gibbs/general_sweep.h"
#include "host/gibbs/tdata.h"

namespace pairgibbs::host {

// Tested units by trait, true status and outcome.
using unit_counts = std::array<std::array<std::array<std::int64_t, 2>, 2>, 2>;

// What the full conditionals need from the statuses: the cells' counts and,
// per trait, the tested units (pools and retested members) by true status
// and outcome; with accuracies by stage, those of each pooled stage's
// accuracy apart (stages[s - 1] for stage s).
struct status_counts {
  std::array<std::int64_t, 4> cells{};
  unit_counts units{};  // trait, status, outcome
  std::vector<unit_counts> stages;

  void add(const status_counts &o) {
    for (std::size_t k = 0; k < 4; ++k) cells[k] += o.cells[k];
    add_units(units, o.units);
    if (stages.size() < o.stages.size()) stages.resize(o.stages.size());
    for (std::size_t s = 0; s < o.stages.size(); ++s)
      add_units(stages[s], o.stages[s]);
  }

 private:
  static void add_units(unit_counts &to, const unit_counts &from) {
    for (std::size_t t = 0; t < 2; ++t)
      for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t y = 0; y < 2; ++y) to[t][s][y] += from[t][s][y];
  }
};

// A block's pools by their first local row (the pool's lowest).
std::vector<std::int32_t> pool_heads(const tdata &t);

// The counts at the statuses in columns 1-2 of t: every row's cell; every
// retested row's own outcomes by its status; every pool's outcomes by its
// true status, positive when any member is. `heads` from pool_heads(t).
status_counts count_statuses(const tdata &t,
                             const std::vector<std::int32_t> &heads);

// The same from a general sweep's state: every individual's cell, and
// every test by the truth of its group, under accuracy class
// class_of[t] (0: the individual accuracy, s: pooled stage s's, -1: none
// free, a dilution table's) into `stages` + 1 classes.
status_counts count_statuses(const general_sweep &g,
                             const std::vector<std::uint8_t> &outcomes,
                             const std::vector<std::int8_t> &class_of,
                             std::size_t stages);

// Accuracy j's (sens1, sens2, spec1, spec2) Beta conditional before its
// truncation: the prior's a plus the trait's tests that were right (a
// sensitivity: positive on the truly positive; a specificity: negative on
// the truly negative), b plus those that erred.
beta_prior accuracy_conditional(const beta_prior &prior, const unit_counts &u,
                                std::size_t j);
inline beta_prior accuracy_conditional(const beta_prior &prior,
                                       const status_counts &c, std::size_t j) {
  return accuracy_conditional(prior, c.units, j);
}

}  // namespace pairgibbs::host

#endif
