// design.cpp - the operating characteristics at every pool size asked for,
// and the pool size to choose; see design.h.
#include "host/design/design.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/design/pool_sizes.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

// Checks a model and the options, works out the operating characteristics and expected cost of
// each pool size, and chooses among them. The overload for a plain model wraps its accuracies with
// single_accuracy and hands over to the general one. There the checks precede the loop that
// computes, so a refused option throws before any row exists. rows and cost stay parallel, in the
// order the sizes were given.
void check_costs(const test_costs &c) {
  // clang-format off
  for (const auto &[name, v] : {std::pair{"a pool test", c.pool}, std::pair{"an individual test", c.individual}})
    if (!std::isfinite(v) || v < 0.0)
      throw usage_error(fmt::format("the cost of {} must be a finite number at least 0, not {}", name, v));
  // One cost of 0 is accepted, since the other still tells pool sizes apart.
  if (c.pool == 0.0 && c.individual == 0.0)
    throw usage_error("the costs of a pool test and of an individual test are both 0, so every pool size costs nothing");
  // clang-format on
}

// NaN passes, as it means that no level is asked for.
void check_level(double level) {
  // clang-format off
  if (!std::isnan(level) && !(level >= 0.0 && level <= 1.0))
    throw usage_error(fmt::format("the minimum sensitivity must be a probability in [0, 1], not {}", level));
  // clang-format on
}

design_result design(const model &m, const design_options &o) {
  // Checks the model as the caller gave it, before it is wrapped.
  check(m, "");
  return design(m.cellp, single_accuracy(m), o);
}

design_result design(const cell4 &cellp, const accuracy_model &a,
                     const design_options &o) {
  design_result r;
  r.m = individual_model(a, cellp);
  check(r.m, "");
  check(a, "");
  check_pool_sizes(o.pool_sizes, o.max_pool_size);
  check_design_size(static_cast<std::int64_t>(o.pool_sizes.size()),
                    *std::max_element(o.pool_sizes.begin(), o.pool_sizes.end()),
                    o.max_pool_size);
  check_costs(o.costs);
  check_level(o.min_sensitivity);
  // clang-format off
  for (const std::int64_t size : o.pool_sizes)
    if (!within_dilution(a, size))
      throw usage_error(fmt::format("pool size {} is outside the dilution table, which covers pools of {} to {}; accuracies are not extrapolated", size, a.dilution.front().size, a.dilution.back().size));
  // clang-format on
  r.options = o;
  r.rows.reserve(o.pool_sizes.size());
  r.cost.reserve(o.pool_sizes.size());
  for (const std::int64_t size : o.pool_sizes) {
    r.rows.push_back(
        operating_characteristics(cellp, a, static_cast<int>(size)));
    // With both costs 1, size 5 and a retest probability of 0.3, this is 1/5 + 0.3 = 0.5.
    r.cost.push_back(cost_per_individual(r.rows.back(), o.costs));
  }
  r.choice = choose_pool_size(r.rows, o.costs, o.min_sensitivity);
  return r;
}

}  // namespace pairgibbs::host
