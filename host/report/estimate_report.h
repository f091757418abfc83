// estimate_report.h - the estimate as the tool prints it: the table, the notes
// and warnings for stderr, and the JSON, for the exact and the Gibbs route, so
// that every front end says the same words.
#ifndef PAIRGIBBS_HOST_REPORT_ESTIMATE_REPORT_H
#define PAIRGIBBS_HOST_REPORT_ESTIMATE_REPORT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host/data/model.h"
#include "host/exact/estimate.h"
#include "host/gibbs/estimate.h"
#include "host/report/api.h"

namespace pairgibbs::host {

// Keys in the order written, for readers.
using ordered_json = nlohmann::ordered_json;

// The schema version of the JSON below; raised when a key changes meaning
// or goes away.
inline constexpr int json_format = 2;

// estimate_table, estimate_note and estimate_json_text are in
// host/report/api.h.

// The Gibbs route's method lines alone (what ran, how the SEs were made).
std::string estimate_method(const estimate_result &r);

// The exact MLE and the Gibbs (MCEM) estimate side by side with the truth.
std::string comparison_table(const exact_result &exact,
                             const estimate_result &gibbs, const model &truth);

// estimate_note's parts on the exact route: the warning of a maximisation
// that stopped short, and the cells' lines (boundary cells, unreliable Wald
// intervals, an ill-conditioned information), for the joint route's own.
std::string convergence_note_line(const exact_result &r);
std::string cell_note_lines(const exact_result &r);

// The result as JSON (see docs/json.md): "version", "format", "method",
// then the route's keys.
ordered_json estimate_json(const exact_result &r);
ordered_json estimate_json(const estimate_result &r);

}  // namespace pairgibbs::host

#endif
