// accuracy_engine.h - the exact engine's passes with the accuracies as
// parameters too: the log-likelihood with its gradient and exact Hessian in
// the four cell probabilities and any subset of the accuracies, on a
// screening of any protocol (nested groups and arrays, exact_engine.h).
//
// The accuracies come in accuracy classes (accuracy.h): the individual
// accuracy, and the pooled stages' or the dilution table's rows where the
// model has them; four accuracies each, sens1, sens2, spec1, spec2.
// Variables are numbered 0..3 for the cells (free variables, as in
// engine.h), then 4.. for the free accuracies, class by class in the order
// sens1, sens2, spec1, spec2. A test's chance of its outcome is one factor
// per trait that is linear in its class's accuracy (in two rows' between
// the sizes of a dilution table), so each member's weight depends on its
// cell and a few accuracies and the passes carry them as sparse jets
// (jets.h).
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
#include "host/exact/jets.h"

namespace pairgibbs::host {

class accuracy_engine {
 public:
  // Two-stage data with one pair of accuracies for every test; `start`
  // gives accuracies in range for the exact engine (input_error otherwise).
  accuracy_engine(const checked_screening &s, const model &start,
                  const accuracy_flags &free);
  // Any screening; free[k] flags class k's free accuracies (classes past
  // its end: none). Throws as exact_engine does, and usage_error for more
  // free accuracies than the pass carries (max_joint_vars less the cells).
  accuracy_engine(const screening_tests &s, const accuracy_model &start,
                  const std::vector<accuracy_flags> &free,
                  std::int64_t max_array_states = default_array_states);

  std::int32_t nind() const { return base_.nind(); }
  std::size_t pools() const { return base_.pools(); }
  const exact_engine &base() const { return base_; }
  // 4 + the free accuracies.
  int vars() const { return vars_; }
  std::int32_t classes() const {
    return static_cast<std::int32_t>(free_.size());
  }
  const accuracy_flags &free(std::int32_t k = 0) const {
    return free_[static_cast<std::size_t>(k)];
  }
  // The variable of accuracy j of class k, -1 when it is fixed.
  int var_of(std::size_t j) const { return var_of(0, j); }
  int var_of(std::int32_t k, std::size_t j) const {
    return var_[4 * static_cast<std::size_t>(k) + j];
  }
  // Whether some test takes its accuracy from class k.
  bool tested(std::int32_t k) const {
    return tested_[static_cast<std::size_t>(k)] != 0;
  }

  // The accuracies by class, four each (4 k + j); -inf where the data are
  // impossible.
  double loglik(const cell4 &p, const std::vector<double> &a) const;
  joint_derivatives derivatives(const cell4 &p, const std::vector<double> &a,
                                bool with_hessian) const;
  // With one class: its four accuracies.
  double loglik(const cell4 &p, const accuracy4 &a) const;
  joint_derivatives derivatives(const cell4 &p, const accuracy4 &a,
                                bool with_hessian) const;

 private:
  void number_variables();

  exact_engine base_;
  std::vector<accuracy_flags> free_;
  accuracy_vars var_;
  std::vector<char> tested_;
  int vars_ = 4;
};

}  // namespace pairgibbs::host

#endif
