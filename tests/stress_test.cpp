// stress_test.cpp - concurrent use of both entry points: many threads run
// long chains at once, each on its own tdata and outputs, all threads of a
// group sharing the very same read-only arrays, and every result must equal
// the one the same calls give when run one after another. The groups use
// different parameters and data, so any state shared between calls (a
// static cache, a global counter) shows up as a wrong result here and as a
// race under ThreadSanitizer; the serial runs are checked against the
// reference, so state that merely outlives a call shows as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "guarded.h"
#include "reference.h"
#include "samplers.h"

namespace {

using pairgibbs::test::guarded;

struct params {
  double sens[2], spec[2], cellp[4];
  std::int32_t nburn;
};

// The read-only arguments of one group: shared by all its threads.
struct group {
  std::int32_t nind = 0, niter = 0, nburn = 0;
  guarded<double> sens{2}, spec{2}, cellp{4};
  guarded<std::int32_t> tdata;  // starting state; every chain copies it
  guarded<double> unif;         // nind * niter per call, calls in order
  std::int32_t calls = 0;
};

// Pools of 1 to 8, outcomes drawn as a screening would give them, some
// starting statuses 1; every row lists all members of its pool.
void build(group &g, const params &p, std::int32_t nind, std::int32_t niter,
           std::int32_t calls, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  g.nind = nind, g.niter = niter, g.nburn = p.nburn, g.calls = calls;
  for (int t = 0; t < 2; ++t) g.sens[t] = p.sens[t], g.spec[t] = p.spec[t];
  for (int k = 0; k < 4; ++k) g.cellp[k] = p.cellp[k];

  std::vector<std::int32_t> poolof(nind);
  std::vector<std::vector<std::int32_t>> pools;
  for (std::int32_t j = 1; j <= nind;) {
    const std::int32_t size =
        std::min<std::int32_t>(1 + rng() % 8, nind - j + 1);
    pools.emplace_back();
    for (std::int32_t q = 0; q < size; ++q, ++j) {
      pools.back().push_back(j);
      poolof[j - 1] = static_cast<std::int32_t>(pools.size() - 1);
    }
  }
  const std::int32_t width = 7 + 8;
  g.tdata = guarded<std::int32_t>(static_cast<std::size_t>(nind) * width);
  auto at = [&](std::int32_t j, std::int32_t c) -> std::int32_t & {
    return g.tdata[static_cast<std::size_t>(c - 1) * nind + (j - 1)];
  };
  std::vector<std::int32_t> pt1(pools.size()), pt2(pools.size());
  for (std::size_t q = 0; q < pools.size(); ++q)
    pt1[q] = rng() % 3 == 0, pt2[q] = rng() % 4 == 0;
  for (std::int32_t j = 1; j <= nind; ++j) {
    const auto &pool = pools[poolof[j - 1]];
    at(j, 1) = rng() % 5 == 0;
    at(j, 2) = rng() % 7 == 0;
    at(j, 3) = pt1[poolof[j - 1]];
    at(j, 4) = pt2[poolof[j - 1]];
    const bool retest = at(j, 3) + at(j, 4) > 0;
    at(j, 5) = retest && rng() % 3 == 0;
    at(j, 6) = retest && rng() % 3 == 0;
    at(j, 7) = static_cast<std::int32_t>(pool.size());
    for (std::size_t m = 0; m < pool.size(); ++m)
      at(j, 8 + static_cast<std::int32_t>(m)) = pool[m];
  }
  g.unif = guarded<double>(static_cast<std::size_t>(nind) * niter * calls);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (std::size_t e = 0; e < g.unif.size(); ++e) g.unif[e] = uniform(rng);
}

// What one chain leaves: both samplers' final tdata and outputs.
struct outcome {
  guarded<std::int32_t> tally_tdata, score_tdata, tally;
  guarded<double> score;
};

// One chain of g.calls calls of each entry point, continuing the chain in
// tdata and accumulating into the same outputs.
outcome run_chain(const group &g, pairtally_fn tally_fn,
                  pairscore_fn score_fn) {
  outcome o;
  o.tally_tdata = g.tdata;
  o.score_tdata = g.tdata;
  o.tally = guarded<std::int32_t>(static_cast<std::size_t>(g.nind) * 4);
  o.score = guarded<double>(static_cast<std::size_t>(g.niter) * 3);
  for (std::size_t e = 0; e < o.tally.size(); ++e) o.tally[e] = 0;
  for (std::size_t e = 0; e < o.score.size(); ++e) o.score[e] = 0.0;
  const std::int32_t nspare = 0;
  for (std::int32_t c = 0; c < g.calls; ++c) {
    const double *unif =
        g.unif.data() + static_cast<std::size_t>(c) * g.nind * g.niter;
    tally_fn(&g.nind, o.tally_tdata.data(), &nspare, &g.niter, &g.nburn,
             g.sens.data(), g.spec.data(), g.cellp.data(), o.tally.data(),
             unif);
    score_fn(&g.nind, o.score_tdata.data(), &nspare, &g.niter, &g.nburn,
             g.sens.data(), g.spec.data(), g.cellp.data(), o.score.data(),
             unif);
  }
  return o;
}

TEST(Stress, ConcurrentChainsMatchSerialRuns) {
  const pairtally_fn tally_fn = pairgibbs::test::load_pairtally();
  const pairscore_fn score_fn = pairgibbs::test::load_pairscore();

  // Groups that differ in every parameter, including degenerate ones
  // (perfect tests, a zero cell, NaN) that take the sampler's other paths.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const params table[] = {
      {{0.9, 0.8}, {0.95, 0.9}, {0.7, 0.1, 0.15, 0.05}, 100},
      {{0.99, 0.7}, {0.6, 0.97}, {0.25, 0.25, 0.25, 0.25}, 0},
      {{1.0, 0.85}, {1.0, 0.9}, {0.5, 0.2, 0.2, 0.0}, -5},
      {{0.8, nan}, {0.9, 0.9}, {0.4, 0.3, 0.2, 0.1}, 999},
  };
  constexpr int ngroups = sizeof table / sizeof table[0];
  std::vector<group> groups(ngroups);
  for (int q = 0; q < ngroups; ++q)
    build(groups[q], table[q], 150 + 10 * q, 1000, 3, 1234 + q);

