// design.h - planning a screening: the protocol's operating characteristics
// at every pool size asked for, and the pool size to choose. Exact under
// the model (docs/design.md): no simulation, no Monte-Carlo error.
//
// Its options, result and design() are declared in the toolkit's public
// header; design() there takes one accuracy for every test.
#ifndef PAIRGIBBS_HOST_DESIGN_DESIGN_H
#define PAIRGIBBS_HOST_DESIGN_DESIGN_H

#include <cstdint>
#include <limits>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/design/api.h"
#include "host/design/choice.h"
#include "host/design/operating.h"

namespace pairgibbs::host {

// The same with each test's accuracy by stage and pool size; the result's
// model holds cellp and the individual accuracy. Throws as design() and
// usage_error for a pool size outside the dilution table.
design_result design(const cell4 &cellp, const accuracy_model &a,
                     const design_options &o);

// usage_error for a cost that is negative or not finite, or both 0.
void check_costs(const test_costs &c);
// usage_error for a level that is neither NaN (none) nor in [0, 1].
void check_level(double level);

}  // namespace pairgibbs::host

#endif
