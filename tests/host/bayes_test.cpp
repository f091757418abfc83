// bayes_test.cpp - the Bayesian route: its variates against their moments,
// draws that do not depend on the threads, simulation-based calibration
// (slow) and agreement with the exact joint MLE at 10^5 individuals (slow).
#include "host/gibbs/bayes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/data/simulate.h"
#include "host/exact/joint_estimate.h"
#include "host/gibbs/bayes_counts.h"
#include "host/gibbs/bayes_variates.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/tdata.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Each check below is 4 standard errors wide: about 6e-5 two-sided each, so
// with a dozen checks the chance of a false alarm is below 1e-3 (the seeds
// are fixed, so a run either passes or fails for good).
TEST(BayesVariates, GammaMeanAndVarianceAreTheShape) {
  for (double a : {0.3, 1.0, 2.5, 40.0}) {
    engine rng(20261224, 5);
    const int n = 200000;
    double sum = 0, sq = 0;
    for (int i = 0; i < n; ++i) {
      const double x = std::exp(log_gamma_variate(rng, a));
      sum += x;
      sq += x * x;
    }
    const double mean = sum / n, var = sq / n - mean * mean;
    EXPECT_NEAR(mean, a, 4 * std::sqrt(a / n)) << "shape " << a;
    // Var of the sample variance: (mu4 - sigma^4) / n, mu4 = 3a^2 + 6a.
    EXPECT_NEAR(var, a, 4 * std::sqrt((2 * a * a + 6 * a) / n))
        << "shape " << a;
  }
}

// The mean of Beta(a, b) above `lo` by Simpson's rule on its density.
double truncated_mean(double a, double b, double lo) {
  const int m = 20000;
  double num = 0, den = 0;
  for (int i = 0; i <= m; ++i) {
    const double x = lo + (1 - lo) * i / m;
    const double w = (i == 0 || i == m) ? 1 : (i % 2 ? 4 : 2);
    const double f = std::pow(x, a - 1) * std::pow(1 - x, b - 1);
    num += w * x * f;
    den += w * f;
  }
  return num / den;
}

TEST(BayesVariates, TruncatedBetaStaysAboveItsBoundWithTheRightMean) {
  struct one {
    double a, b, lo;  // lo = 0.2: mass above it about 0.003, so mostly by
                      // inversion; lo = 0.02: by rejection
  };
  for (const one &c : {one{2, 30, 0.2}, one{2, 30, 0.02}, one{50, 3, 0.9}}) {
    engine rng(7, 1);
    const int n = 20000;
    double sum = 0, sq = 0, least = 1;
    for (int i = 0; i < n; ++i) {
      const double x = truncated_beta_variate(rng, c.a, c.b, c.lo);
      least = std::min(least, x);
      sum += x;
      sq += x * x;
    }
    const double mean = sum / n, sd = std::sqrt(sq / n - mean * mean);
    EXPECT_GT(least, c.lo);
    EXPECT_NEAR(mean, truncated_mean(c.a, c.b, c.lo), 4 * sd / std::sqrt(n))
        << c.a << " " << c.b << " " << c.lo;
  }
}

model demo_truth() {
  model m;
  m.sens = {0.95, 0.92};
  m.spec = {0.98, 0.97};
  m.cellp = {0.9, 0.05, 0.035, 0.015};
  return m;
}

bayes_prior flat_on(const accuracy_flags &free) {
  bayes_prior p;
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j]) p.accuracy[j] = {1, 1};
  return p;
}

