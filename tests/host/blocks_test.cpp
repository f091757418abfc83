// blocks_test.cpp - blocks of whole pools, their streams, and the blocked
// posterior: thread counts, exactness, the --mcse loop.
#include "host/gibbs/blocks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "host/data/simulate.h"
#include "host/gibbs/posterior.h"
#include "host/report/posterior_summary.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Pools interleaved in the file: A (3 rows), B (1), C (2), D (2).
const char interleaved[] =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
    "a1,A,1,0,1,0\n"
    "b1,B,0,0,,\n"
    "c1,C,0,1,0,1\n"
    "a2,A,1,0,0,0\n"
    "d1,D,0,0,,\n"
    "c2,C,0,1,1,0\n"
    "a3,A,1,0,0,1\n"
    "d2,D,0,0,,\n";

TEST(Blocks, HoldWholePoolsInFileOrderUpToTheRowLimit) {
  const screening s = test::parse(interleaved);
  const tdata whole = build_tdata(check(s));
  struct case_t {
    std::int32_t rows;
    std::vector<std::vector<std::int32_t>> want;
  } cases[] = {
      {100, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {4, {{0, 1, 3, 6}, {2, 4, 5, 7}}},  // A + B, then C + D
      {3, {{0, 3, 6}, {1, 2, 5}, {4, 7}}},
      {1, {{0, 3, 6}, {1}, {2, 5}, {4, 7}}},  // A alone is over the limit
  };
  for (const auto &c : cases) {
    const auto blocks = make_blocks(whole, c.rows);
    ASSERT_EQ(blocks.size(), c.want.size()) << c.rows;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(blocks[b].rows, c.want[b]) << c.rows << " block " << b;
      const tdata &t = blocks[b].start;
      EXPECT_NO_THROW(check_tdata(t));
      // Each local row carries its global row's data, and its member list
      // names the same individuals, renumbered.
      for (std::int32_t r = 1; r <= t.nind; ++r) {
        const std::int32_t g = blocks[b].rows[r - 1] + 1;
        for (std::int32_t col = 1; col <= 7; ++col)
          EXPECT_EQ(t.at(r, col), whole.at(g, col));
        std::set<std::int32_t> local, global;
        for (std::int32_t k = 0; k < t.at(r, 7); ++k) {
          local.insert(blocks[b].rows[t.at(r, 8 + k) - 1]);
          global.insert(whole.at(g, 8 + k) - 1);
        }
        EXPECT_EQ(local, global) << "row " << g;
      }
    }
  }
  EXPECT_THROW(make_blocks(whole, 0), internal_error);
}

TEST(Blocks, StreamsAreDisjointStretchesOfTheChainStream) {
  engine first = block_engine(7, 2, 0), chain = chain_engine(7, 2);
  EXPECT_TRUE(first == chain);
  engine second = block_engine(7, 2, 1);
  chain.advance(static_cast<pcg_extras::pcg128_t>(1) << 64);
  EXPECT_TRUE(second == chain);
  EXPECT_FALSE(block_engine(7, 2, 1) == block_engine(7, 3, 1));
  // Distances along the chain's stream: block b at b 2^64, the Bayesian
  // route's parameter draws past the last block a screening can have (one
  // row each, at most 2^31 - 1 rows), each stretch 2^64 long.
  using distance = pcg_extras::pcg128_t;
  const engine start = chain_engine(7, 2);
  EXPECT_TRUE(block_engine(7, 2, 5) - start == distance{5} << 64);
  const distance after_blocks = (distance{1} << 31) << 64;
  EXPECT_TRUE(parameter_engine(7, 2) - start >= after_blocks);
  EXPECT_FALSE(parameter_engine(7, 2) == parameter_engine(7, 3));
}

// Equal to the bit, NaN included.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

const model truth{{0.93, 0.9}, {0.97, 0.95}, {0.8, 0.08, 0.07, 0.05}};

