// mcse_test.cpp - batch plans, batch-means errors with their floors, and
// the convergence diagnostics on draws whose answer is known.
#include "host/gibbs/mcse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "host/gibbs/diagnostics.h"
#include "host/util/errors.h"
#include "host/util/special_functions.h"

namespace pairgibbs::host {
namespace {

TEST(PlanBatches, EqualBatchesAndTheRemainderBurnt) {
  struct case_t {
    std::int64_t sweeps, burn;
    std::int64_t want_burn;
    int want_batches;
    std::int64_t want_length;
  } cases[] = {
      {2000, 500, 500, 20, 75},  // the defaults divide evenly
      {2019, 500, 519, 20, 75},  // 19 left over: burnt, not counted
      {510, 500, 500, 10, 1},    // fewer counted sweeps than batches
      {1, 0, 0, 1, 1},
  };
  for (const auto &c : cases) {
    const batch_plan p = plan_batches(c.sweeps, c.burn);
    EXPECT_EQ(p.burn, c.want_burn) << c.sweeps;
    EXPECT_EQ(p.batches, c.want_batches) << c.sweeps;
    EXPECT_EQ(p.length, c.want_length) << c.sweeps;
    EXPECT_EQ(p.burn + p.batches * p.length, c.sweeps);
  }
  EXPECT_THROW(plan_batches(10, 10), internal_error);
  EXPECT_THROW(plan_batches(10, -1), internal_error);
}

TEST(BatchMeansSe, SpreadOverRootNWithFloorsForRareStates) {
  const double x[] = {0.2, 0.4, 0.6, 0.4};  // mean 0.4, var 0.08 / 3
  EXPECT_DOUBLE_EQ(batch_means_se(x, 4), std::sqrt(0.08 / 3 / 4));
  EXPECT_TRUE(std::isnan(batch_means_se(x, 1)));
  // From running sums, as the Bayesian route keeps them: the same error.
  EXPECT_DOUBLE_EQ(batch_means_se_of_squares(0.08, 4), batch_means_se(x, 4));
  EXPECT_TRUE(std::isnan(batch_means_se_of_squares(0.08, 1)));
  EXPECT_DOUBLE_EQ(autocorrelation_time(0.01, 0.5, 10000), 4.0);
  EXPECT_DOUBLE_EQ(autocorrelation_time(0.001, 0.5, 100), 1.0);  // at least 1
  // 80 batches of 75 draws (6000): a state seen 200 times keeps its
  // batch-means error; one seen once is held at the binomial error of
  // 2 / 6002 times tau; one never seen at least at 3 / 6000.
  const double n = 6000;
  EXPECT_EQ(reported_se(0.002, 200 / n, n, 80, 2.0), 0.002);
  const double q = 2 / 6002.0;
  EXPECT_DOUBLE_EQ(reported_se(1 / n, 1 / n, n, 80, 2.0),
                   std::sqrt(2.0 * q * (1 - q) / n));
  EXPECT_DOUBLE_EQ(reported_se(0, 0, n, 80, 1.0), 3 / n);
  EXPECT_DOUBLE_EQ(reported_se(0, 1, n, 80, 1.0), 3 / n);  // never left 1
  // A sticky individual (tau 16) makes the floor pass the rule of three.
  const double q0 = 1 / 6002.0;
  EXPECT_DOUBLE_EQ(reported_se(0, 0, n, 80, 16.0),
                   std::sqrt(16 * q0 * (1 - q0) / n));
}

TEST(SpecialFunctions, KnownValues) {
  // Quantiles to 16 digits from tables (z 0.975 squared is chi-square(1)
  // 0.95). Boost.Math keeps them within a few ulps, so the bound is 4 ulps
  // of the value: a wrong branch or argument is off by far more.
  const double ulp = std::numeric_limits<double>::epsilon();
  struct {
    const char *name;
    double got, want;
  } known[] = {
      {"z 0.975", normal_quantile(0.975), 1.959963984540054},
      {"z 1e-6", normal_quantile(1e-6), -4.753424308822899},
      {"z 0.9", normal_quantile(0.9), 1.2815515655446004},
      {"chi2(1) 0.95", chi_square_quantile(0.95, 1), 3.841458820694124},
      {"chi2(3) 0.99", chi_square_quantile(0.99, 3), 11.344866730144373},
  };
  for (const auto &k : known)
    EXPECT_NEAR(k.got, k.want, 4 * ulp * std::fabs(k.want)) << k.name;
  EXPECT_EQ(normal_quantile(0.5), 0.0);
  EXPECT_TRUE(std::isnan(normal_quantile(0)));
  EXPECT_TRUE(std::isnan(normal_quantile(1)));
  EXPECT_TRUE(std::isnan(chi_square_quantile(1, 1)));
  EXPECT_TRUE(std::isnan(chi_square_quantile(0.5, 0)));
  // log Gamma at integers and a half: log((n - 1)!) and log(sqrt(pi)).
  EXPECT_NEAR(log_gamma(10), std::log(362880.0), 4 * ulp * std::log(362880.0));
  EXPECT_NEAR(log_gamma(0.5), 0.5 * std::log(M_PI),
              4 * ulp * 0.5 * std::log(M_PI));
  EXPECT_TRUE(std::isnan(log_gamma(0)));
  // I_x(a, 1) = x^a, I_x(1, b) = 1 - (1 - x)^b in closed form, and the t
  // tail: P(|t_nu| > t) = I_{nu / (nu + t^2)}(nu / 2, 1 / 2), which tends
  // to 2 (1 - Phi(t)) as nu grows (by 1e-7 at nu = 1e6).
  EXPECT_NEAR(incomplete_beta(0.3, 2.5, 1), std::pow(0.3, 2.5), 1e-15);
  EXPECT_NEAR(incomplete_beta(0.8, 1, 3.5), 1 - std::pow(0.2, 3.5), 1e-15);
  EXPECT_EQ(incomplete_beta(-0.1, 2, 3), 0.0);
  EXPECT_EQ(incomplete_beta(1.5, 2, 3), 1.0);
  EXPECT_TRUE(std::isnan(incomplete_beta(0.5, 0, 3)));
  const double nu = 1e6;
  EXPECT_NEAR(incomplete_beta(nu / (nu + 9), nu / 2, 0.5),
              std::erfc(3 / std::sqrt(2.0)), 1e-6);
  // F(1, d2) is t(d2) squared: P(F > 4) = P(|t_10| > 2) = 0.0733880 (R's
  // 2 * pt(-2, 10)).
  EXPECT_NEAR(f_upper_tail(4, 1, 10), 0.07338803477072, 1e-12);
  EXPECT_EQ(f_upper_tail(0, 3, 10), 1.0);
  // R-hat of 1 is what converged chains give half the time or more; an
  // infinite one never.
  EXPECT_EQ(rhat_chance(0.9, 8, 10), 1.0);
  EXPECT_EQ(rhat_chance(INFINITY, 8, 10), 0.0);
  EXPECT_LT(rhat_chance(1.5, 8, 10), 1e-6);
}

TEST(SpecialFunctions, ChiSquareAndNormalTails) {
  // Closed forms: P(chi2_2 > x) = exp(-x / 2), P(chi2_4 > x) = exp(-x / 2)
  // (1 + x / 2), P(chi2_1 > x) = erfc(sqrt(x / 2)); and the tables' 95%
  // points of chi2(1) and chi2(3). Boost.Math's gamma_q is good to a few
  // tens of ulps; 1e-13 relative (about 450) still fails a tail taken at
  // the wrong df or x by orders of magnitude.
  struct {
    const char *name;
    double got, want;
  } known[] = {
      {"chi2(2) > 3", chi_square_upper_tail(3, 2), std::exp(-1.5)},
      {"chi2(2) > 200", chi_square_upper_tail(200, 2), std::exp(-100.0)},
      {"chi2(4) > 7", chi_square_upper_tail(7, 4), std::exp(-3.5) * 4.5},
      {"chi2(1) > 0.3", chi_square_upper_tail(0.3, 1),
       std::erfc(std::sqrt(0.15))},
      {"chi2(1) > 3.841...", chi_square_upper_tail(3.841458820694124, 1), 0.05},
      {"chi2(3) > 11.34...", chi_square_upper_tail(11.344866730144373, 3),
       0.01},
      {"|Z| > 1.96", normal_two_sided(-1.959963984540054), 0.05},
  };
  for (const auto &k : known)
    EXPECT_NEAR(k.got, k.want, 1e-13 * k.want) << k.name;
  EXPECT_EQ(chi_square_upper_tail(0, 3), 1.0);
  EXPECT_EQ(chi_square_upper_tail(-1, 3), 1.0);
  EXPECT_EQ(chi_square_upper_tail(INFINITY, 3), 0.0);
  EXPECT_TRUE(std::isnan(chi_square_upper_tail(1, 0)));
  EXPECT_TRUE(std::isnan(chi_square_upper_tail(NAN, 2)));
  EXPECT_EQ(normal_two_sided(0), 1.0);
}

// Draws of c chains of n: AR(1) with coefficient rho around chain means.
std::vector<double> ar1(int c, int n, double rho, std::vector<double> shift,
                        std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z;
  std::vector<double> x;
  for (int k = 0; k < c; ++k) {
    double v = z(gen);
    for (int i = 0; i < n; ++i) {
      v = rho * v + std::sqrt(1 - rho * rho) * z(gen);
      x.push_back(v + shift[static_cast<std::size_t>(k)]);
    }
  }
  return x;
}

TEST(Diagnose, KnownChains) {
  diagnostics_workspace w;
  // Independent draws: R-hat near 1, bulk ESS near the number of draws.
  const auto iid = ar1(4, 1000, 0.0, {0, 0, 0, 0}, 11);
  const convergence a = diagnose(iid.data(), 4, 1000, w);
  EXPECT_NEAR(a.rhat, 1.0, 0.01);
  EXPECT_NEAR(a.ess_bulk, 4000, 4000 * 0.1);
  EXPECT_NEAR(a.ess_tail, 4000, 4000 * 0.2);
  // AR(1) at 0.8: ESS = N (1 - rho) / (1 + rho) = N / 9.
  const auto sticky = ar1(4, 5000, 0.8, {0, 0, 0, 0}, 12);
  const convergence b = diagnose(sticky.data(), 4, 5000, w);
  EXPECT_NEAR(b.ess_bulk, 20000 / 9.0, 20000 / 9.0 * 0.15);
  // One chain shifted by two SDs: R-hat far above 1.
  const auto apart = ar1(4, 200, 0.0, {0, 0, 0, 2}, 13);
  EXPECT_GT(diagnose(apart.data(), 4, 200, w).rhat, 1.2);
  // A chain whose halves disagree: split R-hat sees it with one chain.
  std::vector<double> drift = ar1(1, 400, 0.0, {0}, 14);
  for (int i = 200; i < 400; ++i) drift[static_cast<std::size_t>(i)] += 2;
  EXPECT_GT(diagnose(drift.data(), 1, 400, w).rhat, 1.2);
  // A difference in scale alone: the folded R-hat sees it.
  auto wide = ar1(4, 500, 0.0, {0, 0, 0, 0}, 15);
  for (int i = 1500; i < 2000; ++i) wide[static_cast<std::size_t>(i)] *= 4;
  EXPECT_GT(diagnose(wide.data(), 4, 500, w).rhat, 1.1);
  // Nothing to measure: constant draws, or chains too short to split.
  const std::vector<double> same(40, 0.25);
  EXPECT_TRUE(std::isnan(diagnose(same.data(), 4, 10, w).rhat));
  EXPECT_TRUE(std::isnan(diagnose(iid.data(), 4, 3, w).ess_bulk));
}

// The chance of R-hats from random orders of the same draws: chains that
// agree give chances spread over (0, 1], chains apart the smallest there
// is; the per-quantity R-hat in a random order is as often above 1.01 as
// the R-hat itself when the draws are exchangeable.
TEST(Diagnose, ChanceFromRandomOrdersOfTheSameDraws) {
  diagnostics_workspace w;
  constexpr int orders = 199, sets = 200;
  int small = 0, above = 0, above_null = 0;
  std::vector<int> order;
  for (int k = 0; k < sets; ++k) {
    // Six quantities of 4 chains of 20 independent draws: the posterior's
    // shape at its defaults.
    std::vector<std::vector<double>> q;
    std::vector<const double *> draws;
    for (int i = 0; i < 6; ++i)
      q.push_back(ar1(4, 20, 0.0, {0, 0, 0, 0},
                      static_cast<std::uint32_t>(100 + 6 * k + i)));
    for (const auto &x : q) draws.push_back(x.data());
    const double chance = largest_rhat_chance(draws, 4, 20, orders, 5,
                                              static_cast<std::uint64_t>(k), w);
    EXPECT_GT(chance, 0.0);
    EXPECT_LE(chance, 1.0);
    small += chance <= 0.05;
    null_order(9, static_cast<std::uint64_t>(k), split_draws(4, 20), order);
    const convergence c = diagnose(q[0].data(), 4, 20, w, order.data());
    above += c.rhat > 1.01;
    above_null += c.rhat_null > 1.01;
  }
  // A valid chance is at most 0.05 in 5% of sets: 10 of 200, binomial SD
  // 3.1; four SDs over is a fault.
  EXPECT_LE(small, 10 + 4 * 3.1) << small << " of " << sets;
  EXPECT_GE(small, 1) << "never small: the chance is not from the draws";
  // Both near a half (the larger of the bulk and the tail R-hat); their
  // difference of counts has an SD of at most 10 (two shares of 200, less
  // as they are paired) and may stray 4 of them.
  EXPECT_LE(std::abs(above - above_null), 40)
      << above << " against " << above_null;
  // One chain two SDs off in one quantity: no order of the draws comes near.
  std::vector<std::vector<double>> q;
  std::vector<const double *> draws;
  for (int i = 0; i < 6; ++i)
    q.push_back(ar1(4, 20, 0.0, {0, 0, 0, i == 3 ? 2.0 : 0.0},
                    static_cast<std::uint32_t>(7000 + i)));
  for (const auto &x : q) draws.push_back(x.data());
  EXPECT_EQ(largest_rhat_chance(draws, 4, 20, orders, 5, 0, w),
            1.0 / (1 + orders));
  // Orders depend on the seed and the stream only, and are permutations.
  std::vector<int> again;
  null_order(9, 3, 40, order);
  null_order(9, 3, 40, again);
  EXPECT_EQ(order, again);
  null_order(9, 4, 40, again);
  EXPECT_NE(order, again);
  std::sort(again.begin(), again.end());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(again[static_cast<std::size_t>(i)], i);
}

// Both ways of grouping give the groups the ranks need: distinct values in
// order, each draw in the group of its value, and the right sizes.
TEST(GroupValues, ShortListAndSortAgree) {
  std::mt19937_64 rng(5);
  for (int distinct : {1, 2, 7, 31, 32, 33, 200}) {
    std::vector<double> x(80);
    std::uniform_int_distribution<int> level(0, distinct - 1);
    for (double &v : x)
      v = level(rng) / 7.0;  // ties, in doubles as batch means are
    value_groups listed, sorted;
    group_values(x.data(), 80, listed, 1000);
    group_values(x.data(), 80, sorted, 0);
    SCOPED_TRACE(distinct);
    EXPECT_EQ(listed.values, sorted.values);
    EXPECT_EQ(listed.sizes, sorted.sizes);
    EXPECT_EQ(listed.of, sorted.of);
    for (std::size_t k = 1; k < sorted.values.size(); ++k)
      EXPECT_LT(sorted.values[k - 1], sorted.values[k]);
    std::vector<int> sizes(sorted.values.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const std::size_t g = static_cast<std::size_t>(sorted.of[i]);
      EXPECT_EQ(sorted.values.at(g), x[i]);
      ++sizes[g];
    }
    EXPECT_EQ(sizes, sorted.sizes);
  }
}

}  // namespace
}  // namespace pairgibbs::host
