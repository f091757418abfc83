// regress.cpp - pairgibbs regress through the C API: the fit on a design
// matrix the caller built, its numbers in flat arrays, predictions, and
// screenings simulated from the regression model.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capi/handles.h"
#include "host/data/covariates.h"
#include "host/data/simulate_covariates.h"
#include "host/data/text.h"
#include "host/exact/regression.h"
#include "host/report/json_text.h"
#include "host/report/regression_report.h"
#include "host/util/errors.h"
#include "host/util/special_functions.h"

// Both fitting functions fill this once, texts included, so that the accessors only read. Pointers
// they hand out stay good until pairgibbs_regfit_free. rows stays empty when the caller turned
// keep_rows off.
struct pairgibbs_regfit {
  pairgibbs::host::regression_result result;
  pairgibbs::host::regression_rows rows;
  std::string table, note, json;
  // A clustered fit's Sigma and clusters (result is its fit then).
  std::optional<pairgibbs::host::clustered_result> clustered;
};

namespace pairgibbs::capi {

namespace {

// A caller's column-major n x p matrix as the toolkit's design.
host::design_matrix design_of(std::int64_t n, std::int32_t p, const double *x,
                              const char *const *terms) {
  // Only p is tested here: n comes from a checked screening, or has been tested by
  // simulate_regression.
  if (p < 1)
    throw host::usage_error(
        fmt::format("the design needs at least one column, not {}", p));
  require(x, "the design");
  require(terms, "the term names");
  host::design_matrix d;
  for (std::int32_t j = 0; j < p; ++j) {
    require(terms[j], "a term name");
    d.terms.emplace_back(terms[j]);
  }
  const auto rows = static_cast<std::size_t>(n);
  const auto cols = static_cast<std::size_t>(p);
  // Goes from column-major to row-major. With 3 rows and 2 columns, the value in row 1, column 1
  // moves from x[1 * 3 + 1] = x[4] to values[1 * 2 + 1] = values[3].
  d.values.resize(rows * cols);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j)
      d.values[i * cols + j] = x[j * rows + i];
  return d;
}

// cellp is not filled in and the flag leaves it out of the check, because in a regression the
// cells follow from the predictors and not from one common cellp.
host::model accuracy_of(const pairgibbs_regress_options &o) {
  host::model m;
  for (int t = 0; t < 2; ++t) {
    m.sens[t] = o.sens[t];
    m.spec[t] = o.spec[t];
  }
  host::check_parameters(m, false);
  return m;
}

// In the C options flags are integers, and any nonzero value means true. The check sits here so
// that the plain and the clustered fit refuse the same settings, and do so before they touch the
// screening.
host::regression_options options_of(const pairgibbs_regress_options &o) {
  host::regression_options r;
  r.start_from_zero = o.start_from_zero != 0;
  r.tol = o.tol;
  r.max_iter = o.max_iter;
  r.threads = o.threads;
  r.profile = o.profile != 0;
  for (std::size_t j = 0; j < 4; ++j)
    r.estimate_accuracy[j] = o.estimate_accuracy[j] != 0;
  host::check(r);
  return r;
}

// n x 6 column-major from rows of six.
void columns_of(const std::vector<host::posterior_row> &rows, double *out) {
  // No rows means nothing is written. That is the case for a fit that kept no rows, and the
  // caller's buffer then keeps its old contents.
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < 6; ++k) out[k * n + i] = rows[i][k];
}

