// summary.h - a console reporter that also keeps each benchmark's median
// time per update and prints, at the end of the run, the ratios the performance
// targets are stated in. The ratios are information only: they never
// change the exit status.
#ifndef PAIRGIBBS_BENCH_SUMMARY_H
#define PAIRGIBBS_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pairgibbs::bench {

class summaryreporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto c = r.counters.find("time/update");
      if (r.error_occurred || c == r.counters.end()) continue;
      const std::string &name = r.run_name.function_name;
      // A median wins over single runs; without repetitions the last run
      // is all there is.
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        medians_[name] = c->second.value * 1e9;
        hasmedian_[name] = true;
      } else if (!hasmedian_.count(name)) {
        medians_[name] = c->second.value * 1e9;
      }
    }
  }

  void Finalize() override {
    std::printf("\nSummary: median ns/update, and ratios against targets\n");
    for (const auto &[name, ns] : medians_)
      std::printf("  %-32s %9.2f ns/update\n", name.c_str(), ns);
    std::printf("\n");
    ratio("pool5/pairtally_", "pool5/floor", "<=", 1.5);
    ratio("pool5/pairscore_", "pool5/floor", "<=", 1.5);
    ratio("pool5/reference_tally_O2", "pool5/pairtally_", ">=", 12);
    ratio("pool5/reference_score_O2", "pool5/pairscore_", ">=", 12);
    ratio("tiny/reference_tally_O2", "tiny/pairtally_", ">=", 5);
    ratio("tiny/reference_score_O2", "tiny/pairscore_", ">=", 5);
    ratio("tiny1/reference_tally_O2", "tiny1/pairtally_", "", 0);
    ratio("tiny1/reference_score_O2", "tiny1/pairscore_", "", 0);
    ratio("odd10/pairtally_", "pool5/pairtally_", "<=", 3);
    ratio("odd10/pairscore_", "pool5/pairscore_", "<=", 3);
    for (const char *c :
         {"pool1", "pool10", "pool30", "tiny", "tiny1", "odd10", "coinflip"})
      for (const char *lib : {"pairtally_", "pairscore_"})
        ratio(std::string(c) + "/" + lib, std::string(c) + "/floor", "", 0);
    std::fflush(stdout);
  }

 private:
  // Prints a / b, and whether it meets the target when there is one.
  void ratio(const std::string &a, const std::string &b, const char *op,
             double target) {
    auto x = medians_.find(a), y = medians_.find(b);
    if (x == medians_.end() || y == medians_.end()) return;
    const double r = x->second / y->second;
    std::printf("  %-26s / %-20s = %6.2f", a.c_str(), b.c_str(), r);
    if (*op) {
      const bool met = op[0] == '<' ? r <= target : r >= target;
      std::printf("   target %s %g: %s", op, target, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }

  std::map<std::string, double> medians_;
  std::map<std::string, bool> hasmedian_;
};

}  // namespace pairgibbs::bench

#endif
