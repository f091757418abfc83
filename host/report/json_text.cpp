// json_text.cpp - the estimate's JSON as text, for programs that see only
// the toolkit's public header.
#include "host/report/estimate_report.h"

namespace pairgibbs::host {

std::string estimate_json_text(const exact_result &r, int indent) {
  return estimate_json(r).dump(indent);
}

std::string estimate_json_text(const estimate_result &r, int indent) {
  return estimate_json(r).dump(indent);
}

}  // namespace pairgibbs::host
