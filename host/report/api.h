// api.h - the report module's public part, installed with
// pairgibbs_host.h: every route's result in words and JSON, and the draws
// as CSV.
#ifndef PAIRGIBBS_HOST_REPORT_API_H
#define PAIRGIBBS_HOST_REPORT_API_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/data/api.h"
#include "host/design/api.h"
#include "host/exact/api.h"
#include "host/gibbs/api.h"
#include "host/util/api.h"

namespace pairgibbs::host {

// --- results in words, CSV and JSON ----------------------------------------

// The method line(s) and the table of cells and prevalences, with the truth
// and whether each interval covers it when `truth` is given.
std::string estimate_table(const exact_result &r, const model *truth);
std::string estimate_table(const estimate_result &r, const model *truth);

// Notes and warnings for stderr, lines ending in '\n'; empty when there is
// nothing to say.
std::string estimate_note(const exact_result &r);
std::string estimate_note(const estimate_result &r);

// The result as the JSON text of `pairgibbs estimate --json` without its
// "command" and "input" (see docs/json.md), indented by `indent` spaces.
std::string estimate_json_text(const exact_result &r, int indent = 2);
std::string estimate_json_text(const estimate_result &r, int indent = 2);

// The Gibbs posterior's summary in words, as the tool prints it on stderr:
// what was run, the Monte-Carlo error and convergence ("no sign of
// non-convergence" unless r.convergence_flagged()), then its warnings;
// lines ending in '\n', individuals named by their ids in `s`.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o);

// The summary's "warning: " lines alone (empty when there is none): what
// the front ends raise as warnings.
std::string posterior_warnings(const posterior_result &r);

// The method lines, the cells, prevalences and accuracies with SEs, Wald
// and profile intervals, and the note.
std::string joint_table(const joint_result &r);

// What ran, the priors, and per parameter its posterior mean, SD, median,
// 95% equal-tailed interval, MC SE, bulk and tail ESS and R-hat.
std::string bayes_table(const bayes_result &r);

// chain,iteration,p00,...: one line per kept iteration of every chain,
// chains from 1, iterations counted from 1 at the first sweep, numbers as
// the shortest text that reads back to the same double.
void write_draws_csv(std::ostream &out, const bayes_result &r);

// What the design was made from, for the report: the factors' levels and
// the individuals left out for missing covariates.
struct design_notes {
  std::vector<factor_levels> factors;
  std::int64_t dropped = 0, dropped_pools = 0;
};

// The method lines, the factors' levels, one coefficient table per cell,
// the log-likelihood, deviance, AIC, BIC and the likelihood-ratio test.
std::string regression_table(const regression_result &r,
                             const design_notes &notes);

// The same for the fit with random intercepts per cluster, with Sigma's
// table and the test of no cluster variation.
std::string clustered_table(const clustered_result &r,
                            const design_notes &notes);

// The model, a line on how calls are made, one row per pool size, and the
// pool size to choose.
std::string design_table(const design_result &r);

}  // namespace pairgibbs::host

#endif
