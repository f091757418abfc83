// tdata.h - the samplers' testing-data matrix built from a screening.
//
// Row j (1-based) of the matrix is screening row j - 1, so the samplers scan
// individuals in file order. Every row lists the other members of its pool,
// found by pool id wherever they appear in the file; the row itself is left
// out, since it would add nothing but a read and a column. Columns: 1-2
// statuses, 3-4 pool outcomes, 5-6 own outcomes (0 when not retested), 7
// psize, 8.. member rows.
#ifndef PAIRGIBBS_HOST_GIBBS_TDATA_H
#define PAIRGIBBS_HOST_GIBBS_TDATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/data/screening.h"

namespace pairgibbs::host {

// Upper bound on nind * ncol, to keep one chain's matrix within 4 GiB.
inline constexpr std::int64_t max_tdata_elements = std::int64_t{1} << 30;

struct tdata {
  std::int32_t nind = 0;
  std::int32_t ncol = 7;             // 7 + largest psize (pool size - 1)
  std::vector<std::int32_t> values;  // column-major, nind * ncol

  // 1-based element access, as the samplers index it.
  std::int32_t &at(std::int32_t row, std::int32_t col) {
    return values[static_cast<std::size_t>(col - 1) *
                      static_cast<std::size_t>(nind) +
                  static_cast<std::size_t>(row - 1)];
  }
  std::int32_t at(std::int32_t row, std::int32_t col) const {
    return values[static_cast<std::size_t>(col - 1) *
                      static_cast<std::size_t>(nind) +
                  static_cast<std::size_t>(row - 1)];
  }
  std::int32_t *data() { return values.data(); }
  const std::int32_t *data() const { return values.data(); }
};

// How the chain starts.
enum class start_state {
  zeros,      // every status 0
  own_tests,  // retested individuals start at their own outcomes, others 0
};

// Builds the matrix from a checked screening and sets the starting
// statuses.
tdata build_tdata(const checked_screening &s,
                  start_state start = start_state::own_tests);

// Sets columns 1 and 2 again, as build_tdata does.
void set_start(tdata &t, const screening &s, start_state start);

// Checks what the samplers rely on and cannot check themselves: nind >= 1,
// values.size() == nind * ncol, ncol >= 7 + psize(j) in every row, every
// member entry in 1..nind, statuses and outcomes 0 or 1. Throws
// internal_error naming the row and column at fault.
void check_tdata(const tdata &t);

// Checks that nind individuals in pools of at most `largest_pool` members
// fit the 32-bit sizes and max_tdata_elements; throws input_error.
void check_sizes(std::int64_t nind, std::int64_t largest_pool);

}  // namespace pairgibbs::host

#endif
