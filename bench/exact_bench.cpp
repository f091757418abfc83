// exact_bench.cpp - the exact route's cost beside the Gibbs route's, on
// simulated screenings in pools of 5:
//   - exact estimate vs the Gibbs route (MCEM + Louis) with its defaults at
//     100,000 individuals, side by side in one run;
//   - exact estimate at 1,000,000 against its time at 100,000 (linear
//     growth);
//   - exact posterior of 1,000,000 against 10 sweeps of pairtally_ over the
//     same data;
//   - one pass of the exact engine and of the accuracy engine (all four
//     accuracies free) over 200,000 individuals in pools of 20 and 60:
//     the log-likelihood alone, and with the gradient and Hessian;
//   - exact estimate of 1,000,000 individuals screened in three stages
//     (master pools of 16, subpools of 4, individuals) against the
//     two-stage estimate of the same individuals in pools of 16 (and of
//     5), each from data in memory.
// Every result it times is checked: the exact MLE converged to its KKT
// tolerance, the Gibbs estimate lies within its errors of it, posteriors sum
// to 1, the two engines' passes agree on the log-likelihood and its cell
// gradient. Timings are printed, never judged by a test.
//
//   exact_bench                 run everything and print the figures
//   exact_bench --check-only    the checks alone, on 20,000 individuals
//   exact_bench --protocols     the three-stage against two-stage figures
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/exact/accuracy_engine.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/posterior.h"
#include "host/gibbs/estimate.h"
#include "host/gibbs/posterior.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.90, 0.05, 0.035, 0.015}};

void check_exact(const exact_result &r) {
  expect(r.converged, "exact MLE converged");
  expect(r.kkt_residual <= exact_options{}.kkt_tol,
         "exact KKT residual within tolerance");
  double sum = 0;
  for (double p : r.p) sum += p;
  expect(std::fabs(sum - 1) < 1e-12, "exact MLE sums to 1");
}

// The Gibbs estimate within 3 of its MC SEs plus a tenth of an exact SE of
// the exact MLE (MCEM stops within --tol binomial SEs of its fixed point).
void check_agree(const exact_result &x, const estimate_result &g) {
  for (std::size_t k = 0; k < 4; ++k)
    expect(std::fabs(x.p[k] - g.p[k]) <= 3 * g.mcse[k] + 0.1 * x.se[k] + 1e-12,
           "Gibbs estimate agrees with the exact MLE");
}

void check_posterior(const std::vector<posterior_row> &rows, std::size_t n) {
  expect(rows.size() == n, "one posterior row per individual");
  bool ok = true;
  for (const auto &p : rows)
    ok = ok && std::fabs(p[0] + p[1] + p[2] + p[3] - 1) < 1e-12;
  expect(ok, "every exact posterior sums to 1");
}

// Median milliseconds of the engines' passes: the per-pattern hot loop,
// which the estimates above hardly show at pools of 5 (few patterns).
void pass_figures() {
  for (int k : {20, 60}) {
    const checked_screening s = check(simulate(truth, 200000, k, 5).data);
    const exact_engine e(s, truth);
    const accuracy_engine a(s, truth, {true, true, true, true});
    const accuracy4 acc = accuracies_of(truth);
    double l = 0;
    const auto ms = [](const std::function<void()> &f) {
      return 1e3 * median_seconds(201, f);
    };
    const double e0 = ms([&] { l = e.loglik(truth.cellp); });
    const double e2 = ms([&] { l = e.derivatives(truth.cellp, true).loglik; });
    const double a0 = ms([&] { l = a.loglik(truth.cellp, acc); });
    const double a2 =
        ms([&] { l = a.derivatives(truth.cellp, acc, true).loglik; });
    // One pass with two arithmetics (cells alone; cells and accuracies): at
    // the same accuracies their log-likelihoods and cell gradients agree to
    // rounding.
    const double le = e.loglik(truth.cellp);
    const cell4 ge = e.gradient(truth.cellp);
    const joint_derivatives ja = a.derivatives(truth.cellp, acc, false);
    bool same = std::isfinite(le) && std::abs(l - le) <= 1e-12 * std::abs(le);
    for (std::size_t c = 0; c < 4; ++c)
      same = same && std::abs(ja.gradient[c] - ge[c]) <=
                         1e-10 * std::max(1.0, std::abs(ge[c]));
    expect(same, "the exact and accuracy engines agree on the likelihood");
    std::printf(
        "pass, pools of %2d (%4zu patterns):   exact %.3f ms, with Hessian "
        "%.3f ms; accuracies free %.3f ms, with Hessian %.3f ms\n",
        k, e.patterns().size(), e0, e2, a0, a2);
  }
}

// The same individuals (the same seed draws the same cells) in three stages
// and in two; n of them.
struct protocol_pair {
  screening_tests three;
  checked_screening two16, two5;
};

