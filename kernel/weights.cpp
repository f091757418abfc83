// weights.cpp - the cell weights and thresholds of one update, evaluated in
// the binding order for any outcomes, and the integer power they rest on.
#include "drawpair.h"

namespace pairgibbs::kernel {

double int_pow(double x, std::int32_t n) {
  if (n == 0) return 1.0;
  double p = 1.0;
  if (n < 0) {
    x = 1.0 / x;
    n = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n));
    if (n < 0) {  // n was -2^31: halve the exponent, square the base
      n = -(n >> 1);
      x = x * x;
    }
  }
  for (;;) {
    if (n & 1) p = p * x;
    n >>= 1;
    if (n == 0) break;
    x = x * x;
  }
  return p;
}

namespace {

// x raised to the retest indicator, which is exactly 0.0 or 1.0.
inline double retest_pow(double x, bool retest) { return retest ? x : 1.0; }

// x^n for n of 0 or 1, the only exponents of a row whose outcomes are all
// 0 or 1: exactly 1.0 or x, as int_pow gives (int_pow's 1.0 * x differs
// from x only by quieting a signalling NaN, and every power below is a
// factor of a product, which quiets it the same either way).
inline double pow01(double x, std::int32_t n) { return n ? x : 1.0; }

// The thresholds in the binding order, with the integer power power: int_pow
// for any outcomes, pow01 for outcomes of 0 and 1, where both give the same
// bits.
template <double (*power)(double, std::int32_t)>
[[gnu::always_inline]] inline void thresholds(const row_key &key,
                                              const draw_params &par,
                                              double cump[3]) {
  // Probability factor of one test outcome: hit^outcome * miss^(1 - outcome).
  const auto factor = [](double hit, double miss, std::int32_t outcome) {
    return power(hit, outcome) * power(miss, one_minus(outcome));
  };
  const std::int32_t pt1 = key.pooltest1, pt2 = key.pooltest2;
  const std::int32_t it1 = key.indtest1, it2 = key.indtest2;
  const std::int32_t opos1 = key.opos1, opos2 = key.opos2;
  const bool retest = wrap_add(pt1, pt2) > 0;

  const double sens1 = par.sens1, sens2 = par.sens2;
  const double miss1 = 1.0 - sens1, miss2 = 1.0 - sens2;
  const double spec1 = par.spec1, spec2 = par.spec2;
  const double fpos1 = 1.0 - spec1, fpos2 = 1.0 - spec2;

  // ppos: pool truly positive; pneg: truly negative; rpos/rneg likewise for
  // the individual's own test.
  const double ppos1 = factor(sens1, miss1, pt1);
  const double pneg1 = power(spec1, one_minus(pt1)) * power(fpos1, pt1);
  const double rpos1 = factor(sens1, miss1, it1);
  const double rneg1 = power(spec1, one_minus(it1)) * power(fpos1, it1);
  const double ppos2 = factor(sens2, miss2, pt2);
  const double pneg2 = power(spec2, one_minus(pt2)) * power(fpos2, pt2);
  const double rpos2 = factor(sens2, miss2, it2);
  const double rneg2 = power(spec2, one_minus(it2)) * power(fpos2, it2);

  // Running products, left to right, in the binding factor order. Where the
  // cell is positive for a trait its pool enters as the two powers of a
  // positive pool, not as the rounded ppos.
  double w1 = power(ppos1, opos1) * par.cellp[0];
  w1 = w1 * power(pneg1, one_minus(opos1));
  w1 = w1 * power(ppos2, opos2);
  w1 = w1 * power(pneg2, one_minus(opos2));
  w1 = w1 * retest_pow(rneg1, retest);
  w1 = w1 * retest_pow(rneg2, retest);

  double w2 = power(sens1, pt1) * par.cellp[1];
  w2 = w2 * power(miss1, one_minus(pt1));
  w2 = w2 * power(ppos2, opos2);
  w2 = w2 * power(pneg2, one_minus(opos2));
  w2 = w2 * retest_pow(rpos1, retest);
  w2 = w2 * retest_pow(rneg2, retest);

  double w3 = power(sens2, pt2) * par.cellp[2];
  w3 = w3 * power(miss2, one_minus(pt2));
  w3 = w3 * power(ppos1, opos1);
  w3 = w3 * power(pneg1, one_minus(opos1));
  w3 = w3 * retest_pow(rpos2, retest);
  w3 = w3 * retest_pow(rneg1, retest);

  double w4 = power(sens1, pt1) * par.cellp[3];
  w4 = w4 * power(miss1, one_minus(pt1));
  w4 = w4 * power(sens2, pt2);
  w4 = w4 * power(miss2, one_minus(pt2));
  w4 = w4 * retest_pow(rpos1, retest);
  w4 = w4 * retest_pow(rpos2, retest);

  const double wsum = ((w1 + w2) + w3) + w4;
  cump[0] = w1 / wsum;
  cump[1] = w2 / wsum + cump[0];
  cump[2] = w3 / wsum + cump[1];
}

}  // namespace

void cell_thresholds(const row_key &key, const draw_params &par,
                     double cump[3]) {
  thresholds<int_pow>(key, par, cump);
}

void fill_cache(threshold_cache &cache, unsigned idx, const draw_params &par) {
  double cump[3];
  thresholds<pow01>(cache_row(idx), par, cump);
  double(&low)[3][64] = cache.low;
  low[2][idx] = cump[2];
  low[1][idx] = lower_bound(cump[1], low[2][idx]);
  low[0][idx] = lower_bound(cump[0], low[1][idx]);
  cache.ready |= std::uint64_t{1} << idx;
}

int general_cell(const std::int32_t *tdata, std::ptrdiff_t nind,
                 std::ptrdiff_t j0, unsigned v, double u,
                 const draw_params &par) {
  const std::int32_t *row = tdata + j0;
  const row_key key = {
      row[col_pooltest1 * nind],         row[col_pooltest2 * nind],
      row[col_indtest1 * nind],          row[col_indtest2 * nind],
      static_cast<std::int32_t>(v & 1u), static_cast<std::int32_t>(v >> 1)};
  double cump[3];
  cell_thresholds(key, par, cump);
  return choose_cell(u, cump);
}

}  // namespace pairgibbs::kernel
