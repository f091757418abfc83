// options.cpp - options through the C API, with the defaults of the
// toolkit's own settings, which the tool shows as its defaults too.
#include "capi/options.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/exact/estimate.h"
#include "host/gibbs/bayes.h"
#include "host/util/errors.h"

namespace pairgibbs::capi {

namespace {
// A count of the Gibbs estimate into the int its settings hold, refused
// beyond that with its real limits and in the words the toolkit's own
// check uses ("sweeps", not the field's em_sweeps, which R and Python
// callers never wrote).
int narrow(std::int64_t v, const char *what, int lowest) {
  // Compared while still 64 bits wide: 3000000000 is refused here, where the cast alone would
  // change its value.
  if (v < lowest || v > std::numeric_limits<int>::max())
    throw host::usage_error(fmt::format("{} must be in {}..{}, not {}", what,
                                        lowest, std::numeric_limits<int>::max(),
                                        v));
  return static_cast<int>(v);
}
}  // namespace

// NaN marks an unset cell, so 0 counts as set. A struct merely zeroed, without
// pairgibbs_options_init, would thus count as giving a start of four zeros.
bool cellp_given(const pairgibbs_options &o) {
  int set = 0;
  for (double v : o.cellp) set += std::isnan(v) ? 0 : 1;
  if (set != 0 && set != 4)
    throw host::usage_error(
        "cellp is set only in part: give all four cells or none");
  return set == 4;
}

// Plain copying, with no check of pointers or ranges. NaN cells pass through; cellp_given is what
// refuses a cellp set in part.
host::model model_of(const double *cellp, const double *sens,
                     const double *spec) {
  host::model m;
  for (int t = 0; t < 2; ++t) {
    m.sens[t] = sens[t];
    m.spec[t] = spec[t];
  }
  for (int k = 0; k < 4; ++k) m.cellp[k] = cellp[k];
  return m;
}

host::model model_of(const pairgibbs_options &o) {
  return model_of(o.cellp, o.sens, o.spec);
}

// The EM counts come from em_sweeps, em_burn and max_sweeps; o.sweeps and o.burn belong to
// chain_options_of. The start is not filled in here: estimate_gibbs adds it after checking it.
host::estimate_options estimate_options_of(const pairgibbs_options &o) {
  host::estimate_options e;
  e.mcem.chains = o.chains;
  e.threads = o.threads;
  e.seed = o.seed;
  e.mcem.sweeps = narrow(o.em_sweeps, "sweeps", 1);
  e.mcem.first_burn = narrow(o.em_burn, "burn-in", 0);
  e.mcem.max_sweeps = narrow(o.max_sweeps, "max sweeps", 1);
  e.mcem.max_iter = o.max_iter;
  e.mcem.tol = o.tol;
  e.mcem.score_sweeps = o.score_sweeps;
  return e;
}

void check_settings(const pairgibbs_options &o) {
  if (o.method != PAIRGIBBS_METHOD_GIBBS &&
      o.method != PAIRGIBBS_METHOD_EXACT && o.method != PAIRGIBBS_METHOD_BAYES)
    throw host::usage_error(
        "method must be PAIRGIBBS_METHOD_EXACT, PAIRGIBBS_METHOD_GIBBS or "
        "PAIRGIBBS_METHOD_BAYES");
  // Building the settings is itself a check, as narrow() throws for counts that do not fit an int,
  // before host::check sees them.
  const host::estimate_options e = estimate_options_of(o);
  host::check(e.mcem);
  // Applies whatever the method, so a bad o.burn stops an estimate that would never use it.
  host::check(chain_options_of(o));
  host::exact_options x;
  x.kkt_tol = o.kkt_tol;
  x.starts = o.starts;
  host::check(x);
}

// The ceiling here is posterior_max_sweeps; o.max_sweeps is the EM's. Chains, threads and seed are
// shared with estimate_options_of.
host::chain_options chain_options_of(const pairgibbs_options &o) {
  host::chain_options c;
  c.sweeps = o.sweeps;
  c.burn = o.burn;
  c.chains = o.chains;
  c.threads = o.threads;
  c.seed = o.seed;
  c.mcse_target = o.mcse_target;
  c.max_sweeps = o.posterior_max_sweeps;
  return c;
}

}  // namespace pairgibbs::capi

// Call this before setting fields. It overwrites the whole struct, so anything set earlier is
// lost; NULL is ignored.
extern "C" void pairgibbs_options_init(pairgibbs_options *o) {
  if (!o) return;
  // Defaults are read from the toolkit's own default-constructed settings, so a change there
  // reaches C callers without an edit here.
  const pairgibbs::host::chain_options chain;
  const pairgibbs::host::estimate_options est;
  const double unset = pairgibbs::host::model::unset;
  *o = pairgibbs_options{};
  // The struct was just cleared, so a field not named below, such as pooled, starts as zero or
  // NULL.
  o->method = PAIRGIBBS_METHOD_EXACT;
  for (double &v : o->sens) v = unset;
  for (double &v : o->spec) v = unset;
  for (double &v : o->cellp) v = unset;
  // One field each serves both commands, whose defaults agree.
  static_assert(pairgibbs::host::chain_options{}.chains ==
                    pairgibbs::host::mcem_settings{}.chains,
                "split chains into one field per command");
  // Taken from the EM settings, yet also used for posterior chains; the assertion above stops the
  // build if the two defaults part.
  o->chains = est.mcem.chains;
  o->threads = est.threads;
  o->seed = est.seed;
  o->sweeps = chain.sweeps;
  o->burn = chain.burn;
  o->em_sweeps = est.mcem.sweeps;
  o->em_burn = est.mcem.first_burn;
  o->max_sweeps = est.mcem.max_sweeps;
  o->max_iter = est.mcem.max_iter;
  o->tol = est.mcem.tol;
  o->score_sweeps = est.mcem.score_sweeps;
  o->kkt_tol = pairgibbs::host::exact_options{}.kkt_tol;
  o->mcse_target = chain.mcse_target;
  o->posterior_max_sweeps = chain.max_sweeps;
  o->libdir = nullptr;
  const pairgibbs::host::bayes_options bayes;
  // cellp_prior gets real default values, while the accuracy priors stay unset until the caller
  // fills them.
  for (int k = 0; k < 4; ++k) {
    o->estimate_accuracy[k] = 0;
    o->cellp_prior[k] = pairgibbs::host::bayes_prior{}.cellp[k];
    o->sens_prior[k] = unset;
    o->spec_prior[k] = unset;
  }
  o->bayes_sweeps = bayes.sweeps;
  o->bayes_burn = bayes.burn;
  // Routes other than the exact one with known accuracies accept no level but 0.95.
  o->level = pairgibbs::host::exact_options{}.level;
  o->starts = pairgibbs::host::exact_options{}.starts;
}
