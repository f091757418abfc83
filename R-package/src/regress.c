/* regress.c - regression on covariates: the fit on R's design matrix, its
 * numbers as an R list; cells of design rows from coefficients; screenings
 * simulated from the regression model. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glue.h"

/* Fits the regression on covariates to a screening and returns its numbers as an R list; the other
   entry points compute cells, their standard errors and tail probabilities, or simulate
   screenings. Each entry point checks R types and lengths first, since the library receives bare
   pointers. pg_regress overlays the R options on the library's defaults, runs the fit through
   pg_interruptible, and lets regfit_list copy everything out before the C fit is freed. Malformed
   arguments raise an R error, while unusable values and library failures are returned as failure
   objects. */
static void finalize_regfit(SEXP x) {
  pairgibbs_regfit_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

/* A number from the option list, or `fallback` when it is not there. */
static double number_in(SEXP list, const char *name, double fallback) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  /* The first element of that name wins. An empty list never enters the loop and gives the
     fallback. */
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return Rf_asReal(VECTOR_ELT(list, i));
  return fallback;
}

/* int32 option: NA or out of range is a usage failure. */
static int int_option(SEXP list, const char *name, int32_t *out,
                      pairgibbs_error *err) {
  /* The value already in *out is the fallback, so an option that is not in the list keeps its
     default. The caller must therefore have initialised *out. */
  const double v = number_in(list, name, (double)*out);
  /* The test is written as a negated conjunction because comparisons with NaN are false, so NA
     fails it too. 2.5 fails as its floor is 2, and 2147483648 fails as one past the largest int32.
     The range must be checked before the cast, which is undefined for doubles that do not fit. */
  if (!(v == floor(v) && v >= -2147483648.0 && v <= 2147483647.0)) {
    err->code = PAIRGIBBS_ERR_USAGE;
    snprintf(err->message, sizeof err->message, "%s must be a whole number",
             name);
    return err->code;
  }
  *out = (int32_t)v;
  return PAIRGIBBS_OK;
}

/* A clustered fit's Sigma, its test of no cluster variation and the
 * clusters' conditional modes, as an R list. */
static SEXP sigma_list(const pairgibbs_regfit *f) {
  pairgibbs_regfit_sigma g;
  pairgibbs_regfit_sigma_get(f, &g);
  const R_xlen_t k = (R_xlen_t)g.nclusters;
  /* The size must match the number of pg_set calls below, as i++ hands out the slots in order.
     Only out is protected: the other vectors stay alive by being stored in it, so each one is
     stored before the next is allocated. */
  SEXP out = PROTECT(pg_new_list(14));
  int i = 0;
  pg_set(out, i++, "sd", pg_doubles(g.sd, 2));
  pg_set(out, i++, "sd_se", pg_doubles(g.sd_se, 2));
  pg_set(out, i++, "cor", Rf_ScalarReal(g.cor));
  pg_set(out, i++, "cor_se", Rf_ScalarReal(g.cor_se));
  SEXP sd_ci = Rf_allocMatrix(REALSXP, 2, 2);
  pg_set(out, i++, "sd_ci95_profile", sd_ci);
  /* Copied in the order the struct holds them. R stores matrices by column, so the first two
     doubles become the first column. */
  memcpy(REAL(sd_ci), g.sd_ci95_profile, sizeof g.sd_ci95_profile);
  pg_set(out, i++, "cor_ci95_profile", pg_doubles(g.cor_ci95_profile, 2));
  SEXP boundary = Rf_allocVector(LGLSXP, 3);
  pg_set(out, i++, "boundary", boundary);
  for (int b = 0; b < 3; ++b) LOGICAL(boundary)[b] = g.boundary[b] != 0;
  pg_set(out, i++, "nagq", Rf_ScalarInteger(g.nagq));
  /* Three values told apart by position alone: the statistic, its p-value, then loglik_fixed.
     Reordering them would silently change what R code reads. */
  pg_set(
      out, i++, "lr_clusters",
      pg_doubles((const double[]){g.lr_statistic, g.lr_p, g.loglik_fixed}, 3));
  pg_set(out, i++, "loglik_check", Rf_ScalarReal(g.loglik_check));
  SEXP mode = Rf_allocMatrix(REALSXP, k, 2);
  pg_set(out, i++, "mode", mode);
  SEXP se = Rf_allocMatrix(REALSXP, k, 2);
  pg_set(out, i++, "mode_se", se);
  SEXP count = Rf_allocVector(REALSXP, k);
  pg_set(out, i++, "individuals", count);
  /* R has no 64-bit integer vector, so the counts arrive in scratch memory and are then widened to
     doubles, exact up to 2^53. R reclaims the scratch when the .Call returns. With no clusters,
     one element is still requested. */
  int64_t *counts = (int64_t *)R_alloc(k ? k : 1, sizeof *counts);
  pairgibbs_regfit_cluster_effects(f, REAL(mode), REAL(se), counts);
  for (R_xlen_t c = 0; c < k; ++c) REAL(count)[c] = (double)counts[c];
  /* Stored in out before it is filled, because every Rf_mkCharCE below may allocate and trigger a
     garbage collection. */
  SEXP names = Rf_allocVector(STRSXP, k);
  pg_set(out, i++, "clusters", names);
  for (R_xlen_t c = 0; c < k; ++c)
    SET_STRING_ELT(names, c,
                   Rf_mkCharCE(pairgibbs_regfit_cluster(f, c), CE_UTF8));
  UNPROTECT(1);
  return out;
}

