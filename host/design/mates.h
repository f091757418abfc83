// mates.h - the joint state of a group of pool members: whether any of them
// carries trait 1 and whether any carries trait 2.
#ifndef PAIRGIBBS_HOST_DESIGN_MATES_H
#define PAIRGIBBS_HOST_DESIGN_MATES_H

#include <vector>

#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// P(state s) for a group of members drawn independently from cellp, where
// s = any1 + 2 any2 is numbered like the cells: 0 = neither trait among
// them, 1 = trait 1 only, 2 = trait 2 only, 3 = both traits (carried by one
// member or by two).
using group_state = cell4;

// The state of the group once one more member, drawn from cellp, joins it:
// the new state is s | c for state s and the member's cell c. Products and
// sums of non-negative numbers only, so no cancellation.
group_state one_more(const group_state &group, const cell4 &cellp);

// The states of groups of 0, 1, ..., largest members: entry m is the state
// of m members (entry 0 is certainly "neither").
std::vector<group_state> group_states(const cell4 &cellp, int largest);

}  // namespace pairgibbs::host

#endif