// test::interleaved's pools (A: a1 a2 a3, pooltests 1 0, retests 10 00 01;
// B: b1, pooltests 0 0; C: c1 c2, pooltests 0 1, retests 01 10) at two sets
// of statuses (s1 s2), counted by hand as [status][outcome] per trait.
//
// First: a1 10, b1 10, c1 01, a2 00, c2 00, a3 00; true pool states A 10,
// B 10, C 01.
//   trait 1 retests: a1 [1][1]; a2, a3, c1 [0][0]; c2 [0][1]
//           pools:   A [1][1]; B [1][0] (b1's positive missed); C [0][0]
//           so [0][0] 4, [0][1] 1, [1][0] 1, [1][1] 2
//   trait 2 retests: a1, a2, c2 [0][0]; a3 [0][1]; c1 [1][1]
//           pools:   A, B [0][0]; C [1][1]
//           so [0][0] 5, [0][1] 1, [1][0] 0, [1][1] 2
//   cells 00 a2 a3 c2, 10 a1 b1, 01 c1: 3, 2, 1, 0.
// Second: each pool's first member negative for both, a mate positive for
// the other trait than the pool's status, so that a pool's status for one
// trait taken from its mates' statuses for the other is wrong: a1 00, b1 01,
// c1 00, a2 10, c2 01, a3 00; true pool states A 10, B 01, C 01.
//   trait 1 retests: a1, c2 [0][1]; c1, a3 [0][0]; a2 [1][0]
//           pools:   A [1][1]; B, C [0][0]
//           so [0][0] 4, [0][1] 2, [1][0] 1, [1][1] 1
//   trait 2 retests: a1, a2 [0][0]; c1, a3 [0][1]; c2 [1][0]
//           pools:   A [0][0]; B [1][0]; C [1][1]
//           so [0][0] 3, [0][1] 2, [1][0] 2, [1][1] 1
//   cells 00 a1 c1 a3, 10 a2, 01 b1 c2: 3, 1, 2, 0.
// The Beta conditionals under Beta(2, 3) priors: sens = right [1][1], wrong
// [1][0]; spec = right [0][0], wrong [0][1].
TEST(BayesCounts, PoolTestsByTheOrOfTheStatusesAndTheRetests) {
  using by_status = std::array<std::array<std::int64_t, 2>, 2>;
  struct case_t {
    const char *name;
    int status[6][2];  // in file order: a1 b1 c1 a2 c2 a3
    std::array<std::int64_t, 4> cells;
    by_status trait1, trait2;
  } cases[] = {
      {"first members positive",
       {{1, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}},
       {3, 2, 1, 0},
       {{{4, 1}, {1, 2}}},
       {{{5, 1}, {0, 2}}}},
      {"mates positive for the other trait",
       {{0, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}},
       {3, 1, 2, 0},
       {{{4, 2}, {1, 1}}},
       {{{3, 2}, {2, 1}}}},
  };
  const screening s = test::parse(test::interleaved);
  for (const case_t &c : cases) {
    tdata t = build_tdata(check(s), start_state::zeros);
    for (std::int32_t r = 1; r <= 6; ++r)
      for (std::int32_t k = 0; k < 2; ++k) t.at(r, 1 + k) = c.status[r - 1][k];
    const status_counts n = count_statuses(t, pool_heads(t));
    EXPECT_EQ(n.cells, c.cells) << c.name;
    EXPECT_EQ(n.units[0], c.trait1) << c.name;
    EXPECT_EQ(n.units[1], c.trait2) << c.name;
    const beta_prior prior{2, 3};
    // Right and wrong tests of each accuracy: [status][outcome] of its trait.
    const by_status *of[4] = {&c.trait1, &c.trait2, &c.trait1, &c.trait2};
    const int right[4][2] = {{1, 1}, {1, 1}, {0, 0}, {0, 0}};
    const int wrong[4][2] = {{1, 0}, {1, 0}, {0, 1}, {0, 1}};
    for (std::size_t j = 0; j < 4; ++j) {
      const by_status &u = *of[j];
      const beta_prior post = accuracy_conditional(prior, n, j);
      EXPECT_EQ(post.a, 2 + static_cast<double>(u[right[j][0]][right[j][1]]))
          << c.name << ", " << accuracy_names[j];
      EXPECT_EQ(post.b, 3 + static_cast<double>(u[wrong[j][0]][wrong[j][1]]))
          << c.name << ", " << accuracy_names[j];
    }
  }
}

