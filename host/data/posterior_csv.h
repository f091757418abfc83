// posterior_csv.h - the per-individual posterior as CSV.
#ifndef PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H
#define PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H

#include <array>
#include <iosfwd>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"

namespace pairgibbs::host {

// Writes id,pool,p00,p10,p01,p11,p1,p2, one line per row of s in order,
// and se00,se10,se01,se11,se1,se2, the Monte-Carlo standard errors, when
// `mcse` is not null (there are none on the exact route, or with one chain).
void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse);

}  // namespace pairgibbs::host

#endif
