/* screening.c - screenings in and out: from R columns, from a file, from the
 * simulator; the tool's checks; the columns back as R vectors. */
#include <stdint.h>
#include <string.h>

#include "glue.h"

/* UTF-8 strings of a character vector, NA as empty; freed with the call. */
static const char **utf8_strings(SEXP x) {
  /* An empty vector still gets one slot, so the pointer passed on is usable when n is 0. Strings
     that need no conversion are R's own, so x must stay alive while the array is in use. */
  const R_xlen_t n = XLENGTH(x);
  const char **out = (const char **)R_alloc(n ? n : 1, sizeof *out);
  for (R_xlen_t i = 0; i < n; ++i)
    out[i] = STRING_ELT(x, i) == NA_STRING
                 ? ""
                 : Rf_translateCharUTF8(STRING_ELT(x, i));
  return out;
}

/* Outcomes come as integer vectors with NA where not retested; R's
 * NA_integer_ is INT32_MIN, which no outcome can be, so it is the missing
 * code as it stands. */
SEXP pg_screening_from_columns(SEXP id, SEXP pool, SEXP pooltest1,
                               SEXP pooltest2, SEXP indtest1, SEXP indtest2) {
  /* The length of id sets the number of individuals, and the other five columns are measured
     against it. */
  const R_xlen_t n = XLENGTH(id);
  SEXP cols[] = {pool, pooltest1, pooltest2, indtest1, indtest2};
  if (TYPEOF(id) != STRSXP || TYPEOF(pool) != STRSXP)
    Rf_error("ids and pools must be character vectors");
  for (int k = 0; k < 5; ++k) {
    /* The library gets one n for six arrays, so a shorter column would be read past its end. The
       type test skips k = 0, as pool is a character vector and was tested above. */
    if (XLENGTH(cols[k]) != n) Rf_error("the columns differ in length");
    if (k > 0 && TYPEOF(cols[k]) != INTSXP)
      Rf_error("outcomes must be integer vectors");
  }
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  /* NA_INTEGER is passed as the missing code, and pg_screening_columns passes the same one on the
     way out, so a missing outcome is NA on both sides. */
  if (pairgibbs_screening_from_columns(n, utf8_strings(id), utf8_strings(pool),
                                       INTEGER(pooltest1), INTEGER(pooltest2),
                                       INTEGER(indtest1), INTEGER(indtest2),
                                       NA_INTEGER, &s, &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(s);
}

/* The one path in `path`, with R's expansion of "~". */
static const char *one_path(SEXP path) {
  if (!Rf_isString(path) || XLENGTH(path) != 1 ||
      STRING_ELT(path, 0) == NA_STRING)
    Rf_error("the file must be one path");
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

SEXP pg_screening_read(SEXP path, SEXP ignore_extra_columns) {
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  if (pairgibbs_screening_read(
          one_path(path), Rf_asLogical(ignore_extra_columns) == TRUE, &s, &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(s);
}

/* Every column, the six and the others as text, as the tool reads them. */
SEXP pg_screening_read_all(SEXP path) {
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  if (pairgibbs_screening_read_all(one_path(path), &s, &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(s);
}

/* The columns beyond the six as a named list: numbers as the tool reads a
 * covariate when every value is one (NA where missing), else text (NA
 * where missing); those named in `text` always as text. */
SEXP pg_screening_extra(SEXP screening, SEXP text) {
  const pairgibbs_screening *s = pg_screening_of(screening);
  if (TYPEOF(text) != STRSXP) Rf_error("text must be a character vector");
  const int64_t n = pairgibbs_screening_size(s);
  const int m = pairgibbs_screening_extra_count(s);
  SEXP out = PROTECT(pg_new_list(m));
  for (int k = 0; k < m; ++k) {
    const char *name = pairgibbs_screening_extra_name(s, k);
    int as_text = 0;
    for (R_xlen_t j = 0; j < XLENGTH(text); ++j)
      as_text = as_text ||
                strcmp(Rf_translateCharUTF8(STRING_ELT(text, j)), name) == 0;
    SEXP numbers = PROTECT(Rf_allocVector(REALSXP, n));
    const int64_t first_text =
        pairgibbs_screening_extra_numbers(s, k, REAL(numbers));
    if (first_text < 0 && !as_text) {
      for (int64_t i = 0; i < n; ++i)
        if (ISNAN(REAL(numbers)[i])) REAL(numbers)[i] = NA_REAL;
      pg_set(out, k, name, numbers);
    } else {
      SEXP words = PROTECT(Rf_allocVector(STRSXP, n));
      for (int64_t i = 0; i < n; ++i) {
        const char *v = pairgibbs_screening_extra_value(s, k, i);
        SET_STRING_ELT(words, i, v ? Rf_mkCharCE(v, CE_UTF8) : NA_STRING);
      }
      pg_set(out, k, name, words);
      UNPROTECT(1);
    }
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return out;
}

SEXP pg_screening_check(SEXP screening, SEXP max_pool_size) {
  pairgibbs_error err;
  const double max = Rf_asReal(max_pool_size);
  /* Negated so that NA, for which both comparisons are false, is refused too. The upper limit is
     2^53, which keeps the cast to int64 in range. */
  if (!(max >= 0 && max <= 9007199254740992.0))
    return pg_failure(PAIRGIBBS_ERR_USAGE,
                      "max_pool_size must be a whole number, 0 or more");
  /* A dead or foreign handle raises an R error here; a failed check comes back as a value, and
     success is R NULL. */
  if (pairgibbs_screening_check(pg_screening_of(screening), (int64_t)max, &err))
    return pg_failure_from(&err);
  return R_NilValue;
}

/* Serves both text columns: the caller chooses the id or the pool through the accessor get, which
   is called once per individual. */
static SEXP strings_of(const pairgibbs_screening *s, int64_t n,
                       const char *(*get)(const pairgibbs_screening *,
                                          int64_t)) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  /* Making each string allocates, so out must be protected throughout the loop. The strings are
     marked as UTF-8, which keeps them right in sessions with another encoding. */
  for (int64_t i = 0; i < n; ++i)
    SET_STRING_ELT(out, i, Rf_mkCharCE(get(s, i), CE_UTF8));
  UNPROTECT(1);
  return out;
}

/* A screening of any layout from its CSV text; protocol NULL or one
 * string. */
SEXP pg_screening_parse(SEXP text, SEXP protocol) {
  if (!Rf_isString(text) || XLENGTH(text) != 1)
    Rf_error("the text must be one string");
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  const char *named =
      protocol == R_NilValue ? NULL : CHAR(STRING_ELT(protocol, 0));
  /* A data frame's other columns are left alone, as for the two-stage
     layout's. */
  if (pairgibbs_screening_parse(Rf_translateCharUTF8(STRING_ELT(text, 0)),
                                "data", named, 1, &s, &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(s);
}

/* The layout's name and, when simulated in another layout, its CSV. */
SEXP pg_screening_layout(SEXP screening) {
  const pairgibbs_screening *s = pg_screening_of(screening);
  SEXP out = PROTECT(pg_new_list(2));
  pg_set(out, 0, "layout", Rf_mkString(pairgibbs_screening_layout(s)));
  pg_set(out, 1, "csv",
         Rf_ScalarString(Rf_mkCharCE(pairgibbs_screening_csv(s), CE_UTF8)));
  UNPROTECT(1);
  return out;
}

/* Simulate any protocol from a list: protocol (0, 1, 2), n, pool_size,
 * pool_sizes (integers), rows, cols, cellp, sens, spec, seed (text) and
 * the pooled accuracy's elements. */
SEXP pg_simulate_protocol(SEXP list) {
  pairgibbs_simulate_options o;
  pairgibbs_simulate_options_init(&o);
  pairgibbs_error err;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i) {
    const char *name = CHAR(STRING_ELT(names, i));
    SEXP v = VECTOR_ELT(list, i);
    if (!strcmp(name, "protocol"))
      o.protocol = Rf_asInteger(v);
    else if (!strcmp(name, "n"))
      o.n = (int64_t)Rf_asReal(v);
    else if (!strcmp(name, "pool_size"))
      o.pool_size = Rf_asInteger(v);
    else if (!strcmp(name, "rows"))
      o.rows = Rf_asInteger(v);
    else if (!strcmp(name, "cols"))
      o.cols = Rf_asInteger(v);
    else if (!strcmp(name, "pool_sizes")) {
      o.pool_sizes = (const int32_t *)INTEGER(v);
      o.n_pool_sizes = (int32_t)XLENGTH(v);
    } else if (!strcmp(name, "cellp")) {
      for (int k = 0; k < 4; ++k) o.cellp[k] = REAL(v)[k];
    } else if (!strcmp(name, "sens")) {
      for (int t = 0; t < 2; ++t) o.sens[t] = REAL(v)[t];
    } else if (!strcmp(name, "spec")) {
      for (int t = 0; t < 2; ++t) o.spec[t] = REAL(v)[t];
    } else if (!strcmp(name, "seed")) {
      if (pg_seed_from(v, &o.seed, &err)) return pg_failure_from(&err);
    }
  }
  if (pg_pooled_from_list(list, &o.pooled, &err)) return pg_failure_from(&err);
  pairgibbs_screening *s = NULL;
  if (pairgibbs_simulate_protocol(&o, &s, &err)) return pg_failure_from(&err);
  return pg_wrap_screening(s);
}

/* A dilution table as --dilution reads it: size, sens and spec (2 per
 * row). */
SEXP pg_dilution_read(SEXP path) {
  pairgibbs_dilution *d = NULL;
  pairgibbs_error err;
  if (pairgibbs_dilution_read(
          R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0))), &d, &err))
    return pg_failure_from(&err);
  const int64_t n = pairgibbs_dilution_size(d);
  SEXP out = PROTECT(pg_new_list(3));
  pg_set(out, 0, "size", Rf_allocVector(REALSXP, n));
  pg_set(out, 1, "sens", Rf_allocVector(REALSXP, 2 * n));
  pg_set(out, 2, "spec", Rf_allocVector(REALSXP, 2 * n));
  int64_t *size = (int64_t *)R_alloc(n + 1, sizeof(int64_t));
  pairgibbs_dilution_rows(d, size, REAL(VECTOR_ELT(out, 1)),
                          REAL(VECTOR_ELT(out, 2)));
  pairgibbs_dilution_free(d);
  for (int64_t k = 0; k < n; ++k) REAL(VECTOR_ELT(out, 0))[k] = (double)size[k];
  UNPROTECT(1);
  return out;
}

SEXP pg_screening_columns(SEXP screening) {
  const pairgibbs_screening *s = pg_screening_of(screening);
  const int64_t n = pairgibbs_screening_size(s);
  static const char *const names[] = {"id",        "pool",     "pooltest1",
                                      "pooltest2", "indtest1", "indtest2"};
  /* Another layout: each individual's id and first group alone. */
  const int two_stage = strcmp(pairgibbs_screening_layout(s), "two-stage") == 0;
  SEXP out = PROTECT(pg_new_list(two_stage ? 6 : 2));
  pg_set(out, 0, names[0], strings_of(s, n, pairgibbs_screening_id));
  pg_set(out, 1, names[1], strings_of(s, n, pairgibbs_screening_pool));
  if (!two_stage) {
    UNPROTECT(1);
    return out;
  }
  for (int k = 2; k < 6; ++k)
    pg_set(out, k, names[k], Rf_allocVector(INTSXP, n));
  pairgibbs_error err;
  if (pairgibbs_screening_outcomes(
          s, INTEGER(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)),
          INTEGER(VECTOR_ELT(out, 4)), INTEGER(VECTOR_ELT(out, 5)), NA_INTEGER,
          &err)) {
    UNPROTECT(1);
    return pg_failure_from(&err);
  }
  UNPROTECT(1);
  return out;
}

/* The vector is sized from the screening before the library is asked, so a screening for which the
   call fails costs one discarded vector. */
SEXP pg_screening_truth(SEXP screening) {
  const pairgibbs_screening *s = pg_screening_of(screening);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, pairgibbs_screening_size(s)));
  pairgibbs_error err;
  const int rc = pairgibbs_screening_truth(s, INTEGER(out), &err);
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : out;
}

/* Frees a screening ahead of garbage collection. Clearing the address afterwards makes
   pg_screening_of refuse the handle and keeps the finalizer, which is still registered, from
   freeing it twice. Arguments that are not external pointers are ignored. */
SEXP pg_screening_free(SEXP screening) {
  if (TYPEOF(screening) == EXTPTRSXP) {
    pairgibbs_screening_free(R_ExternalPtrAddr(screening));
    R_ClearExternalPtr(screening);
  }
  return R_NilValue;
}

SEXP pg_simulate(SEXP n, SEXP pool_size, SEXP cellp, SEXP sens, SEXP spec,
                 SEXP seed) {
  /* The library gets bare pointers without lengths, so the sizes 4, 2 and 2 have to be ensured
     here. */
  if (TYPEOF(cellp) != REALSXP || XLENGTH(cellp) != 4 ||
      TYPEOF(sens) != REALSXP || XLENGTH(sens) != 2 ||
      TYPEOF(spec) != REALSXP || XLENGTH(spec) != 2)
    Rf_error("cellp must be 4 numbers, sens and spec 2 each");
  /* The count arrives as a number and not an R integer, so it can exceed 2147483647. */
  const double count = Rf_asReal(n);
  if (!(count >= 0 && count <= 9007199254740992.0))
    return pg_failure(PAIRGIBBS_ERR_USAGE,
                      "n must be a whole number, 0 or more");
  uint64_t seed_value;
  pairgibbs_error err;
  /* seed_value has no initial value and is set only when parsing succeeds, so it must not be read
     before this check. */
  if (pg_seed_from(seed, &seed_value, &err)) return pg_failure_from(&err);
  pairgibbs_screening *s = NULL;
  if (pairgibbs_simulate((int64_t)count, Rf_asInteger(pool_size), REAL(cellp),
                         REAL(sens), REAL(spec), (uint64_t)seed_value, &s,
                         &err))
    return pg_failure_from(&err);
  return pg_wrap_screening(s);
}
