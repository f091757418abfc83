// posterior_summary.h - the Gibbs posterior's summary in words, as the tool
// prints it on stderr: what was run, the Monte-Carlo error and convergence.
#ifndef PAIRGIBBS_HOST_POSTERIOR_SUMMARY_H
#define PAIRGIBBS_HOST_POSTERIOR_SUMMARY_H

#include <string>

#include "host/chain.h"
#include "host/posterior.h"
#include "host/screening.h"

namespace pairgibbs::host {

// Lines ending in '\n'; individuals are named by their ids in `s`.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o);

}  // namespace pairgibbs::host

#endif
