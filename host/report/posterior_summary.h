// posterior_summary.h - the Gibbs posterior's summary in words, as the tool
// prints it on stderr: what was run, the Monte-Carlo error and convergence.
#ifndef PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H
#define PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H

#include <cstdint>
#include <string>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/posterior.h"

namespace pairgibbs::host {

// Lines ending in '\n'; individuals are named by their ids in `s`.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o);

// The line before a Gibbs posterior's summary that says it ran at the
// exact MLE (`at_mle`), else "".
std::string gibbs_at_mle_line(const cell4 &cellp, bool at_mle);

// The exact posterior's summary for stderr: at the given cellp, or at the
// exact MLE (`at_mle`).
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle);

}  // namespace pairgibbs::host

#endif
