// posterior_csv.h - the per-individual posterior as CSV.
#ifndef PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H
#define PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H

#include <array>
#include <iosfwd>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"

namespace pairgibbs::host {

// Writes id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2, one
// line per row of s in order. The se columns are the Monte-Carlo standard
// errors, left empty when `mcse` is null (the exact route, or one chain).
void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse);

}  // namespace pairgibbs::host

#endif
