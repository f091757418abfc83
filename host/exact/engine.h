// engine.h - the exact engine: each pool's likelihood by a forward pass over
// its members in four states (any trait 1 so far, any trait 2 so far), and
// every member's exact posterior by a forward and a backward pass.
//
// The pass is linear in the pool's size, rescaled at every member so that
// large pools cannot underflow, and adds only non-negative masses. Pools
// with the same outcomes (the pool's, and the multiset of its members' own)
// have the same likelihood, so each distinct pattern is passed over once
// and weighted by how often it occurs.
#ifndef PAIRGIBBS_HOST_EXACT_ENGINE_H
#define PAIRGIBBS_HOST_EXACT_ENGINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/data/posterior_csv.h"
#include "host/data/screening.h"
#include "host/gibbs/louis.h"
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

// The log-likelihood with its derivatives in the four cell probabilities,
// taken as free variables.
struct exact_derivatives {
  double loglik = 0;
  cell4 gradient{};
  matrix4 hessian{};  // only when asked for
};

// The screening regrouped by pool, with the accuracies it is read with.
// Built once; every evaluation below is a pass over it.
class exact_engine {
 public:
  // Throws input_error for accuracies out of range.
  exact_engine(const checked_screening &s, const model &accuracy);

  std::int32_t nind() const { return nind_; }
  std::size_t pools() const { return pools_; }
  const std::vector<pool_pattern> &patterns() const { return patterns_; }
  // The patterns in the order of the passes (pattern_sweep.h).
  const std::vector<std::uint32_t> &pattern_order() const {
    return prefix_order_;
  }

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
  // The log-likelihood of one pattern's pool at p.
  double pattern_loglik(const pool_pattern &q, const cell4 &p) const;

  // Each individual's posterior at p, in row order of the screening.
  std::vector<posterior_row> posterior(const cell4 &p) const;

 private:
  std::int32_t nind_ = 0;
  std::size_t pools_ = 0;
  std::vector<pool_pattern> patterns_;
  // The patterns ordered by their members, so that neighbours share
  // leading members and the pass can keep their states.
  std::vector<std::uint32_t> prefix_order_;
  // Per row: its pool's pattern and its own-outcome code.
  std::vector<std::uint32_t> row_pattern_;
  std::vector<std::uint8_t> row_code_;
  // Likelihood of the own outcomes by code and cell, and of the pool
  // outcomes by pooltests and the pool's true state (cell order).
  std::array<cell4, own_codes> own_lik_{};
  std::array<cell4, 4> pool_lik_{};
};

}  // namespace pairgibbs::host

#endif