// Six values of each of the m rows of the column-major m x p design x, by
// f(row, p), into out (m x 6 column-major). A covariate or coefficient that
// is not finite, or a linear predictor that overflows, is refused, naming
// its row and column; out is written only when every row is.
template <typename F>
void for_each_row(int64_t m, int32_t p, const double *x, const double *beta,
                  double *out, F f) {
  if (m < 0)
    throw host::usage_error(
        fmt::format("the number of rows must not be negative, not {}", m));
  if (p < 1)
    throw host::usage_error(
        fmt::format("the design needs at least one column, not {}", p));
  // Returned before the pointers are required, so a caller with no rows may pass null for x and
  // out.
  if (m == 0) return;
  require(x, "the design");
  require(out, "out");
  const std::size_t n = static_cast<std::size_t>(m),
                    cols = static_cast<std::size_t>(p);
  // The whole design is looked through before any row is computed, so the fault reported is the
  // first by row and then by column, both counted from 1.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < cols; ++j)
      if (!std::isfinite(x[j * n + i]))
        throw host::input_error(
            {"", static_cast<long>(i) + 1, "", "", host::numbering::rows}, "",
            fmt::format("covariate column {} is {}; covariates must be "
                        "finite numbers",
                        j + 1, x[j * n + i]));
  // Three coefficients go with each design column: with 2 columns beta must hold 6 values, and all
  // 6 are looked at here.
  for (std::size_t k = 0; k < 3 * cols; ++k)
    if (!std::isfinite(beta[k]))
      throw host::input_error(
          {}, "",
          fmt::format("coefficient {} of beta is {}; coefficients must be "
                      "finite numbers",
                      k + 1, beta[k]));
  // row gathers one individual's covariates side by side, because in x they lie n apart. cells
  // collects the results, since a later row may still be refused after earlier ones are done.
  std::vector<double> row(cols), cells(6 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < cols; ++j) row[j] = x[j * n + i];
    // Finite inputs do not guarantee a finite predictor: 1e200 * 1e200 is beyond the range of a
    // double. So each row's predictors are tested before f sees the row.
    host::check_predictors(
        host::linear_predictors(row.data(), cols, beta),
        {"", static_cast<long>(i) + 1, "", "", host::numbering::rows});
    const std::array<double, 6> v = f(row.data(), cols);
    for (std::size_t k = 0; k < 6; ++k) cells[k * n + i] = v[k];
  }
  std::copy(cells.begin(), cells.end(), out);  // written only on success
}

}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;
using capi::guard;
using capi::require;

