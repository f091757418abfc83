// regression_report.h - the regression fit as the tool prints it: a
// coefficient table per cell, the fit's summary lines and the JSON, so
// that every front end says the same words.
#ifndef PAIRGIBBS_HOST_REPORT_REGRESSION_REPORT_H
#define PAIRGIBBS_HOST_REPORT_REGRESSION_REPORT_H

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/exact/regression.h"
#include "host/report/api.h"

namespace pairgibbs::host {

// Notes and warnings for stderr, lines ending in '\n'; "" when none.
std::string regression_note(const regression_result &r,
                            const design_notes &notes);

// The summary of `posterior --covariates` for stderr: the fit the
// posterior was taken at.
std::string regression_posterior_summary(const regression_result &r,
                                         const design_notes &notes);

// The result as JSON (docs/json.md, "regress --json").
nlohmann::ordered_json regression_json(const regression_result &r,
                                       const design_notes &notes);

// The clustered fit's notes and warnings for stderr, its JSON
// (docs/json.md, "regress --cluster --json"), and each cluster's
// conditional modes with their SEs as CSV: cluster,individuals,b1,se1,
// b2,se2 (clustered_table is in host/report/api.h).
std::string clustered_note(const clustered_result &r,
                           const design_notes &notes);
nlohmann::ordered_json clustered_json(const clustered_result &r,
                                      const design_notes &notes);
void write_cluster_effects(std::ostream &out, const clustered_result &r);

// A p-value as tables print it: 3 significant digits, "<2e-16" below.
std::string p_value_text(double p);

}  // namespace pairgibbs::host

#endif
