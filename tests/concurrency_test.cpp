// concurrency_test.cpp - calls on several threads at once, each on its own
// tdata and output but all reading the same nind, niter, sens, spec, cellp
// and unif arrays, give what the same calls give one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "argset.h"
#include "samplers.h"

namespace {

using namespace pairgibbs::test;

constexpr int threads = 8;
constexpr int repeats = 6;

// The written arrays of one thread's calls: its own starting statuses, and
// an output that every repeat adds to.
struct workload {
  guarded<std::int32_t> tdata, tally;
  guarded<double> score;
};

TEST(Concurrency, SharedReadOnlyArgumentsGiveSerialResults) {
  const pairtally_fn tally = load_pairtally();
  const pairscore_fn score = load_pairscore();
  splitmix src{20261222};
  genopts opt;
  opt.nind = 300;
  opt.niter = 60;
  opt.hostile = false;
  // Two groups of threads, each sharing one set of read-only arguments;
  // the groups differ in their parameters, so a library that kept anything
  // from another thread's call would be caught even without a sanitizer.
  const argset shared[2] = {argset(generate(src, opt)),
                            argset(generate(src, opt))};
  auto group = [&shared](int t) -> const argset & { return shared[t / 2 % 2]; };

  // Each thread starts its chain from other statuses.
  std::vector<plan> starts;
  for (int t = 0; t < threads; ++t) {
    plan p = group(t).p;
    chooser<splitmix> ch(src);
    for (std::int32_t j = 1; j <= p.nind; ++j) {
      p.td(j, 1) = static_cast<std::int32_t>(ch.below(2));
      p.td(j, 2) = static_cast<std::int32_t>(ch.below(2));
    }
    starts.push_back(std::move(p));
  }
  auto fresh = [&](int t) {
    return workload{guarded<std::int32_t>(starts[t].tdata),
                    guarded<std::int32_t>(starts[t].tally),
                    guarded<double>(starts[t].score)};
  };
  // Even threads run pairtally_, odd ones pairscore_, repeats times each.
  auto work = [&](int t, workload &w) {
    for (int r = 0; r < repeats; ++r) {
      if (t % 2 == 0)
        call(tally, group(t), w.tdata, w.tally);
      else
        call(score, group(t), w.tdata, w.score);
    }
  };

  std::vector<workload> serial, parallel;
  for (int t = 0; t < threads; ++t) {
    serial.push_back(fresh(t));
    parallel.push_back(fresh(t));
  }
  // Serially in the reverse order: state carried over from one call to the
  // next would then differ from what the threads, started in order, see.
  for (int t = threads - 1; t >= 0; --t)
    work(t, serial[static_cast<std::size_t>(t)]);

  std::atomic<int> waiting{threads};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Start together, so that the calls overlap.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      work(t, parallel[static_cast<std::size_t>(t)]);
    });
  for (std::thread &th : pool) th.join();

  for (int t = 0; t < threads; ++t) {
    const plan &p = group(t).p;
    const workload &got = parallel[static_cast<std::size_t>(t)];
    const workload &want = serial[static_cast<std::size_t>(t)];
    EXPECT_EQ(bytediff("tdata", got.tdata, want.tdata, p.rows()), "")
        << "thread " << t;
    EXPECT_EQ(bytediff("tally", got.tally, want.tally, p.rows()), "")
        << "thread " << t;
    EXPECT_EQ(bytediff("score", got.score, want.score, p.sweeps()), "")
        << "thread " << t;
    EXPECT_EQ(untouched(group(t), got.tdata), "") << "thread " << t;
  }
  // The chains did move: a test whose calls changed nothing would pass.
  EXPECT_NE(bytediff("tdata", serial[0].tdata, starts[0].tdata), "");
  EXPECT_NE(bytediff("score", serial[1].score, starts[1].score), "");
}

}  // namespace