extern "C" {

void pairgibbs_regress_options_init(pairgibbs_regress_options *o) {
  if (!o) return;
  // The defaults are read from a fresh regression_options, so the C interface does not keep a
  // second set of numbers. sens and spec become NaN, which marks them as not given, and the
  // estimate_accuracy flags stay 0.
  const host::regression_options d;
  *o = pairgibbs_regress_options{};
  for (int t = 0; t < 2; ++t) o->sens[t] = o->spec[t] = std::nan("");
  o->start_from_zero = d.start_from_zero ? 1 : 0;
  o->tol = d.tol;
  o->max_iter = d.max_iter;
  o->threads = d.threads;
  o->profile = d.profile ? 1 : 0;
  // On by default. With 0 the fit gets no place to store rows, pairgibbs_regfit_get reports
  // has_rows as 0, and the fitted and posterior accessors write nothing.
  o->keep_rows = 1;
}

int pairgibbs_regress(pairgibbs_screening *s, int32_t p, const double *x,
                      const char *const *terms,
                      const pairgibbs_regress_options *o,
                      pairgibbs_regfit **out, pairgibbs_error *err) {
  return guard(err, [&] {
    require(s, "the screening");
    require(o, "the options");
    require(out, "out");
    const host::model m = capi::accuracy_of(*o);
    const host::regression_options ro = capi::options_of(*o);
    // Has to come before the design, because the number of rows is not passed in but taken from
    // the screening: x must hold cs.nind() * p values, in the screening's order of individuals.
    const host::checked_screening &cs = capi::checked(*s);
    const host::design_matrix d = capi::design_of(cs.nind(), p, x, terms);
    auto fit = std::make_unique<pairgibbs_regfit>();
    fit->result =
        host::fit_regression(cs, m, d, ro, o->keep_rows ? &fit->rows : nullptr);
    // Left at its defaults, as the caller passes a finished matrix and nothing that could fill it.
    const host::design_notes notes;
    // The caller's term names may be in another encoding than UTF-8.
    fit->table = host::utf8_from_latin1_bytes(
        host::regression_table(fit->result, notes));
    fit->note = host::utf8_from_latin1_bytes(
        host::known_accuracy_warnings(m, ro.estimate_accuracy) +
        host::regression_note(fit->result, notes));
    fit->json = host::json_text(host::regression_json(fit->result, notes));
    *out = fit.release();
  });
}

// out is cleared before the fit is looked at, so a null fit gives zeros and not old values.
void pairgibbs_regfit_accuracy_get(const pairgibbs_regfit *f,
                                   pairgibbs_regfit_accuracy *out) {
  if (!out) return;
  *out = pairgibbs_regfit_accuracy{};
  if (!f) return;
  const host::regression_result &r = f->result;
  // The result keeps four accuracies in one run, the two sens first and then the two spec, so
  // spec_se[1] comes from accuracy_se[3]. The two ends of an interval are put side by side: those
  // of sens[1] are at 2 and 3. free and accuracy_boundary below keep the order of four.
  for (std::size_t t = 0; t < 2; ++t) {
    out->sens[t] = r.accuracy.sens[t];
    out->spec[t] = r.accuracy.spec[t];
    out->sens_se[t] = r.accuracy_se[t];
    out->spec_se[t] = r.accuracy_se[2 + t];
    out->constraint_active[t] = r.constraint_active[t] ? 1 : 0;
    for (std::size_t end = 0; end < 2; ++end) {
      out->sens_ci95_profile[2 * t + end] = r.accuracy_ci95_profile[t][end];
      out->spec_ci95_profile[2 * t + end] = r.accuracy_ci95_profile[2 + t][end];
    }
  }
  for (std::size_t j = 0; j < 4; ++j) {
    out->free_accuracy[j] = r.free[j] ? 1 : 0;
    out->accuracy_boundary[j] = r.accuracy_boundary[j] ? 1 : 0;
  }
}

void pairgibbs_cluster_options_init(pairgibbs_cluster_options *o) {
  if (!o) return;
  // Read from a fresh clustered_options, so that the defaults are kept in one place.
  const host::clustered_options d;
  o->nagq = d.nagq;
  o->check_nagq = d.check_nagq ? 1 : 0;
}

// Follows the steps of pairgibbs_regress, with a cluster label for each individual on top. The
// fit, the texts and the handle are made in the same order, and *out is assigned last.
int pairgibbs_regress_clustered(pairgibbs_screening *s, int32_t p,
                                const double *x, const char *const *terms,
                                const char *const *cluster,
                                const pairgibbs_regress_options *o,
                                const pairgibbs_cluster_options *c,
                                pairgibbs_regfit **out, pairgibbs_error *err) {
  return guard(err, [&] {
    require(s, "the screening");
    require(o, "the options");
    require(c, "the cluster options");
    require(cluster, "the clusters");
    require(out, "out");
    const host::model m = capi::accuracy_of(*o);
    host::clustered_options co;
    co.fit = capi::options_of(*o);
    co.nagq = c->nagq;
    co.check_nagq = c->check_nagq != 0;
    // options_of has already checked the regression part; this covers the clustered settings,
    // again before the screening is touched.
    host::check(co);
    const host::checked_screening &cs = capi::checked(*s);
    const host::design_matrix d = capi::design_of(cs.nind(), p, x, terms);
    std::vector<std::string> labels;
    // cluster must have cs.nind() entries, in the same order of individuals as the rows of x. A
    // null entry is refused.
    for (std::int32_t i = 0; i < cs.nind(); ++i) {
      require(cluster[i], "a cluster label");
      labels.emplace_back(cluster[i]);
    }
    auto fit = std::make_unique<pairgibbs_regfit>();
    fit->clustered = host::fit_clustered_regression(
        cs, m, d, labels, co, o->keep_rows ? &fit->rows : nullptr);
    // Copied out so that the accessors for terms, coefficients and covariance read one place,
    // whichever of the two functions made the fit.
    fit->result = fit->clustered->fit;
    const host::design_notes notes;
    fit->table = host::utf8_from_latin1_bytes(
        host::clustered_table(*fit->clustered, notes));
    fit->note = host::utf8_from_latin1_bytes(
        host::known_accuracy_warnings(m) +
        host::clustered_note(*fit->clustered, notes));
    fit->json = host::json_text(host::clustered_json(*fit->clustered, notes));
    *out = fit.release();
  });
}

void pairgibbs_regfit_sigma_get(const pairgibbs_regfit *f,
                                pairgibbs_regfit_sigma *out) {
  if (!out) return;
  *out = pairgibbs_regfit_sigma{};
  // For a null or unclustered fit out stays all zero, and clustered = 0 is how the caller tells.
  if (!f || !f->clustered) return;
  const host::clustered_result &r = *f->clustered;
  out->clustered = 1;
  out->nagq = r.nagq;
  out->nclusters = static_cast<int64_t>(r.nclusters);
  for (std::size_t t = 0; t < 2; ++t) {
    out->sd[t] = r.sd[t];
    out->sd_se[t] = r.sd_se[t];
    // Here the first ends of both intervals come first, then the second ends: the interval of
    // sd[1] is at 1 and 3. The accuracy intervals in pairgibbs_regfit_accuracy_get are laid out
    // the other way.
    out->sd_ci95_profile[t] = r.sd_ci95_profile[t][0];
    out->sd_ci95_profile[2 + t] = r.sd_ci95_profile[t][1];
    // In this line t picks the end of the one interval for cor, not one of two quantities.
    out->cor_ci95_profile[t] = r.cor_ci95_profile[t];
  }
  out->cor = r.cor;
  out->cor_se = r.cor_se;
  // The fit lists by name what lies on the boundary, and this turns the list into three flags in
  // this order: a list with only cor gives 0, 0, 1. The spellings must match those the fit writes,
  // or a flag would stay 0 without any error.
  const char *names[3] = {"sd1", "sd2", "cor"};
  for (std::size_t k = 0; k < 3; ++k)
    out->boundary[k] = std::find(r.boundary.begin(), r.boundary.end(),
                                 names[k]) != r.boundary.end();
  out->loglik_fixed = r.loglik_fixed;
  out->lr_statistic = r.lr_statistic;
  out->lr_p = r.lr_p;
  out->loglik_check = r.loglik_check;
}

// mode and se need two values per cluster and individuals one; any of them may be null. Nothing is
// written for a null or unclustered fit.
void pairgibbs_regfit_cluster_effects(const pairgibbs_regfit *f, double *mode,
                                      double *se, int64_t *individuals) {
  if (!f || !f->clustered) return;
  const auto &e = f->clustered->effects;
  const std::size_t k = e.size();
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t t = 0; t < 2; ++t) {
      // Column-major with one row per cluster: with k = 10 clusters, the second value of cluster 4
      // is at 1 * 10 + 4 = 14.
      if (mode) mode[t * k + i] = e[i].mode[t];
      if (se) se[t * k + i] = e[i].se[t];
    }
    if (individuals) individuals[i] = e[i].individuals;
  }
}

