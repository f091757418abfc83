// chain_test.cpp - chains: the uniform stream, chunking, continuation,
// threads and the posterior summary.
#include "host/gibbs/chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>

#include "host/data/posterior_csv.h"
#include "host/data/simulate.h"
#include "host/gibbs/posterior.h"
#include "host/util/errors.h"
#include "host/util/parallel.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

const model truth{{0.93, 0.9}, {0.97, 0.95}, {0.8, 0.08, 0.07, 0.05}};

const simulation &data() {
  static const simulation sim = simulate(truth, 301, 4, 7);
  return sim;
}

TEST(FillUniform, GivesTheStreamInOrderWhateverTheLength) {
  // Long fills run the stream in four jumped-ahead lanes; the numbers must
  // be those of one step at a time, and the engine must end where it would.
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{1023},
                        std::size_t{1024}, std::size_t{4099}}) {
    engine lanes = chain_engine(17, 2), steps = chain_engine(17, 2);
    std::vector<double> got(n + 1, -1.0);
    fill_uniform(lanes, got.data(), n);
    EXPECT_EQ(got[n], -1.0) << n;  // nothing past the end
    for (std::size_t i = 0; i < n; ++i) {
      const double want = to_unit(steps());
      ASSERT_EQ(got[i], want) << "n " << n << " position " << i;
      ASSERT_TRUE(want >= 0.0 && want < 1.0);
    }
    EXPECT_TRUE(lanes == steps) << n;
  }
}

TEST(Chain, FeedsTheLibraryItsStreamInStorageOrder) {
  const samplers &lib = test::built_samplers();
  const tdata start = build_tdata(check(data().data));
  const std::int32_t nind = start.nind, niter = 25, nburn = 5;

  // The same run by hand: stream 3 of seed 11, one library call.
  tdata direct = start;
  engine rng = chain_engine(11, 3);
  std::vector<double> unif(static_cast<std::size_t>(nind) * niter);
  for (double &u : unif) u = to_unit(rng());
  std::vector<std::int32_t> expected(static_cast<std::size_t>(nind) * 4, 0);
  lib.tally(&nind, direct.data(), &niter, &nburn, truth.sens.data(),
            truth.spec.data(), truth.cellp.data(), expected.data(),
            unif.data());

  chain c(lib, start, 11, 3,
          static_cast<std::size_t>(nind) * 4);  // chunks of 4 sweeps
  EXPECT_EQ(c.chunk_sweeps(), 4);
  std::vector<std::int32_t> counts;
  c.tally(truth, niter, nburn, counts);
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(c.state().values, direct.values);
  EXPECT_EQ(c.sweeps_done(), niter);
}

TEST(Chain, ChunkingAndSplitCallsDrawTheSameChain) {
  const samplers &lib = test::built_samplers();
  const tdata start = build_tdata(check(data().data));
  const std::size_t nind = static_cast<std::size_t>(start.nind);

  chain whole(lib, start, 5, 0, nind * 1000);
  std::vector<std::int32_t> t_whole;
  whole.tally(truth, 90, 33, t_whole);

  // One sweep per library call, and an awkward chunk of 7 sweeps split over
  // calls whose boundaries fall inside and after the burn-in.
  for (std::size_t max_unif : {std::size_t{1}, nind * 7}) {
    chain parts(lib, start, 5, 0, max_unif);
    std::vector<std::int32_t> t_parts;
    parts.tally(truth, 20, 20, t_parts);
    parts.tally(truth, 30, 13, t_parts);
    parts.tally(truth, 40, 0, t_parts);
    EXPECT_EQ(t_parts, t_whole) << max_unif;
    EXPECT_EQ(parts.state().values, whole.state().values) << max_unif;
  }

  // Sweep by sweep, with each counted sweep's cells: the same chain, and
  // cells that are each sweep's state (a one-sweep tally of a copy of it).
  for (std::size_t max_unif : {std::size_t{1}, nind * 7}) {
    chain by(lib, start, 5, 0, max_unif), step(lib, start, 5, 0, max_unif);
    std::vector<std::int32_t> t_by(nind * 4, 0), cells(57 * 4, -1);
    by.tally_by_sweep(truth, 90, 33, t_by.data(), cells.data());
    EXPECT_EQ(t_by, t_whole) << max_unif;
    EXPECT_EQ(by.state().values, whole.state().values) << max_unif;
    step.tally(truth, 33, 33, std::vector<std::int32_t>(nind * 4).data());
    for (std::size_t i = 0; i < 57; ++i) {
      std::vector<std::int32_t> one(nind * 4, 0);
      step.tally(truth, 1, 0, one.data());
      for (std::size_t k = 0; k < 4; ++k) {
        std::int32_t in = 0;
        for (std::size_t j = 0; j < nind; ++j) in += one[k * nind + j];
        EXPECT_EQ(cells[4 * i + k], in) << max_unif << " sweep " << i;
      }
    }
  }

  // Score rows likewise, and a chain continues from tally into score.
  chain a(lib, start, 9, 2, nind * 1000), b(lib, start, 9, 2, nind * 3);
  std::vector<std::int32_t> ta, tb;
  a.tally(truth, 10, 10, ta);
  b.tally(truth, 10, 10, tb);
  const model other{truth.sens, truth.spec, {0.7, 0.1, 0.1, 0.1}};
  const auto rows_a = a.score(other, 17);
  auto rows_b = b.score(other, 5);
  const auto more = b.score(other, 12);
  rows_b.insert(rows_b.end(), more.begin(), more.end());
  ASSERT_EQ(rows_a.size(), 17u);
  EXPECT_EQ(rows_a, rows_b);
  EXPECT_EQ(a.state().values, b.state().values);
}

