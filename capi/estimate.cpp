// estimate.cpp - pairgibbs estimate through the C API: the fit's numbers as
// the tool's --json gives them, its table and its notes.
#include "host/estimate.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "capi/handles.h"
#include "capi/options.h"
#include "host/exact_estimate.h"
#include "host/report.h"

namespace pairgibbs::capi {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// NaN where the tool's JSON has null.
double finite_or_nan(double v) { return std::isfinite(v) ? v : nan; }

void fill(double *a, std::size_t n, double v) {
  for (std::size_t i = 0; i < n; ++i) a[i] = v;
}

void put_interval(double *at, double p, double se) {
  if (!std::isfinite(se)) return;
  const auto ci = host::interval95(p, se);
  at[0] = ci[0];
  at[1] = ci[1];
}

pairgibbs_fit_values blank_values(int method) {
  pairgibbs_fit_values v{};
  v.method = method;
  for (double *a : {v.estimate, v.se, v.mc_se}) fill(a, 4, nan);
  fill(v.covariance, 16, nan);
  fill(v.ci95, 8, nan);
  fill(v.ci95_profile, 8, nan);
  fill(v.prevalence, 2, nan);
  fill(v.prevalence_se, 2, nan);
  fill(v.prevalence_ci95, 4, nan);
  fill(v.prevalence_ci95_profile, 4, nan);
  v.loglik = v.kkt_residual = v.missing_information = nan;
  return v;
}

pairgibbs_fit_values gibbs_values(const host::estimate_result &r) {
  pairgibbs_fit_values v = blank_values(PAIRGIBBS_METHOD_GIBBS);
  const bool have_se = r.se_problem.empty();
  v.individuals = r.nind;
  v.pools = static_cast<std::int64_t>(r.pools);
  for (std::size_t k = 0; k < 4; ++k) {
    v.estimate[k] = r.p[k];
    v.mc_se[k] = r.mcse[k];
    if (!have_se) continue;
    v.se[k] = finite_or_nan(r.louis.se[k]);
    put_interval(&v.ci95[2 * k], r.p[k], v.se[k]);
    for (std::size_t b = 0; b < 4; ++b)
      v.covariance[4 * b + k] = r.louis.cov[k][b];
  }
  // Trait 1 is positive in cells 10 and 11, trait 2 in 01 and 11.
  for (int t = 0; t < 2; ++t) {
    const int cell = t == 0 ? 1 : 2;
    v.prevalence[t] = r.p[static_cast<std::size_t>(cell)] + r.p[3];
    if (!have_se) continue;
    v.prevalence_se[t] = finite_or_nan(host::sum_se(r.louis.cov, cell, 3));
    put_interval(&v.prevalence_ci95[2 * t], v.prevalence[t],
                 v.prevalence_se[t]);
  }
  v.missing_information = finite_or_nan(r.louis.missing_fraction);
  v.iterations = r.iterations;
  v.converged = r.converged ? 1 : 0;
  v.sweeps = r.sweeps;
  v.total_sweeps = r.total_sweeps;
  v.chains = r.options.mcem.chains;
  v.seed = r.options.seed;
  return v;
}

void put_pair(double *at, const std::array<double, 2> &v) {
  at[0] = finite_or_nan(v[0]);
  at[1] = finite_or_nan(v[1]);
}

pairgibbs_fit_values exact_values(const host::exact_result &r) {
  pairgibbs_fit_values v = blank_values(PAIRGIBBS_METHOD_EXACT);
  v.individuals = r.nind;
  v.pools = static_cast<std::int64_t>(r.pools);
  for (std::size_t k = 0; k < 4; ++k) {
    v.estimate[k] = r.p[k];
    v.se[k] = finite_or_nan(r.se[k]);
    v.boundary[k] = r.boundary[k] ? 1 : 0;
    put_pair(&v.ci95[2 * k], r.ci95[k]);
    put_pair(&v.ci95_profile[2 * k], r.ci95_profile[k]);
    for (std::size_t b = 0; b < 4; ++b)
      v.covariance[4 * b + k] = finite_or_nan(r.cov[k][b]);
  }
  for (std::size_t t = 0; t < 2; ++t) {
    v.prevalence[t] = r.prevalence[t];
    v.prevalence_se[t] = finite_or_nan(r.prevalence_se[t]);
    put_pair(&v.prevalence_ci95[2 * t], r.prevalence_ci95[t]);
    put_pair(&v.prevalence_ci95_profile[2 * t], r.prevalence_ci95_profile[t]);
  }
  v.loglik = r.loglik;
  v.kkt_residual = r.kkt_residual;
  v.iterations = r.iterations;
  v.converged = r.converged ? 1 : 0;
  return v;
}

std::unique_ptr<pairgibbs_fit> estimate_exact(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  const host::model m = model_of(o);
  host::check_accuracy(m, "");
  const host::exact_result r = host::estimate_exact(checked(s), m);
  auto fit = std::make_unique<pairgibbs_fit>();
  fit->values = exact_values(r);
  fit->table = host::estimate_table(r, nullptr);
  fit->note = host::estimate_note(r);
  return fit;
}

std::unique_ptr<pairgibbs_fit> estimate_gibbs(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  host::model m = model_of(o);
  host::estimate_options eo = estimate_options_of(o);
  // A start is checked as a model, as the tool checks --cellp.
  if (cellp_given(o)) {
    host::check(m, "");
    eo.start = m.cellp;
  } else {
    host::check_accuracy(m, "");
  }
  const host::checked_screening &cs = checked(s);
  const host::samplers lib = load_samplers(o.libdir);
  const host::estimate_result r = host::estimate(lib, cs, m, eo);
  auto fit = std::make_unique<pairgibbs_fit>();
  fit->values = gibbs_values(r);
  fit->table = host::estimate_table(r, nullptr);
  fit->note = host::estimate_note(r);
  return fit;
}
}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

int pairgibbs_estimate(pairgibbs_screening *s, const pairgibbs_options *o,
                       pairgibbs_fit **out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(s, "the screening");
    capi::require(o, "the options");
    capi::require(out, "out");
    std::unique_ptr<pairgibbs_fit> fit;
    if (o->method == PAIRGIBBS_METHOD_GIBBS)
      fit = capi::estimate_gibbs(*s, *o);
    else if (o->method == PAIRGIBBS_METHOD_EXACT)
      fit = capi::estimate_exact(*s, *o);
    else
      throw std::invalid_argument(
          "method must be PAIRGIBBS_METHOD_EXACT or "
          "PAIRGIBBS_METHOD_GIBBS");
    *out = fit.release();
  });
}

void pairgibbs_fit_get(const pairgibbs_fit *f, pairgibbs_fit_values *out) {
  if (f && out) *out = f->values;
}

const char *pairgibbs_fit_table(const pairgibbs_fit *f) {
  return f ? f->table.c_str() : "";
}

const char *pairgibbs_fit_note(const pairgibbs_fit *f) {
  return f ? f->note.c_str() : "";
}

void pairgibbs_fit_free(pairgibbs_fit *f) { delete f; }

}  // extern "C"
