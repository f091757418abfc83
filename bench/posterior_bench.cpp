// posterior_bench.cpp - the toolkit's posterior() on simulated individuals
// in pools of 5, one chain swept in blocks of pools on threads:
//   - the library's share of a one-thread run at the default sweeps
//     (100,000 individuals);
//   - one chain on 8 threads against 1 thread (10^6 individuals);
//   - CPU time per update at 10^6 against 10^5 individuals (1 thread);
//   - four chains on four threads against one chain (10^5).
//
//   posterior_bench                 run the benchmarks and print the ratios
//   posterior_bench --check-only    only check, on a small screening, that
//                                   results do not depend on threads or on
//                                   the chains beside a chain
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/data/simulate.h"
#include "host/gibbs/posterior.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

// Times posterior() with Google Benchmark and condenses the timings into a few ratios. main()
// prepares the screenings, then each registered benchmark goes through run(), which passes library
// seconds and update counts on as counters. ratio_reporter stores the median aggregates in seen
// under the benchmark's name, and Finalize() divides them once all runs are over. With
// --check-only no benchmark runs; check_only() compares tallies and errors across thread and chain
// counts instead.
const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};

// Simulates a size on first request and returns the stored screening afterwards. The reference
// stays valid when other sizes are added, since std::map does not move its elements. There is no
// lock around the map, so call it from one thread.
const checked_screening &screening_of(std::int64_t nind) {
  static std::map<std::int64_t, checked_screening> made;
  auto it = made.find(nind);
  if (it == made.end())
    it = made.emplace(nind, check(simulate(truth, nind, 5, 2026).data)).first;
  return it->second;
}

// Per benchmark (by name): the median real and CPU seconds, and the
// library's seconds per run.
struct figures {
  double real = 0, cpu = 0, lib = 0, updates = 0;
};
std::map<std::string, figures> seen;

// args: individuals, sweeps, chains, threads.
void run(benchmark::State &state) {
  const std::int64_t nind = state.range(0), sweeps = state.range(1);
  // The second value is a quarter of the sweeps: 500 for 2000 sweeps, 50 for 200.
  const chain_options o{sweeps, sweeps / 4, static_cast<int>(state.range(2)),
                        static_cast<int>(state.range(3)), 7};
  const checked_screening &cs = screening_of(nind);
  double lib_seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const posterior_result r = posterior(lib(), cs, truth, o);
    // Keeps the compiler from treating the result as unused.
    benchmark::DoNotOptimize(r.mean.data());
    lib_seconds += r.library_seconds;
    ++runs;
  }
  // Averaged over the iterations, so that it compares with the time per iteration that the library
  // reports.
  state.counters["lib_s"] = lib_seconds / static_cast<double>(runs);
  // Individuals times sweeps times chains: 100,000 x 200 x 4 gives 80,000,000. The 64-bit factors
  // come first, which keeps the product from overflowing an int.
  state.counters["updates"] = static_cast<double>(nind * sweeps * o.chains);
}

// name, individuals, sweeps, chains, threads
#define PAIRGIBBS_POSTERIOR_BENCH(name, n, s, c, t) \
  BENCHMARK(run)                                    \
      ->Name(name)                                  \
      ->Args({n, s, c, t})                          \
      ->Unit(benchmark::kMillisecond)               \
      ->UseRealTime()                               \
      ->MeasureProcessCPUTime()                     \
      ->Iterations(1)                               \
      ->Repetitions(3)

