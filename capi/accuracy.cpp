// accuracy.cpp - estimate and posterior through the C API with accuracies
// not known, on the exact route (joint MLE) and the Bayesian one; the same
// host calls as the tool's, so the same numbers.
#include "capi/accuracy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "capi/fit_values.h"
#include "capi/options.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/posterior.h"
#include "host/gibbs/bayes.h"
#include "host/report/accuracy_report.h"
#include "host/report/bayes_report.h"
#include "host/report/json_text.h"
#include "host/report/posterior_summary.h"
#include "host/util/errors.h"

namespace pairgibbs::capi {

namespace {

// Fits screenings whose test accuracies are themselves estimated, and hands the results to callers
// as flat arrays. accuracy_route validates the combination of options and tells whether a run
// belongs here; estimate_accuracy and posterior_accuracy then branch on the method, either to
// run_bayes and bayes_fit or to the joint maximum likelihood estimate. Small helpers first turn
// the options into host types and check them, so a bad value throws before any fitting starts. The
// extern "C" functions at the end read a finished fit or summarise draws, and those that report
// errors do their work inside guard.
host::accuracy_flags listed_accuracies(const pairgibbs_options &o,
                                       bool &listed) {
  host::accuracy_flags f{};
  listed = false;
  for (std::size_t j = 0; j < 4; ++j) {
    if (o.estimate_accuracy[j] != 0 && o.estimate_accuracy[j] != 1)
      throw host::usage_error(
          fmt::format("estimate_accuracy[{}] must be 0 or 1, not {}", j,
                      o.estimate_accuracy[j]));
    // Flags {0, 0, 1, 0} set only f[2] and make listed true; four zeros leave listed false, which
    // accuracy_route reads as nothing to estimate.
    f[j] = o.estimate_accuracy[j] == 1;
    listed = listed || f[j];
  }
  return f;
}

// NaN marks a prior number left unset, so a single other value among the eight counts as a prior.
// accuracy_route uses this to refuse priors for a method that would ignore them.
bool any_prior(const pairgibbs_options &o) {
  for (std::size_t k = 0; k < 4; ++k)
    if (!std::isnan(o.sens_prior[k]) || !std::isnan(o.spec_prior[k]))
      return true;
  return false;
}

host::bayes_prior prior_of(const pairgibbs_options &o) {
  host::bayes_prior p;
  for (std::size_t k = 0; k < 4; ++k) p.cellp[k] = o.cellp_prior[k];
  // Each prior is a pair of numbers in a flat array: t = 1 takes elements 2 and 3. Sensitivities
  // fill accuracy[0] and [1], specificities [2] and [3].
  for (std::size_t t = 0; t < 2; ++t) {
    p.accuracy[t] = {o.sens_prior[2 * t], o.sens_prior[2 * t + 1]};
    p.accuracy[2 + t] = {o.spec_prior[2 * t], o.spec_prior[2 * t + 1]};
  }
  // The priors are checked as the caller gave them, before the listed accuracies are merged in.
  host::check(p);
  bool listed = false;
  const host::accuracy_flags list = listed_accuracies(o, listed);
  return host::merge_priors(p, list, listed);
}

// individuals asks for results per individual: an estimate passes false, a posterior true because
// it reads r.mean and r.se.
host::bayes_options bayes_options_of(const pairgibbs_options &o,
                                     bool individuals) {
  host::bayes_options b;
  b.sweeps = o.bayes_sweeps;
  b.burn = o.bayes_burn;
  b.chains = o.chains;
  b.threads = o.threads;
  b.seed = o.seed;
  b.individuals = individuals;
  host::check(b);
  return b;
}

// Copies everything a caller may ask for out of the result, so r need not outlive the call. The
// values and the JSON text come from the same JSON object and therefore agree.
std::unique_ptr<pairgibbs_fit> bayes_fit(const host::bayes_result &r) {
  auto fit = std::make_unique<pairgibbs_fit>();
  const host::ordered_json j = host::bayes_json(r);
  fit->values = fit_values(j);
  fit->json = host::json_text(j);
  fit->table = host::bayes_table(r);
  fit->note = host::bayes_warning_lines(r);
  for (const host::parameter_summary &p : r.summary) {
    pairgibbs_parameter q{};
    // The name goes into a fixed array: snprintf cuts a longer one and still terminates it.
    std::snprintf(q.name, sizeof q.name, "%s", p.name.c_str());
    q.mean = p.mean;
    q.sd = p.sd;
    q.median = p.median;
    q.ci95[0] = p.ci95[0];
    q.ci95[1] = p.ci95[1];
    q.mc_se = p.mc_se;
    q.ess_bulk = p.ess_bulk;
    q.ess_tail = p.ess_tail;
    q.rhat = p.rhat;
    fit->parameters.push_back(q);
  }
  // Draws arrive per chain, one sweep after another, and leave with one column per parameter, the
  // chains stacked in order. With 2 chains, 3 kept sweeps and 2 parameters there are 6 rows; the
  // last sweep of the second chain is row 1 * 3 + 2 = 5, and its second parameter moves from
  // draws[1][5] to draw_values[11].
  const std::size_t ncol = r.names.size();
  const std::size_t kept = static_cast<std::size_t>(r.kept);
  const std::size_t rows = kept * r.draws.size();
  fit->draw_values.resize(rows * ncol);
  for (std::size_t c = 0; c < r.draws.size(); ++c)
    for (std::size_t i = 0; i < kept; ++i) {
      const std::size_t row = c * kept + i;
      fit->draw_chain.push_back(static_cast<std::int32_t>(c + 1));
      // Iterations are counted from 1 and include the burn-in: after 500 burned sweeps the first
      // kept one is 501.
      fit->draw_iteration.push_back(r.options.burn +
                                    static_cast<std::int64_t>(i) + 1);
      for (std::size_t k = 0; k < ncol; ++k)
        fit->draw_values[k * rows + row] = r.draws[c][i * ncol + k];
    }
  // Set after fit_values has filled the struct, so these counts match the arrays that
  // pairgibbs_fit_draws copies.
  fit->values.parameters = static_cast<std::int64_t>(ncol);
  fit->values.draws = static_cast<std::int64_t>(rows);
  return fit;
}

// The check is made with false because cellp may be left unset in these runs; callers that find it
// given repeat the check with true.
host::model start_of(const pairgibbs_options &o) {
  host::model m = model_of(o);
  host::check_parameters(m, false);
  return m;
}

// Prior, options and start are checked before the screening, and the memory check comes before the
// samplers are loaded. The allocation note has a name so that it lives until the function returns,
// through the whole sampling run.
host::bayes_result run_bayes(pairgibbs_screening &s, const pairgibbs_options &o,
                             bool individuals) {
  const host::bayes_prior prior = prior_of(o);
  const host::bayes_options b = bayes_options_of(o, individuals);
  host::model start = start_of(o);
  if (cellp_given(o)) host::check_parameters(start, true);
  const host::checked_screening &cs = checked(s);
  // The fit copies every draw out of the result (bayes_fit).
  const host::allocation_note allocating =
      host::check_bayes_memory(cs, b, prior, 1);
  const host::samplers lib = load_samplers(o.libdir);
  return host::bayes(lib, cs, start, prior, b);
}

}  // namespace

bool accuracy_route(const pairgibbs_options &o) {
  bool listed = false;
  // Called for its check alone at first, so a flag other than 0 or 1 is an error under every
  // method, the Bayesian one included.
  listed_accuracies(o, listed);
  if (o.method == PAIRGIBBS_METHOD_BAYES) return true;
  if (any_prior(o))
    throw host::usage_error(
        "sens_prior and spec_prior apply to PAIRGIBBS_METHOD_BAYES");
  if (listed && o.method == PAIRGIBBS_METHOD_GIBBS)
    throw host::usage_error(
        "PAIRGIBBS_METHOD_GIBBS takes the accuracies as known: estimate them "
        "with PAIRGIBBS_METHOD_EXACT or PAIRGIBBS_METHOD_BAYES");
  return listed && o.method == PAIRGIBBS_METHOD_EXACT;
}

// Any method but the Bayesian one is treated as the exact one here, so accuracy_route must have
// accepted the options first.
std::unique_ptr<pairgibbs_fit> estimate_accuracy(pairgibbs_screening &s,
                                                 const pairgibbs_options &o) {
  if (o.method == PAIRGIBBS_METHOD_BAYES)
    return bayes_fit(run_bayes(s, o, false));
  bool listed = false;
  const host::accuracy_flags free = listed_accuracies(o, listed);
  const host::model start = start_of(o);
  host::exact_options xo;
  xo.kkt_tol = o.kkt_tol;
  xo.starts = o.starts;
  // A given cellp is only where the search starts, not a value held fixed; otherwise xo.start
  // keeps its default.
  if (cellp_given(o)) {
    host::check_parameters(start, true);
    xo.start = start.cellp;
  }
  const host::joint_result r =
      host::estimate_joint(checked(s), start, free, xo);
  auto fit = std::make_unique<pairgibbs_fit>();
  const host::ordered_json j = host::joint_json(r);
  fit->values = fit_values(j);
  fit->json = host::json_text(j);
  fit->table = host::joint_table(r);
  fit->note =
      host::known_accuracy_warnings(start, free) + host::joint_note_lines(r);
  // Local maxima other than the reported one are kept for pairgibbs_fit_maximum. Their accuracies
  // are stored as both sensitivities, then both specificities.
  for (const host::joint_result::local_maximum &m : r.starts.other_maxima) {
    pairgibbs_maximum q{};
    q.loglik = m.loglik;
    std::copy(m.p.begin(), m.p.end(), q.estimate);
    q.sens[0] = m.accuracy[0];
    q.sens[1] = m.accuracy[1];
    q.spec[0] = m.accuracy[2];
    q.spec[1] = m.accuracy[3];
    fit->maxima.push_back(q);
  }
  return fit;
}

// Both branches must leave mean and se with one row per individual, since the loop at the end
// reads them side by side.
std::unique_ptr<pairgibbs_posterior> posterior_accuracy(
    pairgibbs_screening &s, const pairgibbs_options &o) {
  auto p = std::make_unique<pairgibbs_posterior>();
  std::vector<host::posterior_row> mean, se;
  if (o.method == PAIRGIBBS_METHOD_BAYES) {
    host::bayes_result r = run_bayes(s, o, true);
    p->has_mcse = true;
    mean = std::move(r.mean);
    se = std::move(r.se);
    // The cells are taken from the first four summary entries, so this relies on their coming
    // first in r.summary.
    p->cellp = {r.summary[0].mean, r.summary[1].mean, r.summary[2].mean,
                r.summary[3].mean};
    p->summary = host::bayes_summary_lines(r);
    p->warning = host::bayes_warning_lines(r);
    p->fit = bayes_fit(r);
  } else {
    if (cellp_given(o))
      throw host::usage_error(
          "estimate_accuracy takes the cells from the joint MLE: leave cellp "
          "unset");
    bool listed = false;
    const host::accuracy_flags free = listed_accuracies(o, listed);
    const host::checked_screening &cs = checked(s);
    const host::model start = start_of(o);
    host::exact_options xo;
    xo.starts = o.starts;
    const host::joint_result j = host::estimate_joint(cs, start, free, xo);
    // The probabilities are computed at the point estimate, so they do not carry the uncertainty
    // of the fitted cells and accuracies.
    const host::model at = j.cells.accuracy;
    mean = host::posterior_exact(cs, at);
    // The exact route has no Monte Carlo error. NaN says so, where a zero would read as a measured
    // error of nothing.
    se.assign(mean.size(), host::posterior_row{});
    for (auto &row : se) row.fill(std::numeric_limits<double>::quiet_NaN());
    p->cellp = at.cellp;
    p->warning = host::known_accuracy_warnings(start, free);
    p->summary = p->warning +
                 host::exact_posterior_summary(cs.nind(), at.cellp, true) +
                 fmt::format(
                     "  at the joint MLE of the cells and {}: sens {}, {}; "
                     "spec {}, {}\n",
                     host::free_list(free), at.sens[0], at.sens[1], at.spec[0],
                     at.spec[1]);
    // The summary already holds a copy of the earlier warning, so this later one has to be added
    // to both strings.
    const std::string unidentified =
        host::joint_identification_warning(j, true);
    p->warning += unidentified;
    p->summary += unidentified;
  }
  const std::size_t n = mean.size();
  p->nind = static_cast<std::int64_t>(n);
  // Stored by column: with 3 individuals, quantity 2 of individual 1 is at 2 * 3 + 1 = 7.
  p->prob.resize(n * 6);
  p->mcse.resize(n * 6);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t q = 0; q < 6; ++q) {
      p->prob[q * n + i] = mean[i][q];
      p->mcse[q * n + i] = se[i][q];
    }
  return p;
}

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

