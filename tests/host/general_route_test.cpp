// general_route_test.cpp - the Gibbs routes on screenings of any protocol:
// on two-stage data the general sweep gives the library routes' numbers
// bit for bit (posterior, MCEM with Louis's method, the Bayesian route);
// on three stages and arrays the posterior is within its stated
// Monte-Carlo error of the exact one and MCEM within its own of the exact
// MLE; the Bayesian route's accuracies by stage, what it calls not
// identified, and the possibility check that needs no exact pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/possible.h"
#include "host/exact/posterior.h"
#include "host/gibbs/bayes.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/estimate.h"
#include "host/gibbs/posterior.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

model demo_truth() {
  model m;
  m.sens = {0.95, 0.92};
  m.spec = {0.98, 0.97};
  m.cellp = {0.85, 0.07, 0.05, 0.03};
  return m;
}

accuracy_model stage_accuracy() {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  a.pooled = {{{0.85, 0.8}, {0.95, 0.94}}, {{0.9, 0.86}, {0.97, 0.96}}};
  return a;
}

screening_tests three_stage(std::int64_t n, std::uint64_t seed,
                            const accuracy_model &a = stage_accuracy(),
                            const cell4 &p = demo_truth().cellp) {
  const hierarchical_simulation h =
      simulate_hierarchical(a, p, n, {16, 4, 1}, seed);
  return hierarchical_tests(h.rows, h.stages, "h");
}

screening_tests arrays(std::int64_t n, int rows, int cols, std::uint64_t seed,
                       const accuracy_model &a = stage_accuracy()) {
  const array_simulation s =
      simulate_array(a, demo_truth().cellp, n, rows, cols, seed);
  return array_tests(s.rows, "a");
}

// --- two-stage data: the libraries' numbers ---------------------------

template <typename T>
void expect_same(const std::vector<T> &a, const std::vector<T> &b,
                 const char *what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    differ += std::memcmp(&a[i], &b[i], sizeof(T)) != 0;
  EXPECT_EQ(differ, 0u) << what;
}

struct two_stage_case {
  const char *name;
  std::int64_t n;
  int pool_size;
  std::int32_t block_rows;
  int threads;
};

const two_stage_case two_stage_cases[] = {
    {"pools of 5, one block", 1500, 5, default_block_rows, 1},
    {"pools of 3, many blocks on threads", 2000, 3, 128, 3},
    {"pools of 1", 600, 1, 200, 2},
};

TEST(GeneralRoute, TwoStagePosteriorIsTheLibraryRoutesBitForBit) {
  for (const two_stage_case &c : two_stage_cases) {
    SCOPED_TRACE(c.name);
    const model m = demo_truth();
    const checked_screening cs = check(simulate(m, c.n, c.pool_size, 7).data);
    chain_options o;
    o.sweeps = 700;
    o.burn = 100;
    o.block_rows = c.block_rows;
    o.threads = c.threads;
    o.seed = 3;
    const posterior_result lib = posterior(test::built_samplers(), cs, m, o);
    const posterior_result gen =
        posterior(tests_of(cs), single_accuracy(m), m.cellp, o);
    EXPECT_EQ(gen.blocks, lib.blocks);
    expect_same(gen.mean, lib.mean, "mean");
    expect_same(gen.se, lib.se, "se");
    expect_same(gen.rhat, lib.rhat, "rhat");
    expect_same(gen.ess_tail, lib.ess_tail, "ess_tail");
    ASSERT_EQ(gen.tallies.size(), lib.tallies.size());
    for (std::size_t k = 0; k < lib.tallies.size(); ++k)
      EXPECT_EQ(gen.tallies[k], lib.tallies[k]) << "chain " << k;
    EXPECT_EQ(gen.rhat_excess_z, lib.rhat_excess_z);
    EXPECT_EQ(gen.headline_ess_bulk, lib.headline_ess_bulk);
    EXPECT_EQ(gen.overall_chance, lib.overall_chance);
  }
}

