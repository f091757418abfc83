// estimate.h - the exact route's maximum-likelihood cell probabilities
// (exact_options, check, exact_result, estimate_exact), declared and
// described in host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_ESTIMATE_H

#include <cmath>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/exact/api.h"
#include "host/util/small_matrix.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

// Whether the profile interval reaches more than wald_unreliable_factor
// times as far from the estimate v as the Wald interval on either side;
// false without a Wald interval.
inline bool wald_unreliable(double v, const interval &wald,
                            const interval &profile) {
  if (!std::isfinite(wald[0]) || !std::isfinite(wald[1])) return false;
  return v - profile[0] > wald_unreliable_factor * (v - wald[0]) ||
         profile[1] - v > wald_unreliable_factor * (wald[1] - v);
}

// The exact estimate on a screening of any protocol, each test with its
// accuracy by stage and group size; the result's accuracy is the
// individual tests'. Throws as estimate_exact and as the engine
// (engine.h) does.
exact_result estimate_exact(const screening_tests &s,
                            const accuracy_model &accuracy,
                            const exact_options &o = {});

}  // namespace pairgibbs::host

#endif
