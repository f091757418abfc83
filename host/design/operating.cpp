// operating.cpp - the protocol's operating characteristics at one pool
// size; see operating.h and docs/design.md for the derivation.
#include "host/design/operating.h"

#include <limits>

namespace pairgibbs::host {

namespace {

// One test of trait t on something whose true status for t is `truly`.
struct test_outcome {
  double positive, negative;
};
test_outcome test_of(const model &m, int t, bool truly) {
  if (truly) return {m.sens[t], 1.0 - m.sens[t]};
  return {1.0 - m.spec[t], m.spec[t]};
}

// A pool whose true state is s (numbered like the cells) is retested when
// either trait's pool test is positive: P(+ for 1) + P(- for 1, + for 2),
// a sum of non-negative terms, so a rare retest keeps its digits.
test_outcome pool_retest(const model &m, int s) {
  const test_outcome t1 = test_of(m, 0, (s & 1) != 0);
  const test_outcome t2 = test_of(m, 1, (s & 2) != 0);
  return {t1.positive + t1.negative * t2.positive, t1.negative * t2.negative};
}

// P(the pool of an individual in cell c is retested / not retested),
// summed over the joint state of its mates.
test_outcome retest_given_cell(const model &m, int c,
                               const group_state &mates) {
  test_outcome r{0.0, 0.0};
  for (int a = 0; a < 4; ++a) {
    const test_outcome pool = pool_retest(m, c | a);
    r.positive += mates[a] * pool.positive;
    r.negative += mates[a] * pool.negative;
  }
  return r;
}

double ratio(double part, double other) {
  const double whole = part + other;
  return whole > 0.0 ? part / whole : std::numeric_limits<double>::quiet_NaN();
}

void derive_ratios(operating_point &o) {
  for (int t = 0; t < 2; ++t) {
    const call_masses &w = o.calls[t];
    o.sensitivity[t] = ratio(w[1][1], w[1][0]);
    o.specificity[t] = ratio(w[0][0], w[0][1]);
    o.ppv[t] = ratio(w[1][1], w[0][1]);
    o.npv[t] = ratio(w[0][0], w[1][0]);
    o.false_positives_per_10000[t] = 1e4 * w[0][1];
    o.false_negatives_per_10000[t] = 1e4 * w[1][0];
  }
}

}  // namespace

operating_point operating_characteristics(const model &m, int k,
                                          const group_state &mates,
                                          const group_state &pool) {
  operating_point o;
  o.pool_size = k;
  for (int c = 0; c < 4; ++c) {
    // Alone, the individual's own test is the call; pooled, the call needs
    // the pool retested as well, and is negative otherwise.
    const test_outcome retest =
        k == 1 ? test_outcome{1.0, 0.0} : retest_given_cell(m, c, mates);
    for (int t = 0; t < 2; ++t) {
      const int truly = (c >> t) & 1;
      const test_outcome own = test_of(m, t, truly != 0);
      o.calls[t][truly][1] += m.cellp[c] * retest.positive * own.positive;
      o.calls[t][truly][0] +=
          m.cellp[c] * (retest.negative + retest.positive * own.negative);
    }
  }
  if (k > 1) {
    for (int s = 0; s < 4; ++s)
      o.retest_probability += pool[s] * pool_retest(m, s).positive;
    o.tests_per_individual = 1.0 / k + o.retest_probability;
  } else {
    o.tests_per_individual = 1.0;
  }
  derive_ratios(o);
  return o;
}

}  // namespace pairgibbs::host
