// fuzz_csv.cpp - arbitrary bytes through the host toolkit's screening CSV
// reader and validator. Each input either loads or is refused with an
// input_error that has a message; any other exception, a crash or a
// sanitizer report is a finding. What loads and validates must also
// - build a testing-data matrix that passes check_tdata, since the
//   samplers themselves check nothing, and
// - survive a round trip through the writer unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "host/error.h"
#include "host/screening.h"
#include "host/tdata.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  std::istringstream in(
      std::string(reinterpret_cast<const char *>(data), size));
  screening s;
  try {
    s = read_screening(in, "fuzz.csv");
  } catch (const input_error &e) {
    require_message(e);
    return 0;
  }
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
  return 0;
}
