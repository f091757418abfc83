// fuzz_covariates.cpp - bytes through the covariate readers: the
// screening CSV with covariate columns that regress reads (the columns
// beside the six are the covariates, the first byte of the input says
// which are factors and whether pools with a missing value are dropped),
// and the covariate file of simulate --covariates-file. Each input is
// refused with an input_error (or a usage_error, for column names that
// cannot be covariates) that has a message, or loads; any other
// exception, a crash or a sanitizer report is a finding. What loads must
// - give a design of one row per kept individual, the intercept first and
//   every value finite;
// - when small, fit (or be refused) and give JSON that is UTF-8 and reads
//   back with the terms as utf8_from_latin1_bytes makes them, whatever
//   bytes the names and levels hold.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/csv_reader.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate_covariates.h"
#include "host/data/text.h"
#include "host/exact/regression.h"
#include "host/report/json_text.h"
#include "host/report/regression_report.h"
#include "host/util/errors.h"

namespace {

using namespace pairgibbs::host;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
  std::fprintf(stderr, "fuzz_covariates: %s %s\n", what, detail.c_str());
  std::abort();
}

// A refusal must say what is wrong.
template <class E>
void require_message(const E &e) {
  if (std::string(e.what()).empty()) fail("a refusal without a message");
}

bool is_layout_column(const std::string &name) {
  for (const char *c :
       {"id", "pool", "pooltest1", "pooltest2", "indtest1", "indtest2"})
    if (name == c) return true;
  return false;
}

// The header's columns beside the six, at most four, as the reader sees
// them.
std::vector<std::string> covariate_columns(const std::string &text) {
  std::vector<std::string> names;
  try {
    csv_records records(text, "fuzz.csv");
    std::vector<csv_value> header;
    if (!records.next(header)) return names;
    for (const csv_value &f : header)
      if (!is_layout_column(std::string(f.text)) && names.size() < 4)
        names.emplace_back(f.text);
  } catch (const input_error &e) {
    require_message(e);
  }
  return names;
}

void check_design(const covariate_design &d, const checked_screening &cs) {
  const design_matrix &x = d.design;
  if (x.cols() == 0 || x.terms[0] != intercept_term)
    fail("the design does not start with the intercept");
  if (x.rows() != static_cast<std::size_t>(cs.nind()))
    fail("the design has not one row per individual");
  for (double v : x.values)
    if (!std::isfinite(v)) fail("a design value is not finite");
}

// A small design is fitted, and its JSON must be UTF-8 with the terms in
// it as they are made so.
void check_json(const checked_screening &cs, const covariate_design &d) {
  if (cs.nind() > 200 || d.design.cols() > 6) return;
  const model m{{0.95, 0.9}, {0.98, 0.97}, {0.25, 0.25, 0.25, 0.25}};
  regression_options o;
  o.max_iter = 5;
  o.threads = 1;
  regression_result r;
  try {
    r = fit_regression(cs, m, d.design, o, nullptr);
  } catch (const input_error &e) {
    require_message(e);
    return;
  }
  const std::string text =
      json_text(regression_json(r, {d.factors, d.dropped, d.dropped_pools}));
  if (invalid_utf8_at(text) != std::string::npos)
    fail("JSON that is not UTF-8");
  const auto back = nlohmann::json::parse(text, nullptr, false);
  if (back.is_discarded()) fail("JSON that does not parse");
  const auto &terms = back["terms"];
  if (!terms.is_array() || terms.size() != r.terms.size())
    fail("the JSON's terms are not the fit's");
  for (std::size_t k = 0; k < r.terms.size(); ++k)
    if (terms[k] != utf8_from_latin1_bytes(r.terms[k]))
      fail("a term changed in the JSON:", printable(r.terms[k]));
}

void screening_with_covariates(std::uint8_t flags, const std::string &text) {
  covariate_options o;
  o.columns = covariate_columns(text);
  for (std::size_t k = 0; k < o.columns.size(); ++k)
    if (flags >> k & 1) o.factors.push_back(o.columns[k]);
  o.drop_missing = flags & 0x10;
  try {
    check(o);
  } catch (const usage_error &e) {
    require_message(e);
    return;
  }
  read_options ro;
  ro.ignore_extra_columns = flags & 0x20;
  ro.keep_columns = o.columns;
  try {
    screening s = parse_screening(text, "fuzz.csv", ro);
    covariate_design d = build_design(s, o);
    const checked_screening cs = check(std::move(s));
    check_design(d, cs);
    check_json(cs, d);
  } catch (const input_error &e) {
    require_message(e);
  }
}

// simulate's reader takes a path: the bytes go to a file of its own,
// removed after each input (not at exit, which libFuzzer may skip).
void covariate_file(const std::string &text) {
  std::string name =
      (fs::temp_directory_path() / "pairgibbs-fuzz-covariates-XXXXXX.csv")
          .string();
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) std::abort();
  close(fd);
  std::ofstream(name, std::ios::binary) << text;
  try {
    const covariate_table t = read_covariate_table(name);
    if (t.design.rows() == 0 || t.design.cols() != t.columns.size() + 1)
      fail("a covariate table without rows or with other columns");
    for (double v : t.design.values)
      if (!std::isfinite(v)) fail("a covariate that is not finite");
  } catch (const input_error &e) {
    require_message(e);
  }
  unlink(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  screening_with_covariates(data[0], text);
  covariate_file(text);
  return 0;
}
