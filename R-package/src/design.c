/* design.c - pg_design: the operating characteristics by pool size, the
 * choice and the tool's table, as an R list; and the model of a fit file. */
#include "glue.h"

static void finalize_design(SEXP x) {
  pairgibbs_design_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

static SEXP design_list(const pairgibbs_design *d) {
  const R_xlen_t n = (R_xlen_t)pairgibbs_design_size(d);
  SEXP out = PROTECT(pg_new_list(4));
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
  UNPROTECT(1);
  return out;
}

/* cellp (4), sens, spec (2 each) and costs (pool, individual) as doubles;
 * pool_size as integers; min_sensitivity a double, NA for none;
 * max_pool_size a double. */
SEXP pg_design(SEXP cellp, SEXP sens, SEXP spec, SEXP pool_size, SEXP costs,
               SEXP min_sensitivity, SEXP max_pool_size) {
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
  pairgibbs_design *d = NULL;
  pairgibbs_error err;
  if (pairgibbs_design_run(&o, &d, &err)) return pg_failure_from(&err);
  SEXP handle = PROTECT(pg_wrap(d, "pairgibbs_design", finalize_design));
  SEXP out = design_list(d);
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
