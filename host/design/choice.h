// choice.h - the pool size to use: the cheapest of those compared, and the
// ones whose pooling sensitivity reaches a level the laboratory names.
#ifndef PAIRGIBBS_HOST_DESIGN_CHOICE_H
#define PAIRGIBBS_HOST_DESIGN_CHOICE_H

#include <array>
#include <vector>

#include "host/design/operating.h"

namespace pairgibbs::host {

// What a design costs per individual: pool_cost per pool test and
// individual_cost per individual test. A pool of 1 is an individual test.
struct test_costs {
  double pool = 1.0;
  double individual = 1.0;
};

double cost_per_individual(const operating_point &o, const test_costs &c);

// Pool sizes from `rows`, 0 where none qualifies. Ties go to the smaller
// pool size. A trait whose sensitivity is NaN (nobody carries it) has no
// positive to miss and so meets any level.
struct pool_choice {
  int best = 0;  // lowest expected cost per individual
  // With a sensitivity level (else all 0): the smallest pool size from
  // which the pooling sensitivity stays at or above the level, that is,
  // for it and every larger pool size compared, for each trait and for
  // both traits at once (each of the two at or above it); and the cheapest
  // pool size whose sensitivity is at or above it for both traits.
  std::array<int, 2> stays_from{};
  int stays_from_both = 0;
  int best_meeting_both = 0;
};

// `level` NaN: no sensitivity level.
pool_choice choose_pool_size(const std::vector<operating_point> &rows,
                             const test_costs &costs, double level);

}  // namespace pairgibbs::host

#endif
