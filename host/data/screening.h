// screening.h - a screening's rows and their checks: checked_screening is
// what every route takes. Public: installed with pairgibbs_host.h.
#ifndef PAIRGIBBS_HOST_DATA_SCREENING_H
#define PAIRGIBBS_HOST_DATA_SCREENING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/util/api.h"

namespace pairgibbs::host {

// --- screenings ----------------------------------------------------------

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

// A column read beside the six as text (a covariate), one value per row.
struct text_column {
  std::string name;
  std::vector<std::string> values;
  std::vector<char> missing;  // 1 where the field is empty or an unquoted NA
};

struct screening {
  std::string source;  // file name used in messages ("<stdin>", ...)
  std::vector<screening_row> rows;
  // Columns asked for by read_options::keep_columns, in that order.
  std::vector<text_column> extra;
  // Whether messages name a row's line in the file or its row number.
  numbering counts = numbering::lines;
};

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
// - at most 2^31 - 1 individuals, numbered in 32 bits by both routes (the
//   Gibbs route's limit on its matrix is checked when it builds it).
// The result is the only way to hand data to the estimation and posterior
// entry points.
checked_screening check(screening s, const check_options &o = {});

// The same checks of s, which is moved into the result only when it
// passes: a failure leaves s as it was, and a success leaves every row at
// its address (the vector is moved whole), so pointers to ids and pool ids
// stay valid.
checked_screening check_in_place(screening &s, const check_options &o = {});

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
  friend checked_screening check_in_place(screening &s, const check_options &o);
  screening data_;
  std::size_t pools_ = 0;
  std::vector<std::int32_t> pool_first_;
  std::int32_t largest_pool_ = 0;
};

}  // namespace pairgibbs::host

#endif