/* The accuracies as the fit has them: estimated where free, else as
 * given, with the joint estimate's SEs, profile ends and bounds. */
static SEXP accuracy_list(const pairgibbs_regfit *f) {
  pairgibbs_regfit_accuracy a;
  pairgibbs_regfit_accuracy_get(f, &a);
  SEXP out = PROTECT(pg_new_list(9));
  int i = 0;
  pg_set(out, i++, "sens", pg_doubles(a.sens, 2));
  pg_set(out, i++, "spec", pg_doubles(a.spec, 2));
  SEXP free = Rf_allocVector(LGLSXP, 4);
  pg_set(out, i++, "free", free);
  /* Comparing with 0 turns whatever nonzero flag the library uses into R's TRUE, which is 1. */
  for (int j = 0; j < 4; ++j) LOGICAL(free)[j] = a.free_accuracy[j] != 0;
  pg_set(out, i++, "sens_se", pg_doubles(a.sens_se, 2));
  pg_set(out, i++, "spec_se", pg_doubles(a.spec_se, 2));
  SEXP sens_ci = Rf_allocMatrix(REALSXP, 2, 2);
  pg_set(out, i++, "sens_ci95_profile", sens_ci);
  SEXP spec_ci = Rf_allocMatrix(REALSXP, 2, 2);
  pg_set(out, i++, "spec_ci95_profile", spec_ci);
  /* Rows the traits, columns the ends. */
  for (int t = 0; t < 2; ++t)
    for (int end = 0; end < 2; ++end) {
      /* The library keeps both ends of a trait together, while R wants each end as a column, so
         the indices are transposed. For t = 1 and end = 0, source element 2 goes to element 1,
         which is row 2, column 1 in R. */
      REAL(sens_ci)[end * 2 + t] = a.sens_ci95_profile[2 * t + end];
      REAL(spec_ci)[end * 2 + t] = a.spec_ci95_profile[2 * t + end];
    }
  SEXP boundary = Rf_allocVector(LGLSXP, 4);
  pg_set(out, i++, "boundary", boundary);
  for (int j = 0; j < 4; ++j)
    LOGICAL(boundary)[j] = a.accuracy_boundary[j] != 0;
  SEXP active = Rf_allocVector(LGLSXP, 2);
  pg_set(out, i++, "constraint_active", active);
  for (int t = 0; t < 2; ++t) LOGICAL(active)[t] = a.constraint_active[t] != 0;
  UNPROTECT(1);
  return out;
}

