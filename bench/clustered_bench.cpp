// clustered_bench.cpp - the regression with random intercepts per cluster,
// the whole fit (the fit without clusters for the start, Newton's method
// on the marginal likelihood, the information, Sigma's profile intervals
// and the conditional modes) on a screening simulated from the model:
// 10^5 individuals in 500 clusters of 200, pools of 5, the intercept and
// nine covariates (ten terms, 30 coefficients and Sigma's three), nagq 7.
//   - the whole fit on 8 threads (median of 3; target: at most 10 s);
//   - the time of one evaluation of the marginal likelihood alone, with
//     its gradient, and with its Hessian, at the estimate, on 8 threads;
//   - those evaluations at 5 x 10^4, 10^5 and 2 x 10^5 individuals in
//     clusters of 200 (linear: each doubling about 2 x).
// Every fit is checked: converged, every coefficient within 5 SE of the
// truth, Sigma's profile intervals around its estimates. Timings are
// printed, never judged by a test.
//
//   clustered_bench                 run everything and print the figures
//   clustered_bench --check-only    the checks alone, on 10^4 individuals
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/data/simulate_covariates.h"
#include "host/exact/clustered_likelihood.h"
#include "host/exact/regression.h"
#include "host/exact/regression_engine.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const model accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};
constexpr int covariates = 9;
const random_intercepts sigma{0.8, 0.6, 0.4};

std::vector<double> truth() {
  // Per cell: the intercept, then alternately small positive and negative
  // slopes on the nine standard normal and binary covariates.
  std::vector<double> b;
  const double intercept[3] = {-2.4, -2.8, -3.4};
  for (int c = 0; c < 3; ++c) {
    b.push_back(intercept[c]);
    for (int j = 0; j < covariates; ++j)
      b.push_back((j % 2 ? -0.1 : 0.15) * (1 + (j + c) % 3));
  }
  return b;
}

struct clustered_case {
  checked_screening s;
  design_matrix x;
  std::vector<std::string> cluster;
  std::vector<std::uint32_t> index;
};

clustered_case make_case(std::int64_t n, std::int64_t per_cluster,
                         std::uint64_t seed) {
  // Nine covariates: x1 of five standard draws and x2 of four (normal and
  // binary in turn).
  covariate_table x;
  x.design.terms = {intercept_term};
  std::vector<covariate_table> parts;
  for (int k = 0; k < 5; ++k)
    parts.push_back(standard_covariates(n, seed + 100 + k));
  for (int j = 0; j < covariates; ++j)
    x.design.terms.push_back(fmt::format("v{}", j + 1));
  for (std::int64_t i = 0; i < n; ++i) {
    x.design.values.push_back(1);
    for (int j = 0; j < covariates; ++j)
      x.design.values.push_back(
          parts[static_cast<std::size_t>(j / 2)].design.row(
              static_cast<std::size_t>(i))[1 + j % 2]);
  }
  const std::vector<std::int64_t> sizes(
      static_cast<std::size_t>(n / per_cluster), per_cluster);
  simulation sim = simulate_clustered_regression(accuracy, x, truth(), sizes,
                                                 sigma, 5, seed);
  clustered_case c{check(sim.data), x.design, sim.data.extra.back().values, {}};
  for (std::size_t i = 0, k = 0; i < c.cluster.size(); ++i) {
    if (i > 0 && c.cluster[i] != c.cluster[i - 1]) ++k;
    c.index.push_back(static_cast<std::uint32_t>(k));
  }
  return c;
}

void check_fit(const clustered_result &r) {
  expect(r.fit.converged, "the fit converged");
  bool near = true;
  const std::vector<double> b = truth();
  for (std::size_t k = 0; k < b.size(); ++k)
    near = near && std::fabs(r.fit.coefficients[k].estimate - b[k]) <=
                       5 * r.fit.coefficients[k].se;
  expect(near, "every coefficient within 5 SE of the truth");
  for (std::size_t t = 0; t < 2; ++t)
    expect(
        r.sd_ci95_profile[t][0] < r.sd[t] && r.sd[t] < r.sd_ci95_profile[t][1],
        "each sd's profile interval holds its estimate");
}

struct evaluation_times {
  double value = 0, gradient = 0, hessian = 0;
};

// One evaluation of each order at theta on `threads` (median of 5).
evaluation_times time_evaluations(const clustered_case &c,
                                  const std::vector<double> &theta,
                                  int threads) {
  const regression_engine e(c.s, accuracy, c.x, &c.index);
  const clustered_likelihood l(e, 7);
  l.evaluate(theta, 0, threads);  // the modes found once
  evaluation_times t;
  t.value = median_seconds(5, [&] { l.evaluate(theta, 0, threads); });
  t.gradient = median_seconds(5, [&] { l.evaluate(theta, 1, threads); });
  t.hessian = median_seconds(3, [&] { l.evaluate(theta, 2, threads); });
  return t;
}

std::vector<double> theta_of(const clustered_result &r) {
  std::vector<double> t = r.fit.beta;
  t.push_back(std::log(r.sd[0]));
  t.push_back(std::log(r.sd[1]));
  t.push_back(std::atanh(r.cor));
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  clustered_options o;
  o.nagq = 7;
  if (check_only) {
    const clustered_case c = make_case(10000, 200, 7);
    o.fit.threads = 2;
    clustered_result r;
    const double t = seconds([&] {
      r = fit_clustered_regression(c.s, accuracy, c.x, c.cluster, o);
    });
    check_fit(r);
    const evaluation_times e = time_evaluations(c, theta_of(r), 2);
    std::printf(
        "10^4 in 50 clusters, 2 threads: fit %.3f s, %d iterations; "
        "evaluations %.4f %.4f %.4f s\n",
        t, r.fit.iterations, e.value, e.gradient, e.hessian);
    std::printf("clustered_bench checks: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
  }
  o.fit.threads = 8;
  const clustered_case c = make_case(100000, 200, 11);
  clustered_result r;
  const double whole = median_seconds(3, [&] {
    r = fit_clustered_regression(c.s, accuracy, c.x, c.cluster, o);
  });
  check_fit(r);
  const std::vector<double> theta = theta_of(r);
  std::printf(
      "10^5 individuals in 500 clusters, 30 coefficients, nagq 7, 8 "
      "threads:\n  whole fit (median of 3):  %8.3f s   (target <= 10), %d "
      "Newton iterations\n",
      whole, r.fit.iterations);
  std::printf("  one evaluation:           value, + gradient, + Hessian\n");
  for (const std::int64_t n : {50000, 100000, 200000}) {
    const clustered_case cn =
        n == 100000 ? make_case(n, 200, 11) : make_case(n, 200, 11 + n);
    const evaluation_times t = time_evaluations(cn, theta, 8);
    std::printf("  %7lld individuals:     %8.4f s %8.4f s %8.4f s\n",
                static_cast<long long>(n), t.value, t.gradient, t.hessian);
  }
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