TEST(GeneralRoute, TwoStageMcemIsTheLibraryRoutesBitForBit) {
  const model m = demo_truth();
  const checked_screening cs = check(simulate(m, 1200, 5, 4).data);
  estimate_options o;
  o.seed = 9;
  o.threads = 2;
  o.mcem.score_sweeps = 300;
  o.mcem.rate_sweeps = 300;
  const estimate_result lib = estimate(test::built_samplers(), cs, m, o);
  const estimate_result gen = estimate(tests_of(cs), single_accuracy(m), o);
  EXPECT_EQ(gen.pools, lib.pools);
  EXPECT_EQ(gen.start, lib.start);
  EXPECT_EQ(gen.p, lib.p);
  EXPECT_EQ(gen.mcse, lib.mcse);
  EXPECT_EQ(gen.louis.se, lib.louis.se);  // from the score rows
  EXPECT_EQ(gen.se_mcse, lib.se_mcse);
  EXPECT_EQ(gen.iterations, lib.iterations);
  EXPECT_EQ(gen.total_sweeps, lib.total_sweeps);
  EXPECT_TRUE(lib.converged);
}

TEST(GeneralRoute, TwoStageBayesIsTheLibraryRoutesBitForBit) {
  for (const two_stage_case &c : two_stage_cases) {
    SCOPED_TRACE(c.name);
    model start = demo_truth();
    start.sens[0] = 0.9;
    const checked_screening cs =
        check(simulate(demo_truth(), c.n, c.pool_size, 5).data);
    bayes_prior prior;
    prior.accuracy[0] = {9, 1};
    prior.accuracy[3] = {30, 2};
    bayes_options o;
    o.sweeps = 300;
    o.burn = 50;
    o.block_rows = c.block_rows;
    o.threads = c.threads;
    o.individuals = true;
    const bayes_result lib = bayes(test::built_samplers(), cs, start, prior, o);
    const bayes_result gen =
        bayes(tests_of(cs), single_accuracy(start), std::nullopt, prior, o);
    EXPECT_EQ(gen.names, lib.names);
    EXPECT_EQ(gen.pools, lib.pools);
    EXPECT_EQ(gen.blocks, lib.blocks);
    ASSERT_EQ(gen.draws.size(), lib.draws.size());
    for (std::size_t k = 0; k < lib.draws.size(); ++k)
      expect_same(gen.draws[k], lib.draws[k], "draws");
    expect_same(gen.mean, lib.mean, "individual means");
    expect_same(gen.se, lib.se, "individual MC errors");
  }
}

TEST(GeneralRoute, TheSamplersTakeOneAccuracyForEveryTest) {
  const accuracy_model one = single_accuracy(demo_truth());
  accuracy_model same = one;
  same.pooled = {one.individual, one.individual};
  accuracy_model staged = same;
  staged.pooled[1].spec[1] = 0.9;
  accuracy_model diluted = one;
  diluted.dilution = {{1, one.individual}, {8, one.individual}};
  EXPECT_TRUE(samplers_take(one));
  EXPECT_TRUE(samplers_take(same));
  EXPECT_FALSE(samplers_take(staged));
  EXPECT_FALSE(samplers_take(diluted));
}

// --- blocks of linked groups, threads -------------------------------------

