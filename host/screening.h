// screening.h - two-stage, two-trait pooled screening results: the data
// model, a CSV reader and writer, and the consistency checks.
//
// CSV format: a header line, then one line per individual. Columns are found
// by name, in any order:
//   id         individual id (non-empty, unique)
//   pool       pool id (non-empty); members of a pool may be anywhere
//   pooltest1  outcome of the pool's test for trait 1: 0 or 1
//   pooltest2  outcome of the pool's test for trait 2: 0 or 1
//   indtest1   the individual's own outcome for trait 1: 0 or 1, empty when
//              the pool was not retested (both pool outcomes 0)
//   indtest2   likewise for trait 2
// Any other column is an error (a misspelt column would otherwise be lost
// silently). Fields may be quoted with '"' ("" inside quotes is one '"');
// spaces around unquoted fields are trimmed; CRLF line ends are accepted;
// blank lines are skipped.
#ifndef PAIRGIBBS_HOST_SCREENING_H
#define PAIRGIBBS_HOST_SCREENING_H

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/error.h"

namespace pairgibbs::host {

struct screening_row {
  std::string id;
  std::string pool;
  int pooltest1 = 0;
  int pooltest2 = 0;
  std::optional<int> indtest1;  // empty: not retested
  std::optional<int> indtest2;
  long line = 0;  // source line (row number for rows), 0 when neither

  bool retested() const { return pooltest1 + pooltest2 > 0; }
};

struct screening {
  std::string source;  // file name used in messages ("<stdin>", ...)
  std::vector<screening_row> rows;
  // Whether messages name a row's line in the file or its row number.
  numbering counts = numbering::lines;
};

// The column names, in the order the writer uses.
extern const char *const screening_columns[6];

// Reads the CSV format above; throws input_error for syntax errors, missing,
// unknown or repeated columns, a wrong field count and values that are not
// 0, 1 (or empty for indtest). Does not check consistency across rows: call
// check() for that. `source` names the input in messages.
screening read_screening(std::istream &in, const std::string &source);
// Opens `path` ("-" is standard input) and reads it; throws input_error when
// it cannot be opened.
screening read_screening(const std::string &path);

// Limits that check() enforces beyond the data's own consistency.
struct check_options {
  // Largest pool accepted. Every row of the samplers' matrix lists its pool
  // mates, so memory and time grow with individuals x pool size; a missing
  // pool id written as a value ("NA", say) would otherwise make one giant
  // pool of every row that has it.
  std::int64_t max_pool_size = 1000;
};

class checked_screening;

// Checks the data's own consistency, throwing input_error for the first
// violation in file order:
// - at least one individual; ids and pool ids non-empty, ids unique;
// - outcomes 0 or 1;
// - indtest1/indtest2 present exactly when pooltest1 + pooltest2 > 0;
// - every member of a pool carries the same pool outcomes;
// - no pool larger than o.max_pool_size;
// - sizes fit the samplers' 32-bit arguments (see check_sizes in tdata.h).
// The result is the only way to hand data to the estimation and posterior
// entry points.
checked_screening check(screening s, const check_options &o = {});

// A screening that passed check(); only check() makes one.
class checked_screening {
 public:
  const screening &data() const { return data_; }
  const std::vector<screening_row> &rows() const { return data_.rows; }
  std::int32_t nind() const {
    return static_cast<std::int32_t>(data_.rows.size());
  }
  std::size_t pools() const { return pools_; }

 private:
  checked_screening(screening s, std::size_t pools)
      : data_(std::move(s)), pools_(pools) {}
  friend checked_screening check(screening s, const check_options &o);
  screening data_;
  std::size_t pools_ = 0;
};

// Writes the CSV format (header, then rows in order; empty indtest fields
// for rows that were not retested).
void write_screening(std::ostream &out, const screening &s);

// A value as one CSV field: quoted when it holds a comma, quote or line
// break, or starts or ends with a blank.
std::string csv_field(const std::string &v);

}  // namespace pairgibbs::host

#endif