// Credible intervals: equal-tailed by R's default quantile (type 7),
// worked out by hand on small samples; the highest-density interval as the
// shortest window of ceil(level n) draws, against a search of every pair
// of draws.
TEST(CredibleInterval, EqualTailedAndHighestDensity) {
  const std::vector<double> five = {1, 2, 4, 8, 16};
  struct equal_case {
    double level, lower, upper;
  };
  // h = q (n - 1): at 0.5, q = 0.25 -> h = 1 (2), q = 0.75 -> h = 3 (8); at
  // 0.9, q = 0.05 -> h = 0.2 (1.2), q = 0.95 -> h = 3.8 (8 + 0.8 x 8).
  for (const equal_case &c :
       {equal_case{0.5, 2, 8}, equal_case{0.9, 1.2, 14.4}}) {
    const interval e =
        credible_interval(five, c.level, credible_method::equal_tailed);
    EXPECT_NEAR(e[0], c.lower, 1e-12) << c.level;
    EXPECT_NEAR(e[1], c.upper, 1e-12) << c.level;
  }
  // At 0.95 the literal 2.5% and 97.5% points.
  const interval e95 =
      credible_interval(five, 0.95, credible_method::equal_tailed);
  EXPECT_EQ(e95[0], 1 + 0.1 * (2 - 1));
  EXPECT_EQ(e95[1], 8 + 0.9 * (16 - 8));

  engine rng(7, 1);
  std::vector<double> skewed(997);
  for (double &v : skewed) v = std::exp(log_gamma_variate(rng, 1.5));
  std::sort(skewed.begin(), skewed.end());
  for (double level : {0.5, 0.9, 0.95}) {
    const interval h = credible_interval(skewed, level, credible_method::hpd);
    const std::size_t need =
        static_cast<std::size_t>(std::ceil(level * double(skewed.size())));
    // Every pair of draws as ends, counting the draws between them.
    double best = INFINITY;
    for (std::size_t i = 0; i < skewed.size(); ++i)
      for (std::size_t j = i; j < skewed.size(); ++j) {
        const auto held =
            std::upper_bound(skewed.begin(), skewed.end(), skewed[j]) -
            std::lower_bound(skewed.begin(), skewed.end(), skewed[i]);
        if (static_cast<std::size_t>(held) >= need) {
          best = std::min(best, skewed[j] - skewed[i]);
          break;  // wider from here on
        }
      }
    EXPECT_EQ(h[1] - h[0], best) << level;
    const auto inside =
        std::count_if(skewed.begin(), skewed.end(),
                      [&](double v) { return v >= h[0] && v <= h[1]; });
    EXPECT_EQ(static_cast<std::size_t>(inside), need) << level;
    // Right-skewed: the shortest interval lies left of the equal-tailed one.
    const interval e =
        credible_interval(skewed, level, credible_method::equal_tailed);
    EXPECT_LT(h[1] - h[0], e[1] - e[0]) << level;
    EXPECT_LT(h[0], e[0]) << level;
  }
  const interval one = credible_interval({3.0}, 0.9, credible_method::hpd);
  EXPECT_EQ(one[0], 3.0);
  EXPECT_EQ(one[1], 3.0);
  EXPECT_TRUE(
      std::isnan(credible_interval({}, 0.9, credible_method::equal_tailed)[0]));
}

