// pattern_sweep.h - the forward pass over every pool pattern in an order
// whose neighbours share leading members, keeping the states after them:
// the accuracy engine's walk over two-stage pools, with its own state and
// member step (the exact engine's nested pass walks its kinds the same
// way, nested_pass.h).
#ifndef PAIRGIBBS_HOST_EXACT_PATTERN_SWEEP_H
#define PAIRGIBBS_HOST_EXACT_PATTERN_SWEEP_H

#include <cstdint>
#include <vector>

#include "host/exact/engine.h"

namespace pairgibbs::host {

// The patterns' indices ordered by their members, so that neighbours share
// leading members (stable: equal members keep their order).
std::vector<std::uint32_t> prefix_order(
    const std::vector<pool_pattern> &patterns);

// How many leading members (in the code-by-code order) two patterns share.
std::int64_t common_prefix(const pool_pattern &a, const pool_pattern &b);

// Passes over the members of every pattern in `order`, code by code:
// add(state, code) adds a member to a State (false when no mass is left:
// the outcomes so far are impossible), and done(pattern, state, possible)
// gets each pattern's state after its last member. The states after the
// members a pattern shares with the one before it are kept, so a pass over
// large pools costs about the members that differ.
template <typename State, typename Add, typename Done>
void prefix_sweep(const std::vector<pool_pattern> &patterns,
                  const std::vector<std::uint32_t> &order, Add &&add,
                  Done &&done) {
  std::vector<State> state(1);  // state[i]: after i members
  std::vector<char> possible(1, 1);
  const pool_pattern *prev = nullptr;
  for (std::uint32_t j : order) {
    const pool_pattern &q = patterns[j];
    const std::int64_t keep = prev ? common_prefix(*prev, q) : 0;
    state.resize(static_cast<std::size_t>(keep) + 1);
    possible.resize(state.size());
    std::int64_t at = 0;
    for (int code = 0; code < own_codes; ++code)
      for (std::int32_t m = 0; m < q.members[static_cast<std::size_t>(code)];
           ++m) {
        if (at++ < keep) continue;
        State next = state.back();
        const bool ok = possible.back() && add(next, code);
        state.push_back(next);
        possible.push_back(ok);
      }
    done(q, state.back(), possible.back() != 0);
    prev = &q;
  }
}

}  // namespace pairgibbs::host

#endif
