// simulate.h - screening data drawn from the model (simulation, simulate),
// declared in the toolkit's public header.
#ifndef PAIRGIBBS_HOST_DATA_SIMULATE_H
#define PAIRGIBBS_HOST_DATA_SIMULATE_H

#include "host/data/model.h"
#include "host/data/screening.h"

#endif
