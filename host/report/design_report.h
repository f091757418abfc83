// design_report.h - a design as the tool prints it: the table of pool sizes
// with the choice in words, and the JSON, so that every front end says the
// same.
#ifndef PAIRGIBBS_HOST_REPORT_DESIGN_REPORT_H
#define PAIRGIBBS_HOST_REPORT_DESIGN_REPORT_H

#include <nlohmann/json.hpp>
#include <string>

#include "host/design/design.h"

namespace pairgibbs::host {

// The schema version of design_json's layout (docs/json.md).
inline constexpr int design_json_format = 1;

// "version", "format", the model, the costs, "designs" (one object per pool
// size), "best_pool_size" and "min_sensitivity" (docs/json.md).
nlohmann::ordered_json design_json(const design_result &r);

}  // namespace pairgibbs::host

#endif
