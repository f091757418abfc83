// estimate.cpp - pairgibbs estimate through the C API, on either route.
#include "host/gibbs/estimate.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "capi/accuracy.h"
#include "capi/fit_values.h"
#include "capi/handles.h"
#include "capi/options.h"
#include "host/exact/estimate.h"
#include "host/report/estimate_report.h"
#include "host/report/json_text.h"
#include "host/report/pooled_accuracy.h"
#include "host/util/errors.h"
#include "host/util/wald.h"

namespace pairgibbs::capi {

namespace {
// The fit as the tool reports it: its JSON's numbers, its table, its notes.
template <typename Result>
std::unique_ptr<pairgibbs_fit> fit_of(const Result &r) {
  // The result is reduced to plain numbers and strings, so the fit keeps no reference to r and can
  // outlive the screening and the samplers.
  auto fit = std::make_unique<pairgibbs_fit>();
  // The struct and the text both come from this one document, so they cannot disagree. A key
  // renamed in it raises no error here: fit_values would read it as missing and give NaN or 0.
  const host::ordered_json j = host::estimate_json(r);
  fit->values = fit_values(j);
  fit->json = host::json_text(j);
  fit->table = host::estimate_table(r, nullptr);
  // Accuracy warnings go ahead of the route's own note, joined into one string.
  fit->note =
      host::known_accuracy_warnings(r.accuracy) + host::estimate_note(r);
  return fit;
}

// The accuracies, and the start when cellp is given, checked as the tool
// checks --sens, --spec and --cellp.
std::optional<host::cell4> checked_start(const pairgibbs_options &o) {
  const host::model m = model_of(o);
  const bool given = cellp_given(o);
  // The check runs before the early return, so accuracies are refused here even when no start was
  // given.
  host::check_parameters(m, given);
  if (!given) return std::nullopt;
  return m.cellp;
}

// A screening of another layout, or one with pooled accuracies, goes through its tests. The plain
// case uses checked(), which throws for another layout, so s.tests has to be looked at first.
std::unique_ptr<pairgibbs_fit> estimate_exact(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  host::exact_options xo;
  xo.kkt_tol = o.kkt_tol;
  xo.level = o.level;
  xo.start = checked_start(o);
  std::unique_ptr<pairgibbs_fit> fit;
  if (s.tests || pooled_given(o.pooled)) {
    const host::accuracy_model a = pooled_accuracy_of(o.pooled, o.sens, o.spec);
    const host::exact_result r = host::estimate_exact(tests_of(s), a, xo);
    fit = fit_of(r);
    // As the tool's JSON says which accuracies the pooled tests had.
    if (host::by_stage_or_size(a)) {
      // fit_of kept only the text, so it is parsed again to add the key. The values were read
      // before this and do not carry the pooled accuracies; the JSON and the table do.
      host::ordered_json j = host::ordered_json::parse(fit->json);
      j["pooled_accuracy"] = host::pooled_accuracy_json(a);
      fit->json = host::json_text(j);
      fit->table = host::pooled_accuracy_lines(a, "") + fit->table;
    }
  } else {
    fit = fit_of(host::estimate_exact(checked(s), model_of(o), xo));
  }
  // The comparison is exact: a level of 0.9501 also empties the table, and pairgibbs_fit_table
  // then returns "".
  if (o.level != 0.95) fit->table.clear();  // it says 95%
  return fit;
}

std::unique_ptr<pairgibbs_fit> estimate_gibbs(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  // Refused before the rows are checked or a library is loaded. A NaN level is refused too, since
  // NaN != 0.95 is true.
  if (o.level != 0.95)
    throw host::usage_error(
        "level applies to the exact route; the Gibbs route's intervals are at "
        "0.95 (pairgibbs_wald_intervals gives others)");
  host::estimate_options eo = estimate_options_of(o);
  eo.start = checked_start(o);
  const host::model m = model_of(o);
  // Rows are checked before the samplers are loaded, so bad input is reported ahead of a library
  // that cannot be found. The reference points into s.
  const host::checked_screening &cs = checked(s);
  const host::samplers lib = load_samplers(o.libdir);
  return fit_of(host::estimate(lib, cs, m, eo));
}
}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

// On success *out receives a fit the caller owns and must pass to pairgibbs_fit_free. It is
// written last, so on a failure the caller's pointer keeps its old value.
int pairgibbs_estimate(pairgibbs_screening *s, const pairgibbs_options *o,
                       pairgibbs_fit **out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(s, "the screening");
    capi::require(o, "the options");
    capi::require(out, "out");
    // Settings of routes that will not run count too: em_sweeps = 0 is refused even for the exact
    // method.
    capi::check_settings(*o);
    std::unique_ptr<pairgibbs_fit> fit;
    // accuracy_route is asked before the method, here and in the dispatch below, so it wins over
    // PAIRGIBBS_METHOD_GIBBS. Keep both chains in the same order, or a route could run without its
    // refusal.
    if (capi::accuracy_route(*o))
      capi::refuse_by_stage(*s, o->pooled,
                            o->method == PAIRGIBBS_METHOD_BAYES
                                ? "the Bayesian route"
                                : "estimate_accuracy");
    else if (o->method == PAIRGIBBS_METHOD_GIBBS)
      capi::refuse_by_stage(*s, o->pooled, "the Gibbs route");
    if (capi::accuracy_route(*o) && o->level != 0.95)
      throw host::usage_error(
          "level applies to the exact route with known accuracies; the other "
          "routes' intervals are at 0.95");
    if (capi::accuracy_route(*o))
      fit = capi::estimate_accuracy(*s, *o);
    else if (o->method == PAIRGIBBS_METHOD_GIBBS)
      fit = capi::estimate_gibbs(*s, *o);
    else
      fit = capi::estimate_exact(*s, *o);
    *out = fit.release();
  });
}

