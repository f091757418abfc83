// clustered_coverage_test.cpp - a replicate study (slow): the clustered
// fit's Wald 95% intervals of the fixed effects cover the truth in 92-98%
// of the replicates, and the profile intervals of sd1 and sd2 in 90-98%.
//
// The study the issue asks for, 200 screenings of 100 clusters of 50 in
// pools of 5 at nagq 7, takes longer than CI's 2 cores allow (see
// docs/reliability.md for its timing and result); it runs with
// PAIRGIBBS_FULL_STUDY=1 in the environment:
//   PAIRGIBBS_FULL_STUDY=1 tests/host/pairgibbs_host_clustered_coverage_test
// CI runs the same 200 replicates on clusters of 30 at nagq 5 (3,000
// individuals each). The bands are the issue's, set before any run: 92-98%
// (184..196 of 200) for the fixed effects and 90-98% (180..196) for the
// sds. With exact 95% coverage a count out of 200 falls outside 184..196
// with probability 0.033, so one of the nine does with probability about
// 0.26 even when the intervals are right. The seeds were fixed once,
// before the first run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/data/simulate_covariates.h"
#include "host/exact/regression.h"
#include "host/util/parallel.h"

namespace pairgibbs::host {
namespace {

TEST(ClusteredCoverage, FixedEffectsAndSdIntervalsCoverTheTruth) {
  const bool full = std::getenv("PAIRGIBBS_FULL_STUDY") != nullptr &&
                    std::string(std::getenv("PAIRGIBBS_FULL_STUDY")) == "1";
  const int clusters = 100, per_cluster = full ? 50 : 30;
  const int nagq = full ? 7 : 5;
  const model accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};
  // Cells 10, 01, 11: intercept, x1 ~ N(0, 1), x2 ~ Bernoulli(1/2).
  const std::vector<double> truth = {-2.0, 0.5,  0.3, -2.3, -0.3,
                                     0.5,  -2.8, 0.4, -0.4};
  const random_intercepts sigma{0.8, 0.6, 0.3};
  constexpr int replicates = 200;
  std::vector<std::array<int, 11>> covered(replicates);
  parallel_for(0, replicates, [&](std::size_t r) {
    const std::uint64_t seed = 30310 + r;
    const covariate_table x = standard_covariates(clusters * per_cluster, seed);
    const simulation sim = simulate_clustered_regression(
        accuracy, x, truth, std::vector<std::int64_t>(clusters, per_cluster),
        sigma, 5, seed);
    clustered_options o;
    o.fit.threads = 1;
    o.nagq = nagq;
    const clustered_result fit = fit_clustered_regression(
        check(sim.data), accuracy, x.design, sim.data.extra.back().values, o);
    ASSERT_TRUE(fit.fit.converged) << r;
    for (std::size_t k = 0; k < 9; ++k) {
      const interval &ci = fit.fit.coefficients[k].ci95;
      covered[r][k] = ci[0] <= truth[k] && truth[k] <= ci[1];
    }
    const double sd[2] = {sigma.sd1, sigma.sd2};
    for (std::size_t t = 0; t < 2; ++t) {
      const interval &ci = fit.sd_ci95_profile[t];
      covered[r][9 + t] = ci[0] <= sd[t] && sd[t] <= ci[1];
    }
  });
  for (std::size_t k = 0; k < 11; ++k) {
    int n = 0;
    for (const auto &c : covered) n += c[k];
    EXPECT_GE(n, k < 9 ? 184 : 180) << "parameter " << k;
    EXPECT_LE(n, 196) << "parameter " << k;
    RecordProperty("covered_" + std::to_string(k), n);
    std::printf("%s %d of %d\n",
                k < 9 ? ("coefficient " + std::to_string(k)).c_str()
                      : (k == 9 ? "sd1" : "sd2"),
                n, replicates);
  }
}

}  // namespace
}  // namespace pairgibbs::host
