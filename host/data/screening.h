// screening.h - two-stage, two-trait pooled screening results and the
// consistency checks that make a checked_screening (screening_row,
// screening, check_options, check, check_in_place, checked_screening),
// declared in the toolkit's public header.
#ifndef PAIRGIBBS_HOST_DATA_SCREENING_H
#define PAIRGIBBS_HOST_DATA_SCREENING_H

#include "host/util/errors.h"
#include "pairgibbs_host.h"

#endif