TEST(Chain, ScoreRowsAreTheCompleteDataScoreOfTheDrawnCells) {
  // One sweep: the row must be n(k)/p(k) - n(4)/p(4) for the cells the
  // sweep left in the state.
  const samplers &lib = test::built_samplers();
  chain c(lib, build_tdata(check(data().data)), 3, 1);
  const auto rows = c.score(truth, 1);
  double n[4] = {0, 0, 0, 0};
  for (std::int32_t j = 1; j <= c.nind(); ++j)
    n[c.state().at(j, 1) + 2 * c.state().at(j, 2)] += 1;
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(rows[0][k], n[k] / truth.cellp[k] - n[3] / truth.cellp[3], 1e-9)
        << k;
}

TEST(Chain, StreamsOfDifferentChainsDiffer) {
  const samplers &lib = test::built_samplers();
  const tdata start = build_tdata(check(data().data));
  auto chains = make_chains(lib, start, chain_options{40, 0, 2, 1, 21});
  std::vector<std::int32_t> t0, t1;
  chains[0].tally(truth, 40, 0, t0);
  chains[1].tally(truth, 40, 0, t1);
  EXPECT_NE(t0, t1);
}

TEST(Chain, RefusesTalliesThatWouldOverflow) {
  const samplers &lib = test::built_samplers();
  chain c(lib, build_tdata(check(data().data)), 1, 0);
  const std::size_t n = static_cast<std::size_t>(c.nind());
  // A count near the limit in the first row, or only in a later one (rows
  // need not agree when a caller adds counts of its own).
  for (std::size_t at : {std::size_t{0}, 3 * n + n / 2}) {
    std::vector<std::int32_t> counts(n * 4, 0);
    counts[at] = std::numeric_limits<std::int32_t>::max() - 5;
    EXPECT_THROW(c.tally(truth, 10, 0, counts), internal_error) << at;
    EXPECT_NO_THROW(c.tally(truth, 10, 5, counts)) << at;
  }
}

TEST(ChainOptions, RejectsBadSettings) {
  const chain_options bad[] = {
      {0, 0, 1, 1, 1},  {10, 10, 1, 1, 1}, {10, -1, 1, 1, 1},
      {10, 0, 0, 1, 1}, {10, 0, 1, -1, 1}, {std::int64_t{1} << 31, 0, 1, 1, 1}};
  for (const auto &o : bad) EXPECT_THROW(check(o), usage_error) << o.sweeps;
  EXPECT_NO_THROW(check(chain_options{10, 9, 1, 0, 1}));
}

TEST(ParallelFor, RunsEveryJobOnceAndRethrows) {
  std::vector<std::atomic<int>> runs(50);
  parallel_for(3, runs.size(), [&](std::size_t i) { runs[i]++; });
  for (const auto &r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_THROW(parallel_for(4, 8,
                            [](std::size_t i) {
                              if (i == 5) throw std::runtime_error("job 5");
                            }),
               std::runtime_error);
}

TEST(Posterior, SameSeedSameResultWhateverTheThreads) {
  const samplers &lib = test::built_samplers();
  chain_options o{300, 100, 5, 1, 42};
  std::string first;
  for (int threads : {1, 2, 5, 0}) {
    o.threads = threads;
    const posterior_result r = posterior(lib, check(data().data), truth, o);
    std::ostringstream csv;
    write_posterior_csv(csv, data().data, r.mean, &r.se);
    if (first.empty())
      first = csv.str();
    else
      EXPECT_EQ(csv.str(), first) << threads << " threads";
  }
  o.seed = 43;
  std::ostringstream other;
  const posterior_result r = posterior(lib, check(data().data), truth, o);
  write_posterior_csv(other, data().data, r.mean, &r.se);
  EXPECT_NE(other.str(), first);
}

}  // namespace
}  // namespace pairgibbs::host
