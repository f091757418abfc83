// estimate.h - the Gibbs route's maximum-likelihood cell probabilities:
// Monte-Carlo EM through pairtally_, standard errors by Louis's method
// through pairscore_.
//
// E-step: chains of pairtally_ at the current p estimate E[n(k) | data]. The
// chains go on from one E-step to the next, so only the first needs a long
// burn-in. M-step: p <- E[n] / N, the complete-data MLE. Then steps to EM's
// fixed point with the rate matrix of Louis's method. The stopping rules
// are in mcem.h, the steps to the fixed point in mcem_error.h, Louis's
// method in louis.h.
#ifndef PAIRGIBBS_HOST_GIBBS_ESTIMATE_H
#define PAIRGIBBS_HOST_GIBBS_ESTIMATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/louis.h"
#include "host/gibbs/mcem.h"
#include "host/gibbs/samplers.h"
#include "host/util/progress.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

struct estimate_options {
  mcem_settings mcem;
  int threads = 0;         // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;  // chain c draws from stream c of this seed
  // Starting cell probabilities; by default default_start (data/start.h).
  std::optional<cell4> start;
};

struct mcem_iteration {
  cell4 p{};       // after the M-step, or after the step to the fixed point
  cell4 mcse{};    // MC standard error of p
  int sweeps = 0;  // counted sweeps per chain in its E-step
  bool small = false, noisy = false;
  bool to_fixed_point = false;  // a step to the fixed point (mcem.h)
};

struct estimate_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;  // sens, spec as given; cellp = the estimate
  cell4 start{};
  // The estimate: the last step to EM's fixed point; the last M-step when
  // EM's rate could not be had (a cell at 0, information not positive
  // definite).
  cell4 p{};
  // Its MC standard error: that step's (see mcem_error.h), else the last
  // E-step's own.
  cell4 mcse{};
  cell4 estep_mcse{};  // the last E-step's own MC standard error
  // Jackknife MC standard error of louis.se over groups of score rows; NaN
  // when louis.se is not available.
  cell4 se_mcse = nan4();
  bool converged = false;         // the stopping rules were met within max_iter
  int iterations = 0;             // M-steps and steps to the fixed point
  std::int64_t sweeps = 0;        // counted sweeps per chain, last E-step
  std::int64_t total_sweeps = 0;  // all sweeps of all chains, Louis's too
  std::vector<mcem_iteration> history;
  // Louis's method at p, from score_sweeps rows per chain.
  score_moments scores{cell4{}, 0};
  louis_result louis;
  // Why se/cov are not available, when they are not: empty otherwise.
  std::string se_problem;
  estimate_options options;
};

// Checked data and accuracies in, estimate out. Depends on the seed and the
// settings only, never on the thread count. Throws input_error for bad
// accuracies and usage_error for bad settings or a bad start.
estimate_result estimate(const samplers &lib, const checked_screening &s,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
