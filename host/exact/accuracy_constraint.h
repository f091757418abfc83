// accuracy_constraint.h - the feasible set of estimated accuracies, shared
// by the joint estimate of the cells (joint_estimate.h, any number of
// accuracy classes) and the regression with accuracies estimated (one
// class): each varying accuracy in [lo, hi] within [0, 1], and
// sens(t) + spec(t) >= 1 for every trait of every class (the
// identifiability constraint; joint_estimate.h says why). Where only one
// accuracy of a trait varies, the constraint is its lower bound.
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

// The accuracies in slots, four per accuracy class: slot 4 k + j holds
// accuracy j (sens1, sens2, spec1, spec2) of class k.
inline std::size_t sens_slot(std::size_t k, int t) {
  return 4 * k + sens_index(t);
}
inline std::size_t spec_slot(std::size_t k, int t) {
  return 4 * k + spec_index(t);
}
// The slot sharing a trait with slot a (its sens for a spec, and back).
inline std::size_t partner(std::size_t a) {
  const std::size_t k = a / 4, j = a % 4;
  const int t = static_cast<int>(j % 2);
  return j == sens_index(t) ? spec_slot(k, t) : sens_slot(k, t);
}

// The accuracies that vary, their bounds, and the values of the others,
// by slot.
struct accuracy_box {
  std::vector<char> var;
  std::vector<double> lo, hi, value;

  std::size_t classes() const { return var.size() / 4; }

  bool pair_varies(std::size_t k, int t) const {
    return var[sens_slot(k, t)] && var[spec_slot(k, t)];
  }

  // A trait with one accuracy varying: sens + spec >= 1 becomes its bound.
  // One whose bounds meet (the other held at 0) is fixed there: as a
  // variable pinned between two bounds of which only one counts as a
  // constraint, its gradient into the other would read as a multiplier of
  // the wrong sign that no step can remove.
  void pair_bounds() {
    for (std::size_t k = 0; k < classes(); ++k)
      for (int t = 0; t < 2; ++t) {
        const std::size_t s = sens_slot(k, t), sp = spec_slot(k, t);
        if (var[s] && !var[sp]) lo[s] = std::max(lo[s], 1 - value[sp]);
        if (var[sp] && !var[s]) lo[sp] = std::max(lo[sp], 1 - value[s]);
      }
    for (std::size_t j = 0; j < var.size(); ++j)
      if (var[j] && lo[j] >= hi[j]) {
        var[j] = false;
        value[j] = hi[j];
      }
  }

  // Slot j let go of by a profile that holds it at v: the others' lower
  // bounds back at 0, then the pairs' bounds anew (a partner of j may
  // become pinned).
  void hold(std::size_t j, double v) {
    var[j] = false;
    value[j] = v;
    for (std::size_t i = 0; i < var.size(); ++i)
      if (var[i]) lo[i] = 0;
    pair_bounds();
  }

  // a (by slot: a std::vector<double>, or an accuracy4 for one class) made
  // feasible: the others at their values, each varying one clamped into its
  // bounds, and sens + spec raised to 1 where it fell short.
  template <class Slots>
  Slots project(Slots a) const {
    for (std::size_t j = 0; j < var.size(); ++j)
      a[j] = var[j] ? std::clamp(a[j], lo[j], hi[j]) : value[j];
    for (std::size_t k = 0; k < classes(); ++k)
      for (int t = 0; t < 2; ++t) {
        const std::size_t s = sens_slot(k, t), sp = spec_slot(k, t);
        if (pair_varies(k, t) && a[s] + a[sp] < 1) {
          a[s] = std::min(1.0, a[s] + (1 - a[s] - a[sp]) / 2);
          a[sp] = 1 - a[s];
        }
      }
    return a;
  }
};

// The estimate's problem: the free accuracies (by slot) over [0, 1], from
// `a`.
inline accuracy_box free_accuracies(const std::vector<char> &free,
                                    const std::vector<double> &a) {
  accuracy_box b;
  b.var = free;
  b.lo.assign(a.size(), 0);
  b.hi.assign(a.size(), 1);
  b.value = a;
  b.pair_bounds();
  return b;
}

// The same for one accuracy class.
inline accuracy_box free_accuracies(const accuracy_flags &free,
                                    const accuracy4 &a) {
  return free_accuracies(std::vector<char>(free.begin(), free.end()),
                         std::vector<double>(a.begin(), a.end()));
}

// One class's accuracies held at the estimate, for the note: `prefix`
// before an accuracy's name ("" or "stage 1 "), `trait_suffix` after a
// trait's ("" or " (stage 1)").
struct held_class {
  std::string prefix, trait_suffix;
  accuracy4 accuracy{};
  std::array<bool, 4> boundary{};
  std::array<bool, 2> constraint_active{};
};

// The note's sentences on the accuracies held at a bound of their range
// (`boundary`) or by the constraint (`constraint_active`, per trait), over
// every class: the joint estimate's words, which the regression with
// accuracies estimated uses too (and face_information.h's on
// identification).
std::vector<std::string> held_accuracy_sentences(
    const std::vector<held_class> &classes);

}  // namespace pairgibbs::host

#endif
