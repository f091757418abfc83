// posterior_csv.cpp - the per-individual posterior written as CSV; see
// posterior_csv.h.
#include "host/data/posterior_csv.h"

#include <stdexcept>

#include "host/data/csv_writer.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {
// Row j's id and group columns as `lead` writes them, then the
// probabilities and their errors.
template <typename Lead>
void write_rows(std::ostream &out, std::size_t rows,
                const std::vector<std::string> &columns, Lead lead,
                const std::vector<posterior_row> &p,
                const std::vector<posterior_row> *mcse) {
  if (rows != p.size() || (mcse && mcse->size() != p.size()))
    throw internal_error("write_posterior_csv: result and data differ in size");
  csv_writer w(out);
  std::string header = "id";
  for (const std::string &c : columns) header += "," + c;
  // se columns only where there are Monte-Carlo standard errors: columns
  // left empty would read back as logical NA in R and pandas.
  header += mcse ? ",p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2\n"
                 : ",p00,p10,p01,p11,p1,p2\n";
  w.raw(header);
  for (std::size_t j = 0; j < rows; ++j) {
    lead(w, j);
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
}  // namespace

void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse) {
  write_rows(
      out, s.rows.size(), {"pool"},
      [&](csv_writer &w, std::size_t j) {
        w.field(s.rows[j].id);
        w.put(',');
        w.field(s.rows[j].pool);
      },
      p, mcse);
}

void write_posterior_csv(std::ostream &out, const screening_tests &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse) {
  const std::size_t k = s.group_columns.size();
  if (s.group_values.size() != k * s.ids.size())
    throw internal_error("write_posterior_csv: group values of another size");
  write_rows(
      out, s.ids.size(), s.group_columns,
      [&](csv_writer &w, std::size_t j) {
        w.field(s.ids[j]);
        for (std::size_t c = 0; c < k; ++c) {
          w.put(',');
          w.field(s.group_values[j * k + c]);
        }
      },
      p, mcse);
}

}  // namespace pairgibbs::host
