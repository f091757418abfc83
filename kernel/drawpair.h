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

// The smaller of a and b where a NaN counts as no bound at all: u > the
// result exactly when u > a or u > b, for every u, NaN and -0 included.
inline double lower_bound(double a, double b) {
  return a > b || a != a ? b : a;
}

// Thresholds for rows whose outcomes are all 0 or 1 depend only on the
// four outcomes and the two others-positive indicators: an outcome key
// pooltest1 | pooltest2 << 1 | indtest1 << 2 | indtest2 << 3 and an
// indicator pair v = opos1 | opos2 << 1. Without a retest the own outcomes
// do not enter the weights, so such keys hold the same thresholds as their
// key with the own outcomes 0. Each (key, v) is formed on first use and
// reused for the rest of the call, by the same cell_thresholds() as the
// general path, and kept as the cell's lower ends: cell 3 is drawn when
// u > cump(3), cell 2 or 3 when u > cump(2) or u > cump(3), cell 1, 2 or 3
// when u exceeds any threshold, so low[k] = the lower_bound of cump(k + 1)
// to cump(3) gives, for the same u, the same cell as the top-down tests:
// the number of low[k] that u exceeds (u > low[2] implies u > low[1]
// implies u > low[0]). low[k][idx] is end k of the pair idx = 4 * key + v
// (a draw's three loads are then each one address from idx); bit idx of
// ready says it is formed.
struct threshold_cache {
  std::uint64_t ready = 0;
  double low[3][64];
};

// The outcomes and indicators of pair idx of the cache.
inline row_key cache_row(unsigned idx) {
  const unsigned key = idx >> 2, v = idx & 3u;
  return {static_cast<std::int32_t>(key & 1u),
          static_cast<std::int32_t>(key >> 1 & 1u),
          static_cast<std::int32_t>(key >> 2 & 1u),
          static_cast<std::int32_t>(key >> 3 & 1u),
          static_cast<std::int32_t>(v & 1u),
          static_cast<std::int32_t>(v >> 1)};
}

// Forms pair idx of the cache (weights.cpp); called on first use only.
void fill_cache(threshold_cache &cache, unsigned idx, const draw_params &par);

// The cell that row j0 draws with u when an outcome of its row is other
// than 0 or 1: the literal thresholds (weights.cpp).
int general_cell(const std::int32_t *tdata, std::ptrdiff_t nind,
                 std::ptrdiff_t j0, unsigned v, double u,
                 const draw_params &par);

// The base of a row's cache index (sweep.h): 4 * its outcome key, the own
// outcomes taken as 0 without a retest, as they do not enter the weights
// then. Key 4 (the own outcome 1 without a retest) never occurs, so its
// pairs are never formed: general_row marks a row with an outcome other
// than 0 or 1, and takes the first-use path of draw_row to general_cell.
constexpr unsigned general_row = 16;

// Calls add(m) with each entry m of row j0's member list, in list order.
// Lists of up to eight entries are read without a loop; each entry's
// address is then a fixed multiple of nind from the first.
template <class Add>
[[gnu::always_inline]] inline void for_members(const std::int32_t *tdata,
                                               std::ptrdiff_t nind,
                                               std::ptrdiff_t j0, Add add) {
  const std::int32_t *member = tdata + col_pmember * nind + j0;
  const std::int32_t psize = tdata[col_psize * nind + j0];
  switch (psize) {
    case 8:
      add(member[7 * nind]);
      [[fallthrough]];
    case 7:
      add(member[6 * nind]);
      [[fallthrough]];
    case 6:
      add(member[5 * nind]);
      [[fallthrough]];
    case 5:
      add(member[4 * nind]);
      [[fallthrough]];
    case 4:
      add(member[3 * nind]);
      [[fallthrough]];
    case 3:
      add(member[2 * nind]);
      [[fallthrough]];
    case 2:
      add(member[nind]);
      [[fallthrough]];
    case 1:
      add(member[0]);
      [[fallthrough]];
    case 0:
      break;
    default: {
      // Longer lists four entries a turn.
      std::int32_t q = psize;
      for (; q >= 4; q -= 4, member += 4 * nind) {
        add(member[0]);
        add(member[nind]);
        add(member[2 * nind]);
        add(member[3 * nind]);
      }
      for (; q > 0; --q, member += nind) add(member[0]);
    }
  }
}