TEST(BlockedPosterior, BitIdenticalForOneTwoAndEightThreads) {
  const checked_screening cs = check(simulate(truth, 3000, 5, 17).data);
  chain_options o{120, 20, 3, 1, 99};
  o.block_rows = 256;  // a dozen blocks
  const posterior_result one = posterior(test::built_samplers(), cs, truth, o);
  EXPECT_GT(one.blocks, 10u);
  for (int threads : {2, 8}) {
    o.threads = threads;
    const posterior_result r = posterior(test::built_samplers(), cs, truth, o);
    EXPECT_EQ(r.tallies, one.tallies) << threads;
    EXPECT_EQ(r.mean, one.mean) << threads;
    EXPECT_EQ(r.se, one.se) << threads;
    EXPECT_TRUE(same_bits(r.rhat, one.rhat)) << threads;
    EXPECT_TRUE(same_bits(r.ess_bulk, one.ess_bulk)) << threads;
    EXPECT_TRUE(same_bits(r.ess_tail, one.ess_tail)) << threads;
    EXPECT_EQ(r.worst, one.worst) << threads;
    EXPECT_EQ(r.max_psrf_individual, one.max_psrf_individual) << threads;
    EXPECT_EQ(r.max_se_individual, one.max_se_individual) << threads;
  }
  // The block size is part of the result, as the seed is.
  o.block_rows = 4096;
  EXPECT_NE(posterior(test::built_samplers(), cs, truth, o).tallies,
            one.tallies);
}

TEST(BlockedPosterior, McseTargetStopsWhereItSays) {
  const screening s = simulate(truth, 600, 4, 5).data;
  const checked_screening cs = check(s);
  chain_options o{300, 100, 2, 0, 3};
  const posterior_result plain =
      posterior(test::built_samplers(), cs, truth, o);
  // Reachable: runs on until the largest error is within the target.
  o.mcse_target = plain.max_se / 2;
  o.max_sweeps = 100000;
  const posterior_result met = posterior(test::built_samplers(), cs, truth, o);
  EXPECT_TRUE(met.mcse_reached);
  EXPECT_LE(met.max_se, o.mcse_target);
  EXPECT_GT(met.runs, 1);
  EXPECT_LE(met.sweeps, o.max_sweeps);
  EXPECT_NE(posterior_summary(met, s, o).find("reached after"),
            std::string::npos);
  // Out of reach: stops at the cap and says so.
  o.mcse_target = plain.max_se / 100;
  o.max_sweeps = 2000;
  const posterior_result capped =
      posterior(test::built_samplers(), cs, truth, o);
  EXPECT_FALSE(capped.mcse_reached);
  EXPECT_GT(capped.max_se, o.mcse_target);
  EXPECT_EQ(capped.sweeps, o.max_sweeps);
  EXPECT_NE(posterior_summary(capped, s, o).find("not reached"),
            std::string::npos);
  // Met at once: one run, the same as without a target.
  o.mcse_target = plain.max_se * 2;
  const posterior_result at_once =
      posterior(test::built_samplers(), cs, truth, o);
  EXPECT_EQ(at_once.runs, 1);
  EXPECT_EQ(at_once.tallies, plain.tallies);
}

TEST(PosteriorSummary, SaysOneThingAboutConvergence) {
  // One counted sweep per chain used to read "all chains agree exactly",
  // then "the chains disagree"; ten, "no sign of non-convergence".
  const screening s = simulate(truth, 200, 4, 8).data;
  const checked_screening cs = check(s);
  struct case_t {
    chain_options o;
    const char *says;
    bool warns;
  } cases[] = {
      {{501, 500, 4, 0, 1},
       "convergence: too few draws to judge convergence: 1 batch per chain of "
       "1 sweep",
       true},
      {{20, 10, 1, 0, 1},
       "convergence: too few draws to judge convergence: the whole sample's "
       "means have a smallest bulk ESS of ",
       true},
      {{400, 100, 3, 0, 1}, "convergence: no sign of non-convergence", false},
  };
  for (const auto &c : cases) {
    const posterior_result r =
        posterior(test::built_samplers(), cs, truth, c.o);
    const std::string text = posterior_summary(r, s, c.o);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("\n  convergence: "), text.rfind("\n  convergence: "))
        << text;
    EXPECT_EQ(text.find("warning") != std::string::npos, c.warns) << text;
    EXPECT_NE(text.find(fmt::format("{} counted per chain", r.counted)),
              std::string::npos)
        << text;
  }
}

