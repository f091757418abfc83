// bayes_bench.cpp - what unknown accuracies cost, on simulated screenings
// in pools of 5 (truth 0.90, 0.05, 0.035, 0.015; sens 0.95, 0.92; spec
// 0.98, 0.97), all four accuracies free:
//   - a Bayesian iteration at 10^5 individuals on one thread against the
//     library's own time for its sweep (the rest: uniforms, counting the
//     statuses, the draws);
//   - one chain at 10^6 individuals, 8 threads against 1, per iteration;
//   - the exact joint MLE at 10^6 against the known-accuracy exact
//     estimate on the same data, in one run;
//   - `estimate --method bayes` at its defaults on 5,000 individuals, with
//     every parameter's bulk ESS.
// Timings are printed, never judged; the checks (the MLE converged, draws
// the same on any thread count, ESS >= 400 at the defaults) set the exit
// status.
//
//   bayes_bench                 run everything and print the figures
//   bayes_bench --check-only    the checks alone, on small screenings
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "host/data/simulate.h"
#include "host/exact/estimate.h"
#include "host/exact/joint_estimate.h"
#include "host/gibbs/bayes.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.90, 0.05, 0.035, 0.015}};
const accuracy_flags all{true, true, true, true};

model start_of() {
  model m = truth;
  set_accuracies(m, {0.9, 0.9, 0.95, 0.95});
  m.cellp = model{}.cellp;
  return m;
}

bayes_prior flat() {
  bayes_prior p;
  for (auto &a : p.accuracy) a = {1, 1};
  return p;
}

// Wall and library seconds per iteration of one chain: the difference of
// a long and a one-iteration run, so that the set-up cancels.
struct per_iteration {
  double wall = 0, library = 0, parameters = 0;
};

per_iteration iteration_cost(const checked_screening &s, int threads,
                             std::int64_t sweeps) {
  bayes_options o;
  o.chains = 1;
  o.threads = threads;
  o.burn = 0;
  bayes_result shortr, longr;
  o.sweeps = 1;
  const double t1 = median_seconds(
      3, [&] { shortr = bayes(lib(), s, start_of(), flat(), o); });
  o.sweeps = sweeps + 1;
  const double tn = median_seconds(
      3, [&] { longr = bayes(lib(), s, start_of(), flat(), o); });
  const double n = static_cast<double>(sweeps);
  return {(tn - t1) / n, (longr.library_seconds - shortr.library_seconds) / n,
          (longr.parameter_seconds - shortr.parameter_seconds) / n};
}

void check_joint(const joint_result &r) {
  expect(r.cells.converged, "joint MLE converged");
  expect(r.unidentified.empty(), "joint MLE identified");
}

bool min_bulk_at_least(const bayes_result &r, double v, double &least) {
  least = 1e300;
  for (const parameter_summary &p : r.summary)
    least = std::min(least, p.ess_bulk);
  return least >= v;
}

int check_only() {
  const checked_screening s = check(simulate(truth, 20000, 5, 2026).data);
  check_joint(estimate_joint(s, start_of(), all));
  bayes_options o;
  o.sweeps = 30;
  o.burn = 5;
  o.chains = 2;
  o.threads = 1;
  const bayes_result a = bayes(lib(), s, start_of(), flat(), o);
  o.threads = 4;
  const bayes_result b = bayes(lib(), s, start_of(), flat(), o);
  expect(a.draws == b.draws, "draws do not depend on the threads");
  std::printf("bayes_bench checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check-only") == 0)
    return check_only();

  const checked_screening s5 = check(simulate(truth, 100000, 5, 2026).data);
  const per_iteration one = iteration_cost(s5, 1, 400);
  std::printf(
      "bayes iteration, 1e5, 1 thread:          %9.3f ms (library sweep %.3f "
      "ms, parameter step %.3f ms)\n",
      1e3 * one.wall, 1e3 * one.library, 1e3 * one.parameters);
  std::printf(
      "  (iteration - parameter step) / sweep:  %9.3f     (target <= 1.3)\n",
      (one.wall - one.parameters) / one.library);
  std::printf("  iteration / library sweep:             %9.3f\n",
              one.wall / one.library);

  const checked_screening s6 = check(simulate(truth, 1000000, 5, 2027).data);
  const per_iteration t1 = iteration_cost(s6, 1, 40);
  const per_iteration t8 = iteration_cost(s6, 8, 40);
  std::printf("bayes iteration, 1e6, 1 chain, 1 thread:  %9.3f ms\n",
              1e3 * t1.wall);
  std::printf("bayes iteration, 1e6, 1 chain, 8 threads: %9.3f ms\n",
              1e3 * t8.wall);
  std::printf(
      "  1 thread / 8 threads:                  %9.2f x   (target >= 5)\n",
      t1.wall / t8.wall);

  exact_result known;
  joint_result joint;
  const double t_known =
      median_seconds(3, [&] { known = estimate_exact(s6, truth); });
  const double t_joint =
      median_seconds(3, [&] { joint = estimate_joint(s6, start_of(), all); });
  check_joint(joint);
  std::printf("exact estimate, known accuracies, 1e6:   %9.4f s\n", t_known);
  std::printf(
      "exact joint MLE, all four free, 1e6:     %9.4f s (%d iterations)\n",
      t_joint, joint.cells.iterations);
  std::printf(
      "  joint / known:                         %9.2f x   (target <= 3)\n",
      t_joint / t_known);

  const checked_screening s5k = check(simulate(truth, 5000, 5, 7).data);
  bayes_result d;
  const double t_defaults = median_seconds(
      5, [&] { d = bayes(lib(), s5k, start_of(), flat(), bayes_options{}); });
  double least = 0;
  expect(min_bulk_at_least(d, 400, least),
         "every bulk ESS >= 400 at the defaults");
  std::printf(
      "bayes at the defaults, 5000 individuals: %9.4f s (smallest bulk ESS "
      "%.0f; target < 0.39 s, ESS >= 400)\n",
      t_defaults, least);
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
