// general_sweep_test.cpp - the general sweep: on two-stage data with the
// same uniforms, the tallies and states of the built pairtally_ exactly; on
// a three-stage screening and on small arrays, a posterior within its
// Monte-Carlo error of the exact one.
#include "host/gibbs/general_sweep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/exact/engine.h"
#include "host/gibbs/tdata.h"
#include "host/util/rng.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

struct two_stage_case {
  const char *name;
  std::int64_t n;
  int pool_size;
  model m;
  std::int32_t niter, nburn;
};

TEST(GeneralSweep, ReproducesPairtallyOnTwoStageData) {
  const std::vector<two_stage_case> cases = {
      {"pools of 5",
       2003,
       5,
       {{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}},
       40,
       7},
      {"pools of 1",
       500,
       1,
       {{0.9, 0.8}, {0.95, 0.9}, {0.6, 0.2, 0.15, 0.05}},
       20,
       0},
      {"pools of 12, high prevalence",
       1200,
       12,
       {{0.7, 0.75}, {0.8, 0.85}, {0.3, 0.3, 0.2, 0.2}},
       30,
       10},
      // Perfect tests make many weights exactly 0.
      {"perfect tests", 600, 4, {{1, 1}, {1, 1}, {0.7, 0.1, 0.1, 0.1}}, 25, 5},
  };
  const samplers &lib = test::built_samplers();
  for (const two_stage_case &c : cases) {
    SCOPED_TRACE(c.name);
    const checked_screening cs =
        check(simulate(c.m, c.n, c.pool_size, 11).data);
    tdata t = build_tdata(cs);
    general_sweep g(tests_of(cs), single_accuracy(c.m));
    std::vector<std::uint8_t> start(cs.rows().size());
    for (std::size_t j = 0; j < start.size(); ++j)
      start[j] = static_cast<std::uint8_t>(
          t.at(static_cast<std::int32_t>(j + 1), 1) +
          2 * t.at(static_cast<std::int32_t>(j + 1), 2));
    g.start(start);
    const std::size_t n = start.size();
    std::vector<double> unif(n * static_cast<std::size_t>(c.niter));
    engine rng(5, 3);
    fill_uniform(rng, unif.data(), unif.size());
    std::vector<std::int32_t> want(4 * n, 0), got(4 * n, 0);
    const std::int32_t nind = t.nind;
    lib.tally(&nind, t.data(), &c.niter, &c.nburn, c.m.sens.data(),
              c.m.spec.data(), c.m.cellp.data(), want.data(), unif.data());
    g.run(c.m.cellp, c.niter, c.nburn, unif.data(), got.data());
    EXPECT_EQ(got, want);
    std::size_t differ = 0;
    for (std::size_t j = 0; j < n; ++j)
      differ +=
          g.cells()[j] != t.at(static_cast<std::int32_t>(j + 1), 1) +
                              2 * t.at(static_cast<std::int32_t>(j + 1), 2);
    EXPECT_EQ(differ, 0u);
  }
}

// Independent chains' posterior means against the exact posterior: each
// cell of each individual within 5 standard errors of the spread between
// chains (the chains are independent, so that spread is the MC error).
void expect_posterior(const screening_tests &s, const accuracy_model &a,
                      const cell4 &p) {
  const exact_engine e(s, a);
  const std::vector<posterior_row> exact = e.posterior(p);
  const std::size_t n = s.ids.size();
  constexpr int chains = 40;
  constexpr std::int32_t burn = 200, sweeps = 3000;
  std::vector<std::vector<double>> mean(chains, std::vector<double>(4 * n));
  std::vector<double> unif(n * (burn + sweeps));
  for (int c = 0; c < chains; ++c) {
    general_sweep g(s, a);
    engine rng = chain_engine(17, static_cast<std::uint64_t>(c));
    fill_uniform(rng, unif.data(), unif.size());
    std::vector<std::int32_t> tally(4 * n, 0);
    g.run(p, burn + sweeps, burn, unif.data(), tally.data());
    for (std::size_t k = 0; k < 4 * n; ++k)
      mean[static_cast<std::size_t>(c)][k] = tally[k] / double(sweeps);
  }
  double worst = 0;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < 4; ++k) {
      double m = 0, v = 0;
      for (int c = 0; c < chains; ++c)
        m += mean[static_cast<std::size_t>(c)][j + n * k];
      m /= chains;
      for (int c = 0; c < chains; ++c)
        v += std::pow(mean[static_cast<std::size_t>(c)][j + n * k] - m, 2);
      // Where a cell is so rare that no chain drew it, the spread is 0:
      // the draws' binomial error, which a chain's correlation only
      // raises, is then the floor.
      const double q = exact[j][k];
      const double se =
          std::max(std::sqrt(v / (chains - 1) / chains),
                   std::sqrt(q * (1 - q) / (chains * double(sweeps))));
      const double z = std::abs(m - q) / se;
      worst = std::max(worst, z);
      EXPECT_LE(z, 5.0) << s.ids[j] << " cell " << k << ": " << m << " vs "
                        << exact[j][k] << " (SE " << se << ")";
    }
  // Some individuals are far from certain, so the chains must move.
  EXPECT_GT(worst, 0.5);
}

accuracy_model stage_accuracy() {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  a.pooled = {{{0.85, 0.8}, {0.95, 0.94}}, {{0.9, 0.86}, {0.97, 0.96}}};
  return a;
}

TEST(GeneralSweep, PosteriorMatchesTheExactOneOnThreeStages) {
  const cell4 p{0.7, 0.14, 0.1, 0.06};
  const hierarchical_simulation h =
      simulate_hierarchical(stage_accuracy(), p, 60, {12, 4, 1}, 3);
  expect_posterior(hierarchical_tests(h.rows, h.stages, "h"), stage_accuracy(),
                   p);
}

// Seven stages: an individual under six pooled tests and its own has more
// tests than the sweep keeps weights for, so its weights are formed at each
// update.
TEST(GeneralSweep, PosteriorMatchesTheExactOneOnSevenStages) {
  const cell4 p{0.7, 0.14, 0.1, 0.06};
  const hierarchical_simulation h = simulate_hierarchical(
      stage_accuracy(), p, 40, {64, 32, 16, 8, 4, 2, 1}, 9);
  expect_posterior(hierarchical_tests(h.rows, h.stages, "h"), stage_accuracy(),
                   p);
}

TEST(GeneralSweep, PosteriorMatchesTheExactOneOnArrays) {
  const cell4 p{0.7, 0.14, 0.1, 0.06};
  const array_simulation s = simulate_array(stage_accuracy(), p, 40, 3, 4, 3);
  expect_posterior(array_tests(s.rows, "a"), stage_accuracy(), p);
}

}  // namespace
}  // namespace pairgibbs::host
