// regression_coverage_test.cpp - a replicate study (slow): the Wald 95%
// intervals of every coefficient cover the truth in 92-98% of 200
// screenings simulated from the regression model.
//
// The band was set before any run: with exact 95% coverage, a count out of
// 200 falls outside 184..196 with probability 0.033 (binomial sum), so one
// of the nine coefficients does with probability about 0.26 even when the
// intervals are right; the seed was fixed once, before the first run.
// Sizes: 200 screenings of 4,000 individuals in pools of 4 fit in well
// under a minute on 2 cores (docs/performance.md gives the timing).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "host/data/simulate_covariates.h"
#include "host/exact/regression.h"
#include "host/util/parallel.h"

namespace pairgibbs::host {
namespace {

TEST(RegressionCoverage, WaldIntervalsCoverEachCoefficient) {
  const model accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};
  // Cells 10, 01, 11: intercept, x1 ~ N(0, 1), x2 ~ Bernoulli(1/2).
  const std::vector<double> truth = {-2.0, 0.5,  0.3, -2.3, -0.3,
                                     0.5,  -2.8, 0.4, -0.4};
  constexpr int replicates = 200;
  std::vector<std::array<int, 9>> covered(replicates);
  parallel_for(0, replicates, [&](std::size_t r) {
    const std::uint64_t seed = 20260 + r;
    const covariate_table x = standard_covariates(4000, seed);
    const simulation sim = simulate_regression(accuracy, x, truth, 4, seed);
    regression_options o;
    o.threads = 1;
    const regression_result fit =
        fit_regression(check(sim.data), accuracy, x.design, o);
    ASSERT_TRUE(fit.converged) << r;
    for (std::size_t k = 0; k < 9; ++k) {
      const interval &ci = fit.coefficients[k].ci95;
      covered[r][k] = ci[0] <= truth[k] && truth[k] <= ci[1];
    }
  });
  for (std::size_t k = 0; k < 9; ++k) {
    int n = 0;
    for (const auto &c : covered) n += c[k];
    EXPECT_GE(n, 184) << "coefficient " << k;
    EXPECT_LE(n, 196) << "coefficient " << k;
    RecordProperty("covered_" + std::to_string(k), n);
  }
}

}  // namespace
}  // namespace pairgibbs::host
