// engine.h - the exact engine: the likelihood of a screening of any nested
// protocol by the pass over its tree of groups (nested_pass.h), and of its
// arrays by the pass over their rows (array_pass.h), with the derivatives
// in the four cell probabilities and every individual's exact posterior.
//
// On two-stage data the pools are also kept as patterns (the pool's
// outcomes and how many members carry each own outcome).
//
// The same passes take other likelihoods of the tests, by test class: the
// accuracy engine's, with the accuracies as parameters too.
#ifndef PAIRGIBBS_HOST_EXACT_ENGINE_H
#define PAIRGIBBS_HOST_EXACT_ENGINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/data/posterior_csv.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/exact/array_pass.h"
#include "host/exact/nested_pass.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// Own outcomes of a member: 0 not retested, else 1 + indtest1 + 2 indtest2.
constexpr int own_codes = 5;

// A row's own-outcome code, as above.
int own_code(const screening_row &r);

// The likelihood of each own-outcome code by cell, and of each pair of pool
// outcomes (pooltest1 + 2 pooltest2) by the pool's true state.
void fill_tables(const model &accuracy, std::array<cell4, own_codes> &own_lik,
                 std::array<cell4, 4> &pool_lik);

// Pools with the same outcomes: the pool's (pooltest1 + 2 pooltest2) and
// how many members carry each own-outcome code.
struct pool_pattern {
  int pooltests = 0;
  std::array<std::int32_t, own_codes> members{};
  std::int64_t pools = 0;     // how many pools have this pattern
  std::size_t first_row = 0;  // a row of the first such pool, in file order
};

// The screening regrouped by group, with the accuracies it is read with.
// Built once; every evaluation below is a pass over it.
class exact_engine {
 public:
  // Throws input_error for accuracies out of range.
  exact_engine(const checked_screening &s, const model &accuracy);
  // Any screening; also throws input_error for a component whose groups
  // neither nest nor cross as an array, an array beyond max_array_states
  // and a pooled size outside the dilution table. patterns() is empty.
  exact_engine(const screening_tests &s, const accuracy_model &accuracy,
               std::int64_t max_array_states = default_array_states);

  std::int32_t nind() const { return nind_; }
  // Groups tested first: pools, master pools, an array's row and column
  // pools, and individuals outside every pool.
  std::size_t pools() const { return pools_; }
  // Passes over arrays: one per set of arrays alike up to the order of
  // their rows and columns.
  std::size_t array_passes() const { return arrays_.size(); }
  const std::vector<pool_pattern> &patterns() const { return patterns_; }
  // The test classes: tests of one class have one outcome and take their
  // accuracy from one source (accuracy.h).
  const std::vector<test_class> &classes() const { return classes_; }

  // Observed-data log-likelihood at cell probabilities p (-inf where the
  // data are impossible at p).
  double loglik(const cell4 &p) const;
  // Its gradient in the four cell probabilities, taken as free variables.
  // Formed without dividing by any p, so it is finite where a cell is 0.
  cell4 gradient(const cell4 &p) const;
  // Observed information of the free parameters (p00, p10, p01; p11 = 1 -
  // the others) at p.
  matrix3 information(const cell4 &p) const;
  // All three from one pass; the Hessian by forward differentiation of the
  // pass, exact up to rounding.
  exact_derivatives derivatives(const cell4 &p, bool with_hessian) const;
  // The first part, in the order the data were read, whose likelihood is
  // 0 at p: a pool's first row on two-stage data, else the first test of
  // the group or array; false when there is none.
  bool first_impossible(const cell4 &p, std::int64_t &where) const;

  // Each individual's posterior at p, in row order of the screening.
  std::vector<posterior_row> posterior(const cell4 &p) const;

  // The log-likelihood with each test class's likelihood by state given
  // (by class, as classes() numbers them), and its derivatives with those
  // as jets in r's variables (jets.h) added into r.
  double loglik_at(const cell4 &p, const std::vector<cell4> &class_lik) const;
  void add_derivatives(const cell4 &p,
                       const std::vector<std::array<sparse_jet, 4>> &class_jet,
                       bool with_hessian, joint_derivatives &r) const;

 private:
  std::int32_t nind_ = 0;
  std::size_t pools_ = 0;
  std::vector<pool_pattern> patterns_;
  std::vector<test_class> classes_;
  nested_pass nested_;
  std::vector<array_pass> arrays_;
  // Where each root of nested_ and each array was read, for
  // first_impossible.
  std::vector<std::int64_t> group_place_, array_place_;
  // Arrays the same up to row and column order share one pass: its weight,
  // each array's pass and its specimens in the order of its key.
  std::vector<std::int64_t> array_weight_;
  std::vector<std::size_t> array_of_;
  std::vector<std::vector<std::int32_t>> array_order_;
  std::size_t npools_arrays_ = 0;
};

}  // namespace pairgibbs::host

#endif
