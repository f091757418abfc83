// pooled_accuracy.h - the pooled tests' accuracies, where they are not the
// individual tests' (by stage, or by pool size from a dilution table), as
// lines of a table and as JSON, so that every output that used them says
// which.
#ifndef PAIRGIBBS_HOST_REPORT_POOLED_ACCURACY_H
#define PAIRGIBBS_HOST_REPORT_POOLED_ACCURACY_H

#include <nlohmann/json.hpp>
#include <string>

#include "host/data/accuracy.h"

namespace pairgibbs::host {

// Whether some pooled test's accuracy is not the individual one's.
inline bool by_stage_or_size(const accuracy_model &a) {
  return !a.pooled.empty() || !a.dilution.empty();
}

// "pooled tests, stage pool: sens 0.9, 0.88; spec 0.99, 0.98\n", a line
// per stage (the last "and later"), or the dilution table's rows from
// `table` (its file); "" when every test has the individual accuracy.
std::string pooled_accuracy_lines(const accuracy_model &a,
                                  const std::string &table);

// {"stages": [{"stage", "sens", "spec"}...] or null, "dilution": [{"size",
// "sens", "spec"}...] or null} (docs/json.md).
nlohmann::ordered_json pooled_accuracy_json(const accuracy_model &a);

}  // namespace pairgibbs::host

#endif
