// choice.cpp - the pool size to use; see choice.h.
#include "host/design/choice.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace pairgibbs::host {

double cost_per_individual(const operating_point &o, const test_costs &c) {
  return c.pool / o.pool_size + c.individual * o.retest_probability;
}

namespace {

bool meets(const operating_point &o, int t, double level) {
  return std::isnan(o.sensitivity[t]) || o.sensitivity[t] >= level;
}

bool meets_both(const operating_point &o, double level) {
  return meets(o, 0, level) && meets(o, 1, level);
}

// The pool size of the row with the smallest key among those that qualify,
// ties to the smaller pool size; 0 when none qualifies.
int first_by(const std::vector<operating_point> &rows,
             const std::function<bool(const operating_point &)> &qualifies,
             const std::function<double(const operating_point &)> &key) {
  const operating_point *pick = nullptr;
  for (const operating_point &o : rows) {
    if (!qualifies(o)) continue;
    if (!pick || key(o) < key(*pick) ||
        (key(o) == key(*pick) && o.pool_size < pick->pool_size))
      pick = &o;
  }
  return pick ? pick->pool_size : 0;
}

// The smallest pool size from which every row up to the largest pool
// size qualifies; 0 when the largest does not.
int stays_from(const std::vector<operating_point> &rows,
               const std::function<bool(const operating_point &)> &qualifies) {
  std::vector<const operating_point *> by_size;
  for (const operating_point &o : rows) by_size.push_back(&o);
  std::sort(by_size.begin(), by_size.end(),
            [](const operating_point *a, const operating_point *b) {
              return a->pool_size > b->pool_size;
            });
  int from = 0;
  for (const operating_point *o : by_size) {
    if (!qualifies(*o)) break;
    from = o->pool_size;
  }
  return from;
}

}  // namespace

pool_choice choose_pool_size(const std::vector<operating_point> &rows,
                             const test_costs &costs, double level) {
  const auto cost = [&](const operating_point &o) {
    return cost_per_individual(o, costs);
  };
  const auto any = [](const operating_point &) { return true; };
  pool_choice c;
  c.best = first_by(rows, any, cost);
  if (std::isnan(level)) return c;
  for (int t = 0; t < 2; ++t)
    c.stays_from[t] = stays_from(
        rows, [&](const operating_point &o) { return meets(o, t, level); });
  const auto both = [&](const operating_point &o) {
    return meets_both(o, level);
  };
  c.stays_from_both = stays_from(rows, both);
  c.best_meeting_both = first_by(rows, both, cost);
  return c;
}

}  // namespace pairgibbs::host
