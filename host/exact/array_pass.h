// array_pass.h - the exact likelihood of one array screening (crossed row and
// column pools, and each specimen's own tests), by a pass over its rows that
// carries the state of every column pool: 4^columns states, the columns
// being the smaller dimension. Each state is rescaled after every specimen.
// With the cell probabilities' first and second derivatives, and each
// specimen's exact posterior by a forward and a backward pass.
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
  // Likelihood of each row's (column's) tests by the pool's true state.
  std::vector<cell4> row_lik, col_lik;
  // Per specimen: its row and column (-1: in none), the likelihood of its
  // own tests by cell, and its index in the screening.
  struct member {
    std::int32_t row = -1, col = -1;
    cell4 own{1, 1, 1, 1};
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
  // Posterior cells of each member, in the order of in.members, with its
  // index.
  void posterior(const cell4 &p, std::vector<posterior_row> &out) const;
  const std::string &name() const { return in_.name; }

 private:
  template <typename T>
  T run(const cell4 &p) const;

  array_input in_;  // rows are the dimension walked, columns carried
  std::int32_t ncols_ = 0;
  std::vector<std::size_t> order_;  // members, row by row
};

}  // namespace pairgibbs::host

#endif
