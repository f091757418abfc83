// jets.h - values with their first and second derivatives in the cells and
// the free accuracies, for the exact passes with accuracies estimated
// (nested_pass.h, array_pass.h): the few-variable jets of a test's
// likelihood and a member's weight, and the dense state of a pass.
//
// Variables are numbered 0..3 for the cells, then 4.. for the free
// accuracies. A test's chance of its outcome is, for each trait, linear in
// the accuracy it depends on (between two rows of a dilution table, in
// both rows'), so a test class's likelihood by state depends on at most
// four accuracies and a member's weight p_c e_c on those and one cell: the
// passes carry them as sparse jets. The states of a pass keep their second
// derivatives in the lower triangle (row >= column) only.
#ifndef PAIRGIBBS_HOST_EXACT_JETS_H
#define PAIRGIBBS_HOST_EXACT_JETS_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/accuracy.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// The most variables one sparse jet may depend on, and the most a pass
// carries (the cells and up to 28 free accuracies).
inline constexpr int max_jet_vars = 12;
inline constexpr int max_joint_vars = 32;

// A value with derivatives in a few variables: first in var[0..n), second
// as a lower triangle over the same positions (h[i][j], i >= j).
struct sparse_jet {
  double value = 1;
  int n = 0;
  std::array<int, max_jet_vars> var{};
  std::array<double, max_jet_vars> d1{};
  std::array<std::array<double, max_jet_vars>, max_jet_vars> h{};
};

// One trait's chance of a test's outcome: linear in at most two
// accuracies, with their variables (-1: fixed) and slopes.
struct trait_factor {
  double value = 1;
  int n = 0;
  std::array<int, 2> var{};
  std::array<double, 2> slope{};
};

// x y by the product rule, on the union of their variables. Throws
// usage_error past max_jet_vars variables.
sparse_jet times(const sparse_jet &x, const sparse_jet &y);

// Two traits' factors as one jet: trait 1's first, as the two-stage
// routes have always formed a test's chance.
sparse_jet product(const trait_factor &f1, const trait_factor &f2);

// A test class as the accuracy engine reads it: its outcome (cell code) and
// where its accuracy comes from.
struct test_class {
  int outcome = 0;
  accuracy_source source;
};

// The free accuracies' variables: var[4 k + j] for accuracy j (sens1,
// sens2, spec1, spec2) of accuracy class k; -1 for a fixed one.
using accuracy_vars = std::vector<int>;

// The chance of trait t's outcome o given the truth, at the accuracies a
// (four per class, as accuracy_vars numbers them).
trait_factor trait_chance(const test_class &c, const std::vector<double> &a,
                          const accuracy_vars &var, int t, bool truly);

// A test class's likelihood by the group's true state, as jets and as
// values.
std::array<sparse_jet, 4> class_jets(const test_class &c,
                                     const std::vector<double> &a,
                                     const accuracy_vars &var);
cell4 class_values(const test_class &c, const std::vector<double> &a);

// A member's weight of cell c, p_c e_c, for a member whose own tests have
// the jet e at c: first derivatives in the cell and e's variables, second
// in (e's variable, the cell) and in e's own pairs.
sparse_jet weight_of(std::size_t c, double pc, const sparse_jet &e);

// The joint derivatives of a whole pass: gradient and Hessian in nv
// variables (the Hessian zero unless asked for).
struct joint_derivatives {
  double loglik = 0;
  std::vector<double> gradient;
  std::vector<std::vector<double>> hessian;

  joint_derivatives() = default;
  explicit joint_derivatives(int nv)
      : gradient(static_cast<std::size_t>(nv), 0.0),
        hessian(static_cast<std::size_t>(nv),
                std::vector<double>(static_cast<std::size_t>(nv), 0.0)) {}
  int vars() const { return static_cast<int>(gradient.size()); }
  // Adds w times one (a result of the same variables).
  void add(double w, const joint_derivatives &one, bool with_hessian);
};

}  // namespace pairgibbs::host

#endif
