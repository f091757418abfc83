/* glue.h - what the .Call entry points share: handles held in external
 * pointers, failures handed back to R as values, and R <-> C conversions. */
#ifndef PAIRGIBBS_R_GLUE_H
#define PAIRGIBBS_R_GLUE_H

#include <R.h>
#include <Rinternals.h>

#include "pairgibbs_capi.h"

/* Failures travel back as a value, never as a longjmp from C, so that R
 * code raises the classed condition and no handle is skipped on the way:
 * a character message with class "pairgibbs_failure" and attribute "code". */
SEXP pg_failure(int code, const char *message);
SEXP pg_failure_from(const pairgibbs_error *err);

/* Runs work(context), a call of the C API that checks for interrupts, on a
 * thread of its own while R's thread looks for a Ctrl-C every 50 ms; on
 * one it asks the call to stop (pairgibbs_interrupt), waits for it and
 * sets *interrupted. Returns the call's status. work must not touch R.
 * The caller frees what a call that succeeded all the same made, and
 * returns pg_interrupted(), which R code raises as R's own interrupt. */
int pg_interruptible(int (*work)(void *), void *context, int *interrupted);
SEXP pg_interrupted(void);

/* A handle in an external pointer whose finalizer frees it; wrapped at
 * once, so that an R error while its results are copied out cannot leak
 * it. */
SEXP pg_wrap(void *handle, const char *tag, R_CFinalizer_t finalizer);

/* A screening handle in an external pointer whose finalizer frees it, so
 * that an R error (an allocation failing, say) never leaks it. */
SEXP pg_wrap_screening(pairgibbs_screening *s);
/* The handle in x; an R error if x is not a live screening. */
pairgibbs_screening *pg_screening_of(SEXP x);

/* The tool's options from a named R list; unknown names are the caller's
 * business. Returns PAIRGIBBS_OK or fills err. */
int pg_options_from_list(SEXP list, pairgibbs_options *o, pairgibbs_error *err);

/* The pooled tests' accuracy from the same list's "stage_*" and
 * "dilution_*" elements. */
int pg_pooled_from_list(SEXP list, pairgibbs_pooled_accuracy *p,
                        pairgibbs_error *err);

/* The seed as one string of decimal digits, so that all 64 bits get
 * through. */
int pg_seed_from(SEXP v, uint64_t *out, pairgibbs_error *err);

/* A list of n elements with names, filled by pg_set; value need not be
 * protected, as it is stored before anything else allocates. */
SEXP pg_new_list(int n);
void pg_set(SEXP list, int i, const char *name, SEXP value);

/* A numeric vector of n doubles, copied. */
SEXP pg_doubles(const double *x, R_xlen_t n);

/* A Bayesian fit's parameters ("names", "summary": a matrix of mean, sd,
 * median, 2.5%, 97.5%, mc_se, ess_bulk, ess_tail, rhat by row) and draws
 * ("chain", "iteration", "values"); R NULL for other fits. */
SEXP pg_bayes_list(const pairgibbs_fit *f);

#endif