// k counts from 0, in the order of pairgibbs_regfit_cluster_effects. A negative k is caught before
// the cast, which would turn it into a huge index. Out of range gives null and not an empty
// string, so it differs from an empty label.
const char *pairgibbs_regfit_cluster(const pairgibbs_regfit *f, int64_t k) {
  if (!f || !f->clustered || k < 0 ||
      static_cast<std::size_t>(k) >= f->clustered->effects.size())
    return nullptr;
  return f->clustered->effects[static_cast<std::size_t>(k)].cluster.c_str();
}

// With a null fit out is left as it was, whereas the accuracy and sigma accessors clear it first.
void pairgibbs_regfit_get(const pairgibbs_regfit *f,
                          pairgibbs_regfit_values *out) {
  if (!f || !out) return;
  const host::regression_result &r = f->result;
  *out = pairgibbs_regfit_values{};
  out->individuals = r.nind;
  out->pools = static_cast<int64_t>(r.pools);
  out->nobs = r.nobs;
  out->terms = static_cast<int32_t>(r.terms.size());
  out->parameters = r.parameters;
  out->loglik = r.loglik;
  out->deviance = r.deviance;
  out->aic = r.aic;
  out->bic = r.bic;
  out->has_lr_test = r.has_lr_test ? 1 : 0;
  // NaN when there was no test, so that the caller cannot take a leftover number for a result.
  // has_lr_test says the same as a flag.
  out->lr_statistic = r.has_lr_test ? r.lr_statistic : std::nan("");
  out->lr_df = r.lr_df;
  out->lr_p = r.has_lr_test ? r.lr_p : std::nan("");
  out->loglik_null = r.loglik_null;
  out->converged = r.converged ? 1 : 0;
  out->iterations = r.iterations;
  out->max_step_se = r.max_step_se;
  // Tells the caller whether the fitted and posterior accessors will write anything.
  out->has_rows = f->rows.fitted.empty() ? 0 : 1;
}

