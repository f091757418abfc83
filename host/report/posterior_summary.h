// posterior_summary.h - the Gibbs posterior's summary in words, as the tool
// prints it on stderr: what was run, the Monte-Carlo error and convergence.
#ifndef PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H
#define PAIRGIBBS_HOST_REPORT_POSTERIOR_SUMMARY_H

#include <string>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/posterior.h"
#include "host/report/api.h"

// posterior_summary and posterior_warnings are in host/report/api.h.

namespace pairgibbs::host {

// The exact posterior's summary for stderr: at the given cellp, or at the
// exact MLE (`at_mle`), with a warning when that MLE is not identified;
// and that warning alone.
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle, bool identified = true);
std::string exact_posterior_warnings(bool identified);

// The line before a Gibbs posterior's summary that says it ran at the
// exact MLE (`at_mle`), else "".
std::string gibbs_at_mle_line(const cell4 &cellp, bool at_mle);

// The same for the cells a posterior on any protocol runs at without given
// ones: the exact MLE, or the Monte-Carlo EM estimate and why.
std::string gibbs_at_cells_line(const posterior_cells &c);

// The Gibbs posterior's summary on a screening of any protocol, its linked
// groups (the individuals that tests link) in the place of pools.
std::string posterior_summary(const posterior_result &r,
                              const screening_tests &s);

}  // namespace pairgibbs::host

#endif
