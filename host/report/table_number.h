// table_number.h - a number in a table column of fixed width.
#ifndef PAIRGIBBS_HOST_REPORT_TABLE_NUMBER_H
#define PAIRGIBBS_HOST_REPORT_TABLE_NUMBER_H

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace pairgibbs::host {

// v with `decimals` decimals when that fits in `width` characters, else in
// exponent form with as many digits as fit (an R-hat of 4.1e16 reads
// "4.12e+16" in a column of 8, not "41191195752446504.250"), so that a
// wild value never pushes the columns after it out of line.
inline std::string column_number(double v, int decimals, std::size_t width) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.size() <= width || !std::isfinite(v)) return s;
  for (int d = static_cast<int>(width); d > 0; --d) {
    s = fmt::format("{:.{}e}", v, d);
    if (s.size() <= width) return s;
  }
  return fmt::format("{:.0e}", v);
}

}  // namespace pairgibbs::host

#endif
