// json_text.h - JSON as text that is valid UTF-8 whatever bytes the file
// names, column names and levels in it hold.
#ifndef PAIRGIBBS_HOST_REPORT_JSON_TEXT_H
#define PAIRGIBBS_HOST_REPORT_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

namespace pairgibbs::host {

// j.dump(indent), with every string and key that is not well-formed UTF-8
// first made so by utf8_from_latin1_bytes (host/data/text.h): a file named
// "caf\xe9.csv" on a Latin-1 system is written "café.csv", where the
// dump itself would throw.
std::string json_text(const nlohmann::ordered_json &j, int indent = 2);

}  // namespace pairgibbs::host

#endif