// k counts from 0, and out is written only once the checks pass. A joint MLE fit stores no
// parameters, so for it every k is out of range.
int pairgibbs_fit_parameter(const pairgibbs_fit *f, int64_t k,
                            pairgibbs_parameter *out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(f, "the fit");
    capi::require(out, "out");
    if (k < 0 || k >= static_cast<int64_t>(f->parameters.size()))
      throw host::usage_error(
          fmt::format("parameter {} is out of range: the fit has {} parameters",
                      k, f->parameters.size()));
    *out = f->parameters[static_cast<std::size_t>(k)];
  });
}

// Follows the same rules as pairgibbs_fit_parameter. A Bayesian fit stores no maxima, so every k
// is refused there.
int pairgibbs_fit_maximum(const pairgibbs_fit *f, int64_t k,
                          pairgibbs_maximum *out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(f, "the fit");
    capi::require(out, "out");
    if (k < 0 || k >= static_cast<int64_t>(f->maxima.size()))
      throw host::usage_error(
          fmt::format("maximum {} is out of range: the fit has {} other maxima",
                      k, f->maxima.size()));
    *out = f->maxima[static_cast<std::size_t>(k)];
  });
}

// Each buffer is optional, and a null fit leaves them all untouched. chain and iteration need one
// element per draw, values draws times parameters, stored by parameter.
void pairgibbs_fit_draws(const pairgibbs_fit *f, int32_t *chain,
                         int64_t *iteration, double *values) {
  if (!f) return;
  if (chain) std::copy(f->draw_chain.begin(), f->draw_chain.end(), chain);
  if (iteration)
    std::copy(f->draw_iteration.begin(), f->draw_iteration.end(), iteration);
  if (values) std::copy(f->draw_values.begin(), f->draw_values.end(), values);
}

