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

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/louis.h"
#include "host/gibbs/mcem.h"
#include "host/gibbs/samplers.h"
#include "host/util/progress.h"
#include "host/util/small_matrix.h"

// estimate_options, mcem_iteration, estimate_result and estimate() are in
// pairgibbs_host.h.

#endif
