// fuzz_csv.cpp - arbitrary bytes through the host toolkit's screening CSV
// reader and validator. Each input either loads or is refused with an
// input_error that has a message; any other exception, a crash or a
// sanitizer report is a finding. What loads must load the same with other
// columns ignored. What loads and validates must also
// - build a testing-data matrix that passes check_tdata, since the
//   samplers themselves check nothing,
// - survive a round trip through the screening writer unchanged, and
// - come back, id and pool of every row, from the posterior writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "host/data/csv_reader.h"
#include "host/data/posterior_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/gibbs/tdata.h"
#include "host/util/errors.h"

namespace {

using namespace pairgibbs::host;

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
  std::fprintf(stderr, "fuzz_csv: %s %s\n", what, detail.c_str());
  std::abort();
}

// A refusal must say what is wrong.
void require_message(const input_error &e) {
  if (std::string(e.what()).empty()) fail("input_error without a message");
}

bool same_rows(const screening &a, const screening &b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t r = 0; r < a.rows.size(); ++r) {
    const screening_row &x = a.rows[r], &y = b.rows[r];
    if (x.id != y.id || x.pool != y.pool || x.pooltest1 != y.pooltest1 ||
        x.pooltest2 != y.pooltest2 || x.indtest1 != y.indtest1 ||
        x.indtest2 != y.indtest2)
      return false;
  }
  return true;
}

// Every record of the posterior CSV after the header names its row.
void check_posterior_ids(const screening &s) {
  const std::vector<posterior_row> p(s.rows.size(), posterior_row{});
  std::ostringstream out;
  write_posterior_csv(out, s, p, nullptr);
  csv_records back(out.str(), "posterior.csv");
  std::vector<csv_value> f;
  if (!back.next(f)) fail("posterior CSV without a header");
  for (const screening_row &r : s.rows)
    if (!back.next(f) || f.size() != 8 || f[0].text != r.id ||
        f[1].text != r.pool)
      fail("posterior CSV does not read back to its ids");
  if (back.next(f)) fail("posterior CSV has records beyond the rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  screening s;
  try {
    s = parse_screening(text, "fuzz.csv");
  } catch (const input_error &e) {
    require_message(e);
    try {
      parse_screening(text, "fuzz.csv", {true, {}});
    } catch (const input_error &again) {
      require_message(again);
    }
    return 0;
  }
  if (!same_rows(s, parse_screening(text, "fuzz.csv", {true, {}})))
    fail("ignoring other columns changed a file that has none");
  std::optional<checked_screening> cs;
  try {
    cs.emplace(check(s));
  } catch (const input_error &e) {
    require_message(e);
    return 0;
  }

  // Checked data must give the samplers what they rely on.
  try {
    check_tdata(build_tdata(*cs, start_state::zeros));
    check_tdata(build_tdata(*cs, start_state::own_tests));
  } catch (const std::exception &e) {
    fail("validated screening gives a bad matrix:", e.what());
  }

  std::ostringstream out;
  write_screening(out, s);
  std::istringstream back(out.str());
  screening again;
  try {
    again = read_screening(back, "written.csv");
    check(again);
  } catch (const input_error &e) {
    fail("written screening does not read back:", e.what());
  }
  if (!same_rows(s, again)) fail("round trip changed the rows");
  check_posterior_ids(s);
  return 0;
}
