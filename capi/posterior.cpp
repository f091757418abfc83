// posterior.cpp - pairgibbs posterior through the C API: each individual's
// posterior probabilities, their MC standard errors and the summary.
#include "host/gibbs/posterior.h"

#include <limits>
#include <memory>
#include <stdexcept>

#include "capi/accuracy.h"
#include "capi/handles.h"
#include "capi/options.h"
#include "host/exact/estimate.h"
#include "host/exact/posterior.h"
#include "host/report/estimate_report.h"
#include "host/report/posterior_summary.h"
#include "host/util/errors.h"

namespace pairgibbs::capi {

namespace {
using rows6 = std::vector<std::array<double, 6>>;

// Column-major n x 6 from one row of six per individual.
std::vector<double> columns(const rows6 &rows) {
  // Value q of individual i lands at q * n + i: with n = 3, value 2 of individual 1 goes to 2 * 3
  // + 1 = 7. No rows give an empty vector.
  const std::size_t n = rows.size();
  std::vector<double> out(n * 6);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t q = 0; q < 6; ++q) out[q * n + i] = rows[i][q];
  return out;
}

// The model of the posterior: cellp as given, else the exact MLE, and
// whether the data identify that MLE.
struct posterior_at {
  host::model m;
  // Stays true when the caller gave cellp, since nothing is estimated then. Otherwise
  // posterior_model overwrites it with what the estimate reports.
  bool identified = true;
};

// Uses the tests overload when the screening holds tests or the caller gave pooled accuracies, and
// the checked two-stage overload otherwise. at_mle tells the summary that cellp was estimated and
// not given.
std::unique_ptr<pairgibbs_posterior> posterior_exact(pairgibbs_screening &s,
                                                     const pairgibbs_options &o,
                                                     const posterior_at &at,
                                                     bool at_mle) {
  const host::model &m = at.m;
  const rows6 rows =
      s.tests || pooled_given(o.pooled)
          ? host::posterior_exact(tests_of(s),
                                  pooled_accuracy_of(o.pooled, o.sens, o.spec),
                                  m.cellp)
          : host::posterior_exact(checked(s), m);
  auto p = std::make_unique<pairgibbs_posterior>();
  p->nind = static_cast<std::int64_t>(rows.size());
  p->prob = columns(rows);
  // This route draws no samples, so there is no Monte Carlo error to report. mcse still gets the
  // length of prob, filled with NaN.
  p->mcse.assign(p->prob.size(), std::numeric_limits<double>::quiet_NaN());
  p->cellp = m.cellp;
  const std::string known = host::known_accuracy_warnings(m);
  // The accuracy warnings go into the summary and into the warning, so a caller who reads just one
  // of the two still sees them.
  p->summary =
      known + host::exact_posterior_summary(static_cast<std::int32_t>(p->nind),
                                            m.cellp, at_mle, at.identified);
  p->warning = known + host::exact_posterior_warnings(at.identified);
  return p;
}

// Settles cellp before either route runs: the given one, or else the exact estimate. The Gibbs
// route gets its cellp here too, so both routes work from the same estimate.
posterior_at posterior_model(pairgibbs_screening &s,
                             const pairgibbs_options &o) {
  posterior_at at{model_of(o)};
  // The flag is false while cellp is still to be estimated below, so that a cellp not yet set is
  // not held against the caller.
  host::check_parameters(at.m, cellp_given(o));
  if (!cellp_given(o)) {
    // This choice has to match the one in posterior_exact. Otherwise cellp would be estimated
    // under other accuracies than those the posterior then uses.
    const host::exact_result mle =
        s.tests || pooled_given(o.pooled)
            ? host::estimate_exact(tests_of(s),
                                   pooled_accuracy_of(o.pooled, o.sens, o.spec))
            : host::estimate_exact(checked(s), at.m);
    at.m.cellp = mle.p;
    at.identified = mle.identified;
  }
  return at;
}

// Works on the checked two-stage screening only. pairgibbs_posterior_run has called
// refuse_by_stage before it gets here, so neither tests nor pooled accuracies reach this function,
// and it does not look for them.
std::unique_ptr<pairgibbs_posterior> posterior_gibbs(pairgibbs_screening &s,
                                                     const pairgibbs_options &o,
                                                     const posterior_at &at) {
  const host::chain_options co = chain_options_of(o);
  const host::checked_screening &cs = checked(s);
  const host::samplers lib = load_samplers(o.libdir);
  const host::posterior_result r = host::posterior(lib, cs, at.m, co);
  auto p = std::make_unique<pairgibbs_posterior>();
  p->nind = r.nind;
  // As the tool writes them.
  p->has_mcse = r.has_se();
  p->prob = columns(r.mean);
  p->mcse = columns(r.se);
  p->cellp = at.m.cellp;
  const std::string known = host::known_accuracy_warnings(at.m);
  p->summary = known + host::gibbs_at_mle_line(at.m.cellp, !cellp_given(o)) +
               host::posterior_summary(r, cs.data(), co) +
               host::exact_posterior_warnings(at.identified);
  p->warning = known + host::posterior_warnings(r) +
               host::exact_posterior_warnings(at.identified);
  return p;
}
}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

