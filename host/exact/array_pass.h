// array_pass.h - the exact likelihood of one array screening (crossed row and
// column pools, and each specimen's own tests), by a pass over its rows that
// carries the state of every column pool: 4^columns states, the columns
// being the smaller dimension. Each state is rescaled after every specimen.
// With the cell probabilities' first and second derivatives (or, from jets
// of the tests' likelihoods, those in the cells and the free accuracies
// too), and each specimen's exact posterior by a forward and a backward
// pass.
#ifndef PAIRGIBBS_HOST_EXACT_ARRAY_PASS_H
#define PAIRGIBBS_HOST_EXACT_ARRAY_PASS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/exact/nested_pass.h"

namespace pairgibbs::host {

// The most column states one array's pass carries by default: 4^6, the
// columns of a 6-wide array (about 6 MB with the second derivatives).
// Beyond it the pass is refused before anything is allocated.
constexpr std::int64_t default_array_states = 4096;

struct array_input {
  std::string name;  // the array as messages name it
  // Likelihood of each row's (column's) tests by the pool's true state,
  // and the classes of those tests.
  std::vector<cell4> row_lik, col_lik;
  std::vector<std::vector<std::uint32_t>> row_tests, col_tests;
  // Per specimen: its row and column (-1: in none), the likelihood of its
  // own tests by cell and their classes, and its index in the screening.
  struct member {
    std::int32_t row = -1, col = -1;
    cell4 own{1, 1, 1, 1};
    std::vector<std::uint32_t> tests;
    std::int32_t index = 0;
  };
  std::vector<member> members;
};

// A key equal for two arrays that are the same up to the order of their
// rows and of their columns (rows sorted by their pools' likelihoods and
// their specimens', then columns, then rows again), and the members'
// indices in that order (order[k] is the specimen at the k-th place, -1
// where none is). Arrays with specimens outside a row or a column, or two
// at one place, get a key of their own.
std::string array_key(const array_input &a, std::vector<std::int32_t> &order);

class array_pass {
 public:
  // Throws input_error naming the array when its pass would carry more
  // than max_states states.
  array_pass(array_input in, std::int64_t max_states = default_array_states);

  double loglik(const cell4 &p) const;
  exact_derivatives derivatives(const cell4 &p, bool with_hessian) const;
  // The same with other likelihoods of the test classes: the log-likelihood
  // from their values, and its derivatives from their jets in the variables
  // of r, added `weight` times into r (nested_pass.h).
  double loglik_at(const cell4 &p, const std::vector<cell4> &class_lik) const;
  void add_derivatives(const cell4 &p,
                       const std::vector<std::array<sparse_jet, 4>> &class_jet,
                       bool with_hessian, double weight,
                       joint_derivatives &r) const;
  // Posterior cells of each member, in the order of in.members, with its
  // index.
  void posterior(const cell4 &p, std::vector<posterior_row> &out) const;
  const std::string &name() const { return in_.name; }

 private:
  // The likelihoods a pass takes: rows', columns' and members' (in the
  // order of in_.members).
  struct liks {
    const std::vector<cell4> &row, &col, &own;
  };
  // The walk over the rows with the arithmetic of Ops (array_pass.cpp):
  // the total likelihood, scaled by exp(-log_scale).
  template <typename Ops>
  typename Ops::value_type walk(const Ops &ops,
                                std::vector<typename Ops::value_type> &cur,
                                std::vector<typename Ops::value_type> &next,
                                double &log_scale, bool &possible) const;
  template <typename T>
  T run(const cell4 &p, const liks &at) const;
  struct joint_liks {
    std::vector<std::array<sparse_jet, 4>> row, col, weight;
  };
  template <int order, int N>
  void run_joint(const joint_liks &at, double weight,
                 joint_derivatives &r) const;

  array_input in_;          // rows are the dimension walked, columns carried
  std::vector<cell4> own_;  // members' own likelihoods, as in_ gives them
  std::int32_t ncols_ = 0;
  std::vector<std::size_t> order_;  // members, row by row
};

}  // namespace pairgibbs::host

#endif
