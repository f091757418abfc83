// drawpair.h - the update of one individual, shared by both drivers.
//
// The update is inline so that each driver's sweep loop compiles into one
// tight loop; the general weight arithmetic it falls back on lives out of
// line in weights.cpp.
#ifndef PAIRGIBBS_KERNEL_DRAWPAIR_H
#define PAIRGIBBS_KERNEL_DRAWPAIR_H

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace pairgibbs::kernel {

static_assert(sizeof(std::int32_t) == 4, "tdata entries are 32-bit");
static_assert(std::numeric_limits<double>::is_iec559,
              "weights are IEEE 754 doubles");
// Plain double evaluation (no x87 extended intermediates), so that both
// libraries and any other double-precision host agree bit for bit.
static_assert(FLT_EVAL_METHOD == 0, "double expressions must round to double");

// Column offsets of tdata (0-based) for the named columns.
enum tdatacol : std::ptrdiff_t {
  col_stat1 = 0,
  col_stat2 = 1,
  col_pooltest1 = 2,
  col_pooltest2 = 3,
  col_indtest1 = 4,
  col_indtest2 = 5,
  col_psize = 6,
  col_pmember = 7,
};

// The parameters of one call, copied once so the hot loop reads locals.
struct drawparams {
  double sens1, sens2, spec1, spec2;
  double cellp[4];
};

// One row's four outcomes and its two others-positive indicators.
struct rowkey {
  std::int32_t pooltest1, pooltest2, indtest1, indtest2;
  std::int32_t opos1, opos2;
};

// Integer power x^n by binary exponentiation; x^0 is exactly 1.0 whatever x.
double ipow(double x, std::int32_t n);

// The three cumulative thresholds of the full conditional, evaluated
// literally for any outcomes (the general path).
void cellthresholds(const rowkey &key, const drawparams &par, double cump[3]);

// 32-bit sums and differences wrap rather than overflow, so hostile
// outcomes and statuses cannot cause undefined behaviour.
inline std::int32_t wrapadd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                   static_cast<std::uint32_t>(b));
}
inline std::int32_t oneminus(std::int32_t a) {
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(a));
}

// Thresholds for rows whose outcomes are all 0 or 1 depend only on a 6-bit
// key, so they are formed on first use and reused for the rest of the call.
// Built by the same cellthresholds() as the general path: same bits.
struct thresholdcache {
  std::uint64_t ready = 0;
  double cump[64][3];
};

// Draws a cell (0..3) from the thresholds: u is tested from the top, a
// test is "strictly greater" and fails against NaN, so ties and NaN fall
// to the lower cell. Written as selects to avoid a branch per individual.
inline int choosecell(double u, const double cump[3]) {
  int cell = (u > cump[0]) ? 1 : 0;
  cell = (u > cump[1]) ? 2 : cell;
  cell = (u > cump[2]) ? 3 : cell;
  return cell;
}

// Forms the thresholds of a cache slot, pooltest1 | pooltest2 << 1 |
// indtest1 << 2 | indtest2 << 3 | opos1 << 4 | opos2 << 5.
inline void fillcache(thresholdcache &cache, unsigned slot,
                      const drawparams &par) {
  rowkey key;
  key.pooltest1 = static_cast<std::int32_t>(slot & 1u);
  key.pooltest2 = static_cast<std::int32_t>(slot >> 1 & 1u);
  key.indtest1 = static_cast<std::int32_t>(slot >> 2 & 1u);
  key.indtest2 = static_cast<std::int32_t>(slot >> 3 & 1u);
  key.opos1 = static_cast<std::int32_t>(slot >> 4 & 1u);
  key.opos2 = static_cast<std::int32_t>(slot >> 5 & 1u);
  cellthresholds(key, par, cache.cump[slot]);
  cache.ready |= std::uint64_t{1} << slot;
}

// Redraws the status pair of row j0 (0-based) of tdata, which has nind
// rows, with the uniform u; writes the pair at once and returns the drawn
// cell, 0..3 in cell order.
inline int drawpair(std::int32_t *tdata, std::ptrdiff_t nind, std::ptrdiff_t j0,
                    double u, const drawparams &par, thresholdcache &cache) {
  std::int32_t *stat1 = tdata + col_stat1 * nind;
  std::int32_t *stat2 = tdata + col_stat2 * nind;
  const std::int32_t *row = tdata + j0;

  // Cleared before the member list is read, so a row listing itself adds 0.
  stat1[j0] = 0;
  stat2[j0] = 0;

  std::uint32_t sum1 = 0, sum2 = 0;
  const std::int32_t psize = row[col_psize * nind];
  const std::int32_t *member = row + col_pmember * nind;
  for (std::int32_t q = 0; q < psize; ++q, member += nind) {
    const std::ptrdiff_t m0 = static_cast<std::ptrdiff_t>(*member) - 1;
    sum1 += static_cast<std::uint32_t>(stat1[m0]);
    sum2 += static_cast<std::uint32_t>(stat2[m0]);
  }
  const std::int32_t opos1 = static_cast<std::int32_t>(sum1) > 0;
  const std::int32_t opos2 = static_cast<std::int32_t>(sum2) > 0;

  const auto pt1 = static_cast<std::uint32_t>(row[col_pooltest1 * nind]);
  const auto pt2 = static_cast<std::uint32_t>(row[col_pooltest2 * nind]);
  const auto it1 = static_cast<std::uint32_t>(row[col_indtest1 * nind]);
  const auto it2 = static_cast<std::uint32_t>(row[col_indtest2 * nind]);
  // Without a retest the own outcomes multiply as x^0 = 1 whatever they
  // hold, so they are masked out of the key (pools is 0 or 1 on the fast
  // path, so 0 - pools is an all-zero or all-one mask).
  const std::uint32_t pools = pt1 | pt2;
  const std::uint32_t owns = (it1 | it2) & (0u - pools);

  int cell;
  if (((pools | owns) & ~1u) == 0) {
    const unsigned slot = pt1 | pt2 << 1 | ((it1 | it2 << 1) << 2 & (0u - pools)) |
                          static_cast<unsigned>(opos1 << 4 | opos2 << 5);
    if (!(cache.ready >> slot & 1u)) fillcache(cache, slot, par);
    cell = choosecell(u, cache.cump[slot]);
  } else {
    const rowkey key = {static_cast<std::int32_t>(pt1), static_cast<std::int32_t>(pt2),
                        static_cast<std::int32_t>(it1), static_cast<std::int32_t>(it2),
                        opos1, opos2};
    double cump[3];
    cellthresholds(key, par, cump);
    cell = choosecell(u, cump);
  }

  stat1[j0] = cell & 1;
  stat2[j0] = cell >> 1;
  return cell;
}

}  // namespace pairgibbs::kernel

#endif  // PAIRGIBBS_KERNEL_DRAWPAIR_H
