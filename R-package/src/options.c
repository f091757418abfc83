/* options.c - the tool's options from the named list R code builds. Only
 * the conversion is checked here; the values' meaning is the C API's. */
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glue.h"

/* Turns a named R list into the library's options structure, starting from the library's defaults
   and overwriting just the fields whose names are present. Small converters check type, length
   and, for whole numbers, range; each returns a status code and fills the error structure, and the
   first one that fails ends the conversion. The structure may then be partly filled, so callers
   must not use it after a failure. Lookup takes the first match, so a duplicated name counts once,
   and a list that is not empty must have names. */
static SEXP element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
      return VECTOR_ELT(list, i);
  return R_NilValue;
}

/* Returns the code it stores, so a converter can report and leave in one statement. */
static int usage(pairgibbs_error *err, const char *name, const char *what) {
  err->code = PAIRGIBBS_ERR_USAGE;
  snprintf(err->message, sizeof err->message, "%s must be %s", name, what);
  return err->code;
}

/* The argument an R caller wrote for a field of the list: pg_estimate
 * and pg_posterior pass sweeps and burn on as the C API's fields of their
 * route. */
static const char *argument(const char *name) {
  static const char *const renamed[][2] = {
      {"em_sweeps", "sweeps"},
      {"em_burn", "burn"},
      {"bayes_sweeps", "sweeps"},
      {"bayes_burn", "burn"},
      {"posterior_max_sweeps", "max_sweeps"},
      {"mcse_target", "mcse"}};
  for (size_t k = 0; k < sizeof renamed / sizeof renamed[0]; ++k)
    if (strcmp(name, renamed[k][0]) == 0) return renamed[k][1];
  return name;
}

/* A whole number in [lo, hi] from a length-1 numeric, into *out; hi is the
 * largest the C API takes, whose own check says what it means. */
static int whole(SEXP list, const char *name, double lo, double hi, double *out,
                 int *given, pairgibbs_error *err) {
  SEXP v = element(list, name);
  *given = v != R_NilValue;
  if (!*given) return PAIRGIBBS_OK;
  if (!Rf_isNumeric(v) || XLENGTH(v) != 1)
    return usage(err, argument(name), "one number");
  const double x = Rf_asReal(v);
  char what[96];
  if (!isfinite(x)) /* as R prints them */
    snprintf(what, sizeof what, "a whole number, not %s",
             ISNA(x)    ? "NA"
             : isnan(x) ? "NaN"
             : x > 0    ? "Inf"
                        : "-Inf");
  else if (x != floor(x))
    snprintf(what, sizeof what, "a whole number, not %.15g", x);
  else if (x < lo)
    snprintf(what, sizeof what, "at least %.0f, not %.15g", lo, x);
  else if (x > hi)
    snprintf(what, sizeof what, "at most %.0f, not %.15g", hi, x);
  else {
    *out = x;
    return PAIRGIBBS_OK;
  }
  return usage(err, argument(name), what);
}

/* A number from a length-1 numeric, into *out; its value is the C API's
 * to judge. */
static int real(SEXP list, const char *name, double *out,
                pairgibbs_error *err) {
  SEXP v = element(list, name);
  if (v == R_NilValue) return PAIRGIBBS_OK;
  if (!Rf_isNumeric(v) || XLENGTH(v) != 1)
    return usage(err, argument(name), "one number");
  *out = Rf_asReal(v);
  return PAIRGIBBS_OK;
}

/* n doubles, NA as NaN (unset), from a numeric of length n. */
static int doubles(SEXP list, const char *name, int n, double *out,
                   pairgibbs_error *err) {
  SEXP v = element(list, name);
  if (v == R_NilValue) return PAIRGIBBS_OK;
  /* Stricter than the single-number converters: an integer vector is refused, because the loop
     reads double storage directly. */
  if (TYPEOF(v) != REALSXP || XLENGTH(v) != n) {
    char what[32];
    snprintf(what, sizeof what, "%d numbers", n);
    return usage(err, name, what);
  }
  /* R's NA is a NaN with a special payload; storing plain NAN leaves one form of unset. */
  for (int i = 0; i < n; ++i) out[i] = ISNAN(REAL(v)[i]) ? NAN : REAL(v)[i];
  return PAIRGIBBS_OK;
}