// Blocks of at most block_rows rows (a larger linked group alone), whole
// linked groups each, rows in file order, every test in the block of its
// members with them renumbered; and the posterior and the Bayesian draws
// the same on one thread and on three.
TEST(GeneralRoute, BlocksHoldWholeLinkedGroupsAndNothingDependsOnThreads) {
  const std::vector<screening_tests> data = {three_stage(700, 4),
                                             arrays(500, 4, 4, 2)};
  for (const screening_tests &s : data) {
    SCOPED_TRACE(protocol_name(s.layout));
    const std::vector<std::int32_t> unit = unit_roots(s);
    const std::vector<block> blocks = make_blocks(s, 40, 2);
    std::vector<int> block_of_unit(s.ids.size(), -1);
    std::size_t rows = 0, tests = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const block &k = blocks[b];
      rows += k.rows.size();
      tests += k.tests.ntests();
      ASSERT_EQ(k.tests.ids.size(), k.rows.size());
      const bool one_group = unit[static_cast<std::size_t>(k.rows.front())] ==
                             unit[static_cast<std::size_t>(k.rows.back())];
      EXPECT_TRUE(k.rows.size() <= 40 || one_group) << "block " << b;
      for (std::size_t i = 0; i < k.rows.size(); ++i) {
        const auto g = static_cast<std::size_t>(k.rows[i]);
        if (i > 0) {
          EXPECT_LT(k.rows[i - 1], k.rows[i]);
        }
        EXPECT_EQ(k.tests.ids[i], s.ids[g]);
        int &owner = block_of_unit[static_cast<std::size_t>(unit[g])];
        if (owner < 0) owner = static_cast<int>(b);
        EXPECT_EQ(owner, static_cast<int>(b)) << s.ids[g];
        EXPECT_EQ(k.rows[static_cast<std::size_t>(k.unit[i])],
                  unit[g]);  // the unit's first row
      }
    }
    EXPECT_EQ(rows, s.ids.size());
    EXPECT_EQ(tests, s.ntests());
    EXPECT_GT(blocks.size(), 5u);

    chain_options o;
    o.sweeps = 300;
    o.burn = 50;
    o.block_rows = 40;
    o.threads = 1;
    const posterior_result one =
        posterior(s, stage_accuracy(), demo_truth().cellp, o);
    o.threads = 3;
    const posterior_result three =
        posterior(s, stage_accuracy(), demo_truth().cellp, o);
    expect_same(one.mean, three.mean, "posterior means");
    expect_same(one.se, three.se, "posterior MC errors");
    bayes_prior prior;
    prior.pooled = {{beta_prior{20, 2}, {}, {}, beta_prior{30, 2}}};
    bayes_options bo;
    bo.sweeps = 200;
    bo.burn = 20;
    bo.block_rows = 40;
    bo.threads = 1;
    const bayes_result b1 = bayes(s, stage_accuracy(), std::nullopt, prior, bo);
    bo.threads = 3;
    const bayes_result b3 = bayes(s, stage_accuracy(), std::nullopt, prior, bo);
    ASSERT_EQ(b1.draws.size(), b3.draws.size());
    for (std::size_t c = 0; c < b1.draws.size(); ++c)
      expect_same(b1.draws[c], b3.draws[c], "Bayesian draws");
  }
}

// --- other protocols against the exact route ----------------------------

// The Gibbs posterior against the exact one. Linked groups share no state
// and no number, so the sum of Gibbs - exact over a group's members has
// a variance of at most the square of their MC errors summed, and groups
// add. Summed over the individuals with the same number of tests (those
// stopped at the master pool, at a subpool, tested on their own), a bias
// in one kind of update stands out against 5 such SDs.
void expect_near_exact(const screening_tests &s, const accuracy_model &a,
                       const cell4 &p, std::int64_t sweeps) {
  const std::vector<posterior_row> exact = posterior_exact(s, a, p);
  chain_options o;
  o.sweeps = sweeps;
  o.burn = 200;
  o.seed = 11;
  const posterior_result g = posterior(s, a, p, o);
  ASSERT_EQ(g.mean.size(), exact.size());
  const coverage cov = covering_tests(s);
  const std::vector<std::int32_t> unit = unit_roots(s);
  std::size_t kinds = 0;
  for (std::size_t q = 0; q < 6; ++q) {
    // By the number of tests: the difference summed, and the MC errors
    // summed per linked group.
    std::map<std::int64_t, double> diff;
    std::map<std::int64_t, std::map<std::int32_t, double>> unit_se;
    for (std::size_t i = 0; i < exact.size(); ++i) {
      const std::int64_t tests = cov.start[i + 1] - cov.start[i];
      diff[tests] += g.mean[i][q] - exact[i][q];
      unit_se[tests][unit[i]] += g.se[i][q];
    }
    kinds = diff.size();
    for (const auto &[tests, d] : diff) {
      double var = 0;
      for (const auto &[u, se] : unit_se[tests]) var += se * se;
      EXPECT_LT(std::fabs(d), 5 * std::sqrt(var))
          << "quantity " << q << ", individuals under " << tests << " tests";
    }
  }
  EXPECT_GE(kinds, 2u);
  EXPECT_TRUE(g.enough_draws());
}

TEST(GeneralRoute, PosteriorAgreesWithTheExactOneOnThreeStagesAndArrays) {
  expect_near_exact(three_stage(2000, 3), stage_accuracy(), demo_truth().cellp,
                    2200);
  expect_near_exact(arrays(900, 4, 4, 5), stage_accuracy(), demo_truth().cellp,
                    2200);
  // A rectangular array, one trait rare, with one accuracy for every test.
  expect_near_exact(arrays(600, 3, 5, 8, single_accuracy(demo_truth())),
                    single_accuracy(demo_truth()), {0.88, 0.1, 0.015, 0.005},
                    2200);
}

