// choice.h - the pool size to use: the cheapest of those compared, and the
// ones whose pooling sensitivity reaches a level the laboratory names.
//
// test_costs and pool_choice are declared in host/design/api.h.
#ifndef PAIRGIBBS_HOST_DESIGN_CHOICE_H
#define PAIRGIBBS_HOST_DESIGN_CHOICE_H

#include <array>
#include <vector>

#include "host/design/api.h"
#include "host/design/operating.h"

namespace pairgibbs::host {

double cost_per_individual(const operating_point &o, const test_costs &c);

// `level` NaN: no sensitivity level.
pool_choice choose_pool_size(const std::vector<operating_point> &rows,
                             const test_costs &costs, double level);

}  // namespace pairgibbs::host

#endif
