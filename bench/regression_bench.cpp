// regression_bench.cpp - the regression's whole fit, from reading the
// screening CSV to the converged estimate with its standard errors, on a
// screening simulated from the model: pools of 5, the intercept and four
// covariates (two normal, two binary), 15 coefficients.
//   - 10^6 individuals on 8 threads (median of 3; target: at most 10 s)
//     and on 1 (one run);
//   - 10^5 individuals on 8 threads (median of 5), against 10^6 (linear:
//     at most 12 x);
//   - the time per individual per Newton iteration: one evaluation of the
//     log-likelihood with its gradient and Hessian and one of the
//     log-likelihood alone (the line search's full step), over the
//     individuals;
//   - the fits that search for separation, at 10^5 individuals in memory:
//     a level without trait 2 (refused) and a strong slope with tiny fitted
//     probabilities (fitted).
// Every fit it times is checked: converged, finite standard errors, every
// coefficient within 5 standard errors of the truth; the separated one
// refused naming both runaway coefficients. Timings are printed,
// never judged by a test.
//
//   regression_bench                 run everything and print the figures
//   regression_bench --check-only    the checks alone, on 20,000 individuals
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate_covariates.h"
#include "host/exact/regression.h"
#include "host/exact/regression_engine.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;
namespace fs = std::filesystem;

const model accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};
// Cells 10, 01, 11: intercept, z1, z2 (normal), b1, b2 (binary).
const std::vector<double> truth = {-2.6, 0.4, 0,    0.3, -0.2, -3.0, 0, 0.5,
                                   -0.3, 0.4, -3.6, 0.3, 0.3,  0.5,  0};

// The screening with its four covariates, written as the CSV a user has.
void write_case(const fs::path &file, std::int64_t n, std::uint64_t seed) {
  const covariate_table a = standard_covariates(n, seed);
  const covariate_table b = standard_covariates(n, seed + 1);
  covariate_table x;
  x.design.terms = {intercept_term, "z1", "z2", "b1", "b2"};
  for (std::int64_t i = 0; i < n; ++i) {
    const double *ra = a.design.row(static_cast<std::size_t>(i));
    const double *rb = b.design.row(static_cast<std::size_t>(i));
    x.design.values.insert(x.design.values.end(),
                           {1.0, ra[1], rb[1], ra[2], rb[2]});
  }
  x.columns = {a.columns[0], b.columns[0], a.columns[1], b.columns[1]};
  const char *names[] = {"z1", "z2", "b1", "b2"};
  for (std::size_t k = 0; k < 4; ++k) x.columns[k].name = names[k];
  const simulation sim = simulate_regression(accuracy, x, truth, 5, seed);
  std::ofstream out(file, std::ios::binary);
  write_screening(out, sim.data);
}

struct timed_fit {
  double total = 0;          // read, check, build, fit with SEs
  double per_iteration = 0;  // one Newton iteration's evaluations
  regression_result fit;
};

// The median of `reps` whole fits.
timed_fit fit_file(const fs::path &file, int threads, int reps) {
  timed_fit t;
  const covariate_options o{{"z1", "z2", "b1", "b2"}, {}, false};
  regression_options ro;
  ro.threads = threads;
  std::vector<double> totals;
  for (int r = 0; r < reps; ++r)
    totals.push_back(seconds([&] {
      const screening_with_design in =
          read_with_covariates(file.string(), {}, o);
      t.fit = fit_regression(in.screening, accuracy, in.design.design, ro);
    }));
  std::sort(totals.begin(), totals.end());
  t.total = totals[totals.size() / 2];
  // One Newton iteration at the estimate, alone: the evaluation with the
  // gradient and Hessian, and the line search's one of the log-likelihood.
  const screening_with_design in = read_with_covariates(file.string(), {}, o);
  const regression_engine e(in.screening, accuracy, in.design.design);
  e.evaluate(t.fit.beta, 2, threads);  // warm
  t.per_iteration = seconds([&] {
    e.evaluate(t.fit.beta, 2, threads);
    e.evaluate(t.fit.beta, 0, threads);
  });
  return t;
}

// Data whose fit goes through the search for separation: a factor level
// (g=c, every third pool of 5) without trait 2, simulated with no false
// trait-2 positive, so that the fit is refused naming 01:g=c and 11:g=c;
// and a strong slope on U(-10, 10) whose finite maximum has fitted
// probabilities below 1e-10, so that the search runs and finds nothing.
struct search_case {
  checked_screening s;
  design_matrix x;
};

