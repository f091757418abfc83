// posterior.h - every individual's exact posterior by a forward and a
// backward pass over its pool (posterior_exact), declared in host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_POSTERIOR_H
#define PAIRGIBBS_HOST_EXACT_POSTERIOR_H

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/exact/api.h"

namespace pairgibbs::host {

// Each individual's exact posterior at cellp on a screening of any
// protocol, in the order of s.ids (input_error for a bad model, data
// impossible under it, or a structure the exact passes do not take).
std::vector<posterior_row> posterior_exact(const screening_tests &s,
                                           const accuracy_model &accuracy,
                                           const cell4 &cellp);

}  // namespace pairgibbs::host

#endif