// Everything runs inside guard, and *out is assigned as the last step of each route, so a throw on
// the way leaves it as the caller had it.
int pairgibbs_posterior_run(pairgibbs_screening *s, const pairgibbs_options *o,
                            pairgibbs_posterior **out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(s, "the screening");
    capi::require(o, "the options");
    capi::require(out, "out");
    capi::check_settings(*o);
    if (capi::accuracy_route(*o)) {
      capi::refuse_by_stage(*s, o->pooled,
                            o->method == PAIRGIBBS_METHOD_BAYES
                                ? "the Bayesian route"
                                : "estimate_accuracy");
      *out = capi::posterior_accuracy(*s, *o).release();
      return;
    }
    // Refused before posterior_model, so that no exact estimate is computed for a request that
    // cannot go on.
    if (o->method == PAIRGIBBS_METHOD_GIBBS)
      capi::refuse_by_stage(*s, o->pooled, "the Gibbs route");
    const capi::posterior_at at = capi::posterior_model(*s, *o);
    std::unique_ptr<pairgibbs_posterior> p =
        o->method == PAIRGIBBS_METHOD_GIBBS
            ? capi::posterior_gibbs(*s, *o, at)
            : capi::posterior_exact(*s, *o, at, !capi::cellp_given(*o));
    *out = p.release();
  });
}

// A null handle has size 0. Each buffer for pairgibbs_posterior_values needs six times this many
// doubles.
int64_t pairgibbs_posterior_size(const pairgibbs_posterior *p) {
  return p ? p->nind : 0;
}

int pairgibbs_posterior_has_mcse(const pairgibbs_posterior *p) {
  return p && p->has_mcse ? 1 : 0;
}

// No buffer length is passed, so the caller must size both by pairgibbs_posterior_size. Either
// pointer may be null to skip that part.
void pairgibbs_posterior_values(const pairgibbs_posterior *p, double *prob,
                                double *mcse) {
  if (!p) return;
  if (prob) std::copy(p->prob.begin(), p->prob.end(), prob);
  if (mcse) {
    // Without standard errors the caller's buffer is still written in full, with NaN, and never
    // left with old contents.
    if (p->has_mcse)
      std::copy(p->mcse.begin(), p->mcse.end(), mcse);
    else
      std::fill(mcse, mcse + p->prob.size(),
                std::numeric_limits<double>::quiet_NaN());
  }
}

void pairgibbs_posterior_cellp(const pairgibbs_posterior *p, double cellp[4]) {
  if (p && cellp) std::copy(p->cellp.begin(), p->cellp.end(), cellp);
}

// The text belongs to the handle: the pointer is good until pairgibbs_posterior_free.
const char *pairgibbs_posterior_summary(const pairgibbs_posterior *p) {
  return p ? p->summary.c_str() : "";
}

const char *pairgibbs_posterior_warning(const pairgibbs_posterior *p) {
  return p ? p->warning.c_str() : "";
}

void pairgibbs_posterior_free(pairgibbs_posterior *p) { delete p; }

}  // extern "C"
