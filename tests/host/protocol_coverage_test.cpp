// protocol_coverage_test.cpp - statistical checks on screenings of other
// protocols, labelled slow: the 95% intervals' coverage over replicate
// three-stage and array screenings (the exact route, and Monte-Carlo EM on
// three stages), the Bayesian route with flat priors against the exact MLE
// at a large sample, and simulation-based calibration of the Bayesian
// route with accuracies by stage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/data/simulate_protocol.h"
#include "host/exact/estimate.h"
#include "host/gibbs/bayes.h"
#include "host/gibbs/bayes_variates.h"
#include "host/gibbs/estimate.h"

namespace pairgibbs::host {
namespace {

const cell4 truth_cells{0.85, 0.07, 0.05, 0.03};

accuracy_model assay() {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  return a;
}

screening_tests three_stage(std::int64_t n, std::uint64_t seed,
                            const accuracy_model &a = assay(),
                            const cell4 &p = truth_cells) {
  const hierarchical_simulation h =
      simulate_hierarchical(a, p, n, {16, 4, 1}, seed);
  return hierarchical_tests(h.rows, h.stages, "h");
}

screening_tests arrays(std::int64_t n, std::uint64_t seed) {
  const array_simulation s =
      simulate_array(assay(), truth_cells, n, 2, 3, seed);
  return array_tests(s.rows, "a");
}

// Over 200 replicates the four cells' 95% intervals of each kind, pooled
// (800), must cover the truth 92% to 98% of the time, the bounds:
// about 4 binomial SDs either way, so a fixed set of seeds that passes does
// so for a reason. Each cell's own coverage is printed.
using intervals = std::vector<std::array<interval, 4>>;  // by kind

void expect_coverage(const std::vector<std::string> &kinds,
                     const std::function<intervals(std::uint64_t)> &fit) {
  constexpr int replicates = 200;
  std::vector<std::array<int, 4>> covered(kinds.size(), std::array<int, 4>{});
  for (int rep = 0; rep < replicates; ++rep) {
    const intervals r = fit(1000 + static_cast<std::uint64_t>(rep));
    for (std::size_t i = 0; i < kinds.size(); ++i)
      for (std::size_t k = 0; k < 4; ++k)
        covered[i][k] +=
            r[i][k][0] <= truth_cells[k] && truth_cells[k] <= r[i][k][1];
  }
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    int all = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      all += covered[i][k];
      std::printf("%s: cell %zu covered in %d of %d\n", kinds[i].c_str(), k,
                  covered[i][k], replicates);
    }
    const double share = all / (4.0 * replicates);
    std::printf("%s: %.1f%% of %d intervals\n", kinds[i].c_str(), 100 * share,
                4 * replicates);
    EXPECT_GE(share, 0.92) << kinds[i];
    EXPECT_LE(share, 0.98) << kinds[i];
  }
}

intervals exact_intervals(const screening_tests &s) {
  const exact_result r = estimate_exact(s, assay());
  return {r.ci95, r.ci95_profile};
}

TEST(ProtocolCoverage, ExactIntervalsOnThreeStages) {
  expect_coverage({"three stages, Wald", "three stages, profile"},
                  [](std::uint64_t seed) {
                    return exact_intervals(three_stage(2000, seed));
                  });
}

TEST(ProtocolCoverage, ExactIntervalsOnArrays) {
  expect_coverage(
      {"2 x 3 arrays, Wald", "2 x 3 arrays, profile"},
      [](std::uint64_t seed) { return exact_intervals(arrays(1000, seed)); });
}

TEST(ProtocolCoverage, McemIntervalsOnThreeStages) {
  expect_coverage({"three stages, MCEM"}, [](std::uint64_t seed) {
    // Half the default score sweeps, for time: Louis's SEs stay within a
    // few percent of their own MC error.
    estimate_options o;
    o.seed = seed;
    o.threads = 1;
    o.mcem.score_sweeps = 500;
    o.mcem.rate_sweeps = 500;
    const estimate_result r = estimate(three_stage(800, seed), assay(), o);
    std::array<interval, 4> ci;
    for (std::size_t k = 0; k < 4; ++k)
      ci[k] = {r.p[k] - 1.959963984540054 * r.louis.se[k],
               r.p[k] + 1.959963984540054 * r.louis.se[k]};
    return intervals{ci};
  });
}

// With a flat Dirichlet prior on 30,000 individuals in three stages the
// cells' posterior is about normal around the exact MLE with the inverse
// information as covariance: the means within 0.2 posterior SD of it and
// the SDs within 10% of its SEs, as the two-stage route's test asks. With
// every bulk ESS above 400 (checked) the MC error of a mean is below 0.05
// SD and an SD's relative error about 1 / sqrt(2 ESS) < 0.04.
TEST(ProtocolAgreement, BayesWithFlatPriorsMatchesTheExactMleOnThreeStages) {
  const screening_tests s = three_stage(30000, 2026);
  const exact_result x = estimate_exact(s, assay());
  bayes_options o;
  o.sweeps = 3000;
  o.burn = 500;
  const bayes_result b = bayes(s, assay(), std::nullopt, bayes_prior{}, o);
  ASSERT_EQ(b.summary.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    const parameter_summary &p = b.summary[k];
    const double est = k < 4 ? x.p[k] : x.prevalence[k - 4];
    const double se = k < 4 ? x.se[k] : x.prevalence_se[k - 4];
    std::printf("%s: mean %.6f MLE %.6f (%.3f SD); SD %.6f SE %.6f (%.3f)\n",
                p.name.c_str(), p.mean, est, (p.mean - est) / p.sd, p.sd, se,
                p.sd / se);
    EXPECT_GE(p.ess_bulk, 400) << p.name;
    EXPECT_LE(std::fabs(p.mean - est), 0.2 * p.sd) << p.name;
    EXPECT_NEAR(p.sd, se, 0.1 * se) << p.name;
  }
}

