// posterior_csv.cpp - the per-individual posterior written as CSV; see
// posterior_csv.h.
#include "host/data/posterior_csv.h"

#include <stdexcept>

#include "host/data/csv_writer.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse) {
  if (s.rows.size() != p.size() || (mcse && mcse->size() != p.size()))
    throw internal_error("write_posterior_csv: result and data differ in size");
  csv_writer w(out);
  // se columns only where there are Monte-Carlo standard errors: columns
  // left empty would read back as logical NA in R and pandas.
  w.raw(mcse ? "id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2\n"
             : "id,pool,p00,p10,p01,p11,p1,p2\n");
  for (std::size_t j = 0; j < s.rows.size(); ++j) {
    w.field(s.rows[j].id);
    w.put(',');
    w.field(s.rows[j].pool);
    for (double v : p[j]) {
      w.put(',');
      w.number(v);
    }
    if (mcse) {
      for (double v : (*mcse)[j]) {
        w.put(',');
        w.number(v);
      }
    }
    w.end_row();
  }
  w.finish();
}

}  // namespace pairgibbs::host
