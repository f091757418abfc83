// posterior_csv.h - the per-individual posterior as CSV
// (write_posterior_csv), declared in host/data/api.h.
#ifndef PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H
#define PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H

#include "host/data/api.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"

namespace pairgibbs::host {

// The same for a screening of any protocol, in the order of s.ids: id, then
// the layout's group columns (s.group_columns), then the probabilities.
void write_posterior_csv(std::ostream &out, const screening_tests &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse);

}  // namespace pairgibbs::host

#endif
