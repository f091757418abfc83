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

// SSE2 is part of every x86-64; elsewhere, or with
// PAIRGIBBS_PORTABLE_KERNEL defined, the same tests are written in C++.
#if defined(__SSE2__) && !defined(PAIRGIBBS_PORTABLE_KERNEL)
#define PAIRGIBBS_KERNEL_SSE2 1
#include <emmintrin.h>
#endif

namespace pairgibbs::kernel {

static_assert(sizeof(std::int32_t) == 4, "tdata entries are 32-bit");
static_assert(std::numeric_limits<double>::is_iec559,
              "weights are IEEE 754 doubles");
// Plain double evaluation (no x87 extended intermediates), so that both
// libraries and any other double-precision host agree bit for bit.
static_assert(FLT_EVAL_METHOD == 0, "double expressions must round to double");

// Column offsets of tdata (0-based) for the named columns.
enum tdata_col : std::ptrdiff_t {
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
struct draw_params {
  double sens1, sens2, spec1, spec2;
  double cellp[4];
};

// The error rates of the tests, taken once a call has work to do: a call
// without sweeps or rows reads neither array. Once is enough, since no
// written argument may overlap them.
inline void take_rates(draw_params &par, const double *sens,
                       const double *spec) {
  par.sens1 = sens[0];
  par.sens2 = sens[1];
  par.spec1 = spec[0];
  par.spec2 = spec[1];
}

// One row's four outcomes and its two others-positive indicators.
struct row_key {
  std::int32_t pooltest1, pooltest2, indtest1, indtest2;
  std::int32_t opos1, opos2;
};

// Integer power x^n by binary exponentiation; x^0 is exactly 1.0 whatever x.
double int_pow(double x, std::int32_t n);

// The three cumulative thresholds of the full conditional, evaluated
// literally for any outcomes (the general path).
void cell_thresholds(const row_key &key, const draw_params &par,
                     double cump[3]);

// 32-bit sums and differences wrap rather than overflow, so hostile
// outcomes and statuses cannot cause undefined behaviour.
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                   static_cast<std::uint32_t>(b));
}
inline std::int32_t one_minus(std::int32_t a) {
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(a));
}

// Thresholds for rows whose outcomes are all 0 or 1 depend only on the four
// outcomes and the two others-positive indicators: an outcome key and an
// indicator pair v = opos1 | opos2 << 1. Each is formed on first use and
// reused for the rest of the call, by the same cell_thresholds() as the
// general path, so the bits are the same. cump[key][k][v] is threshold k
// of pair v; bit 4 * key + v of ready says it is formed.
struct threshold_cache {
  std::uint64_t ready = 0;
  alignas(16) double cump[16][3][4];
};

// Draws a cell (0..3) from the thresholds: u is tested from the top, a
// test is "strictly greater" and fails against NaN, so ties and NaN fall
// to the lower cell. The three tests form a mask, and the cell of each
// mask sits in a 2-bit field of one constant (mask 1 -> 1, 2 and 3 -> 2,
// 4 to 7 -> 3): no branch to mispredict.
inline int choose_cell(double u, const double cump[3]) {
  const unsigned above = static_cast<unsigned>(u > cump[0]) |
                         static_cast<unsigned>(u > cump[1]) << 1 |
                         static_cast<unsigned>(u > cump[2]) << 2;
  return static_cast<int>(0xffa4u >> (2 * above) & 3u);
}

// The same tests as branches, for sweeps whose draws are mostly (0,0):
// a well-predicted branch lets the next rows, which read this row's
// statuses, go ahead at once instead of waiting for a load and a compare;
// the price is a misprediction per draw that was not guessed. The empty
// asm keeps the compiler from turning the last test back into a select.
inline int guess_cell(double u, const double cump[3][4], unsigned v) {
  if (u > cump[2][v]) return 3;
  if (u > cump[1][v]) return 2;
  if (u > cump[0][v]) {
    __asm__ volatile("");
    return 1;
  }
  return 0;
}

// Bit v of the result is u > cump[v], for the four indicator pairs
// (false against NaN, as u > x is).
inline unsigned above(double u, const double cump[4]) {
#ifdef PAIRGIBBS_KERNEL_SSE2
  const __m128d uu = _mm_set1_pd(u);
  return static_cast<unsigned>(
      _mm_movemask_pd(_mm_cmplt_pd(_mm_load_pd(cump), uu)) |
      _mm_movemask_pd(_mm_cmplt_pd(_mm_load_pd(cump + 2), uu)) << 2);
#else
  unsigned bits = 0;
  for (unsigned v = 0; v < 4; ++v)
    bits |= static_cast<unsigned>(u > cump[v]) << v;
  return bits;
#endif
}