// Each chain's tally holds its own counted sweeps, and the reported mean is
// their mean: taking every chain's tally from one chain fails both.
TEST(BlockedPosterior, EachChainsTallyIsItsOwnAndTheirMeanIsTheMean) {
  const checked_screening cs = check(simulate(truth, 1500, 5, 31).data);
  chain_options o{300, 100, 3, 2, 7};
  o.block_rows = 256;
  const posterior_result r = posterior(test::built_samplers(), cs, truth, o);
  ASSERT_EQ(r.tallies.size(), 3u);
  const std::size_t n = static_cast<std::size_t>(r.nind);
  for (std::size_t j = 0; j < n; ++j) {
    for (const auto &t : r.tallies) {
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < 4; ++k) sum += t[k * n + j];
      ASSERT_EQ(sum, r.counted) << "individual " << j;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      double mean = 0;
      for (const auto &t : r.tallies)
        mean +=
            static_cast<double>(t[k * n + j]) / static_cast<double>(r.counted);
      // Batch means and whole tallies add up in other orders: rounding.
      ASSERT_NEAR(mean / 3, r.mean[j][k], 1e-12)
          << "individual " << j << " cell " << k;
    }
  }
  // Three chains of their own: not all alike.
  EXPECT_NE(r.tallies[0], r.tallies[1]);
  EXPECT_NE(r.tallies[1], r.tallies[2]);
}

// The convergence summary flags a problem exactly when the chains show
// one: at the defaults on data like the demo's (2,000 in pools of 5) and on
// slowly mixing data (pools of 10, poor accuracies), no sign; with 20
// sweeps and no burn-in on the latter (a start far from the posterior, and
// batches of one sweep) R-hats above 1.01 are far more common than chance
// gives. Before, the largest of ~12,000 R-hats stayed near 1.2 however long
// the chains ran, and nothing could say "converged". With 40 sweeps and no
// burn-in the R-hats show nothing, but 160 draws are too few to say so
// (this read "no sign of non-convergence"); 200 sweeps (batches of 10)
// are enough there.
TEST(PosteriorSummary, FlagsNonConvergenceOnlyWhenTheChainsShowIt) {
  const model demo{{0.95, 0.92}, {0.98, 0.97}, {0.9, 0.05, 0.035, 0.015}};
  const model slow{{0.85, 0.80}, {0.90, 0.92}, {0.85, 0.07, 0.05, 0.03}};
  const char *const no_sign = "convergence: no sign of non-convergence";
  const char *const too_few = "convergence: too few draws to judge convergence";
  struct case_t {
    const char *name;
    model m;
    std::int64_t n;
    int pool;
    chain_options o;
    bool flagged;
    const char *says;  // nullptr: neither verdict
  } cases[] = {
      {"demo data, defaults", demo, 2000, 5, chain_options{}, false, no_sign},
      {"slow data, defaults", slow, 2000, 10, chain_options{}, false, no_sign},
      {"slow data, 20 sweeps and no burn-in", slow, 2000, 10,
       chain_options{20, 0, 4, 0, 1}, true, nullptr},
      {"slow data, 40 sweeps and no burn-in", slow, 2000, 10,
       chain_options{40, 0, 4, 0, 1}, false, too_few},
      {"slow data, 200 sweeps and no burn-in", slow, 2000, 10,
       chain_options{200, 0, 4, 0, 1}, false, no_sign},
  };
  for (const auto &c : cases) {
    const screening s = simulate(c.m, c.n, c.pool, 41).data;
    const posterior_result r =
        posterior(test::built_samplers(), check(s), c.m, c.o);
    const std::string text = posterior_summary(r, s, c.o);
    const std::string warnings = posterior_warnings(r);
    EXPECT_EQ(r.convergence_flagged(), c.flagged) << c.name << "\n" << text;
    for (const char *verdict : {no_sign, too_few})
      EXPECT_EQ(text.find(verdict) != std::string::npos, c.says == verdict)
          << c.name << ": " << verdict << "\n"
          << text;
    EXPECT_EQ(warnings.find("have not converged") != std::string::npos,
              c.flagged)
        << c.name << "\n"
        << text;
    // Too few draws: said, with the sweeps that would do, and the MC
    // errors marked; warned in the lines every front end passes on.
    const bool few = c.says == too_few;
    EXPECT_EQ(r.enough_draws(), c.says == no_sign) << c.name << "\n" << text;
    EXPECT_EQ(warnings.find("warning: too few draws to judge convergence") !=
                  std::string::npos,
              few)
        << c.name << "\n"
        << text;
    EXPECT_EQ(text.find("unreliable: too few draws") != std::string::npos,
              !r.enough_draws())
        << c.name << "\n"
        << text;
    if (few) {
      EXPECT_GT(r.sweeps_needed, r.counted) << c.name;
      EXPECT_NE(
          text.find(fmt::format("about {} counted sweeps per chain would do",
                                r.sweeps_needed)),
          std::string::npos)
          << text;
    }
    // The headline comes from the six whole-sample quantities.
    EXPECT_GE(r.overall_worst, 0) << c.name;
    EXPECT_GT(r.rhat_measured, 0) << c.name;
  }
}