int pg_seed_from(SEXP v, uint64_t *out, pairgibbs_error *err) {
  if (!Rf_isString(v) || XLENGTH(v) != 1 || STRING_ELT(v, 0) == NA_STRING)
    return usage(err, "seed", "one whole number");
  const char *text = CHAR(STRING_ELT(v, 0));
  char *end;
  /* strtoull reports overflow through errno and does not reset it on success, so a value left by
     an earlier call would look like a failure. */
  errno = 0;
  const unsigned long long x = strtoull(text, &end, 10);
  /* Empty text would otherwise parse as 0, and trailing characters such as the x in 12x leave end
     short of the terminator. A leading minus is refused because strtoull wraps it: -1 would become
     2^64 - 1. */
  if (!*text || *end || errno || text[0] == '-')
    return usage(err, "seed", "a whole number from 0 to 2^64 - 1");
  *out = (uint64_t)x;
  return PAIRGIBBS_OK;
}

/* The pooled tests' accuracy: "stage_sens" and "stage_spec" (2 per stage,
 * NA as NaN: the individual tests'), "dilution_size", "dilution_sens" and
 * "dilution_spec"; each absent or NULL for none. The arrays point into the
 * list's vectors, or into memory freed with the call. */
int pg_pooled_from_list(SEXP list, pairgibbs_pooled_accuracy *p,
                        pairgibbs_error *err) {
  memset(p, 0, sizeof *p);
  SEXP ss = element(list, "stage_sens"), sp = element(list, "stage_spec");
  if (ss != R_NilValue || sp != R_NilValue) {
    if (TYPEOF(ss) != REALSXP || TYPEOF(sp) != REALSXP ||
        XLENGTH(ss) != XLENGTH(sp) || XLENGTH(ss) % 2 != 0 ||
        XLENGTH(ss) / 2 > INT32_MAX)
      return usage(err, "stage_sens and stage_spec",
                   "two numbers per stage each, as many stages in both");
    p->n_stages = (int32_t)(XLENGTH(ss) / 2);
    double *sens = (double *)R_alloc(XLENGTH(ss) + 1, sizeof(double));
    double *spec = (double *)R_alloc(XLENGTH(ss) + 1, sizeof(double));
    for (R_xlen_t k = 0; k < XLENGTH(ss); ++k) {
      sens[k] = ISNAN(REAL(ss)[k]) ? NAN : REAL(ss)[k];
      spec[k] = ISNAN(REAL(sp)[k]) ? NAN : REAL(sp)[k];
    }
    p->stage_sens = sens;
    p->stage_spec = spec;
  }
  SEXP size = element(list, "dilution_size");
  if (size != R_NilValue) {
    SEXP ds = element(list, "dilution_sens"),
         dp = element(list, "dilution_spec");
    const R_xlen_t n = XLENGTH(size);
    if (TYPEOF(size) != REALSXP || TYPEOF(ds) != REALSXP ||
        TYPEOF(dp) != REALSXP || XLENGTH(ds) != 2 * n || XLENGTH(dp) != 2 * n)
      return usage(err, "dilution",
                   "one size and two sensitivities and specificities per row");
    int64_t *sizes = (int64_t *)R_alloc(n + 1, sizeof(int64_t));
    for (R_xlen_t k = 0; k < n; ++k) {
      const double x = REAL(size)[k];
      if (!isfinite(x) || x != floor(x) || x < 0 || x > 1e9)
        return usage(err, "dilution", "whole pool sizes");
      sizes[k] = (int64_t)x;
    }
    p->n_dilution = (int64_t)n;
    p->dilution_size = sizes;
    p->dilution_sens = REAL(ds);
    p->dilution_spec = REAL(dp);
  }
  return PAIRGIBBS_OK;
}

