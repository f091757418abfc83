/* design.c - pg_design: the operating characteristics by pool size, the
 * choice and the tool's table, as an R list; and the model of a fit file. */
#include <string.h>

#include "glue.h"

static void finalize_design(SEXP x) {
  pairgibbs_design_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

static SEXP design_list(const pairgibbs_design *d, int nprotocols) {
  const R_xlen_t n = (R_xlen_t)pairgibbs_design_size(d);
  SEXP out = PROTECT(pg_new_list(10));
  pg_set(out, 0, "values",
         Rf_allocMatrix(REALSXP, (int)n, PAIRGIBBS_DESIGN_COLUMNS));
  pairgibbs_design_values(d, REAL(VECTOR_ELT(out, 0)));
  pg_set(out, 1, "names", Rf_allocVector(STRSXP, PAIRGIBBS_DESIGN_COLUMNS));
  for (int j = 0; j < PAIRGIBBS_DESIGN_COLUMNS; ++j)
    SET_STRING_ELT(VECTOR_ELT(out, 1), j,
                   Rf_mkChar(pairgibbs_design_column_name(j)));
  pg_set(out, 2, "choice", Rf_allocVector(INTSXP, 5));
  int32_t choice[5];
  pairgibbs_design_choice(d, choice);
  for (int k = 0; k < 5; ++k) INTEGER(VECTOR_ELT(out, 2))[k] = choice[k];
  pg_set(out, 3, "table", Rf_mkString(pairgibbs_design_table(d)));
  pg_set(out, 4, "protocol", Rf_allocVector(STRSXP, n));
  pg_set(out, 5, "configuration", Rf_allocVector(STRSXP, n));
  pg_set(out, 6, "near", Rf_allocVector(LGLSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_STRING_ELT(VECTOR_ELT(out, 4), i,
                   Rf_mkChar(pairgibbs_design_protocol(d, i)));
    SET_STRING_ELT(VECTOR_ELT(out, 5), i,
                   Rf_mkChar(pairgibbs_design_configuration(d, i)));
    LOGICAL(VECTOR_ELT(out, 6))[i] = pairgibbs_design_near_best(d, i) != 0;
  }
  pg_set(out, 7, "pooled_tests", Rf_allocVector(REALSXP, n));
  pg_set(out, 8, "own_tests", Rf_allocVector(REALSXP, n));
  pairgibbs_design_tests(d, REAL(VECTOR_ELT(out, 7)), REAL(VECTOR_ELT(out, 8)));
  /* Rows from 1, NA where none: the best of all, then of each protocol. */
  pg_set(out, 9, "best", Rf_allocVector(INTSXP, nprotocols + 1));
  for (int k = -1; k < nprotocols; ++k) {
    const int64_t row = pairgibbs_design_best(d, k);
    INTEGER(VECTOR_ELT(out, 9))[k + 1] = row < 0 ? NA_INTEGER : (int)row + 1;
  }
  UNPROTECT(1);
  return out;
}

/* cellp (4), sens, spec (2 each) and costs (pool, individual) as doubles;
 * pool_size as integers; min_sensitivity a double, NA for none;
 * max_pool_size a double; `more` a list: "protocols" (NULL for the
 * two-stage table, else the names, comma-separated, and their count
 * "nprotocols"), "max_size" and the pooled accuracy's elements. */
SEXP pg_design(SEXP cellp, SEXP sens, SEXP spec, SEXP pool_size, SEXP costs,
               SEXP min_sensitivity, SEXP max_pool_size, SEXP more) {
  pairgibbs_design_options o;
  pairgibbs_design_options_init(&o);
  for (int k = 0; k < 4; ++k) o.cellp[k] = REAL(cellp)[k];
  for (int t = 0; t < 2; ++t) {
    o.sens[t] = REAL(sens)[t];
    o.spec[t] = REAL(spec)[t];
  }
  o.pool_sizes = (const int32_t *)INTEGER(pool_size);
  o.n_pool_sizes = (int64_t)XLENGTH(pool_size);
  o.pool_cost = REAL(costs)[0];
  o.individual_cost = REAL(costs)[1];
  o.min_sensitivity = REAL(min_sensitivity)[0];
  o.max_pool_size = (int64_t)REAL(max_pool_size)[0];
  pairgibbs_error err;
  if (pg_pooled_from_list(more, &o.pooled, &err)) return pg_failure_from(&err);
  int nprotocols = 0;
  SEXP names = Rf_getAttrib(more, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(more); ++i) {
    const char *name = CHAR(STRING_ELT(names, i));
    SEXP v = VECTOR_ELT(more, i);
    if (!strcmp(name, "protocols") && v != R_NilValue)
      o.protocols = CHAR(STRING_ELT(v, 0));
    else if (!strcmp(name, "nprotocols"))
      nprotocols = Rf_asInteger(v);
    else if (!strcmp(name, "max_size"))
      o.max_size = Rf_asInteger(v);
  }
  pairgibbs_design *d = NULL;
  if (pairgibbs_design_run(&o, &d, &err)) return pg_failure_from(&err);
  SEXP handle = PROTECT(pg_wrap(d, "pairgibbs_design", finalize_design));
  SEXP out = design_list(d, nprotocols);
  finalize_design(handle); /* now, not at the next garbage collection */
  UNPROTECT(1);
  return out;
}

/* Before R builds the list of pool sizes: n of them, the largest given. */
SEXP pg_design_check_size(SEXP n, SEXP largest, SEXP max_pool_size) {
  pairgibbs_error err;
  if (pairgibbs_design_check_size((int64_t)Rf_asReal(n),
                                  (int64_t)Rf_asReal(largest),
                                  (int64_t)Rf_asReal(max_pool_size), &err))
    return pg_failure_from(&err);
  return R_NilValue;
}

SEXP pg_design_model_from_fit(SEXP path) {
  double cellp[4], sens[2], spec[2];
  pairgibbs_error err;
  if (pairgibbs_design_model_from_fit(CHAR(STRING_ELT(path, 0)), cellp, sens,
                                      spec, &err))
    return pg_failure_from(&err);
  SEXP out = PROTECT(pg_new_list(3));
  pg_set(out, 0, "cellp", pg_doubles(cellp, 4));
  pg_set(out, 1, "sens", pg_doubles(sens, 2));
  pg_set(out, 2, "spec", pg_doubles(spec, 2));
  UNPROTECT(1);
  return out;
}

static void finalize_risk_pools(SEXP x) {
  pairgibbs_risk_pools_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

/* Pools formed by risk: cells an n x 4 matrix of doubles (p00, p10, p01,
 * p11 by row); sens, spec (2 each) and costs (pool, individual) as doubles;
 * max_size an integer; `more` the pooled accuracy's list. The figures (2 x
 * the design columns), their names, the pooled and own tests, the
 * assignment in the pools' order (rows from 1, pools from 1, sizes,
 * risks), the table and the JSON. */
SEXP pg_risk_pools(SEXP cells, SEXP sens, SEXP spec, SEXP costs, SEXP max_size,
                   SEXP more) {
  pairgibbs_risk_pool_options o;
  pairgibbs_risk_pool_options_init(&o);
  for (int t = 0; t < 2; ++t) {
    o.sens[t] = REAL(sens)[t];
    o.spec[t] = REAL(spec)[t];
  }
  o.pool_cost = REAL(costs)[0];
  o.individual_cost = REAL(costs)[1];
  o.max_size = Rf_asInteger(max_size);
  pairgibbs_error err;
  if (pg_pooled_from_list(more, &o.pooled, &err)) return pg_failure_from(&err);
  const R_xlen_t n = Rf_nrows(cells);
  pairgibbs_risk_pools *p = NULL;
  if (pairgibbs_risk_pools_run((int64_t)n, REAL(cells), &o, &p, &err))
    return pg_failure_from(&err);
  SEXP handle =
      PROTECT(pg_wrap(p, "pairgibbs_risk_pools", finalize_risk_pools));
  SEXP out = PROTECT(pg_new_list(10));
  pg_set(out, 0, "values",
         Rf_allocMatrix(REALSXP, 2, PAIRGIBBS_DESIGN_COLUMNS));
  pg_set(out, 1, "names", Rf_allocVector(STRSXP, PAIRGIBBS_DESIGN_COLUMNS));
  for (int j = 0; j < PAIRGIBBS_DESIGN_COLUMNS; ++j)
    SET_STRING_ELT(VECTOR_ELT(out, 1), j,
                   Rf_mkChar(pairgibbs_design_column_name(j)));
  pg_set(out, 2, "pooled_tests", Rf_allocVector(REALSXP, 2));
  pg_set(out, 3, "own_tests", Rf_allocVector(REALSXP, 2));
  pairgibbs_risk_pools_values(p, REAL(VECTOR_ELT(out, 0)),
                              REAL(VECTOR_ELT(out, 2)),
                              REAL(VECTOR_ELT(out, 3)));
  /* 64-bit rows and pools as doubles, exact below 2^53. */
  int64_t *row = (int64_t *)R_alloc((size_t)n, sizeof(int64_t));
  int64_t *pool = (int64_t *)R_alloc((size_t)n, sizeof(int64_t));
  pg_set(out, 4, "row", Rf_allocVector(REALSXP, n));
  pg_set(out, 5, "pool", Rf_allocVector(REALSXP, n));
  pg_set(out, 6, "size", Rf_allocVector(INTSXP, n));
  pg_set(out, 7, "risk", Rf_allocVector(REALSXP, n));
  pairgibbs_risk_pools_assignment(p, row, pool,
                                  (int32_t *)INTEGER(VECTOR_ELT(out, 6)),
                                  REAL(VECTOR_ELT(out, 7)));
  for (R_xlen_t i = 0; i < n; ++i) {
    REAL(VECTOR_ELT(out, 4))[i] = (double)row[i] + 1;
    REAL(VECTOR_ELT(out, 5))[i] = (double)pool[i];
  }
  pg_set(out, 8, "table", Rf_mkString(pairgibbs_risk_pools_table(p)));
  pg_set(out, 9, "json", Rf_mkString(pairgibbs_risk_pools_json(p)));
  finalize_risk_pools(handle);
  UNPROTECT(2);
  return out;
}