// Simulation-based calibration (Talts et al., 2018) with accuracies by
// stage: a small hierarchy (master pools of 4, subpools of 2, then
// individuals), free accuracies in three classes (the individual tests'
// sens1 and sens2, the master pools' sens1, the subpools' spec2), the
// others fixed. Parameters from an informative prior (within sens + spec
// > 1), 300 individuals simulated from them, the sampler run; the rank of
// each true parameter among 19 draws thinned by 60 after 400 burn-in
// iterations is uniform on 0..19 if the sampler draws from the posterior.
// Over 1000 replicates each parameter's 20 rank counts (50 expected) are
// tested by chi-square with 19 degrees of freedom at 1e-4 each (0.9999
// point 50.795; 10^-3 over the ten parameters by Bonferroni). A count
// taken under the wrong class, or a class's tests read by the wrong truth,
// skews its ranks.
TEST(ProtocolCalibration, RanksOfTheTruthAreUniformWithAccuraciesByStage) {
  const int replicates = 1000, bins = 20, thin = 60, burn = 400;
  bayes_prior prior;
  prior.cellp = {16, 4, 3, 2};
  prior.accuracy[0] = {18, 2};
  prior.accuracy[1] = {17, 3};
  prior.pooled.resize(2);
  prior.pooled[0][0] = {16, 4};  // sens1 of the master pools
  prior.pooled[1][3] = {36, 4};  // spec2 of the subpools
  accuracy_model fixed;
  fixed.individual = {{0.9, 0.85}, {0.97, 0.96}};
  fixed.pooled = {{{0.8, 0.88}, {0.95, 0.96}}, {{0.9, 0.9}, {0.96, 0.9}}};
  bayes_options o;
  o.chains = 1;
  o.threads = 1;
  o.burn = burn;
  o.sweeps = burn + thin * (bins - 1);
  constexpr std::size_t nq = 10;
  std::vector<std::array<int, 20>> hist(nq, std::array<int, 20>{});
  engine rng(20261225, 99);
  for (int rep = 0; rep < replicates; ++rep) {
    cell4 cells;
    accuracy_model truth = fixed;
    for (;;) {
      cells = dirichlet_variate(rng, prior.cellp);
      truth.individual.sens = {beta_variate(rng, 18, 2),
                               beta_variate(rng, 17, 3)};
      truth.pooled[0].sens[0] = beta_variate(rng, 16, 4);
      truth.pooled[1].spec[1] = beta_variate(rng, 36, 4);
      const auto ok = [](const test_accuracy &a) {
        return a.sens[0] + a.spec[0] > 1 && a.sens[1] + a.spec[1] > 1;
      };
      if (ok(truth.individual) && ok(truth.pooled[0]) && ok(truth.pooled[1]))
        break;
    }
    const hierarchical_simulation h = simulate_hierarchical(
        truth, cells, 300, {4, 2, 1}, 1000 + static_cast<std::uint64_t>(rep));
    const screening_tests s = hierarchical_tests(h.rows, h.stages, "h");
    o.seed = 5000 + static_cast<std::uint64_t>(rep);
    // The sampler forgets its start in the burn-in.
    const bayes_result r = bayes(s, fixed, cells, prior, o);
    const double truth_of[nq] = {cells[0],
                                 cells[1],
                                 cells[2],
                                 cells[3],
                                 cells[1] + cells[3],
                                 cells[2] + cells[3],
                                 truth.individual.sens[0],
                                 truth.individual.sens[1],
                                 truth.pooled[0].sens[0],
                                 truth.pooled[1].spec[1]};
    ASSERT_EQ(r.names.size(), nq);
    for (std::size_t col = 0; col < nq; ++col) {
      int rank = 0;
      for (int d = 0; d < bins - 1; ++d)
        rank += r.draws[0][static_cast<std::size_t>(d * thin) * nq + col] <
                truth_of[col];
      ++hist[col][static_cast<std::size_t>(rank)];
    }
  }
  const double expected = static_cast<double>(replicates) / bins;
  const char *names[nq] = {"p00",        "p10",        "p01",       "p11",
                           "prev1",      "prev2",      "sens1.ind", "sens2.ind",
                           "sens1.pool", "spec2.pool2"};
  for (std::size_t col = 0; col < nq; ++col) {
    double chi2 = 0;
    for (int k : hist[col]) chi2 += (k - expected) * (k - expected) / expected;
    std::printf("SBC %s: chi-square %.1f\n", names[col], chi2);
    EXPECT_LT(chi2, 50.795) << names[col];
  }
}

}  // namespace
}  // namespace pairgibbs::host