// values holds one column of draws per parameter, and ci receives two numbers for each. Sorting is
// done in a copy, so the caller's draws keep their order.
int pairgibbs_credible_intervals(int64_t draws, int64_t parameters,
                                 const double *values, double level,
                                 int32_t method, double *ci,
                                 pairgibbs_error *err) {
  return capi::guard(err, [&] {
    if (draws < 0 || parameters < 0)
      throw host::usage_error(
          fmt::format("draws and parameters must be 0 or more, not {} and {}",
                      draws, parameters));
    // With no parameters there is nothing to write, so ci may be null, and level and method are
    // not looked at.
    if (parameters == 0) return;
    if (draws > 0) capi::require(values, "values");
    capi::require(ci, "ci");
    // Written as a negation so that a NaN level, which fails both comparisons, is refused too.
    if (!(level > 0 && level < 1))
      throw host::usage_error(
          fmt::format("level must be between 0 and 1, not {}", level));
    if (method != PAIRGIBBS_INTERVAL_EQUAL_TAILED &&
        method != PAIRGIBBS_INTERVAL_HPD)
      throw host::usage_error(
          fmt::format("method must be PAIRGIBBS_INTERVAL_EQUAL_TAILED (0) or "
                      "PAIRGIBBS_INTERVAL_HPD (1), not {}",
                      method));
    // The error message counts from 1: with 4 draws per parameter, element 6 is draw 3 of
    // parameter 2.
    const std::size_t n = static_cast<std::size_t>(draws);
    // Checked whole first, so that nothing is written on a failure.
    for (std::size_t i = 0; i < n * static_cast<std::size_t>(parameters); ++i)
      if (std::isnan(values[i]))
        throw host::input_error({}, "values",
                                fmt::format("draw {} of parameter {} is nan",
                                            i % n + 1, i / n + 1));
    const host::credible_method m = method == PAIRGIBBS_INTERVAL_HPD
                                        ? host::credible_method::hpd
                                        : host::credible_method::equal_tailed;
    std::vector<double> sorted(n);
    for (int64_t k = 0; k < parameters; ++k) {
      std::copy(values + static_cast<std::size_t>(k) * n,
                values + static_cast<std::size_t>(k + 1) * n, sorted.begin());
      std::sort(sorted.begin(), sorted.end());
      const host::interval c = host::credible_interval(sorted, level, m);
      ci[2 * k] = c[0];
      ci[2 * k + 1] = c[1];
    }
  });
}

// The fit still belongs to the posterior, so the pointer must not outlive it. It is null for an
// exact posterior, which stores no fit.
const pairgibbs_fit *pairgibbs_posterior_fit(const pairgibbs_posterior *p) {
  return p ? p->fit.get() : nullptr;
}

}  // extern "C"
