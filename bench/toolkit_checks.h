// toolkit_checks.h - what the toolkit's self-checking benchmarks share:
// the failed-check count that sets their exit status, wall-clock timing
// and, where the build names the samplers' directory, the samplers.
#ifndef PAIRGIBBS_BENCH_TOOLKIT_CHECKS_H
#define PAIRGIBBS_BENCH_TOOLKIT_CHECKS_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/gibbs/samplers.h"

namespace pairgibbs::bench_toolkit {

inline int failures = 0;

inline void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "CHECK FAILED: %s\n", what);
    ++failures;
  }
}

inline double seconds(const std::function<void()> &f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Median wall seconds of `reps` runs.
inline double median_seconds(int reps, const std::function<void()> &f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) t.push_back(seconds(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

#ifdef PAIRGIBBS_BENCH_LIBDIR
inline const host::samplers &lib() {
  static const host::samplers s = host::samplers::load(PAIRGIBBS_BENCH_LIBDIR);
  return s;
}
#endif

}  // namespace pairgibbs::bench_toolkit

#endif