// j counts from 0. Out of range or a null fit gives null; otherwise the pointer belongs to the
// fit.
const char *pairgibbs_regfit_term(const pairgibbs_regfit *f, int32_t j) {
  if (!f || j < 0 || static_cast<std::size_t>(j) >= f->result.terms.size())
    return nullptr;
  return f->result.terms[static_cast<std::size_t>(j)].c_str();
}

// Any array may be null. The two interval arrays need 2 * d values, first ends before second ends:
// with d = 6, coefficient 2 has its interval at 2 and 8.
void pairgibbs_regfit_coefficients(const pairgibbs_regfit *f, double *estimate,
                                   double *se, double *z, double *p,
                                   double *ci95, double *ci95_profile) {
  if (!f) return;
  const auto &c = f->result.coefficients;
  const std::size_t d = c.size();
  for (std::size_t k = 0; k < d; ++k) {
    if (estimate) estimate[k] = c[k].estimate;
    if (se) se[k] = c[k].se;
    if (z) z[k] = c[k].z;
    if (p) p[k] = c[k].p;
    for (std::size_t e = 0; e < 2; ++e) {
      if (ci95) ci95[e * d + k] = c[k].ci95[e];
      if (ci95_profile) ci95_profile[e * d + k] = c[k].ci95_profile[e];
    }
  }
}

void pairgibbs_regfit_covariance(const pairgibbs_regfit *f, double *cov) {
  if (f && cov)  // symmetric: row-major is column-major
    std::copy(f->result.covariance.begin(), f->result.covariance.end(), cov);
}

// Needs room for six values per individual, column-major. A fit that kept no rows writes nothing.
void pairgibbs_regfit_fitted(const pairgibbs_regfit *f, double *fitted) {
  if (f && fitted) capi::columns_of(f->rows.fitted, fitted);
}

void pairgibbs_regfit_posterior(const pairgibbs_regfit *f, double *posterior) {
  if (f && posterior) capi::columns_of(f->rows.posterior, posterior);
}

