// pooled_accuracy.cpp - the pooled tests' accuracies in words and JSON; see
// pooled_accuracy.h.
#include "host/report/pooled_accuracy.h"

#include <fmt/format.h>

namespace pairgibbs::host {

namespace {

using json = nlohmann::ordered_json;

// Stages are counted from 1, so callers pass their zero-based index plus one: 1 gives "pool", 2
// gives "pool2".
std::string stage_name(std::size_t stage) {
  return stage == 1 ? "pool" : fmt::format("pool{}", stage);
}

std::string values(const test_accuracy &t) {
  return fmt::format("sens {:.6g}, {:.6g}; spec {:.6g}, {:.6g}", t.sens[0],
                     t.sens[1], t.spec[0], t.spec[1]);
}

}  // namespace

std::string pooled_accuracy_lines(const accuracy_model &a,
                                  const std::string &table) {
  std::string s;
  // The suffix needs k > 0 as well as the last place: two stages end with "stage pool2 and later",
  // while a lone stage is plain "stage pool".
  for (std::size_t k = 0; k < a.pooled.size(); ++k)
    s += fmt::format("pooled tests, stage {}{}: {}\n", stage_name(k + 1),
                     k + 1 == a.pooled.size() && k > 0 ? " and later" : "",
                     values(a.pooled[k]));
  // Without a dilution table the stage lines stand alone, and with neither the result is "", which
  // a caller can append without a test.
  if (a.dilution.empty()) return s;
  s += fmt::format(
      "pooled tests by pool size, from {} (interpolated between the sizes, "
      "none outside them):\n",
      table.empty() ? std::string("the dilution table") : table);
  for (const dilution_row &r : a.dilution)
    s += fmt::format("  pools of {}: {}\n", r.size, values(r.accuracy));
  return s;
}

json pooled_accuracy_json(const accuracy_model &a) {
  // Both start as null, not as empty arrays, so a part that was not given stays distinct from a
  // list. pooled_accuracy_json writes both keys either way.
  json stages = nullptr, dilution = nullptr;
  if (!a.pooled.empty()) {
    stages = json::array();
    for (std::size_t k = 0; k < a.pooled.size(); ++k)
      stages.push_back({{"stage", stage_name(k + 1)},
                        {"sens", a.pooled[k].sens},
                        {"spec", a.pooled[k].spec}});
  }
  if (!a.dilution.empty()) {
    dilution = json::array();
    for (const dilution_row &r : a.dilution)
      dilution.push_back({{"size", r.size},
                          {"sens", r.accuracy.sens},
                          {"spec", r.accuracy.spec}});
  }
  return {{"stages", stages}, {"dilution", dilution}};
}

}  // namespace pairgibbs::host
