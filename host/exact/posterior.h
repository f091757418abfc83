// posterior.h - every individual's exact posterior by a forward and a
// backward pass over its pool (posterior_exact), declared in the toolkit's
// public header.
#ifndef PAIRGIBBS_HOST_EXACT_POSTERIOR_H
#define PAIRGIBBS_HOST_EXACT_POSTERIOR_H

#include "host/data/model.h"
#include "host/data/screening.h"

#endif