int pairgibbs_regress_cells(int64_t m, int32_t p, const double *x,
                            const double *beta, double *out,
                            pairgibbs_error *err) {
  return guard(err, [&] {
    // Required even when there are no rows, because for_each_row reads beta without testing the
    // pointer.
    require(beta, "beta");
    capi::for_each_row(
        m, p, x, beta, out, [&](const double *row, std::size_t cols) {
          const host::cell4 c = host::fitted_cells(row, cols, beta);
          // Columns 4 and 5 are sums in which c[3] counts both times: cells 0.6, 0.1, 0.2, 0.1
          // give 0.2 and 0.3.
          return std::array<double, 6>{c[0], c[1],        c[2],
                                       c[3], c[1] + c[3], c[2] + c[3]};
        });
  });
}

// Shares for_each_row with pairgibbs_regress_cells, so it has the same layout of x and out, the
// same refusals, and the same promise that out is written only on success.
int pairgibbs_regress_cells_se(int64_t m, int32_t p, const double *x,
                               const double *beta, const double *cov,
                               double *out, pairgibbs_error *err) {
  return guard(err, [&] {
    require(beta, "beta");
    require(cov, "cov");
    capi::for_each_row(m, p, x, beta, out,
                       [&](const double *row, std::size_t cols) {
                         return host::fitted_cells_se(row, cols, beta, cov);
                       });
  });
}

int pairgibbs_chi_square_upper_tail(int64_t n, const double *statistic,
                                    const double *df, double *p,
                                    pairgibbs_error *err) {
  return guard(err, [&] {
    if (n < 0) throw host::usage_error("n must be 0 or more");
    if (n == 0) return;
    require(statistic, "statistic");
    require(df, "df");
    require(p, "p");
    // Checked whole first, so that nothing is written on a failure.
    for (int64_t i = 0; i < n; ++i) {
      // Only NaN is refused here; an infinite or negative statistic goes on to
      // chi_square_upper_tail.
      if (std::isnan(statistic[i]))
        throw host::input_error(
            {}, "statistic",
            fmt::format("statistic {} of {} is nan", i + 1, n));
      // Written as !(df > 0) so that NaN is refused too: every comparison with NaN is false, and
      // df <= 0 would let it pass. Infinity needs the second test.
      if (!(df[i] > 0) || std::isinf(df[i]))
        throw host::input_error(
            {}, "df",
            fmt::format("df {} of {} is {}; degrees of freedom are a finite "
                        "number above 0",
                        i + 1, n, df[i]));
    }
    for (int64_t i = 0; i < n; ++i)
      p[i] = host::chi_square_upper_tail(statistic[i], df[i]);
  });
}

int pairgibbs_regfit_predict(const pairgibbs_regfit *f, int64_t m,
                             const double *x, double *out,
                             pairgibbs_error *err) {
  // Tested ahead of the call below, which reads the fit for its arguments. Going through guard and
  // require reports it like any other null argument.
  if (!f) return guard(err, [] { require(nullptr, "the fit"); });
  // The number of columns comes from the fit, not from the caller: x must have the fitted terms as
  // its columns, in the same order, with m rows.
  return pairgibbs_regress_cells(m,
                                 static_cast<int32_t>(f->result.terms.size()),
                                 x, f->result.beta.data(), out, err);
}

// The text lives in the fit and lasts until pairgibbs_regfit_free. A null fit gives an empty
// string, here and in the two accessors that follow.
const char *pairgibbs_regfit_table(const pairgibbs_regfit *f) {
  return f ? f->table.c_str() : "";
}

const char *pairgibbs_regfit_note(const pairgibbs_regfit *f) {
  return f ? f->note.c_str() : "";
}

const char *pairgibbs_regfit_json(const pairgibbs_regfit *f) {
  return f ? f->json.c_str() : "";
}

void pairgibbs_regfit_free(pairgibbs_regfit *f) { delete f; }

}  // extern "C"