static SEXP regfit_list(const pairgibbs_regfit *f) {
  pairgibbs_regfit_values v;
  pairgibbs_regfit_get(f, &v);
  /* Each design column carries three coefficients, so 4 terms give d = 12 and a 12 by 12
     covariance. The vectors and matrices below are sized by d, and the library writes straight
     into them. */
  const int d = 3 * v.terms; /* the coefficients */
  const R_xlen_t n = (R_xlen_t)v.individuals;
  SEXP out = PROTECT(pg_new_list(27));
  int i = 0;
  SEXP est = Rf_allocVector(REALSXP, d);
  pg_set(out, i++, "estimate", est);
  SEXP se = Rf_allocVector(REALSXP, d);
  pg_set(out, i++, "se", se);
  SEXP z = Rf_allocVector(REALSXP, d);
  pg_set(out, i++, "z", z);
  SEXP p = Rf_allocVector(REALSXP, d);
  pg_set(out, i++, "p", p);
  SEXP ci = Rf_allocMatrix(REALSXP, d, 2);
  pg_set(out, i++, "ci95", ci);
  SEXP prof = Rf_allocMatrix(REALSXP, d, 2);
  pg_set(out, i++, "ci95_profile", prof);
  pairgibbs_regfit_coefficients(f, REAL(est), REAL(se), REAL(z), REAL(p),
                                REAL(ci), REAL(prof));
  SEXP cov = Rf_allocMatrix(REALSXP, d, d);
  pg_set(out, i++, "covariance", cov);
  pairgibbs_regfit_covariance(f, REAL(cov));
  /* A fit without per-row values gets matrices of 0 rows and 6 columns, so R code finds the same
     elements either way. The calls that fill them are skipped under the same flag. */
  SEXP fitted = Rf_allocMatrix(REALSXP, v.has_rows ? n : 0, 6);
  pg_set(out, i++, "fitted", fitted);
  SEXP post = Rf_allocMatrix(REALSXP, v.has_rows ? n : 0, 6);
  pg_set(out, i++, "posterior", post);
  if (v.has_rows) {
    pairgibbs_regfit_fitted(f, REAL(fitted));
    pairgibbs_regfit_posterior(f, REAL(post));
  }
  /* The counts go out as doubles, since an R integer holds only 32 bits. */
  pg_set(out, i++, "individuals", Rf_ScalarReal((double)v.individuals));
  pg_set(out, i++, "pools", Rf_ScalarReal((double)v.pools));
  pg_set(out, i++, "nobs", Rf_ScalarReal((double)v.nobs));
  pg_set(out, i++, "loglik", Rf_ScalarReal(v.loglik));
  pg_set(out, i++, "deviance", Rf_ScalarReal(v.deviance));
  pg_set(out, i++, "aic", Rf_ScalarReal(v.aic));
  pg_set(out, i++, "bic", Rf_ScalarReal(v.bic));
  /* Read by position: statistic, degrees of freedom, p-value, null log-likelihood. The degrees of
     freedom are cast so that all four fit one double vector. */
  pg_set(out, i++, "lr_test",
         pg_doubles((const double[]){v.lr_statistic, (double)v.lr_df, v.lr_p,
                                     v.loglik_null},
                    4));
  pg_set(out, i++, "has_lr_test", Rf_ScalarLogical(v.has_lr_test != 0));
  pg_set(out, i++, "converged", Rf_ScalarLogical(v.converged != 0));
  pg_set(out, i++, "iterations", Rf_ScalarInteger(v.iterations));
  pg_set(out, i++, "max_step_se", Rf_ScalarReal(v.max_step_se));
  pg_set(out, i++, "table", Rf_mkString(pairgibbs_regfit_table(f)));
  pg_set(out, i++, "note", Rf_mkString(pairgibbs_regfit_note(f)));
  pg_set(out, i++, "json", Rf_mkString(pairgibbs_regfit_json(f)));
  pg_set(out, i++, "parameters", Rf_ScalarInteger(v.parameters));
  pairgibbs_regfit_sigma g;
  /* Fetched here only for the clustered flag; sigma_list reads the values again for itself. An
     unclustered fit gets NULL in this slot, so the list keeps its 27 elements. */
  pairgibbs_regfit_sigma_get(f, &g);
  pg_set(out, i++, "sigma", g.clustered ? sigma_list(f) : R_NilValue);
  pg_set(out, i++, "accuracy", accuracy_list(f));
  UNPROTECT(1);
  return out;
}

