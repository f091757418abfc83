// risk_pools_fixtures.h - what the tests of pools formed by risk share:
// each individual's cells from its own log odds, and an assay whose pooled
// tests are less sensitive than its own.
#ifndef PAIRGIBBS_TESTS_HOST_RISK_POOLS_FIXTURES_H
#define PAIRGIBBS_TESTS_HOST_RISK_POOLS_FIXTURES_H

#include <cmath>

#include "host/data/accuracy.h"

namespace pairgibbs::host::test {

// The cells of log odds e1, e2, e3 of cells 10, 01, 11 against 00.
inline cell4 cells_of_log_odds(double e1, double e2, double e3) {
  const double x1 = std::exp(e1), x2 = std::exp(e2), x3 = std::exp(e3);
  const double sum = 1 + x1 + x2 + x3;
  return {1 / sum, x1 / sum, x2 / sum, x3 / sum};
}

inline accuracy_model pooled_less_sensitive() {
  accuracy_model a;
  a.individual.sens = {0.95, 0.92};
  a.individual.spec = {0.98, 0.97};
  test_accuracy pooled;
  pooled.sens = {0.9, 0.85};
  pooled.spec = {0.99, 0.985};
  a.pooled = {pooled};
  return a;
}

}  // namespace pairgibbs::host::test

#endif
