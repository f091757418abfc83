// bayes_report.h - the Bayesian route's results as the tool prints them:
// the table of parameters, the warnings, the JSON and the draws as CSV.
#ifndef PAIRGIBBS_HOST_REPORT_BAYES_REPORT_H
#define PAIRGIBBS_HOST_REPORT_BAYES_REPORT_H

#include <ostream>
#include <string>

#include "host/gibbs/bayes.h"
#include "host/report/api.h"
#include "host/report/estimate_report.h"

namespace pairgibbs::host {

// "warning: ..." lines for stderr, empty when every R-hat is at most 1.01
// and every ESS at least 400.
std::string bayes_warning_lines(const bayes_result &r);

// The posterior command's summary for stderr: the table and the warnings.
std::string bayes_summary_lines(const bayes_result &r);

// See docs/json.md: "method": "bayes", the settings and priors, and
// "parameters" keyed by name, each {"mean", "sd", "median", "ci95",
// "mc_se", "ess_bulk", "ess_tail", "rhat"}.
ordered_json bayes_json(const bayes_result &r);

}  // namespace pairgibbs::host

#endif
