// estimate.h - the exact route's maximum-likelihood cell probabilities
// (exact_options, check, exact_result, estimate_exact), declared and
// described in the toolkit's public header.
#ifndef PAIRGIBBS_HOST_EXACT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_ESTIMATE_H

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/util/small_matrix.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

// The exact estimate on a screening of any protocol, each test with its
// accuracy by stage and group size; the result's accuracy is the
// individual tests'. Throws as estimate_exact and as the engine
// (engine.h) does.
exact_result estimate_exact(const screening_tests &s,
                            const accuracy_model &accuracy,
                            const exact_options &o = {});

}  // namespace pairgibbs::host

#endif