/* The named element of a list, or R_NilValue. */
static SEXP element_of(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return VECTOR_ELT(list, i);
  return R_NilValue;
}

/* The arguments of one fit, bundled because pg_interruptible passes its callback a single pointer.
   It owns nothing: the pointers refer to R vectors, R_alloc memory and locals of pg_regress, which
   must outlive the run. */
typedef struct {
  pairgibbs_screening *s;
  int p;
  const double *x;
  const char *const *terms;
  const char *const *clusters; /* NULL: no random intercepts */
  const pairgibbs_regress_options *o;
  const pairgibbs_cluster_options *c;
  pairgibbs_regfit **f;
  pairgibbs_error *err;
} regress_call;

static int run_regress(void *v) {
  regress_call *c = v;
  /* The labels alone choose the model. Without them the cluster options are not passed on, though
     pg_regress has still checked them. */
  if (c->clusters)
    return pairgibbs_regress_clustered(c->s, c->p, c->x, c->terms, c->clusters,
                                       c->o, c->c, c->f, c->err);
  return pairgibbs_regress(c->s, c->p, c->x, c->terms, c->o, c->f, c->err);
}

/* x: the design, a double matrix with a row per individual; terms its
 * column names; options: sens, spec (two doubles each) and the fit's
 * settings (start_from_zero, tol, max_iter, threads, profile, and
 * estimate_accuracy: 4 logicals). */
