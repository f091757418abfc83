// reference.cpp - the update and both drivers, one step per line, in the
// order the sampler defines them.
#include "reference.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

namespace pairgibbs::reference {

// Gibbs updates of each individual's pair of statuses: drawpair weighs the four possible pairs
// given the current statuses of the pool's other members, draws one with a supplied uniform and
// stores it in tdata. Both drivers run sweeps on the outside and rows inside, so a row sees the
// new statuses of rows before it and the old ones of rows after it. The chain's state lives in the
// caller's tdata, and a further call continues from there. The outputs are added to, not set, so
// the caller chooses their starting values.
static_assert(std::numeric_limits<double>::is_iec559, "IEEE doubles");
// Every intermediate must round to double, or the last bits would drift
// from any plain double implementation.
static_assert(FLT_EVAL_METHOD == 0, "double expressions must round to double");

namespace {

// Two's-complement 32-bit arithmetic: hostile outcomes and statuses wrap
// instead of overflowing.
std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                   static_cast<std::uint32_t>(b));
}
std::int32_t sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                   static_cast<std::uint32_t>(b));
}

// Element (a, b), both 1-based, of a column-major matrix with m rows.
std::ptrdiff_t at(std::int32_t a, std::int32_t b, std::int32_t m) {
  // Widened before the multiplication, so a large matrix does not overflow 32 bits. With m = 3,
  // element (2, 7) is at 6 * 3 + 1 = 19.
  return (static_cast<std::ptrdiff_t>(b) - 1) * m + (a - 1);
}

}  // namespace

// The order of multiplications fixes the last bits: x^5 is formed as x * x^4, with x^4 from two
// squarings.
double ipow(double x, std::int32_t n) {
  if (n == 0) return 1.0;
  double p = 1.0;
  if (n < 0) {
    x = 1.0 / x;
    n = sub32(0, n);
    // Negating -2^31 wraps back to itself. Halving the exponent to 2^30 and squaring x keeps the
    // power; a negative n would shift down to -1 and never end the loop.
    if (n < 0) {  // n was -2^31
      n = -(n >> 1);
      x = x * x;
    }
  }
  for (;;) {
    if (n % 2 != 0) p = p * x;
    n = n >> 1;
    if (n == 0) break;
    x = x * x;
  }
  return p;
}

// Columns 1-2 hold the statuses, 3-4 the pool outcomes, 5-6 the own outcomes, 7 the pool size and
// 8 onward the members' 1-based rows. Nothing is range-checked here.
void drawpair(std::int32_t *tdata, std::int32_t nind, std::int32_t j, double u,
              const double sens[2], const double spec[2], const double cellp[4],
              std::int32_t pick[4]) {
  // 1. Clear the own statuses before the member list is read.
  tdata[at(j, 1, nind)] = 0;
  tdata[at(j, 2, nind)] = 0;

  // 2. Others-positive indicators.
  const std::int32_t psize = tdata[at(j, 7, nind)];
  std::int32_t sum1 = 0;
  std::int32_t sum2 = 0;
  // A row that lists itself adds 0 here because its statuses were just cleared. A size of 0 or
  // less leaves both sums at 0.
  for (std::int32_t q = 1; q <= psize; ++q) {
    const std::int32_t m = tdata[at(j, 7 + q, nind)];
    sum1 = add32(sum1, tdata[at(m, 1, nind)]);
    sum2 = add32(sum2, tdata[at(m, 2, nind)]);
  }
  const std::int32_t opos1 = sum1 > 0 ? 1 : 0;
  const std::int32_t opos2 = sum2 > 0 ? 1 : 0;

  // 3. Retest indicator.
  const std::int32_t pooltest1 = tdata[at(j, 3, nind)];
  const std::int32_t pooltest2 = tdata[at(j, 4, nind)];
  const std::int32_t indtest1 = tdata[at(j, 5, nind)];
  const std::int32_t indtest2 = tdata[at(j, 6, nind)];
  // Used as an exponent: 0 turns the own-outcome factors into 1, even if they are NaN, and 1 keeps
  // them.
  const double retest = add32(pooltest1, pooltest2) > 0 ? 1.0 : 0.0;

  // 4. Factors.
  const double ppos1 =
      ipow(sens[0], pooltest1) * ipow(1.0 - sens[0], sub32(1, pooltest1));
  // With spec 0.95, outcome 0 gives 0.95 and outcome 1 gives 0.05.
  const double pneg1 =
      ipow(spec[0], sub32(1, pooltest1)) * ipow(1.0 - spec[0], pooltest1);
  const double rpos1 =
      ipow(sens[0], indtest1) * ipow(1.0 - sens[0], sub32(1, indtest1));
  const double rneg1 =
      ipow(spec[0], sub32(1, indtest1)) * ipow(1.0 - spec[0], indtest1);
  const double ppos2 =
      ipow(sens[1], pooltest2) * ipow(1.0 - sens[1], sub32(1, pooltest2));
  const double pneg2 =
      ipow(spec[1], sub32(1, pooltest2)) * ipow(1.0 - spec[1], pooltest2);
  const double rpos2 =
      ipow(sens[1], indtest2) * ipow(1.0 - sens[1], sub32(1, indtest2));
  const double rneg2 =
      ipow(spec[1], sub32(1, indtest2)) * ipow(1.0 - spec[1], indtest2);

  // 5. Cell weights: each row of factors multiplied up from the left.
  const double factors[4][7] = {
      {ipow(ppos1, opos1), cellp[0], ipow(pneg1, sub32(1, opos1)),
       ipow(ppos2, opos2), ipow(pneg2, sub32(1, opos2)),
       std::pow(rneg1, retest), std::pow(rneg2, retest)},
      {ipow(sens[0], pooltest1), cellp[1],
       ipow(1.0 - sens[0], sub32(1, pooltest1)), ipow(ppos2, opos2),
       ipow(pneg2, sub32(1, opos2)), std::pow(rpos1, retest),
       std::pow(rneg2, retest)},
      {ipow(sens[1], pooltest2), cellp[2],
       ipow(1.0 - sens[1], sub32(1, pooltest2)), ipow(ppos1, opos1),
       ipow(pneg1, sub32(1, opos1)), std::pow(rpos2, retest),
       std::pow(rneg1, retest)},
      {ipow(sens[0], pooltest1), cellp[3],
       ipow(1.0 - sens[0], sub32(1, pooltest1)), ipow(sens[1], pooltest2),
       ipow(1.0 - sens[1], sub32(1, pooltest2)), std::pow(rpos1, retest),
       std::pow(rpos2, retest)},
  };
  // Example: sens 0.9, 0.8, spec 0.95, 0.9, cellp 0.7, 0.1, 0.15, 0.05, pool outcomes (1,0), own
  // outcomes (1,0) and no other positives give weights 0.0014175, 0.06561, 0.000015 and 0.00162.
  // The first two bounds are then about 0.021 and 0.976, so u = 0.5 draws cell 2.
  double cellw[4];
  for (int k = 0; k < 4; ++k) {
    cellw[k] = factors[k][0];
    for (int f = 1; f < 7; ++f) cellw[k] = cellw[k] * factors[k][f];
  }

  // 6. Normalisation; cellw(4) / wsum is never formed.
  const double wsum = ((cellw[0] + cellw[1]) + cellw[2]) + cellw[3];
  double cump[3];
  cump[0] = cellw[0] / wsum;
  cump[1] = cellw[1] / wsum + cump[0];
  cump[2] = cellw[2] / wsum + cump[1];

  // 7. Draw from the top; a comparison with NaN is false.
  int cell;
  // A u equal to a bound falls to the lower cell. If the weights sum to 0 or NaN, every bound is
  // NaN and cell 1 is drawn.
  if (u > cump[2]) {
    cell = 4;
  } else if (u > cump[1]) {
    cell = 3;
  } else if (u > cump[0]) {
    cell = 2;
  } else {
    cell = 1;
  }

  // 8. Write-back.
  for (int k = 1; k <= 4; ++k) pick[k - 1] = k == cell ? 1 : 0;
  static const std::int32_t pair1[4] = {0, 1, 0, 1};
  static const std::int32_t pair2[4] = {0, 0, 1, 1};
  tdata[at(j, 1, nind)] = pair1[cell - 1];
  tdata[at(j, 2, nind)] = pair2[cell - 1];
}