namespace pairgibbs::capi {
namespace {

// simulate with covariates, in clusters when `sizes` is given.
void simulate_regression(int64_t n, int32_t pool_size, int32_t p,
                         const double *x, const double *beta,
                         const std::vector<std::int64_t> *sizes,
                         const double *sigma, const double sens[2],
                         const double spec[2], uint64_t seed,
                         pairgibbs_screening **out) {
  // Serves both entry points below. sizes and sigma are null together for a simulation without
  // clusters, so they are not required here; the clustered entry point tests them itself.
  require(sens, "sens");
  require(spec, "spec");
  require(beta, "beta");
  require(out, "out");
  if (n < 1)
    throw host::usage_error(
        fmt::format("individuals must be at least 1, not {}", n));
  // These options only carry sens and spec into accuracy_of, so that a simulation refuses the same
  // accuracies as a fit does.
  pairgibbs_regress_options o;
  pairgibbs_regress_options_init(&o);
  for (int t = 0; t < 2; ++t) {
    o.sens[t] = sens[t];
    o.spec[t] = spec[t];
  }
  const host::model m = capi::accuracy_of(o);
  // design_of tests this as well, but the memory check comes earlier and casts p to an unsigned
  // type, where -1 would become a huge count.
  if (p < 1)
    throw host::usage_error(
        fmt::format("the design needs at least one column, not {}", p));
  // Before the design is copied.
  const host::allocation_note allocating =
      host::check_simulation_memory(n, static_cast<std::size_t>(p), 0);
  // Messages name a design value by its column: 'the covariate column 2'.
  std::vector<std::string> names;
  for (int32_t j = 0; j < p; ++j)
    names.push_back(fmt::format("column {}", j + 1));
  // The pointers are taken only once names is complete. Adding to names may move its strings and
  // leave earlier pointers dangling.
  std::vector<const char *> terms;
  for (const std::string &t : names) terms.push_back(t.c_str());
  host::covariate_table t;
  t.design = capi::design_of(n, p, x, terms.data());
  // beta must hold three coefficients per design column, 3 * p in all.
  const std::vector<double> b(beta, beta + 3 * static_cast<std::size_t>(p));
  // sigma is read only in the branch where sizes is given.
  host::simulation sim =
      sizes ? host::simulate_clustered_regression(
                  m, t, b, *sizes, {sigma[0], sigma[1], sigma[2]}, pool_size,
                  seed)
            : host::simulate_regression(m, t, b, pool_size, seed);
  // Stored like the two-stage case of pairgibbs_simulate_protocol: rows in data, true cells in
  // truth, no tests and no text.
  auto s = std::make_unique<pairgibbs_screening>();
  s->data = std::move(sim.data);
  s->truth = std::move(sim.cell);
  *out = s.release();
}

}  // namespace
}  // namespace pairgibbs::capi

extern "C" {

int pairgibbs_simulate_regression(int64_t n, int32_t pool_size, int32_t p,
                                  const double *x, const double *beta,
                                  const double sens[2], const double spec[2],
                                  uint64_t seed, pairgibbs_screening **out,
                                  pairgibbs_error *err) {
  return guard(err, [&] {
    capi::simulate_regression(n, pool_size, p, x, beta, nullptr, nullptr, sens,
                              spec, seed, out);
  });
}

int pairgibbs_simulate_clustered(int64_t n, int32_t pool_size, int32_t p,
                                 const double *x, const double *beta,
                                 int64_t nclusters, const int64_t *sizes,
                                 const double sigma[3], const double sens[2],
                                 const double spec[2], uint64_t seed,
                                 pairgibbs_screening **out,
                                 pairgibbs_error *err) {
  return guard(err, [&] {
    require(sizes, "the cluster sizes");
    require(sigma, "sigma");
    // Tested before the vector is built, since a negative count would put the end of the range
    // before its start.
    if (nclusters < 1)
      throw host::usage_error(
          fmt::format("there must be at least 1 cluster, not {}", nclusters));
    const std::vector<std::int64_t> k(sizes, sizes + nclusters);
    capi::simulate_regression(n, pool_size, p, x, beta, &k, sigma, sens, spec,
                              seed, out);
  });
}

}  // extern "C"