// ci must have room for 2n doubles. The three arrays must be non-NULL even when n is 0.
int pairgibbs_wald_intervals(int64_t n, const double *estimate,
                             const double *se, double level, double *ci,
                             pairgibbs_error *err) {
  return capi::guard(err, [&] {
    if (n < 0) throw host::usage_error("n must be 0 or more");
    capi::require(estimate, "estimate");
    capi::require(se, "se");
    capi::require(ci, "ci");
    // Written as a negation so that NaN, for which both comparisons are false, is refused as well.
    if (!(level > 0 && level < 1))
      throw host::usage_error(
          fmt::format("level must be between 0 and 1, not {}", level));
    // Checked whole first, so that nothing is written on a failure. A
    // negative SE would give a reversed interval; a NaN estimate, [0, 1].
    for (int64_t i = 0; i < n; ++i) {
      // With no standard error the estimate is not looked at and may itself be NaN; both bounds
      // become NaN in the second pass.
      if (std::isnan(se[i])) continue;
      if (se[i] < 0)
        throw host::input_error(
            {}, "se",
            fmt::format("standard error {} of {} is {}; a standard error is "
                        "0 or more (NaN where there is none)",
                        i + 1, n, se[i]));
      if (!std::isfinite(estimate[i]))
        throw host::input_error(
            {}, "estimate",
            fmt::format("estimate {} of {} is {}, with a standard error of {}; "
                        "an estimate must be a finite number",
                        i + 1, n, estimate[i], se[i]));
    }
    for (int64_t i = 0; i < n; ++i) {
      const host::interval w =
          std::isnan(se[i]) ? host::interval{std::nan(""), std::nan("")}
                            : host::wald_interval(estimate[i], se[i], level);
      // Bounds are interleaved: for n = 3 the second estimate (i = 1) has its lower bound in ci[2]
      // and its upper in ci[3].
      ci[2 * i] = w[0];
      ci[2 * i + 1] = w[1];
    }
  });
}

// The numbers are copied out, so they stay usable after the fit is freed. If either pointer is
// NULL nothing is written.
void pairgibbs_fit_get(const pairgibbs_fit *f, pairgibbs_fit_values *out) {
  if (f && out) *out = f->values;
}

// The text belongs to the fit and is valid until pairgibbs_fit_free; a NULL fit gives "", so
// callers never get NULL. The note and the JSON follow the same rule.
const char *pairgibbs_fit_table(const pairgibbs_fit *f) {
  return f ? f->table.c_str() : "";
}

const char *pairgibbs_fit_note(const pairgibbs_fit *f) {
  return f ? f->note.c_str() : "";
}

const char *pairgibbs_fit_json(const pairgibbs_fit *f) {
  return f ? f->json.c_str() : "";
}

// NULL is allowed, as delete ignores it.
void pairgibbs_fit_free(pairgibbs_fit *f) { delete f; }

}  // extern "C"
