// design.h - planning a screening: the protocol's operating characteristics
// at every pool size asked for, and the pool size to choose. Exact under
// the model (docs/design.md): no simulation, no Monte-Carlo error.
//
// Its options, result and design() are declared in the toolkit's public
// header.
#ifndef PAIRGIBBS_HOST_DESIGN_DESIGN_H
#define PAIRGIBBS_HOST_DESIGN_DESIGN_H

#include <cstdint>
#include <limits>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/design/choice.h"
#include "host/design/operating.h"

#endif
