/*
 * Writes one CSV row per individual: id, pool, six posterior probabilities and their six standard
 * errors, collected in a memory buffer that is written out in chunks.
 */
#include "host/posterior_csv.h"

#include <fmt/format.h>

#include <iterator>
#include <ostream>
#include <stdexcept>

namespace pairgibbs::host {

void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse) {
  // Rows are paired by index, so the sizes must agree before anything is written.
  if (s.rows.size() != p.size() || (mcse && mcse->size() != p.size()))
    throw std::invalid_argument(
        "write_posterior_csv: result and data differ in size");
  fmt::memory_buffer buf;
  fmt::format_to(std::back_inserter(buf),
                 "id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2\n");
  for (std::size_t j = 0; j < s.rows.size(); ++j) {
    fmt::format_to(std::back_inserter(buf), "{},{}", csv_field(s.rows[j].id),
                   csv_field(s.rows[j].pool));
    for (double v : p[j])
      fmt::format_to(std::back_inserter(buf), ",{:.6f}", v);
    // Without errors the six fields stay empty but keep their commas, so each row still has 14
    // columns.
    for (std::size_t q = 0; q < 6; ++q) {
      if (mcse)
        fmt::format_to(std::back_inserter(buf), ",{:.6f}", (*mcse)[j][q]);
      else
        buf.push_back(',');
    }
    buf.push_back('\n');
    // Tested after a whole row, so the buffer passes 64 KiB by at most one row.
    if (buf.size() > (1u << 16)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

}  // namespace pairgibbs::host
