// posterior_bench.cpp - the toolkit's posterior() on 100,000 simulated
// individuals in pools of 5: how much of one chain's time is spent inside
// the library, and what four chains on four threads cost against one.
//
//   posterior_bench                 run the benchmarks and print the ratios
//   posterior_bench --check-only    only check, on a small screening, that a
//                                   chain draws the same on its own as
//                                   beside three others on threads
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/posterior.h"
#include "host/simulate.h"

namespace {

using namespace pairgibbs::host;

const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};
constexpr std::int64_t nind = 100000;
constexpr std::int64_t sweeps = 200, burn = 50;

const samplers &lib() {
  static const samplers s = samplers::load(PAIRGIBBS_BENCH_LIBDIR);
  return s;
}

const checked_screening &checked() {
  static const checked_screening s = check(simulate(truth, nind, 5, 2026).data);
  return s;
}

// Median over repetitions of the wall time and the library's share.
std::map<std::string, double> wall, share;

void run(benchmark::State &state, int chains, int threads) {
  const chain_options o{sweeps, burn, chains, threads, 7};
  double lib_seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const posterior_result r = posterior(lib(), checked(), truth, o);
    benchmark::DoNotOptimize(r.mean.data());
    lib_seconds += r.library_seconds;
    ++runs;
  }
  // Per chain, so the single-chain share reads directly.
  state.counters["lib_s/chain"] =
      lib_seconds / static_cast<double>(runs * chains);
  state.counters["updates/s"] =
      benchmark::Counter(static_cast<double>(nind * sweeps * chains),
                         benchmark::Counter::kIsIterationInvariantRate);
}

void BM_posterior_1chain(benchmark::State &state) { run(state, 1, 1); }
void BM_posterior_4chains_4threads(benchmark::State &state) {
  run(state, 4, 4);
}

BENCHMARK(BM_posterior_1chain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_posterior_4chains_4threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

// Keeps each benchmark's median real time and library seconds per chain.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const bool median =
          r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration &&
                          !wall.count(r.run_name.function_name);
      if (!median && !single) continue;
      const double seconds = r.GetAdjustedRealTime() / 1e3;  // reported in ms
      wall[r.run_name.function_name] = seconds;
      share[r.run_name.function_name] =
          r.counters.at("lib_s/chain").value / seconds;
    }
  }

  void Finalize() override {
    const auto one = wall.find("BM_posterior_1chain");
    const auto four = wall.find("BM_posterior_4chains_4threads");
    std::printf(
        "\nposterior on %lld individuals, %lld sweeps (median of "
        "repetitions):\n",
        static_cast<long long>(nind), static_cast<long long>(sweeps));
    if (one != wall.end())
      std::printf(
          "  one chain: %.3f s, of which inside the library: %.1f%% (target: "
          "at least 70%%)\n",
          one->second, 100 * share["BM_posterior_1chain"]);
    if (one != wall.end() && four != wall.end())
      std::printf(
          "  four chains on four threads: %.3f s = %.2f x one chain (target: "
          "at most 1.3)\n",
          four->second, four->second / one->second);
    benchmark::ConsoleReporter::Finalize();
  }
};

int check_only() {
  const checked_screening small = check(simulate(truth, 2000, 5, 3).data);
  const posterior_result four =
      posterior(lib(), small, truth, chain_options{60, 10, 4, 4, 7});
  const posterior_result one =
      posterior(lib(), small, truth, chain_options{60, 10, 1, 1, 7});
  if (four.tallies.at(0) != one.tallies.at(0)) {
    std::fprintf(stderr,
                 "posterior_bench: chain 0 differs when run beside others\n");
    return 1;
  }
  std::printf("posterior_bench: check passed\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--check-only") == 0) return check_only();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  checked();  // simulate outside the timings
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
