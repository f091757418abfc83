// operating.h - the operating characteristics of the two-stage protocol at
// one pool size, exactly: tests per individual, the chance that a pool is
// retested, and how accurate each trait's final calls are.
//
// The protocol: k individuals share a pool, tested once for each trait; a
// pool positive for either trait has every member tested on its own for
// both traits. An individual is called positive for trait t when its pool
// was retested and its own test of t was positive. A pool of 1 is
// individual testing: one test per individual, whose outcome is the call.
//
// call_masses and operating_point are declared in the toolkit's public
// header.
#ifndef PAIRGIBBS_HOST_DESIGN_OPERATING_H
#define PAIRGIBBS_HOST_DESIGN_OPERATING_H

#include <array>

#include "host/data/model.h"
#include "host/design/mates.h"

namespace pairgibbs::host {

// The figures at pool size k >= 1 under m (checked by the caller): mates is
// the state of the k - 1 other members of an individual's pool, pool the
// state of all k (entries k - 1 and k of group_states(m.cellp, ...)).
operating_point operating_characteristics(const model &m, int k,
                                          const group_state &mates,
                                          const group_state &pool);

}  // namespace pairgibbs::host

#endif