// One chain per thread, or one chain's blocks side by side (60,000 rows
// and more threads than chains): the same draws, bit for bit.
TEST(Bayes, DrawsDoNotDependOnTheThreads) {
  for (std::int64_t n : {3000, 60000}) {
    const checked_screening s = check(simulate(demo_truth(), n, 5, 3).data);
    bayes_options o;
    o.sweeps = n > 10000 ? 12 : 60;
    o.burn = 2;
    o.chains = 2;
    o.block_rows = 1000;
    const bayes_prior prior = flat_on({true, false, false, true});
    model start = demo_truth();
    start.sens[0] = 0.9;
    start.spec[1] = 0.9;
    o.threads = 1;
    const bayes_result one = bayes(test::built_samplers(), s, start, prior, o);
    o.threads = 5;
    const bayes_result five = bayes(test::built_samplers(), s, start, prior, o);
    ASSERT_EQ(one.draws.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
      EXPECT_EQ(one.draws[c], five.draws[c]) << n << " rows, chain " << c;
    EXPECT_NE(one.draws[0], one.draws[1]);
  }
}

// Every draw from its place in the one stream map (blocks.h): the first
// iteration's cells, worked out from one library sweep per block on the
// block's stretch and a Dirichlet draw on the chain's parameter stretch,
// are the run's, chain by chain, over several blocks.
TEST(Bayes, EachDrawFromItsOwnStretchOfTheStreamMap) {
  const checked_screening s = check(simulate(demo_truth(), 60, 4, 5).data);
  bayes_options o;
  o.sweeps = 1;
  o.burn = 0;
  o.chains = 2;
  o.seed = 11;
  o.block_rows = 16;
  const bayes_prior prior;  // every accuracy fixed
  const bayes_result r =
      bayes(test::built_samplers(), s, demo_truth(), prior, o);
  const std::vector<block> blocks =
      make_blocks(build_tdata(s, start_state::own_tests), o.block_rows);
  ASSERT_GT(blocks.size(), 2u);
  for (std::uint64_t c = 0; c < 2; ++c) {
    status_counts all;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      chain ch(test::built_samplers(), blocks[b].start,
               block_engine(o.seed, c, b));
      std::vector<std::int32_t> counts;
      ch.tally(demo_truth(), 1, 1, counts);
      all.add(count_statuses(ch.state(), pool_heads(blocks[b].start)));
    }
    cell4 alpha;
    for (std::size_t k = 0; k < 4; ++k)
      alpha[k] = prior.cellp[k] + static_cast<double>(all.cells[k]);
    engine e = parameter_engine(o.seed, c);
    const cell4 expected = dirichlet_variate(e, alpha);
    ASSERT_EQ(r.draws[c].size(), 6u);
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_EQ(r.draws[c][k], expected[k]) << "chain " << c << " cell " << k;
  }
}

// sens1 + spec1 > 1 with spec1 = 0.6 known: every sens1 draw above 0.4. On
// 20 individuals the data say little, so without the bound (or with it the
// wrong way round) many draws would fall below.
TEST(Bayes, AFreeAccuracyStaysAboveOneLessTheKnownOne) {
  model truth = demo_truth();
  truth.spec[0] = 0.6;
  const checked_screening s = check(simulate(truth, 20, 4, 9).data);
  bayes_options o;
  o.sweeps = 1500;
  o.burn = 0;
  o.chains = 2;
  model start = truth;
  start.sens[0] = 0.9;
  const bayes_result r = bayes(test::built_samplers(), s, start,
                               flat_on({true, false, false, false}), o);
  ASSERT_EQ(r.names.back(), "sens1");
  const std::size_t ncol = r.names.size();
  double least = 1;
  for (const std::vector<double> &d : r.draws)
    for (std::size_t i = ncol - 1; i < d.size(); i += ncol)
      least = std::min(least, d[i]);
  EXPECT_GT(least, 0.4);
  EXPECT_LT(least, 0.5) << "the bound never mattered";
}

