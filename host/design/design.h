// design.h - planning a screening: the protocol's operating characteristics
// at every pool size asked for, and the pool size to choose. Exact under
// the model (docs/design.md): no simulation, no Monte-Carlo error.
#ifndef PAIRGIBBS_HOST_DESIGN_DESIGN_H
#define PAIRGIBBS_HOST_DESIGN_DESIGN_H

#include <cstdint>
#include <limits>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/design/choice.h"
#include "host/design/operating.h"

namespace pairgibbs::host {

struct design_options {
  std::vector<std::int64_t> pool_sizes;  // compared, reported in this order
  test_costs costs;
  // The pooling sensitivity both traits should reach; NaN: none.
  double min_sensitivity = std::numeric_limits<double>::quiet_NaN();
  std::int64_t max_pool_size = check_options{}.max_pool_size;
};

struct design_result {
  model m;
  design_options options;
  std::vector<operating_point> rows;  // one per pool size, in the given order
  std::vector<double> cost;           // expected cost per individual, per row
  pool_choice choice;
};

// Throws input_error for a bad model (named as check() names it: "cellp3",
// ...) and usage_error for bad options: pool sizes that check_pool_sizes
// refuses, a cost that is negative or not finite, both costs 0, a level
// outside [0, 1].
design_result design(const model &m, const design_options &o);

}  // namespace pairgibbs::host

#endif
