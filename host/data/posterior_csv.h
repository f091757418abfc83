// posterior_csv.h - the per-individual posterior as CSV
// (write_posterior_csv), declared in the toolkit's public header.
#ifndef PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H
#define PAIRGIBBS_HOST_DATA_POSTERIOR_CSV_H

#include "host/data/model.h"
#include "host/data/screening.h"

#endif
