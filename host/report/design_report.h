// design_report.h - a design as the tool prints it: the table of pool sizes
// with the choice in words, and the JSON, so that every front end says the
// same.
#ifndef PAIRGIBBS_HOST_REPORT_DESIGN_REPORT_H
#define PAIRGIBBS_HOST_REPORT_DESIGN_REPORT_H

#include <nlohmann/json.hpp>
#include <string>

#include "host/data/accuracy.h"
#include "host/design/design.h"
#include "host/design/protocols.h"
#include "host/design/risk_pools.h"
#include "host/report/api.h"

namespace pairgibbs::host {

// The schema version of design_json's layout (docs/json.md).
inline constexpr int design_json_format = 1;

// "version", "format", the model, the costs, "designs" (one object per pool
// size), "best_pool_size" and "min_sensitivity" (docs/json.md).
nlohmann::ordered_json design_json(const design_result &r);

// The same with the pooled tests' accuracies (by stage, or from the
// dilution table in the file `table`): lines after the model, and
// "pooled_accuracy" after "spec" when they are not the individual ones.
std::string design_table(const design_result &r, const accuracy_model &a,
                         const std::string &table);
nlohmann::ordered_json design_json(const design_result &r,
                                   const accuracy_model &a);

// design --protocol: the model, the protocols' rules, the best
// configuration of each protocol, the best of all and those near it.
std::string design_comparison_table(const comparison &c,
                                    const std::string &table);
// "designs" (every configuration), "best", "best_by_protocol", "near_best"
// and "near_best_by_protocol" (docs/json.md).
nlohmann::ordered_json design_comparison_json(const comparison &c);

// design --from-regression: pools formed by risk beside random pools of
// the best common size. `source` names the fit and the individuals' file
// in the first line; `table` is the dilution table's file.
struct risk_pools_source {
  std::string fit, individuals;
};
std::string risk_pools_table(const risk_pool_result &r, const accuracy_model &a,
                             const risk_pool_options &o,
                             const risk_pools_source &source,
                             const std::string &table);
// "risk", "strata", "risk_based", "random" and the rest (docs/json.md).
nlohmann::ordered_json risk_pools_json(const risk_pool_result &r,
                                       const accuracy_model &a,
                                       const risk_pool_options &o);

// The pools as CSV, one row per individual in the pools' order:
// id,pool,pool_size,risk, the pools numbered P1, P2, ... from the lowest
// risk up.
void write_assignment(std::ostream &out, const risk_pool_result &r,
                      const std::vector<std::string> &ids);

}  // namespace pairgibbs::host

#endif
