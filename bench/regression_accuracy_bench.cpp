// regression_accuracy_bench.cpp - the regression with the four accuracies
// estimated with the coefficients against the fit with them known, on the
// same screening in memory: pools of 5, the intercept and two covariates
// (one normal, one binary), 9 coefficients, simulated from the model.
//   - 10^5 individuals on 8 threads and on 1, the median of 3 whole fits
//     each (the intercept-only estimate, Newton's method, the standard
//     errors; the joint fit also the known-accuracy fit it starts from and
//     the joint estimate its likelihood-ratio test is against): the ratio,
//     target at most 3.
// Every fit it times is checked: converged, finite standard errors, every
// coefficient and accuracy within 5 standard errors of the truth. Timings
// are printed, never judged by a test.
//
//   regression_accuracy_bench                 run and print the figures
//   regression_accuracy_bench --check-only    the checks alone, on 20,000
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/simulate_covariates.h"
#include "host/exact/regression.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const model truth_accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};
// The free accuracies start away from the truth, as a user's validation
// figures from another population would.
const model start_accuracy{{0.9, 0.88}, {0.95, 0.94}, nan4()};
// Cells 10, 01, 11: intercept, x1 (normal), x2 (binary).
const std::vector<double> truth = {-2.5, 0.5,  0.3, -2.9, -0.4,
                                   0.2,  -3.4, 0.3, 0.5};

struct fits {
  checked_screening s;
  design_matrix x;
};

fits simulated(std::int64_t n, std::uint64_t seed) {
  const covariate_table t = standard_covariates(n, seed);
  return {check(simulate_regression(truth_accuracy, t, truth, 5, seed).data),
          t.design};
}

void check_fit(const regression_result &r, bool joint) {
  expect(r.converged, "the fit converged");
  bool near = true, finite = true;
  for (std::size_t k = 0; k < truth.size(); ++k) {
    const coefficient &c = r.coefficients[k];
    finite = finite && std::isfinite(c.se) && c.se > 0;
    near = near && std::fabs(c.estimate - truth[k]) <= 5 * c.se;
  }
  if (joint) {
    const accuracy4 a = accuracies_of(r.accuracy),
                    t = accuracies_of(truth_accuracy);
    for (std::size_t j = 0; j < 4; ++j) {
      finite = finite && std::isfinite(r.accuracy_se[j]);
      near = near && std::fabs(a[j] - t[j]) <= 5 * r.accuracy_se[j];
    }
  }
  expect(finite, "finite standard errors");
  expect(near, "every parameter within 5 SE of the truth");
}

}  // namespace

int main(int argc, char **argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  const std::int64_t n = check_only ? 20000 : 100000;
  const int threads = check_only ? 2 : 8, reps = check_only ? 1 : 3;
  const fits f = simulated(n, 5);
  const auto pair = [&](int on) {
    regression_options known, joint;
    known.threads = joint.threads = on;
    joint.estimate_accuracy = {true, true, true, true};
    regression_result rk, rj;
    const double tk = median_seconds(
        reps, [&] { rk = fit_regression(f.s, truth_accuracy, f.x, known); });
    const double tj = median_seconds(
        reps, [&] { rj = fit_regression(f.s, start_accuracy, f.x, joint); });
    check_fit(rk, false);
    check_fit(rj, true);
    if (!check_only)
      std::printf(
          "10^5 individuals in pools of 5, 9 coefficients, %d thread%s "
          "(median of %d whole fits):\n"
          "  accuracies known:          %8.3f s, %d Newton iterations\n"
          "  all four estimated:        %8.3f s, %d Newton iterations (after "
          "the known fit at their starts)\n"
          "  joint / known:             %8.2f x   (target <= 3)\n",
          on, on == 1 ? "" : "s", reps, tk, rk.iterations, tj, rj.iterations,
          tj / tk);
  };
  pair(threads);
  if (check_only) {
    std::printf("regression_accuracy_bench checks: %s\n",
                failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
  }
  pair(1);
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
