// tdata.cpp - the samplers' testing-data matrix from a checked screening,
// and the checks of what the samplers rely on; see tdata.h.
#include "host/gibbs/tdata.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "host/util/errors.h"
#include "host/util/huge_pages.h"

namespace pairgibbs::host {

// The order of the checks matters: once nind fits 32 bits and largest_pool is at most nind, the
// product below stays near 2^62 and cannot overflow 64 bits. Pools of 10 need 6 + 10 = 16 columns,
// so the limit of 2^30 entries allows 67108864 individuals.
void check_sizes(std::int64_t nind, std::int64_t largest_pool) {
  constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  if (nind < 1) throw input_error({}, "", "no individuals");
  if (nind > int32_max)
    throw input_error(
        {}, "",
        fmt::format("{} individuals are more than the samplers' limit of {}",
                    nind, int32_max));
  if (largest_pool > nind || largest_pool < 1)
    throw input_error({}, "",
                      fmt::format("a pool of {} members among {} individuals",
                                  largest_pool, nind));
  // clang-format off
  if ((6 + largest_pool) * nind > max_tdata_elements)
    throw input_error({}, "", fmt::format("the largest pool has {} members, so the Gibbs route's testing-data matrix would have {} x {} entries, more than its limit of {}; the exact route (--method exact) has no such limit. A pool this large is often a missing pool id written as a value; --max-pool-size sets the largest pool accepted", largest_pool, nind, 6 + largest_pool, max_tdata_elements));
  // clang-format on
}

// Writes columns 1 and 2 only, so it can reset a matrix that is already built. An outcome that is
// absent starts at 0, as does everyone who was not retested.
void set_start(tdata &t, const screening &s, start_state start) {
  for (std::int32_t j = 1; j <= t.nind; ++j) {
    const screening_row &r = s.rows[static_cast<std::size_t>(j - 1)];
    const bool own = start == start_state::own_tests && r.retested();
    t.at(j, 1) = own && r.indtest1 ? *r.indtest1 : 0;
    t.at(j, 2) = own && r.indtest2 ? *r.indtest2 : 0;
  }
}

tdata build_tdata(const checked_screening &cs, start_state start) {
  const screening &s = cs.data();
  const std::size_t n = s.rows.size();
  // Pools numbered in order of their first row; their members, in file
  // order, in one array (pool k at first[k] .. first[k + 1]).
  const std::vector<std::int32_t> &first_row = cs.pool_first();
  // first starts with a single 0 and gains one entry per pool. The loop counts pool k's members in
  // first[k + 1], and the running sum then turns the counts into offsets. For rows in pools A, B,
  // A, pool_of is 0, 1, 0 and first goes from {0, 2, 1} to {0, 2, 3}.
  std::vector<std::int32_t> pool_of(n), first{0};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t head = static_cast<std::size_t>(first_row[i]);
    if (head == i) {
      pool_of[i] = static_cast<std::int32_t>(first.size() - 1);
      first.push_back(0);
    } else {
      // Relies on a pool's first row coming before its other rows, so that pool_of[head] is
      // already set.
      pool_of[i] = pool_of[head];
    }
    ++first[static_cast<std::size_t>(pool_of[i]) + 1];
  }
  for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
  const std::int32_t largest = cs.largest_pool();
  // Has to come before the matrix is sized and allocated below.
  check_sizes(static_cast<std::int64_t>(n), largest);
  // next is a moving copy of the pool starts; first itself must stay unchanged because the member
  // loop below still needs it. Rows in pools A, B, A give members 1, 3, 2.
  std::vector<std::int32_t> members(n), next(first.begin(), first.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    members[static_cast<std::size_t>(
        next[static_cast<std::size_t>(pool_of[i])]++)] =
        static_cast<std::int32_t>(i + 1);

  tdata t;
  t.nind = static_cast<std::int32_t>(n);
  t.ncol = 7 + largest - 1;
  // The zero fill also covers the member columns that rows in smaller pools leave unused.
  assign_huge(
      t.values,
      static_cast<std::size_t>(t.nind) * static_cast<std::size_t>(t.ncol), 0);
  for (std::int32_t j = 1; j <= t.nind; ++j) {
    const screening_row &r = s.rows[static_cast<std::size_t>(j - 1)];
    t.at(j, 3) = r.pooltest1;
    t.at(j, 4) = r.pooltest2;
    t.at(j, 5) = r.indtest1.value_or(0);
    t.at(j, 6) = r.indtest2.value_or(0);
    const std::size_t k =
        static_cast<std::size_t>(pool_of[static_cast<std::size_t>(j - 1)]);
    // Member columns start at 8 and skip the row itself, so col - 8 ends as the number of other
    // members. With pools A, B, A, row 1 gets 3 in column 8 and psize 1, while row 2 gets psize 0.
    std::int32_t col = 8;
    for (std::int32_t m = first[k]; m < first[k + 1]; ++m) {
      const std::int32_t mate = members[static_cast<std::size_t>(m)];
      if (mate != j) t.at(j, col++) = mate;
    }
    t.at(j, 7) = col - 8;
  }
  set_start(t, s, start);
  return t;
}

// The shape is checked before any element is read, because at() does no bounds checking of its
// own. Failures throw internal_error, as they concern a built matrix and not the user's input.
void check_tdata(const tdata &t) {
  if (t.nind < 1)
    throw internal_error(fmt::format("tdata: nind is {}", t.nind));
  if (t.ncol < 7)
    throw internal_error(
        fmt::format("tdata: {} columns, fewer than 7", t.ncol));
  // Widened to 64 bits before multiplying, since the product of two 32-bit sizes can overflow.
  if (static_cast<std::int64_t>(t.nind) * t.ncol > max_tdata_elements)
    throw internal_error(
        fmt::format("tdata: {} x {} entries exceed the limit of {}", t.nind,
                    t.ncol, max_tdata_elements));
  if (t.values.size() !=
      static_cast<std::size_t>(t.nind) * static_cast<std::size_t>(t.ncol))
    throw internal_error(
        fmt::format("tdata: {} values for {} rows x {} columns",
                    t.values.size(), t.nind, t.ncol));
  static const char *const names[6] = {"stat1",     "stat2",    "pooltest1",
                                       "pooltest2", "indtest1", "indtest2"};
  for (std::int32_t j = 1; j <= t.nind; ++j) {
    for (std::int32_t c = 1; c <= 6; ++c) {
      const std::int32_t v = t.at(j, c);
      if (v != 0 && v != 1)
        throw internal_error(
            fmt::format("tdata row {}: {} (column {}) is {}, not 0 or 1", j,
                        names[c - 1], c, v));
    }
    const std::int32_t psize = t.at(j, 7);
    // Keeps the last member column, 7 + psize, within the matrix, so the loop below reads in
    // bounds.
    if (psize > t.ncol - 7)
      throw internal_error(fmt::format(
          "tdata row {}: psize {} needs {} columns, the matrix has {}", j,
          psize, 7 + psize, t.ncol));
    for (std::int32_t k = 0; k < psize; ++k) {
      const std::int32_t m = t.at(j, 8 + k);
      if (m < 1 || m > t.nind)
        throw internal_error(fmt::format(
            "tdata row {}: member entry {} (column {}) is {}, outside 1..{}", j,
            k + 1, 8 + k, m, t.nind));
    }
  }
}

}  // namespace pairgibbs::host
