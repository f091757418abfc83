// operating.h - the operating characteristics of the two-stage protocol at
// one pool size, exactly: tests per individual, the chance that a pool is
// retested, and how accurate each trait's final calls are.
//
// The protocol: k individuals share a pool, tested once for each trait; a
// pool positive for either trait has every member tested on its own for
// both traits. An individual is called positive for trait t when its pool
// was retested and its own test of t was positive. A pool of 1 is tested
// and, when positive, tested again on its own, as the data and simulate
// read it; individual testing (one test) is a protocol of its own
// (protocols.h).
//
// call_masses and operating_point are declared in the toolkit's public
// header.
#ifndef PAIRGIBBS_HOST_DESIGN_OPERATING_H
#define PAIRGIBBS_HOST_DESIGN_OPERATING_H

#include <array>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/design/api.h"
#include "host/design/protocols.h"

namespace pairgibbs::host {

// The figures at pool size k >= 1 under cellp and a (checked by the
// caller): the two-stage configuration {k} of protocols.h. Throws
// input_error for a pool size outside the dilution table.
operating_point operating_characteristics(const cell4 &cellp,
                                          const accuracy_model &a, int k);

// A configuration's figures as a row of the two-stage table: pool_size its
// largest pool, retest_probability its first group's chance of testing
// positive.
operating_point operating_point_of(const protocol_point &p);

}  // namespace pairgibbs::host

#endif