int pg_options_from_list(SEXP list, pairgibbs_options *o,
                         pairgibbs_error *err) {
  pairgibbs_options_init(o);
  double x;
  int given, rc;
#define WHOLE(name, field, lo, hi)                                  \
  if ((rc = whole(list, name, lo, hi, &x, &given, err))) return rc; \
  if (given) o->field = x;
  /* Counts as the C API holds them, up to 2^31 - 1, the most any of them
     takes (sweeps held in 64 bits included); a count below what it needs
     (0 chains, -1 sweeps) is the C API's to refuse, in its words. */
  WHOLE("method", method, 0, 2)
  WHOLE("bayes_sweeps", bayes_sweeps, INT32_MIN, INT32_MAX)
  WHOLE("bayes_burn", bayes_burn, INT32_MIN, INT32_MAX)
  WHOLE("chains", chains, INT32_MIN, INT32_MAX)
  WHOLE("threads", threads, INT32_MIN, INT32_MAX)
  WHOLE("sweeps", sweeps, INT32_MIN, INT32_MAX)
  WHOLE("burn", burn, INT32_MIN, INT32_MAX)
  WHOLE("em_sweeps", em_sweeps, INT32_MIN, INT32_MAX)
  WHOLE("em_burn", em_burn, INT32_MIN, INT32_MAX)
  WHOLE("max_sweeps", max_sweeps, INT32_MIN, INT32_MAX)
  WHOLE("posterior_max_sweeps", posterior_max_sweeps, INT32_MIN, INT32_MAX)
  WHOLE("max_iter", max_iter, INT32_MIN, INT32_MAX)
  WHOLE("score_sweeps", score_sweeps, INT32_MIN, INT32_MAX)
  WHOLE("starts", starts, INT32_MIN, INT32_MAX)
#undef WHOLE
  if ((rc = doubles(list, "sens", 2, o->sens, err)) ||
      (rc = doubles(list, "spec", 2, o->spec, err)) ||
      (rc = doubles(list, "cellp", 4, o->cellp, err)) ||
      (rc = doubles(list, "cellp_prior", 4, o->cellp_prior, err)) ||
      (rc = doubles(list, "sens_prior", 4, o->sens_prior, err)) ||
      (rc = doubles(list, "spec_prior", 4, o->spec_prior, err)) ||
      (element(list, "seed") != R_NilValue &&
       (rc = pg_seed_from(element(list, "seed"), &o->seed, err))) ||
      (rc = real(list, "tol", &o->tol, err)) ||
      (rc = real(list, "kkt_tol", &o->kkt_tol, err)) ||
      (rc = real(list, "mcse_target", &o->mcse_target, err)) ||
      (rc = real(list, "level", &o->level, err)))
    return rc;
  if ((rc = pg_pooled_from_list(list, &o->pooled, err))) return rc;
  SEXP free = element(list, "estimate_accuracy");
  if (free != R_NilValue) {
    if (TYPEOF(free) != LGLSXP || XLENGTH(free) != 4)
      return usage(err, "estimate_accuracy",
                   "4 logicals (sens1, sens2, spec1, spec2)");
    for (int j = 0; j < 4; ++j)
      o->estimate_accuracy[j] = LOGICAL(free)[j] == TRUE;
  }
  SEXP libdir = element(list, "libdir");
  if (libdir != R_NilValue) {
    if (!Rf_isString(libdir) || XLENGTH(libdir) != 1 ||
        STRING_ELT(libdir, 0) == NA_STRING)
      return usage(err, "libdir", "one directory");
    o->libdir = CHAR(STRING_ELT(libdir, 0)); /* lives as long as the list */
  }
  return PAIRGIBBS_OK;
}
