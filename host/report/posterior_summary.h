// posterior_summary.h - the Gibbs posterior's summary in words, as the tool
// prints it on stderr: what was run, the Monte-Carlo error and convergence.
#ifndef PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H
#define PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H

#include <string>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/posterior.h"

// posterior_summary and exact_posterior_summary are in pairgibbs_host.h.

namespace pairgibbs::host {

// The line before a Gibbs posterior's summary that says it ran at the
// exact MLE (`at_mle`), else "".
std::string gibbs_at_mle_line(const cell4 &cellp, bool at_mle);

}  // namespace pairgibbs::host

#endif
