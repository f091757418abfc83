// louis.h - Louis's observed information from complete-data score rows.
//
// Parameters: the three free cell probabilities theta = (p1, p2, p3); cell 4
// is the reference, p4 = 1 - p1 - p2 - p3 (p1..p4 are cells 00, 10, 01, 11,
// indices 0..3 in code). At p:
//   I_obs = E[B_c] - Var[S_c],
//   B_c(a, b) = n(a)/p(a)^2 delta(a, b) + n(4)/p(4)^2      (a, b in 1..3)
//   S_c(a)    = n(a)/p(a) - n(4)/p(4)                      (a pairscore_ row)
// Var[S_c] is the covariance of the rows about their mean, which is exact at
// any p (Louis's E[S S'] - E[S] E[S]'), not only where E[S] = 0. E[n] comes
// from the same rows: n(4)/p(4) = N - sum_a p(a) S(a), n(a) = p(a) (S(a) +
// n(4)/p(4)). cov(theta-hat) = I_obs^-1; p4 by the delta method.
#ifndef PAIRGIBBS_HOST_GIBBS_LOUIS_H
#define PAIRGIBBS_HOST_GIBBS_LOUIS_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "host/data/model.h"
#include "host/gibbs/api.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// score_moments and louis_result are in host/gibbs/api.h.

// I_obs from E[n] and Var[S_c] at p.
louis_result louis_information(const cell4 &p, const cell4 &mean_counts,
                               const matrix3 &score_cov);

// Complete-data score of one sweep's counts at p (what pairscore_ adds).
vector3 complete_score(const cell4 &p, const cell4 &counts);

}  // namespace pairgibbs::host

#endif
