// exact.h - the exact engine: each pool's likelihood by a forward pass over
// its members in four states (any trait 1 so far, any trait 2 so far), and
// every member's exact posterior by a forward and a backward pass.
//
// The pass is linear in the pool's size, rescaled at every member so that
// large pools cannot underflow, and adds only non-negative masses.
#ifndef PAIRGIBBS_HOST_EXACT_H
#define PAIRGIBBS_HOST_EXACT_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/louis.h"
#include "host/model.h"
#include "host/posterior_csv.h"
#include "host/screening.h"

namespace pairgibbs::host {

// The screening regrouped by pool, with the accuracies it is read with.
// Built once; every evaluation below is a pass over it.
class exact_engine {
 public:
  // Throws input_error for accuracies out of range.
  exact_engine(const checked_screening &s, const model &accuracy);

  std::int32_t nind() const;
  std::size_t pools() const;

  // Observed-data log-likelihood at cell probabilities p (-inf where the
  // data are impossible at p).
  double loglik(const cell4 &p) const;
  // Its gradient in the four cell probabilities, taken as free variables.
  cell4 gradient(const cell4 &p) const;
  // Observed information of the free parameters (p00, p10, p01; p11 = 1 -
  // the others) at p.
  matrix3 information(const cell4 &p) const;

  // Each individual's posterior at p, in row order of the screening.
  std::vector<posterior_row> posterior(const cell4 &p) const;
};

}  // namespace pairgibbs::host

#endif
