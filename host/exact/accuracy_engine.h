// accuracy_engine.h - the exact engine's forward pass with the accuracies as
// parameters too: the log-likelihood with its gradient and exact Hessian in
// the four cell probabilities and any subset of the four accuracies.
//
// Variables are numbered 0..3 for the cells (free variables, as in
// engine.h), then 4.. for the free accuracies in the order sens1, sens2,
// spec1, spec2. A member's weight of cell c is p_c times the chance of its
// own outcomes, one factor per trait that is linear in one accuracy, so
// each weight depends on its cell and at most two accuracies and the pass
// carries the second derivatives sparsely.
//
// The accuracies' names, indices and flags (accuracy4, accuracy_flags,
// parse_accuracy_list, ...) are declared in host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_ACCURACY_ENGINE_H
#define PAIRGIBBS_HOST_EXACT_ACCURACY_ENGINE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/exact/api.h"
#include "host/exact/engine.h"

namespace pairgibbs::host {

inline constexpr int max_joint_vars = 8;
using joint_vector = std::array<double, max_joint_vars>;
using joint_matrix = std::array<joint_vector, max_joint_vars>;

struct joint_derivatives {
  double loglik = 0;
  joint_vector gradient{};  // entries past vars() are 0
  joint_matrix hessian{};   // only when asked for
};

class accuracy_engine {
 public:
  // The patterns are grouped once, as the exact engine does; `start` gives
  // accuracies in range for that engine (input_error otherwise).
  accuracy_engine(const checked_screening &s, const model &start,
                  const accuracy_flags &free);

  std::int32_t nind() const { return base_.nind(); }
  std::size_t pools() const { return base_.pools(); }
  // 4 + the free accuracies.
  int vars() const { return vars_; }
  const accuracy_flags &free() const { return free_; }
  // The variable of accuracy j, -1 when it is fixed.
  int var_of(std::size_t j) const { return var_of_[j]; }

  // -inf where the data are impossible.
  double loglik(const cell4 &p, const accuracy4 &a) const;
  joint_derivatives derivatives(const cell4 &p, const accuracy4 &a,
                                bool with_hessian) const;

 private:
  exact_engine base_;
  accuracy_flags free_{};
  std::array<int, 4> var_of_{-1, -1, -1, -1};
  int vars_ = 4;
};

}  // namespace pairgibbs::host

#endif
