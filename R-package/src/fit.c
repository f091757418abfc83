/* fit.c - estimate: a fit's numbers, table and notes as an R list; Wald
 * intervals at any level. */
#include <stdio.h>

#include "glue.h"

/* Runs an estimate on a screening and copies the resulting fit into one named R list, then frees
   the fit before returning. The C call goes through pg_interruptible, so its arguments travel in a
   struct and its outcome is sorted into interrupted, failed or succeeded before any result is
   read. A successful fit is wrapped in an external pointer first, so an R error during the copying
   leaves it to the finalizer. Wald intervals are separate and work on plain vectors. */
static void finalize_fit(SEXP x) {
  pairgibbs_fit_free(R_ExternalPtrAddr(x));
  /* pg_estimate calls this by hand and the garbage collector may run it again; clearing the
     address keeps the second run from seeing the freed fit. */
  R_ClearExternalPtr(x);
}

/* The result is returned unprotected, so the caller must store it before anything else allocates,
   as pg_set does. */
static SEXP integers(const int32_t *x, int n) {
  SEXP out = Rf_allocVector(INTSXP, n);
  for (int i = 0; i < n; ++i) INTEGER(out)[i] = x[i];
  return out;
}

/* The joint MLE's other local maxima: a loglik, 4 cells and 4 accuracies
 * each, as columns. */
static SEXP other_maxima(const pairgibbs_fit *f, int64_t n) {
  /* With n = 0 the loop is skipped and the list holds an empty vector and matrices of no rows. */
  SEXP out = PROTECT(pg_new_list(4));
  SEXP loglik = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP cells = PROTECT(Rf_allocMatrix(REALSXP, (int)n, 4));
  SEXP sens = PROTECT(Rf_allocMatrix(REALSXP, (int)n, 2));
  SEXP spec = PROTECT(Rf_allocMatrix(REALSXP, (int)n, 2));
  pairgibbs_error err;
  for (int64_t k = 0; k < n; ++k) {
    pairgibbs_maximum m;
    /* Rf_error jumps out past pg_estimate, which is tolerable only because the fit is already
       wrapped there; R resets the protection stack itself. */
    if (pairgibbs_fit_maximum(f, k, &m, &err)) Rf_error("%s", err.message);
    REAL(loglik)[k] = m.loglik;
    /* Maximum k is a row and cell j a column: with n = 3, k = 1 and j = 2 the element is 7. */
    for (int j = 0; j < 4; ++j) REAL(cells)[k + j * n] = m.estimate[j];
    for (int t = 0; t < 2; ++t) {
      REAL(sens)[k + t * n] = m.sens[t];
      REAL(spec)[k + t * n] = m.spec[t];
    }
  }
  pg_set(out, 0, "loglik", loglik);
  pg_set(out, 1, "estimate", cells);
  pg_set(out, 2, "sens", sens);
  pg_set(out, 3, "spec", spec);
  UNPROTECT(5);
  return out;
}

