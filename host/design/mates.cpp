// mates.cpp - the joint state of a group of pool members; see mates.h.
#include "host/design/mates.h"

namespace pairgibbs::host {

group_state one_more(const group_state &group, const cell4 &cellp) {
  group_state next{};
  for (int s = 0; s < 4; ++s)
    for (int c = 0; c < 4; ++c) next[s | c] += group[s] * cellp[c];
  return next;
}

std::vector<group_state> group_states(const cell4 &cellp, int largest) {
  std::vector<group_state> states;
  states.reserve(static_cast<std::size_t>(largest) + 1);
  states.push_back({1.0, 0.0, 0.0, 0.0});
  for (int m = 1; m <= largest; ++m)
    states.push_back(one_more(states.back(), cellp));
  return states;
}

}  // namespace pairgibbs::host