SEXP pg_regress(SEXP screening, SEXP x, SEXP terms, SEXP options,
                SEXP clusters) {
  pairgibbs_screening *s = pg_screening_of(screening);
  SEXP sens = element_of(options, "sens"), spec = element_of(options, "spec");
  /* A sens or spec that is not in the list is caught here as well, because element_of then gives
     R_NilValue, whose type is not REALSXP. The REAL() reads below rely on these checks. */
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || TYPEOF(terms) != STRSXP ||
      XLENGTH(terms) != Rf_ncols(x) || TYPEOF(sens) != REALSXP ||
      XLENGTH(sens) != 2 || TYPEOF(spec) != REALSXP || XLENGTH(spec) != 2)
    Rf_error(
        "the design must be a double matrix with a name per column, "
        "sens and spec two doubles each");
  pairgibbs_regress_options o;
  pairgibbs_error err;
  /* The defaults must be set before the list is read, since each lookup below falls back on the
     field's current value. */
  pairgibbs_regress_options_init(&o);
  for (int t = 0; t < 2; ++t) {
    o.sens[t] = REAL(sens)[t];
    o.spec[t] = REAL(spec)[t];
  }
  o.tol = number_in(options, "tol", o.tol);
  /* The chain stops at the first bad option, so err describes that one. */
  if (int_option(options, "start_from_zero", &o.start_from_zero, &err) ||
      int_option(options, "max_iter", &o.max_iter, &err) ||
      int_option(options, "threads", &o.threads, &err) ||
      int_option(options, "profile", &o.profile, &err))
    return pg_failure_from(&err);
  SEXP free = element_of(options, "estimate_accuracy");
  if (free != R_NilValue) {
    if (TYPEOF(free) != LGLSXP || XLENGTH(free) != 4)
      Rf_error(
          "estimate_accuracy must be 4 logicals (sens1, sens2, spec1, "
          "spec2)");
    /* Only TRUE frees an accuracy; NA counts as FALSE. */
    for (int j = 0; j < 4; ++j)
      o.estimate_accuracy[j] = LOGICAL(free)[j] == TRUE;
  }
  pairgibbs_cluster_options co;
  pairgibbs_cluster_options_init(&co);
  if (int_option(options, "nagq", &co.nagq, &err) ||
      int_option(options, "check_nagq", &co.check_nagq, &err))
    return pg_failure_from(&err);
  /* One label per design row is required, because the library gets a bare array without its
     length. */
  if (clusters != R_NilValue &&
      (TYPEOF(clusters) != STRSXP || XLENGTH(clusters) != Rf_nrows(x)))
    Rf_error("the clusters must be a label per individual");
  const int p = Rf_ncols(x);
  /* The array comes from R_alloc, and the translated strings live until the .Call returns, so both
     outlast the fit and need no freeing. */
  const char **names = (const char **)R_alloc(p ? p : 1, sizeof *names);
  for (int j = 0; j < p; ++j)
    names[j] = Rf_translateCharUTF8(STRING_ELT(terms, j));
  /* The library takes its row count from the screening and gets no row count for x, so a shorter
     design would be read past its end. */
  if ((int64_t)Rf_nrows(x) != pairgibbs_screening_size(s))
    return pg_failure(PAIRGIBBS_ERR_USAGE,
                      "the design has a row per individual of the screening");
  const char **labels = NULL;
  if (clusters != R_NilValue) {
    labels = (const char **)R_alloc(XLENGTH(clusters) ? XLENGTH(clusters) : 1,
                                    sizeof *labels);
    for (R_xlen_t i = 0; i < XLENGTH(clusters); ++i)
      labels[i] = Rf_translateCharUTF8(STRING_ELT(clusters, i));
  }
  pairgibbs_regfit *f = NULL;
  /* Initialised by position, so the order must follow the fields of regress_call. The address of f
     is passed for the library to store the new fit in. */
  regress_call call = {s, p, REAL(x), names, labels, &o, &co, &f, &err};
  int interrupted = 0;
  const int rc = pg_interruptible(run_regress, &call, &interrupted);
  /* The interrupt takes precedence over the return code: even a completed fit is discarded, and it
     must be freed as no handle owns it yet. */
  if (interrupted) {
    if (rc == PAIRGIBBS_OK) pairgibbs_regfit_free(f);
    return pg_interrupted();
  }
  if (rc) return pg_failure_from(&err);
  /* From here the handle owns f, so an allocation error inside regfit_list does not leak the fit. */
  SEXP handle = PROTECT(pg_wrap(f, "pairgibbs_regfit", finalize_regfit));
  SEXP out = regfit_list(f);
  finalize_regfit(handle); /* now, not at the next garbage collection */
  UNPROTECT(1);
  return out;
}

/* The cells (p00 .. p11, p1, p2) of the rows of design x at beta. */
SEXP pg_regress_cells(SEXP x, SEXP beta) {
  /* Two columns need a beta of 6. The column count is widened before multiplying, so the product
     cannot overflow an int. */
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || TYPEOF(beta) != REALSXP ||
      XLENGTH(beta) != 3 * (R_xlen_t)Rf_ncols(x))
    Rf_error("the design must be a double matrix and beta 3 per column");
  const int m = Rf_nrows(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, 6));
  pairgibbs_error err;
  const int rc = pairgibbs_regress_cells(m, Rf_ncols(x), REAL(x), REAL(beta),
                                         REAL(out), &err);
  /* Protection may end here because nothing allocates before out is returned. On failure out is
     simply dropped and left to the garbage collector. */
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : out;
}

/* The delta-method standard errors of those cells from the coefficients'
 * covariance. */