// Clears row j0's statuses, then returns its others-positive indicators
// as v = opos1 | opos2 << 1. Cleared first, so a row listing itself adds 0.
// With binary, every status in tdata is 0 or 1, so a sum is positive
// exactly when some term is 1, and or-ing the terms does.
template <bool binary>
[[gnu::always_inline]] inline unsigned clear_and_sum(
    std::int32_t *__restrict tdata, std::ptrdiff_t nind, std::ptrdiff_t j0) {
  std::int32_t *stat1 = tdata + col_stat1 * nind;
  std::int32_t *stat2 = tdata + col_stat2 * nind;
  stat1[j0] = 0;
  stat2[j0] = 0;
  std::uint32_t sum1 = 0, sum2 = 0;
  for_members(tdata, nind, j0, [&](std::int32_t m) {
    const std::ptrdiff_t m0 = static_cast<std::ptrdiff_t>(m) - 1;
    if (binary) {
      sum1 |= static_cast<std::uint32_t>(stat1[m0]);
      sum2 |= static_cast<std::uint32_t>(stat2[m0]);
    } else {
      sum1 += static_cast<std::uint32_t>(stat1[m0]);
      sum2 += static_cast<std::uint32_t>(stat2[m0]);
    }
  });
  if (binary) return sum1 | sum2 << 1;
  return static_cast<unsigned>(static_cast<std::int32_t>(sum1) > 0) |
         static_cast<unsigned>(static_cast<std::int32_t>(sum2) > 0) << 1;
}

// A byte of a block's cells (sweep.h). Not a character type, so that a
// store to it does not make the compiler reload every other value it holds
// (the cache's bits, the buffers' addresses) as if it could be any of them.
enum class cell_byte : unsigned char {};

// The same, for a row all of whose mates' statuses are also held packed,
// one byte stat1 | stat2 << 1 per row, at packed[m] for member entry m
// (sweep.h): or-ing the bytes gives v at once. Only the byte of row j0 is
// cleared; its statuses in tdata are not read before they are written.
// With psize > 0, the row's list has that many entries (known for a whole
// block), read without a branch.
template <int psize>
[[gnu::always_inline]] inline unsigned clear_and_or(const std::int32_t *tdata,
                                                    std::ptrdiff_t nind,
                                                    std::ptrdiff_t j0,
                                                    cell_byte *packed) {
  packed[j0 + 1] = cell_byte{0};
  unsigned char v = 0;
  const auto add = [&](std::int32_t m) {
    v = static_cast<unsigned char>(v | static_cast<unsigned char>(packed[m]));
  };
  if (psize > 0) {
    const std::int32_t *member = tdata + col_pmember * nind + j0;
    for (int q = 0; q < psize; ++q) add(member[q * nind]);
  } else {
    for_members(tdata, nind, j0, add);
  }
  return v;
}

// Whether every status in tdata is 0 or 1 (see clear_and_sum).
inline bool binary_statuses(const std::int32_t *tdata, std::ptrdiff_t nind) {
  std::uint32_t any = 0;
  for (std::ptrdiff_t e = 0; e < 2 * nind; ++e)
    any |= static_cast<std::uint32_t>(tdata[e]);
  return any <= 1u;
}

// Draws the cell of row j0 (0-based) of tdata, which has nind rows, with
// the uniform u, given its others-positive indicators v and its cache
// index base (see general_row); writes the pair at once and returns the
// cell, 0..3 in cell order. Rows whose outcomes are all 0 or 1 draw from
// the cached lower ends. Without guess that is three compares and no
// branch, so that a draw that is hard to guess costs no misprediction:
// the rows of other pools running beside this one (sweep.h) hide the wait
// for its mates. With guess, a predicted branch takes (0,0), the usual
// draw, and the next rows, which read this one's statuses, go ahead at
// once; that pays where few pools run at a time, when the draws are easy
// to guess. Both draw the same cell. Without store, the pair of a row
// whose outcomes are all 0 or 1 is not written: the caller keeps it and
// writes it later (sweep.h).
template <bool guess, bool store = true>
[[gnu::always_inline]] inline int draw_cell(std::int32_t *__restrict tdata,
                                            std::ptrdiff_t nind,
                                            std::ptrdiff_t j0, unsigned base,
                                            unsigned v, double u,
                                            const draw_params &par,
                                            threshold_cache &cache) {
  const unsigned idx = base | v;
  if (__builtin_expect(!(cache.ready >> idx & 1u), 0)) {
    if (base == general_row) {
      const auto cell =
          static_cast<unsigned>(general_cell(tdata, nind, j0, v, u, par));
      tdata[col_stat1 * nind + j0] = static_cast<std::int32_t>(cell & 1u);
      tdata[col_stat2 * nind + j0] = static_cast<std::int32_t>(cell >> 1);
      return static_cast<int>(cell);
    }
    fill_cache(cache, idx, par);
  }
  const double low[3] = {cache.low[0][idx], cache.low[1][idx],
                         cache.low[2][idx]};
  if (guess && !(u > low[0])) {
    if (store) {
      tdata[col_stat1 * nind + j0] = 0;
      tdata[col_stat2 * nind + j0] = 0;
    }
    return 0;
  }
  const unsigned a1 = u > low[0], a2 = u > low[1], a3 = u > low[2];
  const unsigned stat1 = a1 ^ a2 ^ a3, stat2 = a2;
  if (store) {
    tdata[col_stat1 * nind + j0] = static_cast<std::int32_t>(stat1);
    tdata[col_stat2 * nind + j0] = static_cast<std::int32_t>(stat2);
  }
  return static_cast<int>(stat1 | stat2 << 1);
}

}  // namespace pairgibbs::kernel

#endif  // PAIRGIBBS_KERNEL_DRAWPAIR_H