  std::vector<outcome> serial;
  for (const group &g : groups) {
    serial.push_back(run_chain(g, tally_fn, score_fn));
    const outcome want = run_chain(g, pairgibbs::reference::pairtally,
                                   pairgibbs::reference::pairscore);
    SCOPED_TRACE("serial run of group " + std::to_string(serial.size() - 1));
    ASSERT_TRUE(serial.back().tally_tdata.same_bytes(want.tally_tdata));
    ASSERT_TRUE(serial.back().score_tdata.same_bytes(want.score_tdata));
    ASSERT_TRUE(serial.back().tally.same_bytes(want.tally));
    ASSERT_TRUE(serial.back().score.same_bytes(want.score));
  }

  constexpr int nthreads = 16;
  std::vector<outcome> results(nthreads);
  std::atomic<int> waiting{nthreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < nthreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together so that the calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      results[t] = run_chain(groups[t % ngroups], tally_fn, score_fn);
    });
  }
  for (auto &th : threads) th.join();

  for (int t = 0; t < nthreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const outcome &want = serial[t % ngroups];
    EXPECT_TRUE(results[t].tally_tdata.same_bytes(want.tally_tdata));
    EXPECT_TRUE(results[t].score_tdata.same_bytes(want.score_tdata));
    EXPECT_TRUE(results[t].tally.same_bytes(want.tally));
    EXPECT_TRUE(results[t].score.same_bytes(want.score));
  }
  // The chains moved: a comparison of untouched arrays would prove nothing.
  for (int q = 0; q < ngroups; ++q) {
    SCOPED_TRACE("group " + std::to_string(q));
    EXPECT_FALSE(serial[q].tally_tdata.same_bytes(groups[q].tdata));
    std::int64_t counts = 0;
    for (std::size_t e = 0; e < serial[q].tally.size(); ++e)
      counts += serial[q].tally[e];
    EXPECT_GT(counts, 0);
  }
}

}  // namespace