search_case separated_case(std::int64_t n, std::uint64_t seed) {
  covariate_table x;
  x.design.terms = {intercept_term, "g=b", "g=c"};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t level = (i / 5) % 3;
    x.design.values.insert(x.design.values.end(), {1.0, level == 1 ? 1.0 : 0.0,
                                                   level == 2 ? 1.0 : 0.0});
  }
  const std::vector<double> beta = {-2.5, 0.3,  0.2, -2.8, -0.2,
                                    -40,  -3.3, 0.1, -40};
  model simulated = accuracy;
  simulated.spec[1] = 1;
  return {check(simulate_regression(simulated, x, beta, 5, seed).data),
          x.design};
}

search_case tiny_case(std::int64_t n, std::uint64_t seed) {
  covariate_table x;
  x.design.terms = {intercept_term, "u"};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-10, 10);
  for (std::int64_t i = 0; i < n; ++i)
    x.design.values.insert(x.design.values.end(), {1.0, u(rng)});
  const std::vector<double> beta = {-2, 2.5, -2.5, -2.5, -3, 1.25};
  return {check(simulate_regression(accuracy, x, beta, 5, seed).data),
          x.design};
}

struct search_timing {
  double refused = 0, tiny = 0;  // median seconds
};

search_timing time_search(std::int64_t n, int threads, int reps) {
  const search_case a = separated_case(n, 21), b = tiny_case(n, 22);
  regression_options o;
  o.threads = threads;
  search_timing t;
  std::string what;
  t.refused = median_seconds(reps, [&] {
    try {
      fit_regression(a.s, accuracy, a.x, o);
    } catch (const input_error &e) {
      what = e.what();
    }
  });
  expect(what.find("01:g=c (to -infinity) and 11:g=c (to -infinity)") !=
             std::string::npos,
         "the separated fit is refused naming 01:g=c and 11:g=c");
  regression_rows rows;
  regression_result r;
  t.tiny = median_seconds(
      reps, [&] { r = fit_regression(b.s, accuracy, b.x, o, &rows); });
  double smallest = 1;
  for (const posterior_row &f : rows.fitted)
    for (std::size_t k = 0; k < 4; ++k) smallest = std::min(smallest, f[k]);
  expect(r.converged && smallest < 1e-10,
         "the strong slope's finite maximum is fitted, with probabilities "
         "below 1e-10");
  return t;
}

void check_fit(const regression_result &r) {
  expect(r.converged, "the fit converged");
  bool near = true, finite = true;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    const coefficient &c = r.coefficients[k];
    finite = finite && std::isfinite(c.se) && c.se > 0;
    near = near && std::fabs(c.estimate - truth[k]) <= 5 * c.se;
  }
  expect(finite, "finite standard errors");
  expect(near, "every coefficient within 5 SE of the truth");
}

fs::path scratch_dir() {
  std::string pattern =
      (fs::temp_directory_path() / "regression_bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

}  // namespace

int main(int argc, char **argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  const fs::path dir = scratch_dir();
  if (check_only) {
    write_case(dir / "small.csv", 20000, 7);
    const timed_fit t = fit_file(dir / "small.csv", 2, 1);
    check_fit(t.fit);
    time_search(20000, 2, 1);
    fs::remove_all(dir);
    std::printf("regression_bench checks: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
  }
  write_case(dir / "large.csv", 1000000, 11);
  write_case(dir / "small.csv", 100000, 12);
  const timed_fit large8 = fit_file(dir / "large.csv", 8, 3);
  const timed_fit large1 = fit_file(dir / "large.csv", 1, 1);
  const timed_fit small8 = fit_file(dir / "small.csv", 8, 5);
  fs::remove_all(dir);
  for (const timed_fit *t : {&large8, &large1, &small8}) check_fit(t->fit);
  const search_timing search = time_search(100000, 8, 3);

  const auto report = [](const char *what, const timed_fit &t, double n) {
    std::printf(
        "%-30s %7.3f s total, %d Newton iterations; one iteration %.4f s "
        "= %.1f ns per individual\n",
        what, t.total, t.fit.iterations, t.per_iteration,
        1e9 * t.per_iteration / n);
  };
  report("10^6 individuals, 8 threads:", large8, 1e6);
  report("10^6 individuals, 1 thread:", large1, 1e6);
  report("10^5 individuals, 8 threads:", small8, 1e5);
  std::printf("  whole fit, 10^6 on 8 threads:   %8.3f s   (target <= 10)\n",
              large8.total);
  std::printf("  10^6 / 10^5 on 8 threads:       %8.2f x   (target <= 12)\n",
              large8.total / small8.total);
  std::printf("  8 threads against 1 at 10^6:    %8.2f x\n",
              large1.total / large8.total);
  std::printf(
      "10^5 individuals, 8 threads, the search for separation (median of "
      "3, the fit alone):\n"
      "  a level without trait 2, refused:   %8.3f s\n"
      "  a strong slope's finite maximum:    %8.3f s\n",
      search.refused, search.tiny);
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
