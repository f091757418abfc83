// summary.h - a console reporter that also keeps each benchmark's median
// time per update and prints, at the end of the run, the ratios the performance
// targets are stated in. The ratios are information only: they never
// change the exit status.
#ifndef PAIRGIBBS_BENCH_SUMMARY_H
#define PAIRGIBBS_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>

#include <algorithm>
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
      const std::string scase = name.substr(0, name.find('/'));
      if (std::find(cases_.begin(), cases_.end(), scase) == cases_.end())
        cases_.push_back(scase);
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
      std::printf("  %-36s %9.2f ns/update\n", name.c_str(), ns);
    std::printf("\n");
    for (const bool tally : {true, false}) {
      const std::string l = tally ? "pairtally_" : "pairscore_";
      const std::string ref =
          tally ? "reference_tally_O2" : "reference_score_O2";
      ratio("pool5/" + l, "pool5/stream_floor", "<=", tally ? 1.15 : 1.2);
      ratio("pool5/" + l, "pool5/chain_floor", "", 0);
      ratio("pool5/" + ref, "pool5/" + l, ">=", 15);
      ratio("tiny/" + ref, "tiny/" + l, ">=", 5);
      ratio("tiny1/" + ref, "tiny1/" + l, "", 0);
      ratio("scattered5/" + l, "pool5/" + l, "<=", 1.3);
      ratio("odd10/" + l, "pool5/" + l, "<=", 3);
    }
    std::printf("\n");
    for (const std::string &c : cases_) {
      if (c == "pool5") continue;
      for (const char *lib : {"pairtally_", "pairscore_"}) {
        ratio(c + "/" + lib, c + "/stream_floor", "", 0);
        ratio(c + "/" + lib, c + "/chain_floor", "", 0);
      }
    }
    // Another build of the libraries, when one was given: no case may be
    // slower than it.
    bool header = false;
    for (const std::string &c : cases_)
      for (const char *lib : {"pairtally_", "pairscore_"}) {
        if (!medians_.count(c + "/baseline_" + lib)) continue;
        if (!header) std::printf("\nAgainst the baseline build:\n");
        header = true;
        ratio(c + "/" + lib, c + "/baseline_" + lib, "<=", 1);
      }
    std::fflush(stdout);
  }

 private:
  // Prints a / b, and whether it meets the target when there is one.
  void ratio(const std::string &a, const std::string &b, const char *op,
             double target) {
    auto x = medians_.find(a), y = medians_.find(b);
    if (x == medians_.end() || y == medians_.end()) return;
    const double r = x->second / y->second;
    std::printf("  %-30s / %-30s = %6.2f", a.c_str(), b.c_str(), r);
    if (*op) {
      const bool met = op[0] == '<' ? r <= target : r >= target;
      std::printf("   target %s %g: %s", op, target, met ? "met" : "NOT met");
    }
    std::printf("\n");
  }

  std::map<std::string, double> medians_;
  std::map<std::string, bool> hasmedian_;
  std::vector<std::string> cases_;  // in the order they ran
};

}  // namespace pairgibbs::bench

#endif
