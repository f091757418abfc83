// start.cpp - the default starting cell probabilities; see start.h.
#include "host/data/start.h"

namespace pairgibbs::host {

// Turns observed individual outcomes into four cell shares: counts start at 1 and the divisor is
// the number of individuals plus 4, so the shares sum to 1 and an empty screening gives 0.25 each.
cell4 default_start(const screening &s) {
  cell4 n{1, 1, 1, 1};
  for (const auto &r : s.rows) {
    const int s1 = r.retested() ? r.indtest1.value_or(0) : 0;
    const int s2 = r.retested() ? r.indtest2.value_or(0) : 0;
    n[static_cast<std::size_t>(s1 + 2 * s2)] += 1;
  }
  const double total = static_cast<double>(s.rows.size()) + 4.0;
  for (double &v : n) v /= total;
  return n;
}

cell4 default_start(const screening_tests &s) {
  std::vector<int> cell(s.ids.size(), 0);
  // Later tests overwrite earlier ones, so the last one counts; an individual without one stays in
  // cell 0.
  for (std::size_t t = 0; t < s.ntests(); ++t)
    if (s.stages[t] == individual_stage && s.size(t) == 1)
      cell[static_cast<std::size_t>(
          s.members[static_cast<std::size_t>(s.offsets[t])])] = s.outcomes[t];
  cell4 n{1, 1, 1, 1};
  for (int c : cell) n[static_cast<std::size_t>(c)] += 1;
  const double total = static_cast<double>(s.ids.size()) + 4.0;
  for (double &v : n) v /= total;
  return n;
}

}  // namespace pairgibbs::host
