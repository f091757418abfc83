// accuracy_constraint.h - the feasible set of estimated accuracies, shared
// by the joint estimate of the cells (joint_estimate.h) and the regression
// with accuracies estimated: each varying accuracy in [lo, hi] within
// [0, 1], and sens(t) + spec(t) >= 1 for every trait (the identifiability
// constraint; joint_estimate.h says why). Where only one accuracy of a
// trait varies, the constraint is its lower bound.
#ifndef PAIRGIBBS_HOST_EXACT_ACCURACY_CONSTRAINT_H
#define PAIRGIBBS_HOST_EXACT_ACCURACY_CONSTRAINT_H

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "host/data/model.h"

namespace pairgibbs::host {

// Slack below which sens + spec - 1 counts as 0.
inline constexpr double pair_tol = 1e-15;

// The accuracies that vary, their bounds, and the values of the others.
struct accuracy_box {
  accuracy_flags var{};
  accuracy4 lo{0, 0, 0, 0}, hi{1, 1, 1, 1}, value{};

  bool pair_varies(int t) const {
    return var[sens_index(t)] && var[spec_index(t)];
  }

  // A trait with one accuracy varying: sens + spec >= 1 becomes its bound.
  // One whose bounds meet (the other held at 0) is fixed there: as a
  // variable pinned between two bounds of which only one counts as a
  // constraint, its gradient into the other would read as a multiplier of
  // the wrong sign that no step can remove.
  void pair_bounds() {
    for (int t = 0; t < 2; ++t) {
      const std::size_t s = sens_index(t), sp = spec_index(t);
      if (var[s] && !var[sp]) lo[s] = std::max(lo[s], 1 - value[sp]);
      if (var[sp] && !var[s]) lo[sp] = std::max(lo[sp], 1 - value[s]);
    }
    for (std::size_t j = 0; j < 4; ++j)
      if (var[j] && lo[j] >= hi[j]) {
        var[j] = false;
        value[j] = hi[j];
      }
  }

  // a made feasible: the others at their values, each varying one clamped
  // into its bounds, and sens + spec raised to 1 where it fell short.
  accuracy4 project(accuracy4 a) const {
    for (std::size_t j = 0; j < 4; ++j)
      a[j] = var[j] ? std::clamp(a[j], lo[j], hi[j]) : value[j];
    for (int t = 0; t < 2; ++t) {
      const std::size_t s = sens_index(t), sp = spec_index(t);
      if (pair_varies(t) && a[s] + a[sp] < 1) {
        a[s] = std::min(1.0, a[s] + (1 - a[s] - a[sp]) / 2);
        a[sp] = 1 - a[s];
      }
    }
    return a;
  }
};

// The estimate's problem: the free accuracies over [0, 1], from `a`.
inline accuracy_box free_accuracies(const accuracy_flags &free,
                                    const accuracy4 &a) {
  accuracy_box b;
  b.var = free;
  b.value = a;
  b.pair_bounds();
  return b;
}

// The note's sentences on the accuracies held at a bound of their range
// (`boundary`) or by the constraint (`constraint_active`, per trait): the
// joint estimate's words, which the regression with accuracies estimated
// uses too (and face_information.h's on identification).
std::vector<std::string> held_accuracy_sentences(
    const accuracy4 &a, const std::array<bool, 4> &boundary,
    const std::array<bool, 2> &constraint_active);

}  // namespace pairgibbs::host

#endif
