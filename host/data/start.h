// start.h - where both routes' maximisations start by default: the cells
// that the own outcomes show.
#ifndef PAIRGIBBS_HOST_DATA_START_H
#define PAIRGIBBS_HOST_DATA_START_H

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"

namespace pairgibbs::host {

// The cells of the own outcomes (00 where not retested), with one
// individual added to every cell so that none starts at 0, which EM could
// never leave.
cell4 default_start(const screening &s);
// The same from a screening of any protocol: each individual's last own
// test, 00 where it has none.
cell4 default_start(const screening_tests &s);

}  // namespace pairgibbs::host

#endif
