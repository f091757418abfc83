// sweep_bench.cpp - nanoseconds per individual update of pairtally_ and
// pairscore_, beside the literal reference (built with -O2) and two
// data-movement floors, on simulated two-stage screenings with their pools
// laid out in several ways. The program checks its own results before it
// times anything, and the timed runs' tally row sums after, so a fast but
// wrong build fails.
//
//   sweep_bench                 checks, then every case, 5 repetitions,
//                               medians and a summary of the ratios
//   sweep_bench --check-only    checks only (what the test suite runs)
//   --baseline-tally=PATH --baseline-score=PATH
//                               also time (and check) the entry points of
//                               another build of the two libraries, loaded
//                               from PATH, beside this build's
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "floor.h"
#include "pairgibbs.h"
#include "reference.h"
#include "screening.h"
#include "summary.h"

namespace pb = pairgibbs::bench;

namespace {

// One benchmarked input: nind individuals in pools of poolsize, niter
// sweeps per call, a fraction odd of rows with outcomes outside 0/1, the
// pools placed in the file as place says.
struct scenario {
  const char *name;
  std::int32_t nind, poolsize, niter;
  double odd;
  bool withref;
  pb::model par = pb::model();
  pb::layout place = pb::layout::consecutive;
};

const pb::model usual;
const scenario scenarios[] = {
    {"pool5", 100000, 5, 4, 0.0, true},
    {"scattered5", 100000, 5, 4, 0.0, false, usual, pb::layout::scattered},
    {"alternating5", 100000, 5, 4, 0.0, false, usual, pb::layout::alternating},
    {"pool1", 100000, 1, 4, 0.0, false},
    {"pool10", 100000, 10, 4, 0.0, false},
    {"pool30", 100000, 30, 4, 0.0, false},
    {"scattered30", 100000, 30, 4, 0.0, false, usual, pb::layout::scattered},
    {"tiny", 15, 5, 1000, 0.0, true},
    {"tiny1", 15, 5, 1, 0.0, true},
    {"small45", 45, 5, 4, 0.0, false},
    {"odd10", 100000, 5, 4, 0.1, false},
    {"coinflip", 100000, 5, 4, 0.0, false, pb::coinflips()},
};

// Simulated once per scenario and shared by its benchmarks, which each
// start from their own copy.
const pb::screening &data(const scenario &sc) {
  static std::map<std::string, pb::screening> made;
  auto it = made.find(sc.name);
  if (it == made.end())
    it = made.emplace(sc.name,
                      pb::relayout(pb::simulate(sc.nind, sc.poolsize, sc.niter,
                                                sc.odd, 20261222, sc.par),
                                   sc.poolsize, sc.place, 20261223))
             .first;
  return it->second;
}

bool timedfailure = false;

void run(benchmark::State &state, const scenario &sc, pb::impl which) {
  const pb::screening &s = data(sc);
  std::vector<std::int32_t> tdata = s.tdata;
  std::vector<std::int32_t> tally(static_cast<std::size_t>(s.nind) * 4, 0);
  std::vector<double> score(static_cast<std::size_t>(s.niter) * 3, 0.0);
  std::int64_t calls = 0;
  for (auto _ : state) {
    pb::call(which, s, tdata.data(), tally.data(), score.data(), 0);
    benchmark::ClobberMemory();
    ++calls;
  }
  const double updates = static_cast<double>(s.nind) * s.niter;
  // Seconds per update, which the console shows as e.g. "8.5ns".
  state.counters["time/update"] = benchmark::Counter(
      updates, benchmark::Counter::kIsIterationInvariantRate |
                   benchmark::Counter::kInvert);
  // Every timed tally call counted every sweep: each row sum must have
  // grown by calls * niter.
  if (pb::counts_tally(which) && !pb::rowsums(tally, s.nind, calls * s.niter)) {
    timedfailure = true;
    state.SkipWithError("tally row sums are wrong");
  }
}

void registerall() {
  for (const scenario &sc : scenarios) {
    for (pb::impl which : pb::impls) {
      if (pb::is_reference(which) && !sc.withref) continue;
      if (pb::is_baseline(which) && !pb::baseline().tally) continue;
      const std::string name = std::string(sc.name) + "/" + pb::name(which);
      benchmark::RegisterBenchmark(name.c_str(), run, sc, which)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

std::string cpumodel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0)
      return line.substr(line.find(':') + 2);
  return "unknown";
}

bool has_flag(int argc, char **argv, const char *prefix) {
  for (int a = 1; a < argc; ++a)
    if (std::strncmp(argv[a], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// The value of --name=value, or null; the argument is taken out of argv.
const char *take_option(int &argc, char **argv, const char *name) {
  const std::size_t n = std::strlen(name);
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], name, n) != 0 || argv[a][n] != '=') continue;
    const char *value = argv[a] + n + 1;
    for (int b = a; b + 1 < argc; ++b) argv[b] = argv[b + 1];
    --argc;
    return value;
  }
  return nullptr;
}

void *entry_point(const char *path, const char *symbol) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void *f = lib ? dlsym(lib, symbol) : nullptr;
  if (!f) std::fprintf(stderr, "sweep_bench: %s\n", dlerror());
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const char *basetally = take_option(argc, argv, "--baseline-tally");
  const char *basescore = take_option(argc, argv, "--baseline-score");
  if (!basetally != !basescore) {
    std::fprintf(stderr,
                 "sweep_bench: give both --baseline-tally and "
                 "--baseline-score, or neither\n");
    return 2;
  }
  if (basetally) {
    pb::baseline().tally =
        reinterpret_cast<pairtally_fn>(entry_point(basetally, "pairtally_"));
    pb::baseline().score =
        reinterpret_cast<pairscore_fn>(entry_point(basescore, "pairscore_"));
    if (!pb::baseline().tally || !pb::baseline().score) return 2;
  }
  if (!pb::selfcheck()) {
    std::fprintf(stderr, "sweep_bench: self-check FAILED\n");
    return 1;
  }
  if (has_flag(argc, argv, "--check-only")) return 0;

  // Repetitions give medians that resist the noise of a shared machine.
  std::vector<char *> args(argv, argv + argc);
  char reps[] = "--benchmark_repetitions=5";
  char aggs[] = "--benchmark_report_aggregates_only=true";
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(reps);
  if (!has_flag(argc, argv, "--benchmark_report_aggregates_only"))
    args.push_back(aggs);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  benchmark::AddCustomContext("cpu_model", cpumodel());
  registerall();
  pb::summaryreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (timedfailure) {
    std::fprintf(stderr, "sweep_bench: a timed run gave wrong results\n");
    return 1;
  }
  return 0;
}
