// mcem_error.h - Monte-Carlo errors of the Gibbs route's estimate and of its
// standard errors.
//
// MCEM stops at a noisy fixed point: p_t = M(p_{t-1}) + e_t, with e_t the
// E-step's Monte-Carlo error. Near the MLE, M is linear with Jacobian
// J = I_c^-1 I_miss (the EM rate matrix, from Louis's method), so p_t
// wanders with covariance S = cov(e) + J S J'. The last E-step's own error
// understates this by as much as EM is slow.
#ifndef PAIRGIBBS_HOST_GIBBS_MCEM_ERROR_H
#define PAIRGIBBS_HOST_GIBBS_MCEM_ERROR_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/gibbs/louis.h"
#include "host/gibbs/mcem.h"

namespace pairgibbs::host {

// Gives e the variances of its mean that Geyer's initial monotone sequence
// finds over the cell shares of every sweep of every chain (sweeps[c][t] the
// cell totals of chain c's sweep t over nind individuals), keeping the
// correlations of the batch means: short batches miss the autocorrelation
// of slowly mixing pools.
void rescale_by_sweeps(
    estep_summary &e,
    const std::vector<std::vector<std::array<std::int64_t, 4>>> &sweeps,
    double nind);

// MC standard errors of the four cells at the fixed point, from the last
// E-step's covariance of its mean; NaN when Louis's matrices are not finite
// or EM does not contract (missing fraction of 1 or more).
cell4 fixed_point_mcse(const louis_result &l,
                       const std::array<std::array<double, 4>, 4> &estep_cov);

// Jackknife MC standard errors of Louis's standard errors, leaving out one
// group of score rows at a time (groups of consecutive rows, so that
// autocorrelation stays within a group). NaN with fewer than two groups or
// when a leave-one-out information is not positive definite.
cell4 jackknife_se_mcse(const std::vector<score_moments> &groups,
                        const cell4 &p, double nind);

}  // namespace pairgibbs::host

#endif
