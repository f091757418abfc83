// posterior.h - every individual's exact posterior by a forward and a
// backward pass over its pool.
#ifndef PAIRGIBBS_HOST_EXACT_POSTERIOR_H
#define PAIRGIBBS_HOST_EXACT_POSTERIOR_H

#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"

namespace pairgibbs::host {

// Each individual's exact posterior at m.cellp, in row order (input_error
// for a bad model or data impossible under it).
std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m);

}  // namespace pairgibbs::host

#endif