// The headline's ESS alone can call the draws too few: batches of 10
// sweeps, 20 per chain, but the whole sample's means move slowly. Each pool
// of two tested positive for trait 1 only, member a retested 1 1 and b 0 1:
// with cells 00 and 10 nine times as likely as 01 and 11 a priori, a 10 and
// b 01 is as likely as a 11 and b 00, and the chain passes between the two
// through states of low probability (autocorrelation time about 5 for the
// share in cell 10, worked out from the exact transition matrix).
TEST(PosteriorSummary, TooFewDrawsByTheWholeSamplesEssAlone) {
  const model m{{0.99, 0.99}, {0.99, 0.99}, {0.45, 0.45, 0.05, 0.05}};
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  for (int k = 1; k <= 10; ++k)
    csv += fmt::format("a{0},P{0},1,0,1,1\nb{0},P{0},1,0,0,1\n", k);
  const screening s = test::parse(csv);
  const chain_options o{300, 100, 2, 0, 5};
  const posterior_result r = posterior(test::built_samplers(), check(s), m, o);
  const std::string text = posterior_summary(r, s, o);
  ASSERT_EQ(r.batches, 20) << text;
  ASSERT_EQ(r.batch_sweeps, 10) << text;
  EXPECT_LT(r.headline_ess_bulk, 200) << text;
  EXPECT_FALSE(r.enough_draws()) << text;
  EXPECT_NE(text.find("too few draws to judge convergence: the whole "
                      "sample's means have a smallest bulk ESS of"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("batches per chain of"), std::string::npos) << text;
  EXPECT_GT(r.sweeps_needed, 200) << text;
}

// More than 2^16 counted sweeps per chain: the whole sample's means are
// taken over equal groups of sweeps (22 here, the last shorter), and
// batches longer than a stretch are run in several calls.
TEST(PosteriorSummary, LongRunsTakeGroupsOfSweepsAsTheHeadlinesDraws) {
  const screening s = test::parse(test::interleaved);
  const chain_options o{1400000, 0, 2, 0, 3};
  const posterior_result r =
      posterior(test::built_samplers(), check(s), truth, o);
  ASSERT_EQ(r.batch_sweeps, 70000);
  EXPECT_EQ(r.headline_draws, (1400000 + 21) / 22);
  EXPECT_GT(r.headline_ess_bulk, 200);
  EXPECT_LE(r.headline_ess_bulk, 2.5 * static_cast<double>(r.headline_draws));
  EXPECT_TRUE(r.enough_draws());
  for (const auto &t : r.tallies)
    for (std::size_t j = 0; j < 6; ++j)
      EXPECT_EQ(t[j] + t[6 + j] + t[12 + j] + t[18 + j], 1400000) << j;
}

}  // namespace
}  // namespace pairgibbs::host
