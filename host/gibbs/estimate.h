// estimate.h - the Gibbs route's maximum-likelihood cell probabilities:
// Monte-Carlo EM through pairtally_, standard errors by Louis's method
// through pairscore_.
//
// E-step: chains of pairtally_ at the current p estimate E[n(k) | data]. The
// chains go on from one E-step to the next, so only the first needs a long
// burn-in. M-step: p <- E[n] / N, the complete-data MLE. The stopping rule
// is in mcem.h, Louis's method in louis.h.
#ifndef PAIRGIBBS_HOST_GIBBS_ESTIMATE_H
#define PAIRGIBBS_HOST_GIBBS_ESTIMATE_H

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/gibbs/api.h"
#include "host/gibbs/louis.h"
#include "host/gibbs/mcem.h"
#include "host/gibbs/samplers.h"
#include "host/util/progress.h"
#include "host/util/small_matrix.h"

// estimate_options, mcem_iteration, estimate_result and estimate() are in
// host/gibbs/api.h.

namespace pairgibbs::host {

// The same on a screening of any protocol by the general sweep, each test
// with its accuracy by stage and group size: the chains' complete-data
// counts and scores are the two-stage route's, so are the E- and M-steps,
// the stopping rule and Louis's method. The result's accuracy is the
// individual tests', its pools the units (blocks.h). Throws as estimate()
// does, and input_error for data impossible under the accuracies.
estimate_result estimate(const screening_tests &s, const accuracy_model &a,
                         const estimate_options &o,
                         const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
