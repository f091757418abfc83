// calibration_test.cpp - the posterior's Monte-Carlo standard errors against
// the exact posterior: at the defaults, the z-scores of the chains' errors
// must look like Student's t with chains x batches - 1 degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>

#include "host/data/simulate.h"
#include "host/gibbs/mcse.h"
#include "host/gibbs/posterior.h"
#include "pool_exact.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

TEST(Calibration, ZScoresAtTheDefaultsAreStudentT) {
  const model m{{0.9, 0.85}, {0.95, 0.9}, {0.7, 0.12, 0.1, 0.08}};
  const simulation sim = simulate(m, 12000, 4, 20261223);
  const auto exact = test::exact_by_pool(sim.data, m);
  const chain_options o;  // the defaults
  const posterior_result r =
      posterior(test::built_samplers(), check(sim.data), m, o);
  // One z per pool (its first member's trait 1), so that the z-scores are
  // independent: pools share no state and no uniform numbers.
  double sum_z2 = 0, beyond3 = 0, n = 0;
  for (std::size_t i = 0; i < exact.size(); i += 4) {
    const double p = exact[i][1] + exact[i][3];
    if (!(p > 0.001 && p < 0.999)) continue;
    const double z = (r.mean[i][4] - p) / r.se[i][4];
    sum_z2 += z * z;
    beyond3 += std::fabs(z) > 3;
    ++n;
  }
  ASSERT_GT(n, 2000);
  // t with nu degrees of freedom: E z^2 = nu / (nu - 2), E z^4 = 3 nu^2 /
  // ((nu - 2)(nu - 4)); the mean of n z^2 may stray 4 of its SDs.
  const double nu = o.chains * default_batches - 1;
  const double ez2 = nu / (nu - 2);
  const double vz2 = 3 * nu * nu / ((nu - 2) * (nu - 4)) - ez2 * ez2;
  const double ms = sum_z2 / n;
  EXPECT_NEAR(ms, ez2, 4 * std::sqrt(vz2 / n)) << "RMS z " << std::sqrt(ms);
  // P(|t_79| > 3) is 0.0036; the share beyond 3 may stray 4 binomial SDs.
  const double tail = 0.0036;
  EXPECT_LE(beyond3 / n, tail + 4 * std::sqrt(tail * (1 - tail) / n));
  std::printf("z of %.0f pools: RMS %.3f, %.2f%% beyond 3\n", n, std::sqrt(ms),
              100 * beyond3 / n);
}

}  // namespace
}  // namespace pairgibbs::host
