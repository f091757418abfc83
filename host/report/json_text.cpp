// json_text.cpp - JSON as UTF-8 text (see json_text.h), and the estimate's
// JSON as text for programs that see only the toolkit's public header.
#include "host/report/json_text.h"

#include <utility>

#include "host/data/text.h"
#include "host/report/estimate_report.h"

namespace pairgibbs::host {

namespace {

bool is_utf8(const std::string &s) {
  return utf8_from_latin1_bytes(s).size() == s.size();
}

// Every string and key of j as UTF-8.
void make_utf8(nlohmann::ordered_json &j) {
  if (j.is_string()) {
    auto &s = j.get_ref<std::string &>();
    if (!is_utf8(s)) s = utf8_from_latin1_bytes(s);
  } else if (j.is_array()) {
    for (auto &v : j) make_utf8(v);
  } else if (j.is_object()) {
    // Keys cannot be changed in place: the object is made again, in order.
    nlohmann::ordered_json made = nlohmann::ordered_json::object();
    for (auto &[key, value] : j.items()) {
      make_utf8(value);
      made[utf8_from_latin1_bytes(key)] = std::move(value);
    }
    j = std::move(made);
  }
}

}  // namespace

std::string json_text(const nlohmann::ordered_json &j, int indent) {
  try {
    return j.dump(indent);
  } catch (const nlohmann::ordered_json::type_error &) {
    // A string that is not UTF-8: the only thing dump() refuses.
  }
  nlohmann::ordered_json fixed = j;
  make_utf8(fixed);
  return fixed.dump(indent);
}

std::string estimate_json_text(const exact_result &r, int indent) {
  return json_text(estimate_json(r), indent);
}

std::string estimate_json_text(const estimate_result &r, int indent) {
  return json_text(estimate_json(r), indent);
}

}  // namespace pairgibbs::host