// The individuals' MC errors come from batch means: with 80 kept
// iterations (batches of 4) they are marked unreliable, with 600 (batches
// of 30) they are not.
TEST(Bayes, ShortRunsMarkTheIndividualsMcErrorsUnreliable) {
  const checked_screening s = check(simulate(demo_truth(), 200, 5, 3).data);
  for (const std::int64_t kept : {80, 600}) {
    bayes_options o;
    o.sweeps = kept + 20;
    o.burn = 20;
    o.chains = 2;
    o.individuals = true;
    const bayes_result r = bayes(test::built_samplers(), s, demo_truth(),
                                 flat_on({true, false, false, false}), o);
    const bool marked = std::any_of(
        r.warnings.begin(), r.warnings.end(), [](const std::string &w) {
          return w.find(
                     "the individuals' Monte-Carlo standard errors are "
                     "unreliable") != std::string::npos;
        });
    EXPECT_EQ(marked, kept < 200) << kept << " kept";
  }
}

TEST(Bayes, RefusesBadPriorsAndStarts) {
  const checked_screening s = check(simulate(demo_truth(), 200, 5, 3).data);
  const bayes_options o;
  bayes_prior p = flat_on({true, false, false, false});
  p.accuracy[0] = {0, 5};
  EXPECT_THROW(bayes(test::built_samplers(), s, demo_truth(), p, o),
               usage_error);
  p.accuracy[0] = {2, std::nan("")};
  EXPECT_THROW(bayes(test::built_samplers(), s, demo_truth(), p, o),
               usage_error);
  p = flat_on({true, false, false, false});
  p.cellp[2] = -1;
  EXPECT_THROW(bayes(test::built_samplers(), s, demo_truth(), p, o),
               usage_error);
  model start = demo_truth();
  start.sens[0] = 0.01;  // 0.01 + 0.98 <= 1
  EXPECT_THROW(bayes(test::built_samplers(), s, start,
                     flat_on({true, false, false, false}), o),
               usage_error);
}

// Simulation-based calibration (Talts et al., 2018). Parameters drawn from
// an informative prior, a screening of 400 individuals in pools of 4
// simulated from them, the sampler run; the rank of each true parameter
// among 19 thinned draws is uniform on 0..19 if the sampler draws from the
// posterior. The prior is worth about 20 to 40 tests per accuracy, so the
// data weigh in. Over 1000 replicates, each parameter's 20 rank counts (50
// expected per bin) are tested by chi-square with 19 degrees of freedom at
// 1e-4 each, so 10^-3 over the ten parameters (Bonferroni): the 0.9999 point
// of chi-square(19) is 50.795 (R: qchisq(1 - 1e-4, 19)). Thinning by 60
// after 400 burn-in iterations leaves the draws about independent (the
// slowest parameter's autocorrelation time at this size is far below 60).
TEST(BayesCalibration, RanksOfTheTruthAreUniform) {
  const int replicates = 1000, bins = 20, thin = 60, burn = 400;
  bayes_prior prior;
  prior.cellp = {16, 4, 3, 2};
  prior.accuracy = {beta_prior{18, 2}, beta_prior{17, 3}, beta_prior{38, 2},
                    beta_prior{36, 4}};
  bayes_options o;
  o.chains = 1;
  o.threads = 1;
  o.burn = burn;
  o.sweeps = burn + thin * (bins - 1);
  std::vector<std::array<int, 20>> hist(10, std::array<int, 20>{});
  engine rng(20261224, 99);
  for (int rep = 0; rep < replicates; ++rep) {
    model truth;
    for (;;) {
      truth.cellp = dirichlet_variate(rng, prior.cellp);
      accuracy4 a;
      for (std::size_t j = 0; j < 4; ++j)
        a[j] = beta_variate(rng, prior.accuracy[j].a, prior.accuracy[j].b);
      set_accuracies(truth, a);
      if (a[0] + a[2] > 1 && a[1] + a[3] > 1) break;  // the prior's support
    }
    const checked_screening s = check(
        simulate(truth, 400, 4, 1000 + static_cast<std::uint64_t>(rep)).data);
    o.seed = 5000 + static_cast<std::uint64_t>(rep);
    model start = truth;  // the sampler forgets its start in the burn-in
    set_accuracies(start, {0.9, 0.85, 0.95, 0.9});
    const bayes_result r = bayes(test::built_samplers(), s, start, prior, o);
    const accuracy4 a = accuracies_of(truth);
    const double truth_of[10] = {truth.cellp[0],
                                 truth.cellp[1],
                                 truth.cellp[2],
                                 truth.cellp[3],
                                 truth.cellp[1] + truth.cellp[3],
                                 truth.cellp[2] + truth.cellp[3],
                                 a[0],
                                 a[1],
                                 a[2],
                                 a[3]};
    const std::size_t ncol = r.names.size();
    for (std::size_t col = 0; col < 10; ++col) {
      int rank = 0;
      for (int d = 0; d < bins - 1; ++d)
        rank += r.draws[0][static_cast<std::size_t>(d * thin) * ncol + col] <
                truth_of[col];
      ++hist[col][static_cast<std::size_t>(rank)];
    }
  }
  const double expected = static_cast<double>(replicates) / bins;
  const char *names[10] = {"p00",   "p10",   "p01",   "p11",   "prev1",
                           "prev2", "sens1", "sens2", "spec1", "spec2"};
  for (std::size_t col = 0; col < 10; ++col) {
    double chi2 = 0;
    for (int k : hist[col]) chi2 += (k - expected) * (k - expected) / expected;
    std::printf("SBC %s: chi-square %.1f\n", names[col], chi2);
    EXPECT_LT(chi2, 50.795) << names[col];
  }
}