// For sweeps whose draws are hard to guess: the draw under all four
// indicator pairs at once, from u and the row's outcomes alone, so it is
// formed while the pool mates' statuses are still being read; once they
// are known the draw is two shifts, with no branch to mispredict.
inline int draw_cell(double u, const double cump[3][4], unsigned v) {
  const unsigned a1 = above(u, cump[0]), a2 = above(u, cump[1]);
  const unsigned a3 = above(u, cump[2]);
  // From the top: above threshold 3 is (1,1), else above threshold 2 is
  // (0,1), else above threshold 1 is (1,0).
  const unsigned stat1 = a3 | (a1 & ~a2), stat2 = a3 | a2;
  return static_cast<int>((stat1 >> v & 1u) | (stat2 >> v & 1u) << 1);
}

// Forms the thresholds of outcome key pooltest1 | pooltest2 << 1 |
// indtest1 << 2 | indtest2 << 3 for the indicator pair v.
inline void fill_cache(threshold_cache &cache, unsigned key, unsigned v,
                       const draw_params &par) {
  const row_key row = {static_cast<std::int32_t>(key & 1u),
                       static_cast<std::int32_t>(key >> 1 & 1u),
                       static_cast<std::int32_t>(key >> 2 & 1u),
                       static_cast<std::int32_t>(key >> 3 & 1u),
                       static_cast<std::int32_t>(v & 1u),
                       static_cast<std::int32_t>(v >> 1)};
  double cump[3];
  cell_thresholds(row, par, cump);
  for (int k = 0; k < 3; ++k) cache.cump[key][k][v] = cump[k];
  cache.ready |= std::uint64_t{1} << (4 * key + v);
}

// guess_cell needs the pair v of the key formed, draw_cell all four pairs.
template <bool guess>
inline void ready_cache(threshold_cache &cache, unsigned key, unsigned v,
                        const draw_params &par) {
  if (guess) {
    if (!(cache.ready >> (4 * key + v) & 1u)) fill_cache(cache, key, v, par);
  } else if ((cache.ready >> 4 * key & 15u) != 15u) {
    for (unsigned w = 0; w < 4; ++w) fill_cache(cache, key, w, par);
  }
}

// Clears row j0's statuses, then returns its others-positive indicators
// as v = opos1 | opos2 << 1. Cleared first, so a row listing itself adds 0.
inline unsigned clear_and_sum(std::int32_t *tdata, std::ptrdiff_t nind,
                              std::ptrdiff_t j0) {
  std::int32_t *stat1 = tdata + col_stat1 * nind;
  std::int32_t *stat2 = tdata + col_stat2 * nind;
  stat1[j0] = 0;
  stat2[j0] = 0;
  std::uint32_t sum1 = 0, sum2 = 0;
  const std::int32_t psize = tdata[col_psize * nind + j0];
  const std::int32_t *member = tdata + col_pmember * nind + j0;
  for (std::int32_t q = 0; q < psize; ++q, member += nind) {
    const std::ptrdiff_t m0 = static_cast<std::ptrdiff_t>(*member) - 1;
    sum1 += static_cast<std::uint32_t>(stat1[m0]);
    sum2 += static_cast<std::uint32_t>(stat2[m0]);
  }
  return static_cast<unsigned>(static_cast<std::int32_t>(sum1) > 0) |
         static_cast<unsigned>(static_cast<std::int32_t>(sum2) > 0) << 1;
}

// Redraws the status pair of row j0 (0-based) of tdata, which has nind
// rows, with the uniform u; writes the pair at once and returns the drawn
// cell, 0..3 in cell order. guess picks guess_cell or draw_cell for rows
// with 0/1 outcomes; both give the same cell.
template <bool guess>
inline int draw_pair(std::int32_t *tdata, std::ptrdiff_t nind,
                     std::ptrdiff_t j0, double u, const draw_params &par,
                     threshold_cache &cache) {
  const unsigned v = clear_and_sum(tdata, nind, j0);
  const std::int32_t *row = tdata + j0;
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
    const unsigned key =
        pt1 | pt2 << 1 | ((it1 | it2 << 1) << 2 & (0u - pools));
    ready_cache<guess>(cache, key, v, par);
    cell = guess ? guess_cell(u, cache.cump[key], v)
                 : draw_cell(u, cache.cump[key], v);
  } else {
    const row_key key = {
        static_cast<std::int32_t>(pt1),    static_cast<std::int32_t>(pt2),
        static_cast<std::int32_t>(it1),    static_cast<std::int32_t>(it2),
        static_cast<std::int32_t>(v & 1u), static_cast<std::int32_t>(v >> 1)};
    double cump[3];
    cell_thresholds(key, par, cump);
    cell = choose_cell(u, cump);
  }
  tdata[col_stat1 * nind + j0] = cell & 1;
  tdata[col_stat2 * nind + j0] = cell >> 1;
  return cell;
}

// Whether the next sweep should guess, given that this sweep drew others
// of its nind rows into a cell other than (0,0): when they are at most a
// quarter, guess_cell's mispredictions cost less than draw_cell's work.
// Both draw the same cells, so the choice changes no result.
inline bool guess_next(std::ptrdiff_t others, std::ptrdiff_t nind) {
  return others <= nind / 4;
}

}  // namespace pairgibbs::kernel

#endif  // PAIRGIBBS_KERNEL_DRAWPAIR_H
