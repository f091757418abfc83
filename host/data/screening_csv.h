// screening_csv.h - the screening CSV format, read and written
// (read_options, parse_screening, read_screening, write_screening,
// screening_columns), declared and described in the toolkit's public
// header. The syntax is that of csv_reader.h.
#ifndef PAIRGIBBS_HOST_DATA_SCREENING_CSV_H
#define PAIRGIBBS_HOST_DATA_SCREENING_CSV_H

#include "host/data/screening.h"

#endif
