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

// Lines ending in '\n'; individuals are named by their ids in `s`. The
// convergence lines say "no sign of non-convergence" unless
// r.convergence_flagged(); the warnings below come last.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o);

// The summary's "warning: " lines alone (empty when there is none): what
// the front ends raise as warnings.
std::string posterior_warnings(const posterior_result &r);

// The exact posterior's summary for stderr: at the given cellp, or at the
// exact MLE (`at_mle`), with a warning when that MLE is not identified.
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle, bool identified = true);
std::string exact_posterior_warnings(bool identified);

}  // namespace pairgibbs::host

#endif
