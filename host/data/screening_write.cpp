// screening_write.cpp - a screening written as CSV.
#include <ostream>

#include "host/data/csv_writer.h"
#include "host/data/screening_csv.h"

namespace pairgibbs::host {

void write_screening(std::ostream &out, const screening &s) {
  csv_writer w(out);
  w.raw("id,pool,pooltest1,pooltest2,indtest1,indtest2");
  for (const text_column &c : s.extra) {
    w.put(',');
    w.field(c.name);
  }
  w.raw("\n");
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const screening_row &r = s.rows[i];
    w.field(r.id);
    w.put(',');
    w.field(r.pool);
    w.put(',');
    w.integer(r.pooltest1);
    w.put(',');
    w.integer(r.pooltest2);
    w.put(',');
    if (r.indtest1) w.integer(*r.indtest1);
    w.put(',');
    if (r.indtest2) w.integer(*r.indtest2);
    for (const text_column &c : s.extra) {  // covariates, as read
      w.put(',');
      // Indexed by row, so both vectors need an entry for each row; a missing value keeps its
      // comma.
      if (!c.missing[i]) w.field(c.values[i]);
    }
    w.end_row();
  }
  w.finish();
}

}  // namespace pairgibbs::host
