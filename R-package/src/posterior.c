/* posterior.c - posterior: each individual's probabilities, their
 * Monte-Carlo standard errors and the summary, as an R list. */
#include "glue.h"

/* Runs the posterior calculation for a screening and copies its result into a named R list.
   pg_posterior turns the R options into a C struct, packs the arguments into posterior_call and
   hands run_posterior to pg_interruptible. On success posterior_list copies the values out, and
   the C object is then freed at once. Failures and interrupts come back as R values made by the
   glue helpers. */
static void finalize_posterior(SEXP x) {
  pairgibbs_posterior_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

static SEXP posterior_list(const pairgibbs_posterior *p) {
  const R_xlen_t n = (R_xlen_t)pairgibbs_posterior_size(p);
  const int has_mcse = pairgibbs_posterior_has_mcse(p);
  SEXP out = PROTECT(pg_new_list(6));
  pg_set(out, 0, "prob", Rf_allocMatrix(REALSXP, n, 6));
  pg_set(out, 1, "mcse", has_mcse ? Rf_allocMatrix(REALSXP, n, 6) : R_NilValue);
  pairgibbs_posterior_values(p, REAL(VECTOR_ELT(out, 0)),
                             has_mcse ? REAL(VECTOR_ELT(out, 1)) : NULL);
  pg_set(out, 2, "cellp", Rf_allocVector(REALSXP, 4));
  pairgibbs_posterior_cellp(p, REAL(VECTOR_ELT(out, 2)));
  pg_set(out, 3, "summary", Rf_mkString(pairgibbs_posterior_summary(p)));
  const pairgibbs_fit *fit = pairgibbs_posterior_fit(p);
  pg_set(out, 4, "bayes", fit ? pg_bayes_list(fit) : R_NilValue);
  pg_set(out, 5, "warning", Rf_mkString(pairgibbs_posterior_warning(p)));
  UNPROTECT(1);
  return out;
}

typedef struct {
  pairgibbs_screening *s;
  const pairgibbs_options *o;
  pairgibbs_posterior **p;
  pairgibbs_error *err;
} posterior_call;

static int run_posterior(void *p) {
  posterior_call *c = p;
  return pairgibbs_posterior_run(c->s, c->o, c->p, c->err);
}

SEXP pg_posterior(SEXP screening, SEXP options) {
  pairgibbs_options o;
  pairgibbs_error err;
  pairgibbs_screening *s = pg_screening_of(screening);
  if (pg_options_from_list(options, &o, &err)) return pg_failure_from(&err);
  pairgibbs_posterior *p = NULL;
  posterior_call call = {s, &o, &p, &err};
  int interrupted = 0;
  const int rc = pg_interruptible(run_posterior, &call, &interrupted);
  /* The run may still have finished with PAIRGIBBS_OK when the interrupt was noted. No handle owns
     p yet, so it must be freed here. */
  if (interrupted) {
    if (rc == PAIRGIBBS_OK) pairgibbs_posterior_free(p);
    return pg_interrupted();
  }
  if (rc) return pg_failure_from(&err);
  /* Wrapped before the list is built: an R allocation error jumps out of this function, and then
     only the handle's finalizer can still free p. */
  SEXP handle = PROTECT(pg_wrap(p, "pairgibbs_posterior", finalize_posterior));
  SEXP out = posterior_list(p);
  finalize_posterior(handle);
  UNPROTECT(1);
  return out;
}
