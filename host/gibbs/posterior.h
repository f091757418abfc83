// posterior.h - posterior probabilities of every individual's status pair.
#ifndef PAIRGIBBS_HOST_GIBBS_POSTERIOR_H
#define PAIRGIBBS_HOST_GIBBS_POSTERIOR_H

#include "host/data/screening.h"
#include "host/gibbs/chain.h"
#include "host/util/progress.h"

// posterior_result and posterior() are in pairgibbs_host.h.

#endif