protocol_pair protocol_data(std::int64_t n) {
  const accuracy_model acc = single_accuracy(truth);
  const hierarchical_simulation h =
      simulate_hierarchical(acc, truth.cellp, n, {16, 4, 1}, 2028);
  return {hierarchical_tests(h.rows, h.stages, "three-stage"),
          check(simulate(truth, n, 16, 2028).data),
          check(simulate(truth, n, 5, 2028).data)};
}

void protocol_figures() {
  const protocol_pair d = protocol_data(1000000);
  const accuracy_model acc = single_accuracy(truth);
  exact_result x3, x16, x5;
  const double t3 =
      median_seconds(5, [&] { x3 = estimate_exact(d.three, acc); });
  const double t16 =
      median_seconds(5, [&] { x16 = estimate_exact(d.two16, truth); });
  const double t5 =
      median_seconds(5, [&] { x5 = estimate_exact(d.two5, truth); });
  check_exact(x3);
  check_exact(x16);
  check_exact(x5);
  std::printf(
      "exact estimate, 1e6 in three stages (16,4,1): %8.4f s (%d iterations, "
      "%zu master pools)\n",
      t3, x3.iterations, x3.pools);
  std::printf(
      "exact estimate, same 1e6 two-stage, pools 16: %8.4f s (%d "
      "iterations)\n",
      t16, x16.iterations);
  std::printf(
      "exact estimate, same 1e6 two-stage, pools 5:  %8.4f s (%d "
      "iterations)\n",
      t5, x5.iterations);
  std::printf(
      "  three stages / two (pools 16):              %8.2f x   (target <= "
      "1.5)\n",
      t3 / t16);
  std::printf("  three stages / two (pools 5):               %8.2f x\n",
              t3 / t5);
}

int check_only() {
  {
    // Three stages and two, each near the truth within its errors.
    const protocol_pair d = protocol_data(20000);
    const exact_result x3 = estimate_exact(d.three, single_accuracy(truth));
    check_exact(x3);
    bool near = true;
    for (std::size_t k = 0; k < 4; ++k)
      near = near && std::fabs(x3.p[k] - truth.cellp[k]) < 5 * x3.se[k];
    expect(near, "three-stage exact estimate within 5 SEs of the truth");
  }
  const checked_screening s = check(simulate(truth, 20000, 5, 2026).data);
  const exact_result x = estimate_exact(s, truth);
  check_exact(x);
  check_agree(x, estimate(lib(), s, truth, estimate_options{}));
  model at = truth;
  at.cellp = x.p;
  check_posterior(posterior_exact(s, at), 20000);
  std::printf("exact_bench checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--check-only") == 0)
    return check_only();
  if (argc > 1 && std::strcmp(argv[1], "--protocols") == 0) {
    protocol_figures();
    std::printf("checks: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
  }

  const checked_screening small = check(simulate(truth, 100000, 5, 2026).data);
  const checked_screening large = check(simulate(truth, 1000000, 5, 2027).data);

  exact_result x_small, x_large;
  estimate_result g_small;
  const double t_exact_small =
      median_seconds(5, [&] { x_small = estimate_exact(small, truth); });
  const double t_gibbs_small = median_seconds(
      1, [&] { g_small = estimate(lib(), small, truth, estimate_options{}); });
  const double t_exact_large =
      median_seconds(3, [&] { x_large = estimate_exact(large, truth); });
  check_exact(x_small);
  check_exact(x_large);
  check_agree(x_small, g_small);

  model at = truth;
  at.cellp = x_large.p;
  std::vector<posterior_row> post;
  const double t_post =
      median_seconds(3, [&] { post = posterior_exact(large, at); });
  check_posterior(post, 1000000);
  double lib10 = 0;
  const double t_sweeps10 = median_seconds(3, [&] {
    const posterior_result r =
        posterior(lib(), large, at, chain_options{10, 0, 1, 1, 7});
    lib10 = r.library_seconds;
  });

  std::printf(
      "exact estimate, 1e5 individuals:        %9.4f s (%d iterations)\n",
      t_exact_small, x_small.iterations);
  std::printf(
      "gibbs estimate (defaults), 1e5:         %9.4f s (%d MCEM iterations)\n",
      t_gibbs_small, g_small.iterations);
  std::printf(
      "  gibbs / exact:                        %9.1f x   (target >= 100)\n",
      t_gibbs_small / t_exact_small);
  std::printf("exact estimate, 1e6 individuals:        %9.4f s\n",
              t_exact_large);
  std::printf(
      "  1e6 / 1e5:                            %9.2f x   (target <= 12)\n",
      t_exact_large / t_exact_small);
  std::printf("exact posterior, 1e6 individuals:       %9.4f s\n", t_post);
  std::printf(
      "10 sweeps of pairtally_, 1e6 (library): %9.4f s (posterior() wall %.4f "
      "s)\n",
      lib10, t_sweeps10);
  std::printf(
      "  exact posterior / 10 sweeps:          %9.2f     (target <= 1)\n",
      t_post / lib10);
  pass_figures();
  protocol_figures();
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
