// screening.h - two-stage, two-trait pooled screening results: the data
// model, a CSV reader and writer, and the consistency checks.
//
// CSV format: a header line, then one line per individual. Columns are found
// by name, in any order:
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
// decimals ("1.0") are read as 0 and 1. The syntax is that of
// csv_reader.h: RFC 4180 quoting (line breaks inside quotes included),
// LF, CRLF or CR line ends, blanks around unquoted fields trimmed, blank
// lines skipped.
#ifndef PAIRGIBBS_HOST_SCREENING_H
#define PAIRGIBBS_HOST_SCREENING_H

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/csv_writer.h"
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

struct read_options {
  // Columns other than the six are skipped instead of refused.
  bool ignore_extra_columns = false;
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
// Opens `path` ("-" is standard input) and reads it whole; throws
// input_error when it cannot be opened or read.
screening read_screening(const std::string &path, const read_options &o = {});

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
// - at least one individual; ids and pool ids non-empty, well-formed
//   UTF-8 without NUL bytes; ids unique;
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
  // Row j's pool as the 0-based index of the pool's first row, found once
  // here so that no later step needs to look pool ids up again.
  const std::vector<std::int32_t> &pool_first() const { return pool_first_; }
  // Members of the largest pool.
  std::int32_t largest_pool() const { return largest_pool_; }

 private:
  checked_screening(screening s, std::size_t pools,
                    std::vector<std::int32_t> pool_first,
                    std::int32_t largest_pool)
      : data_(std::move(s)),
        pools_(pools),
        pool_first_(std::move(pool_first)),
        largest_pool_(largest_pool) {}
  friend checked_screening check(screening s, const check_options &o);
  screening data_;
  std::size_t pools_ = 0;
  std::vector<std::int32_t> pool_first_;
  std::int32_t largest_pool_ = 0;
};

// Writes the CSV format (header, then rows in order; empty indtest fields
// for rows that were not retested).
void write_screening(std::ostream &out, const screening &s);

}  // namespace pairgibbs::host

#endif
