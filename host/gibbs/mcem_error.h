// mcem_error.h - Monte-Carlo errors of the Gibbs route's estimate and of its
// standard errors, and the step from an E-step to EM's fixed point.
//
// Near the MLE, EM's map M is linear with Jacobian J = I_c^-1 I_miss (the
// rate matrix, from Louis's method): p* - p = (I - J)^-1 (M(p) - p), so the
// distance to the fixed point is the EM step times (I - J)^-1 = I_obs^-1
// I_c, about step / (1 - rate) (Louis, 1982, section 4). With M(p) from an
// E-step with Monte-Carlo covariance C, the point p + (I - J)^-1 (M(p) - p)
// carries the error (I - J)^-1 e: covariance (I - J)^-1 C (I - J)^-T,
// whatever the error of p itself (to first order).
#ifndef PAIRGIBBS_HOST_GIBBS_MCEM_ERROR_H
#define PAIRGIBBS_HOST_GIBBS_MCEM_ERROR_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/data/model.h"
#include "host/gibbs/louis.h"
#include "host/gibbs/mcem.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// Cell totals sweep by sweep: [c][t] for chain c's sweep t.
using sweep_totals = std::vector<std::vector<std::array<std::int64_t, 4>>>;

// Gives e the variances of its mean that Geyer's initial monotone sequence
// finds over the cell shares of every sweep of every chain (over nind
// individuals), keeping the correlations of the batch means: short batches
// miss the autocorrelation of slowly mixing pools.
void rescale_by_sweeps(estep_summary &e, const sweep_totals &sweeps,
                       double nind);

// (I - J)^-1 = I_obs^-1 I_c in the three free cells; nothing when Louis's
// matrices are not finite, I_obs is not positive definite, or EM does not
// contract (missing fraction of 1 or more).
std::optional<matrix3> fixed_point_map(const louis_result &l);

// The step from p to EM's fixed point that an E-step at p finds, `a`
// (fixed_point_map) times (e.mean - p) in the three free cells, cell 4 by
// the sum, and its MC standard errors: each cell's step is a fixed
// combination of the E-step's cell shares, whose mean's variance Geyer's
// initial monotone sequence finds over the combined shares sweep by sweep
// (as rescale_by_sweeps does for one cell; no correlation is estimated).
struct fixed_point_step {
  cell4 step{};
  cell4 mcse{};
};
fixed_point_step step_to_fixed_point(const matrix3 &a, const cell4 &p,
                                     const estep_summary &e,
                                     const sweep_totals &sweeps, double nind);

// Jackknife MC standard errors of Louis's standard errors, leaving out one
// group of score rows at a time (groups of consecutive rows, so that
// autocorrelation stays within a group). NaN with fewer than two groups or
// when a leave-one-out information is not positive definite.
cell4 jackknife_se_mcse(const std::vector<score_moments> &groups,
                        const cell4 &p, double nind);

}  // namespace pairgibbs::host

#endif
