// pattern_sweep.cpp - the order of the patterns' passes and the members two
// neighbours share; see pattern_sweep.h.
#include "host/exact/pattern_sweep.h"

#include <algorithm>

namespace pairgibbs::host {

std::vector<std::uint32_t> prefix_order(
    const std::vector<pool_pattern> &patterns) {
  std::vector<std::uint32_t> order(patterns.size());
  for (std::uint32_t j = 0; j < order.size(); ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return patterns[a].members < patterns[b].members;
                   });
  return order;
}

std::int64_t common_prefix(const pool_pattern &a, const pool_pattern &b) {
  std::int64_t n = 0;
  for (std::size_t c = 0; c < own_codes; ++c) {
    if (a.members[c] != b.members[c])
      return n + std::min(a.members[c], b.members[c]);
    n += a.members[c];
  }
  return n;
}

}  // namespace pairgibbs::host