SEXP pg_regress_cells_se(SEXP x, SEXP beta, SEXP cov) {
  /* With two columns beta has 6 elements and cov must have 36. Only the element count is checked,
     so a plain vector of 36 doubles passes as well. */
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || TYPEOF(beta) != REALSXP ||
      XLENGTH(beta) != 3 * (R_xlen_t)Rf_ncols(x) || TYPEOF(cov) != REALSXP ||
      XLENGTH(cov) != XLENGTH(beta) * XLENGTH(beta))
    Rf_error(
        "the design must be a double matrix, beta 3 per column and cov its "
        "square");
  const int m = Rf_nrows(x);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, m, 6));
  pairgibbs_error err;
  const int rc = pairgibbs_regress_cells_se(m, Rf_ncols(x), REAL(x), REAL(beta),
                                            REAL(cov), REAL(out), &err);
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : out;
}

/* Likelihood-ratio p-values: the chi-square upper tail of each statistic on
 * its degrees of freedom, as the fit's own lr_p. */
SEXP pg_chi_square_upper_tail(SEXP statistic, SEXP df) {
  if (TYPEOF(statistic) != REALSXP || TYPEOF(df) != REALSXP ||
      XLENGTH(df) != XLENGTH(statistic))
    Rf_error("the statistics and their df must be doubles of one length");
  /* The output is as long as the input, and empty input gives an empty vector. */
  const R_xlen_t n = XLENGTH(statistic);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  pairgibbs_error err;
  const int rc = pairgibbs_chi_square_upper_tail(n, REAL(statistic), REAL(df),
                                                 REAL(out), &err);
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : out;
}

/* A screening drawn from the regression model at design x and beta; in
 * clusters of `sizes` (doubles, or NULL) with random intercepts of sigma
 * (sd1, sd2, cor) when given. */
SEXP pg_simulate_regression(SEXP x, SEXP beta, SEXP pool_size, SEXP sens,
                            SEXP spec, SEXP seed, SEXP sizes, SEXP sigma) {
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || TYPEOF(beta) != REALSXP ||
      XLENGTH(beta) != 3 * (R_xlen_t)Rf_ncols(x) || TYPEOF(sens) != REALSXP ||
      XLENGTH(sens) != 2 || TYPEOF(spec) != REALSXP || XLENGTH(spec) != 2)
    Rf_error(
        "the design must be a double matrix, beta 3 per column, sens "
        "and spec two doubles each");
  pairgibbs_error err;
  uint64_t s = 0;
  if (pg_seed_from(seed, &s, &err)) return pg_failure_from(&err);
  pairgibbs_screening *out = NULL;
  /* The sizes decide whether the simulation is clustered. When they are NULL, sigma is neither
     checked nor used. */
  if (sizes != R_NilValue) {
    if (TYPEOF(sizes) != REALSXP || TYPEOF(sigma) != REALSXP ||
        XLENGTH(sigma) != 3)
      Rf_error("the cluster sizes must be doubles and sigma three doubles");
    const R_xlen_t k = XLENGTH(sizes);
    int64_t *counts = (int64_t *)R_alloc(k ? k : 1, sizeof *counts);
    for (R_xlen_t i = 0; i < k; ++i) {
      const double v = REAL(sizes)[i];
      /* NaN and NA fail the negated test, as do fractions and negative sizes, while 0 passes. The
         bound 9.2e18 lies just below 2^63, about 9.223e18, so the cast to int64_t always fits. */
      if (!(v == floor(v) && v >= 0 && v < 9.2e18))
        return pg_failure(PAIRGIBBS_ERR_USAGE,
                          "the cluster sizes must be whole numbers");
      counts[i] = (int64_t)v;
    }
    if (pairgibbs_simulate_clustered(Rf_nrows(x), Rf_asInteger(pool_size),
                                     Rf_ncols(x), REAL(x), REAL(beta), k,
                                     counts, REAL(sigma), REAL(sens),
                                     REAL(spec), s, &out, &err))
      return pg_failure_from(&err);
    /* The new screening is handed to pg_wrap_screening, which makes the R object to return;
       nothing is freed here. */
    return pg_wrap_screening(out);
  }
  if (pairgibbs_simulate_regression(Rf_nrows(x), Rf_asInteger(pool_size),
                                    Rf_ncols(x), REAL(x), REAL(beta),
                                    REAL(sens), REAL(spec), s, &out, &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(out);
}