// With flat priors on 10^5 individuals the posterior is about normal
// around the MLE with the inverse information as covariance: the means
// within 0.2 posterior SD of the exact joint MLE and the SDs within 10% of
// its SEs, the bounds the issue states. The chains' own error is well
// inside them: with every bulk ESS above 400 (checked) the MC SE of a mean
// is below 0.05 SD, and an SD's relative error about 1 / sqrt(2 ESS) <
// 0.04.
TEST(BayesAgreement, FlatPriorsAtALargeSampleMatchTheJointMle) {
  const checked_screening s =
      check(simulate(demo_truth(), 100000, 5, 2026).data);
  model start = demo_truth();
  set_accuracies(start, {0.9, 0.9, 0.95, 0.95});
  const accuracy_flags all{true, true, true, true};
  const joint_result mle = estimate_joint(s, start, all);
  bayes_options o;
  o.sweeps = 3000;
  o.burn = 500;
  const bayes_result b =
      bayes(test::built_samplers(), s, start, flat_on(all), o);
  const double est[10] = {mle.cells.p[0],          mle.cells.p[1],
                          mle.cells.p[2],          mle.cells.p[3],
                          mle.cells.prevalence[0], mle.cells.prevalence[1],
                          mle.accuracy[0],         mle.accuracy[1],
                          mle.accuracy[2],         mle.accuracy[3]};
  const double se[10] = {mle.cells.se[0],
                         mle.cells.se[1],
                         mle.cells.se[2],
                         mle.cells.se[3],
                         mle.cells.prevalence_se[0],
                         mle.cells.prevalence_se[1],
                         mle.accuracy_se[0],
                         mle.accuracy_se[1],
                         mle.accuracy_se[2],
                         mle.accuracy_se[3]};
  ASSERT_EQ(b.summary.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    const parameter_summary &p = b.summary[k];
    std::printf("%s: mean %.6f MLE %.6f (%.3f SD); SD %.6f SE %.6f (%.3f)\n",
                p.name.c_str(), p.mean, est[k], (p.mean - est[k]) / p.sd, p.sd,
                se[k], p.sd / se[k]);
    EXPECT_GE(p.ess_bulk, 400) << p.name;
    EXPECT_LE(std::fabs(p.mean - est[k]), 0.2 * p.sd) << p.name;
    EXPECT_NEAR(p.sd, se[k], 0.1 * se[k]) << p.name;
  }
}

}  // namespace
}  // namespace pairgibbs::host