// These names are the keys Finalize() looks up. If one is renamed here alone, its line silently
// disappears from the summary.
PAIRGIBBS_POSTERIOR_BENCH("share_1e5_defaults_1thread", 100000, 2000, 1, 1);
PAIRGIBBS_POSTERIOR_BENCH("chain_1e5_1thread", 100000, 200, 1, 1);
PAIRGIBBS_POSTERIOR_BENCH("chains4_1e5_4threads", 100000, 200, 4, 4);
PAIRGIBBS_POSTERIOR_BENCH("chain_1e6_1thread", 1000000, 200, 1, 1);
PAIRGIBBS_POSTERIOR_BENCH("chain_1e6_8threads", 1000000, 200, 1, 8);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // The base class prints the usual table first. The filter then drops the single repetitions and
  // the other aggregates, such as the mean, and keeps the median.
  void ReportRuns(const std::vector<Run> &runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Aggregate ||
          r.aggregate_name != "median")
        continue;
      // function_name is the bare name given to Name(), without the arguments that the full run
      // name carries, so the plain strings in Finalize() match it.
      figures &f = seen[r.run_name.function_name];
      // The adjusted times are in the benchmark's own unit, so this divisor must change together
      // with Unit() in the macro.
      f.real = r.GetAdjustedRealTime() / 1e3;  // reported in ms
      f.cpu = r.GetAdjustedCPUTime() / 1e3;
      // The median of a counter is taken separately from the median of the time, so the two may
      // come from different repetitions. at() throws if run() did not set the counter.
      f.lib = r.counters.at("lib_s").value;
      f.updates = r.counters.at("updates").value;
    }
  }

  void Finalize() override {
    // Checked before every lookup below, because seen[...] would otherwise insert zeros for a
    // benchmark left out by a filter, and the ratios would divide by them.
    auto have = [](const char *name) { return seen.count(name) > 0; };
    std::printf("\nposterior(), medians of 3 runs:\n");
    if (have("share_1e5_defaults_1thread")) {
      const figures &f = seen["share_1e5_defaults_1thread"];
      std::printf(
          "  one chain, 10^5 individuals, 2000 sweeps, 1 thread: %.3f s, "
          "inside the library %.1f%% (target: at least 75%%)\n",
          f.real, 100 * f.lib / f.real);
    }
    if (have("chain_1e6_1thread") && have("chain_1e6_8threads")) {
      const figures &one = seen["chain_1e6_1thread"];
      const figures &eight = seen["chain_1e6_8threads"];
      std::printf(
          "  one chain, 10^6 individuals, 200 sweeps: 1 thread %.3f s, 8 "
          "threads %.3f s = %.2f x faster (target: at least 5)\n",
          one.real, eight.real, one.real / eight.real);
    }
    if (have("chain_1e5_1thread") && have("chain_1e6_1thread")) {
      const figures &small = seen["chain_1e5_1thread"];
      const figures &large = seen["chain_1e6_1thread"];
      // Nanoseconds per update make the two sizes comparable: 0.2 s of CPU over 100,000 x 200 =
      // 20,000,000 updates is 10 ns.
      const double a = small.cpu / small.updates * 1e9;
      const double b = large.cpu / large.updates * 1e9;
      std::printf(
          "  CPU per update, 1 thread: %.2f ns at 10^5, %.2f ns at 10^6 = "
          "%.2f x (target: at most 1.3)\n",
          a, b, b / a);
    }
    // Four chains do four times the work on four threads, so perfect scaling gives a ratio of 1,
    // not 4.
    if (have("chain_1e5_1thread") && have("chains4_1e5_4threads")) {
      const double one = seen["chain_1e5_1thread"].real;
      const double four = seen["chains4_1e5_4threads"].real;
      std::printf(
          "  four chains on four threads: %.3f s = %.2f x one chain (target: "
          "at most 1.3)\n",
          four, four / one);
    }
    benchmark::ConsoleReporter::Finalize();
  }
};

// Makes three runs on one screening: four chains on 4 threads, the same on 1 thread, and one chain
// on 8 threads. Comparisons are exact, with no tolerance, so even a different rounding order in
// the errors counts as a failure.
int check_only() {
  const checked_screening small = check(simulate(truth, 3000, 5, 3).data);
  chain_options o{60, 10, 4, 4, 7};
  o.block_rows = 512;  // several blocks
  const posterior_result four = posterior(lib(), small, truth, o);
  o.threads = 1;
  const posterior_result four_one_thread = posterior(lib(), small, truth, o);
  o.chains = 1;
  o.threads = 8;
  const posterior_result one = posterior(lib(), small, truth, o);
  // Only chain 0 exists in both runs. They differ in threads as well as in chains, so a mismatch
  // here can come from either.
  if (four.tallies.at(0) != one.tallies.at(0)) {
    std::fprintf(stderr,
                 "posterior_bench: chain 0 differs when run beside others\n");
    return 1;
  }
  if (four.tallies != four_one_thread.tallies ||
      four.se != four_one_thread.se) {
    std::fprintf(stderr,
                 "posterior_bench: results differ between 4 threads and 1\n");
    return 1;
  }
  std::printf("posterior_bench: check passed\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Looks for the flag before the benchmark library parses the arguments, which would otherwise
  // reject it as unrecognized.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check-only") == 0) return check_only();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  screening_of(100000);  // simulate outside the timings
  screening_of(1000000);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