// MCEM on three stages: its estimate within 5 of its MC errors of the exact
// MLE, Louis's SEs within 5 of theirs of the exact SEs, and the units
// counted as the exact route counts pools.
TEST(GeneralRoute, McemReachesTheExactMleOnThreeStages) {
  const screening_tests s = three_stage(3000, 12);
  const exact_result x = estimate_exact(s, stage_accuracy());
  estimate_options o;
  o.seed = 4;
  const estimate_result g = estimate(s, stage_accuracy(), o);
  EXPECT_TRUE(g.converged);
  EXPECT_EQ(g.pools, x.pools);
  EXPECT_EQ(g.accuracy.sens, stage_accuracy().individual.sens);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_LE(std::fabs(g.p[k] - x.p[k]), 5 * g.mcse[k]) << "cell " << k;
    EXPECT_LE(std::fabs(g.louis.se[k] - x.se[k]), 5 * g.se_mcse[k])
        << "cell " << k;
    EXPECT_GT(g.mcse[k], 0);
  }
}

// --- the Bayesian route's accuracies by stage ------------------------------

bayes_options short_run() {
  bayes_options o;
  o.sweeps = 120;
  o.burn = 20;
  o.chains = 2;
  return o;
}

bool listed(const bayes_result &r, const std::string &name) {
  for (const unidentified_parameter &u : r.unidentified)
    if (u.name == name) return true;
  return false;
}

TEST(GeneralRoute, BayesNamesTheAccuraciesByStageAndWhatTheDataDoNotIdentify) {
  const accuracy_model a = stage_accuracy();
  bayes_prior by_stage;
  by_stage.accuracy[0] = {20, 2};
  by_stage.pooled = {{beta_prior{20, 2}, {}, {}, {}},
                     {beta_prior{20, 2}, {}, {}, beta_prior{30, 1}}};
  // Three stages: every class is tested and both traits show both outcomes.
  const bayes_result three =
      bayes(three_stage(1500, 2), a, std::nullopt, by_stage, short_run());
  EXPECT_EQ(three.names,
            (std::vector<std::string>{"p00", "p10", "p01", "p11", "prev1",
                                      "prev2", "sens1.ind", "sens1.pool",
                                      "sens1.pool2", "spec2.pool2"}));
  EXPECT_TRUE(three.unidentified.empty());
  EXPECT_TRUE(three.general);
  ASSERT_EQ(three.accuracies.size(), 12u);
  EXPECT_EQ(three.accuracies[5].name, "sens2.pool");
  EXPECT_FALSE(three.accuracies[5].free);
  EXPECT_EQ(three.accuracies[5].start, 0.8);
  // Two stages with a second pooled stage listed: no test takes its
  // accuracies.
  const checked_screening two = check(simulate(demo_truth(), 800, 5, 3).data);
  const bayes_result missing =
      bayes(tests_of(two), a, std::nullopt, by_stage, short_run());
  EXPECT_TRUE(listed(missing, "sens1.pool2"));
  EXPECT_TRUE(listed(missing, "spec2.pool2"));
  EXPECT_FALSE(listed(missing, "sens1.pool"));
  EXPECT_EQ(missing.unidentified.size(), 2u);
  // No test positive for trait 2: its sensitivity cannot be told from a
  // low prevalence; trait 1's can.
  model none2 = demo_truth();
  none2.cellp = {0.9, 0.1, 0, 0};
  none2.spec[1] = 1;
  const checked_screening s0 = check(simulate(none2, 800, 5, 3).data);
  bayes_prior sens_both;
  sens_both.accuracy[0] = {20, 2};
  sens_both.accuracy[1] = {20, 2};
  const bayes_result blind = bayes(tests_of(s0), single_accuracy(none2),
                                   std::nullopt, sens_both, short_run());
  EXPECT_TRUE(listed(blind, "sens2"));
  EXPECT_FALSE(listed(blind, "sens1"));
  // The library route says the same on the same data.
  EXPECT_EQ(bayes(test::built_samplers(), s0, none2, sens_both, short_run())
                .unidentified.size(),
            1u);
}

