// posterior_summary.h - the Gibbs posterior's summary in words, as the tool
// prints it on stderr: what was run, the Monte-Carlo error and convergence.
#ifndef PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H
#define PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/posterior.h"

// posterior_summary and exact_posterior_summary are in pairgibbs_host.h.

#endif
