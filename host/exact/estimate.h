// estimate.h - the exact route's maximum-likelihood cell probabilities
// (exact_options, check, exact_result, estimate_exact), declared and
// described in the toolkit's public header.
#ifndef PAIRGIBBS_HOST_EXACT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_ESTIMATE_H

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/small_matrix.h"
#include "host/util/wald.h"

#endif
