// estimate.cpp - pairgibbs estimate through the C API, on either route.
#include "host/gibbs/estimate.h"

#include <memory>
#include <optional>
#include <stdexcept>

#include "capi/accuracy.h"
#include "capi/fit_values.h"
#include "capi/handles.h"
#include "capi/options.h"
#include "host/exact/estimate.h"
#include "host/report/estimate_report.h"
#include "host/util/errors.h"

namespace pairgibbs::capi {

namespace {
// The fit as the tool reports it: its JSON's numbers, its table, its notes.
template <typename Result>
std::unique_ptr<pairgibbs_fit> fit_of(const Result &r) {
  auto fit = std::make_unique<pairgibbs_fit>();
  fit->values = fit_values(host::estimate_json(r));
  fit->table = host::estimate_table(r, nullptr);
  fit->note = host::estimate_note(r);
  return fit;
}

// The accuracies, and the start when cellp is given, checked as the tool
// checks --sens, --spec and --cellp.
std::optional<host::cell4> checked_start(const pairgibbs_options &o) {
  const host::model m = model_of(o);
  const bool given = cellp_given(o);
  if (given)
    host::check(m, "");
  else
    host::check_accuracy(m, "");
  if (!given) return std::nullopt;
  return m.cellp;
}

std::unique_ptr<pairgibbs_fit> estimate_exact(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  host::exact_options xo;
  xo.kkt_tol = o.kkt_tol;
  xo.start = checked_start(o);
  return fit_of(host::estimate_exact(checked(s), model_of(o), xo));
}

std::unique_ptr<pairgibbs_fit> estimate_gibbs(pairgibbs_screening &s,
                                              const pairgibbs_options &o) {
  host::estimate_options eo = estimate_options_of(o);
  eo.start = checked_start(o);
  const host::model m = model_of(o);
  const host::checked_screening &cs = checked(s);
  const host::samplers lib = load_samplers(o.libdir);
  return fit_of(host::estimate(lib, cs, m, eo));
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
    capi::check_settings(*o);
    std::unique_ptr<pairgibbs_fit> fit;
    if (capi::accuracy_route(*o))
      fit = capi::estimate_accuracy(*s, *o);
    else if (o->method == PAIRGIBBS_METHOD_GIBBS)
      fit = capi::estimate_gibbs(*s, *o);
    else
      fit = capi::estimate_exact(*s, *o);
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
