// host_call.cpp - an outside C++ program on the installed toolkit, through
// its one header: reads a screening and checks it, refuses a bad one by its
// error class, estimates and takes the posterior exactly and through the
// installed samplers, and writes the results. Exits non-zero when anything
// is off. It also plans a screening and fits the intercept-only
// regression.
#include <pairgibbs_host.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using namespace pairgibbs::host;

int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "host_call: %s\n", what);
    ++failures;
  }
}

screening parsed(const char *csv) {
  std::istringstream in(csv);
  return read_screening(in, "inline");
}

}  // namespace

int main() {
  expect(std::strcmp(toolkit_version(), PAIRGIBBS_WANT_VERSION) == 0,
         "toolkit version differs from the package's");
  // A1 was retested positive for trait 1 in a pool positive for it; B1's
  // pool was negative for both.
  const checked_screening s =
      check(parsed("id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
                   "A1,P1,1,0,1,0\nA2,P1,1,0,0,0\nB1,P2,0,0,,\n"));
  try {
    check(
        parsed("id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
               "A1,P1,1,0,,0\n"));
    expect(false, "an own outcome missing in a positive pool was accepted");
  } catch (const std::exception &e) {
    expect(kind_of(e) == error_kind::input, "a bad screening is not input");
  }
  model m;
  m.sens = {0.95, 0.9};
  m.spec = {0.98, 0.97};
  const exact_result mle = estimate_exact(s, m);
  expect(mle.converged, "the exact estimate did not converge");
  expect(estimate_json_text(mle).find("\"method\": \"exact\"") !=
             std::string::npos,
         "the exact estimate's JSON names no method");
  m.cellp = {0.85, 0.07, 0.05, 0.03};
  const std::vector<posterior_row> exact = posterior_exact(s, m);

  const samplers lib = samplers::load(PAIRGIBBS_LIBRARY_DIR);
  chain_options o;
  o.sweeps = 400;
  o.burn = 100;
  o.chains = 2;
  o.threads = 1;
  const posterior_result r = posterior(lib, s, m, o);
  const double a1 = r.mean[0][4], b1 = r.mean[2][4];  // P(trait 1)
  std::printf("P(trait 1): A1 %.3f (exactly %.3f), B1 %.3f (exactly %.3f)\n",
              a1, exact[0][4], b1, exact[2][4]);
  // A1 was retested positive, B1 is in a negative pool.
  expect(a1 > 0.5 && exact[0][4] > 0.5, "A1 is not likely positive");
  expect(b1 < 0.5 && exact[2][4] < 0.5, "B1 is not likely negative");
  std::ostringstream csv;
  write_posterior_csv(csv, s.data(), r.mean, r.has_se() ? &r.se : nullptr);
  expect(csv.str().rfind("id,pool,p00,", 0) == 0, "no posterior CSV header");
  expect(!posterior_summary(r, s.data(), o).empty(), "no summary");

  // Planning and regression: pools of 1, 5 and 10 at m, and the
  // intercept-only fit of a simulated screening, which is its exact MLE.
  design_options d;
  d.pool_sizes = {1, 5, 10};
  const design_result plan = design(m, d);
  expect(plan.rows.size() == 3 && plan.choice.best > 1,
         "no pool size above 1 is the cheapest at these prevalences");
  expect(design_table(plan).find("pool") != std::string::npos,
         "the design table names no pool size");
  const checked_screening sim = check(simulate(m, 2000, 5, 7).data);
  const regression_result fit =
      fit_regression(sim, m, intercept_only(2000), regression_options{});
  const exact_result sim_mle = estimate_exact(sim, m);
  expect(fit.converged && std::fabs(fit.loglik - sim_mle.loglik) < 1e-6,
         "the intercept-only regression is not the exact MLE");
  return failures == 0 ? 0 : 1;
}
