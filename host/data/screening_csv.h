// screening_csv.h - the screening CSV, read and written. Public:
// installed with pairgibbs_host.h.
#ifndef PAIRGIBBS_HOST_DATA_SCREENING_CSV_H
#define PAIRGIBBS_HOST_DATA_SCREENING_CSV_H

#include <iosfwd>
#include <string>
#include <vector>

#include "host/data/screening.h"

namespace pairgibbs::host {

// --- the screening CSV -----------------------------------------------------
//
// A header line, then one line per individual. Columns are found by name,
// in any order:
//   id         individual id (non-empty, unique)
//   pool       pool id (non-empty); members of a pool may be anywhere
//   pooltest1  outcome of the pool's test for trait 1: 0 or 1
//   pooltest2  outcome of the pool's test for trait 2: 0 or 1
//   indtest1   the individual's own outcome for trait 1: 0 or 1, empty (or
//              NA, unquoted) when the pool was not retested (both pool
//              outcomes 0)
//   indtest2   likewise for trait 2
// Any other column is an error unless read_options says to ignore it (a
// misspelt column would otherwise be lost silently). Outcomes written with
// decimals ("1.0") are read as 0 and 1. RFC 4180 quoting (line breaks
// inside quotes included), LF, CRLF or CR line ends, blanks around
// unquoted fields trimmed, blank lines skipped; a header line longer than
// 64 KiB is refused.

// The column names, in the order the writer uses.
extern const char *const screening_columns[6];

struct read_options {
  // Columns other than the six are skipped instead of refused.
  bool ignore_extra_columns = false;
  // Further columns, by name, read as text into screening::extra in this
  // order (covariates); each must be present. Other columns stay refused
  // or ignored as above.
  std::vector<std::string> keep_columns;
  // Every column beyond the six read as text into screening::extra, in the
  // file's order, in place of keep_columns (for a front end that chooses
  // its covariates after reading); such a column without a name, or with
  // one that another has too, is refused.
  bool keep_other_columns = false;
};

// Reads the CSV format above from the file's bytes; throws input_error for
// syntax errors, a file in another separator, missing, unknown or repeated
// columns, a wrong field count and values that are not 0, 1 (or empty for
// indtest). Does not check consistency across rows: call check() for that.
// `source` names the input in messages.
screening parse_screening(std::string text, const std::string &source,
                          const read_options &o = {});
screening read_screening(std::istream &in, const std::string &source,
                         const read_options &o = {});
// Opens `path` ("-" is standard input) and reads it whole; throws io_error,
// with the system's reason, when it cannot be opened or read.
screening read_screening(const std::string &path, const read_options &o = {});

// Writes the CSV format (header, then rows in order; empty indtest fields
// for rows that were not retested), then the extra columns as text (empty
// where missing).
void write_screening(std::ostream &out, const screening &s);

}  // namespace pairgibbs::host

#endif