void pairtally(const std::int32_t *nind_, std::int32_t *tdata,
               const std::int32_t * /*nspare*/, const std::int32_t *niter_,
               const std::int32_t *nburn, const double *sens,
               const double *spec, const double *cellp_, std::int32_t *tally,
               const double *unif) {
  const std::int32_t nind = *nind_;
  const double cellp[4] = {cellp_[0], cellp_[1], cellp_[2], cellp_[3]};
  const std::int32_t niter = *niter_;
  for (std::int32_t i = 1; i <= niter; ++i) {
    for (std::int32_t j = 1; j <= nind; ++j) {
      std::int32_t pick[4];
      drawpair(tdata, nind, j, unif[at(j, i, nind)], sens, spec, cellp, pick);
      // Burn-in sweeps still move the chain; they are just not counted. A negative nburn counts
      // every sweep, and one of niter or more counts none.
      if (i > *nburn) {
        for (std::int32_t k = 1; k <= 4; ++k)
          tally[at(j, k, nind)] = add32(tally[at(j, k, nind)], pick[k - 1]);
      }
    }
  }
}

// Row i of score sums over all individuals in sweep i. Burn-in is ignored, so every sweep is
// scored.
void pairscore(const std::int32_t *nind_, std::int32_t *tdata,
               const std::int32_t * /*nspare*/, const std::int32_t *niter_,
               const std::int32_t * /*nburn*/, const double *sens,
               const double *spec, const double *cellp_, double *score,
               const double *unif) {
  const std::int32_t nind = *nind_;
  const std::int32_t niter = *niter_;
  const double cellp[4] = {cellp_[0], cellp_[1], cellp_[2], cellp_[3]};
  for (std::int32_t i = 1; i <= niter; ++i) {
    if (nind <= 0) continue;
    const double sweepsens[2] = {sens[0], sens[1]};
    const double sweepspec[2] = {spec[0], spec[1]};
    for (std::int32_t j = 1; j <= nind; ++j) {
      std::int32_t pick[4];
      drawpair(tdata, nind, j, unif[at(j, i, nind)], sweepsens, sweepspec,
               cellp, pick);
      // Divided even when the pick is 0, so a zero cellp[3] gives NaN, which reaches all three
      // columns. With cellp[3] = 0.05, a draw of cell 4 takes 20 from each column.
      const double d = pick[3] / cellp[3];
      for (std::int32_t k = 1; k <= 3; ++k)
        score[at(i, k, niter)] =
            (score[at(i, k, niter)] + pick[k - 1] / cellp[k - 1]) - d;
    }
  }
}

}  // namespace pairgibbs::reference