TEST(GeneralRoute, BayesRefusesPriorsItCannotPlace) {
  const screening_tests s = three_stage(200, 2);
  bayes_prior p;
  p.pooled.resize(3);  // the model lists two pooled stages
  EXPECT_THROW(bayes(s, stage_accuracy(), std::nullopt, p, short_run()),
               usage_error);
  accuracy_model diluted = stage_accuracy();
  diluted.dilution = {{1, {{0.95, 0.92}, {0.98, 0.97}}},
                      {16, {{0.8, 0.75}, {0.98, 0.97}}}};
  p.pooled = {{beta_prior{2, 2}, {}, {}, {}}};
  EXPECT_THROW(bayes(s, diluted, std::nullopt, p, short_run()), usage_error);
  // A stage's start at sens + spec <= 1 with an accuracy of it free.
  accuracy_model poor = stage_accuracy();
  poor.pooled[0].sens[0] = 0.02;
  EXPECT_THROW(bayes(s, poor, std::nullopt, p, short_run()), usage_error);
  // On the samplers, which take one accuracy for every test.
  const checked_screening two = check(simulate(demo_truth(), 100, 5, 3).data);
  EXPECT_THROW(bayes(test::built_samplers(), two, demo_truth(), p, short_run()),
               usage_error);
}

// --- the possibility check without an exact pass ----------------------------

struct possible_case {
  const char *name;
  const char *csv;  // hierarchical layout
  model m;
  const char *cellp;    // "" or the cells checked at
  const char *message;  // "" when possible
};

TEST(GeneralRoute, ImpossibleDataAreFoundWithoutAnExactPass) {
  const char *h =
      "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
      "indtest2\n";
  const model perfect1{{1, 0.9}, {1, 0.95}, {0.7, 0.1, 0.1, 0.1}};
  const model sens1{{1, 0.9}, {0.9, 0.95}, {0.7, 0.1, 0.1, 0.1}};
  const model loose{{0.9, 0.9}, {0.9, 0.95}, {0.7, 0.1, 0.1, 0.1}};
  const std::vector<possible_case> cases = {
      // The subpool is positive for trait 1 under spec 1, but both members
      // tested negative with sens 1.
      {"positive group, every member ruled out",
       "a,P1,P1.1,1,0,1,0,0,0\nb,P1,P1.1,1,0,1,0,0,0\n", perfect1, "",
       "needs a member positive for trait 1"},
      // The master pool tested negative with sens 1, yet a member is
      // positive under spec 1.
      {"member positive inside a negative pool",
       "a,P1,P1.1,0,1,,,1,0\nb,P1,P1.1,0,1,,,0,0\n", perfect1, "",
       "needs a member positive for trait 1"},
      {"the same under imperfect tests",
       "a,P1,P1.1,0,1,,,1,0\nb,P1,P1.1,0,1,,,0,0\n", loose, "", ""},
      // sens 1 alone: a negative group rules its members out, a positive
      // one needs nothing.
      {"sens 1 alone", "a,P1,P1.1,1,0,1,0,0,0\nb,P1,P1.1,1,0,1,0,0,0\n", sens1,
       "", ""},
      // Possible, but not when cells 10 and 11 have probability 0.
      {"possible only away from the cells",
       "a,P1,P1.1,1,0,1,0,1,0\nb,P1,P1.1,1,0,1,0,0,0\n", perfect1,
       "0.9,0,0.1,0", "at the given cellp"},
      {"possible at the cells",
       "a,P1,P1.1,1,0,1,0,1,0\nb,P1,P1.1,1,0,1,0,0,0\n", perfect1,
       "0.8,0.1,0.1,0", ""},
  };
  for (const possible_case &c : cases) {
    SCOPED_TRACE(c.name);
    protocol_options po;
    po.named = protocol::any;
    const screening_tests s =
        parse_protocol(std::string(h) + c.csv, "h.csv", po);
    const accuracy_model a = single_accuracy(c.m);
    cell4 p{};
    const bool at = *c.cellp != 0;
    if (at) std::sscanf(c.cellp, "%lf,%lf,%lf,%lf", &p[0], &p[1], &p[2], &p[3]);
    std::string got;
    try {
      check_possible(s, a, at ? &p : nullptr);
    } catch (const input_error &e) {
      got = e.what();
    }
    if (*c.message == 0)
      EXPECT_EQ(got, "");
    else
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    // The exact pass agrees on whether the data are possible.
    bool exact_refuses = false;
    try {
      check_possible(exact_engine(s, a), s, a, at ? &p : nullptr);
    } catch (const input_error &) {
      exact_refuses = true;
    }
    EXPECT_EQ(exact_refuses, !got.empty());
  }
}

}  // namespace
}  // namespace pairgibbs::host