static SEXP fit_list(const pairgibbs_fit *f) {
  pairgibbs_fit_values v;
  pairgibbs_fit_get(f, &v);
  char seed[32];
  /* A double is exact only up to 2^53, so 9007199254740993 would come back changed; text keeps all
     64 bits, at most 20 digits. */
  snprintf(seed, sizeof seed, "%llu", (unsigned long long)v.seed);
  /* The size must equal the number of pg_set calls below, since i++ hands out the slots in turn;
     adding an element means raising it. */
  SEXP out = PROTECT(pg_new_list(41));
  int i = 0;
  pg_set(out, i++, "method", Rf_ScalarInteger(v.method));
  pg_set(out, i++, "individuals", Rf_ScalarReal((double)v.individuals));
  pg_set(out, i++, "pools", Rf_ScalarReal((double)v.pools));
  pg_set(out, i++, "estimate", pg_doubles(v.estimate, 4));
  pg_set(out, i++, "se", pg_doubles(v.se, 4));
  pg_set(out, i++, "covariance", pg_doubles(v.covariance, 16));
  pg_set(out, i++, "ci95", pg_doubles(v.ci95, 8));
  pg_set(out, i++, "ci95_profile", pg_doubles(v.ci95_profile, 8));
  pg_set(out, i++, "boundary", integers(v.boundary, 4));
  pg_set(out, i++, "prevalence", pg_doubles(v.prevalence, 2));
  pg_set(out, i++, "prevalence_se", pg_doubles(v.prevalence_se, 2));
  pg_set(out, i++, "prevalence_ci95", pg_doubles(v.prevalence_ci95, 4));
  pg_set(out, i++, "prevalence_ci95_profile",
         pg_doubles(v.prevalence_ci95_profile, 4));
  pg_set(out, i++, "loglik", Rf_ScalarReal(v.loglik));
  pg_set(out, i++, "kkt_residual", Rf_ScalarReal(v.kkt_residual));
  pg_set(out, i++, "iterations", Rf_ScalarInteger(v.iterations));
  pg_set(out, i++, "converged", Rf_ScalarLogical(v.converged != 0));
  pg_set(out, i++, "mc_se", pg_doubles(v.mc_se, 4));
  pg_set(out, i++, "missing_information", Rf_ScalarReal(v.missing_information));
  pg_set(out, i++, "sweeps", Rf_ScalarReal((double)v.sweeps));
  pg_set(out, i++, "total_sweeps", Rf_ScalarReal((double)v.total_sweeps));
  pg_set(out, i++, "chains", Rf_ScalarInteger(v.chains));
  pg_set(out, i++, "seed", Rf_mkString(seed));
  pg_set(out, i++, "table", Rf_mkString(pairgibbs_fit_table(f)));
  pg_set(out, i++, "note", Rf_mkString(pairgibbs_fit_note(f)));
  pg_set(out, i++, "capi_version", Rf_mkString(pairgibbs_version()));
  pg_set(out, i++, "sens", pg_doubles(v.sens, 2));
  pg_set(out, i++, "spec", pg_doubles(v.spec, 2));
  pg_set(out, i++, "free_accuracy", integers(v.free_accuracy, 4));
  pg_set(out, i++, "sens_se", pg_doubles(v.sens_se, 2));
  pg_set(out, i++, "spec_se", pg_doubles(v.spec_se, 2));
  pg_set(out, i++, "sens_ci95_profile", pg_doubles(v.sens_ci95_profile, 4));
  pg_set(out, i++, "spec_ci95_profile", pg_doubles(v.spec_ci95_profile, 4));
  pg_set(out, i++, "bayes", pg_bayes_list(f));
  pg_set(out, i++, "identified", Rf_ScalarLogical(v.identified != 0));
  pg_set(out, i++, "df", Rf_ScalarInteger(v.df));
  pg_set(out, i++, "aic", Rf_ScalarReal(v.aic));
  pg_set(out, i++, "bic", Rf_ScalarReal(v.bic));
  pg_set(out, i++, "starts", Rf_ScalarInteger(v.starts));
  pg_set(out, i++, "reached_best", Rf_ScalarInteger(v.reached_best));
  pg_set(out, i++, "other_maxima", other_maxima(f, v.other_maxima));
  UNPROTECT(1);
  return out;
}

/* pg_interruptible passes a single pointer to its work function, so the four arguments of
   pairgibbs_estimate are bundled here. */
typedef struct {
  pairgibbs_screening *s;
  const pairgibbs_options *o;
  pairgibbs_fit **f;
  pairgibbs_error *err;
} estimate_call;

/* Normally runs off R's thread, so it must not call R. The pointers lead into pg_estimate's stack
   frame, which outlives the call because pg_interruptible joins the thread before returning. */
static int run_estimate(void *p) {
  estimate_call *c = p;
  return pairgibbs_estimate(c->s, c->o, c->f, c->err);
}

SEXP pg_estimate(SEXP screening, SEXP options) {
  pairgibbs_options o;
  pairgibbs_error err;
  pairgibbs_screening *s = pg_screening_of(screening);
  if (pg_options_from_list(options, &o, &err)) return pg_failure_from(&err);
  pairgibbs_fit *f = NULL;
  estimate_call call = {s, &o, &f, &err};
  int interrupted = 0;
  const int rc = pg_interruptible(run_estimate, &call, &interrupted);
  if (interrupted) {
    /* The estimate may finish just as the stop is requested; its fit is not yet wrapped, so
       nothing else would free it. */
    if (rc == PAIRGIBBS_OK) pairgibbs_fit_free(f);
    return pg_interrupted();
  }
  if (rc) return pg_failure_from(&err);
  SEXP handle = PROTECT(pg_wrap(f, "pairgibbs_fit", finalize_fit));
  /* out needs no protection, as nothing after this allocates R memory. */
  SEXP out = fit_list(f);
  finalize_fit(handle); /* now, not at the next garbage collection */
  UNPROTECT(1);
  return out;
}

SEXP pg_wald(SEXP estimate, SEXP se, SEXP level) {
  /* Integer vectors are refused too, because REAL() below needs double storage; equal lengths keep
     the reads of se within bounds. */
  if (TYPEOF(estimate) != REALSXP || TYPEOF(se) != REALSXP ||
      XLENGTH(estimate) != XLENGTH(se))
    Rf_error("estimate and se must be numeric vectors of one length");
  const R_xlen_t n = XLENGTH(estimate);
  /* Two bounds for each estimate, in one flat vector without dimensions. */
  SEXP ci = PROTECT(Rf_allocVector(REALSXP, 2 * n));
  pairgibbs_error err;
  const int rc = pairgibbs_wald_intervals(n, REAL(estimate), REAL(se),
                                          Rf_asReal(level), REAL(ci), &err);
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : ci;
}
