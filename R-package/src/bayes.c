/* bayes.c - the Bayesian route's parameters and draws as an R list;
 * credible intervals of draws at any level. */
#include "glue.h"

/* Copies a Bayesian fit's parameter summaries and posterior draws into fresh R vectors, and
   computes credible intervals from a matrix of draws. The list builder borrows the fit, which its
   caller still frees; the interval function needs no fit, only the draws. */
SEXP pg_bayes_list(const pairgibbs_fit *f) {
  pairgibbs_fit_values v;
  pairgibbs_fit_get(f, &v);
  if (v.method != PAIRGIBBS_METHOD_BAYES || v.parameters < 1) return R_NilValue;
  const int np = (int)v.parameters;
  const R_xlen_t nd = (R_xlen_t)v.draws;
  SEXP out = PROTECT(pg_new_list(5));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, np));
  SEXP table = PROTECT(Rf_allocMatrix(REALSXP, np, 9));
  double *t = REAL(table);
  pairgibbs_error err;
  for (int k = 0; k < np; ++k) {
    pairgibbs_parameter p;
    if (pairgibbs_fit_parameter(f, k, &p, &err)) {
      UNPROTECT(3);
      return pg_failure_from(&err);
    }
    SET_STRING_ELT(names, k, Rf_mkChar(p.name));
    const double row[9] = {p.mean,     p.sd,       p.median,
                           p.ci95[0],  p.ci95[1],  p.mc_se,
                           p.ess_bulk, p.ess_tail, p.rhat};
    /* R matrices are stored by column, so parameter k's statistic c lies at c * np + k: with np =
       4, k = 1 and c = 3 that is element 13. */
    for (int c = 0; c < 9; ++c) t[c * np + k] = row[c];
  }
  pg_set(out, 0, "names", names);
  pg_set(out, 1, "summary", table);
  SEXP chain = PROTECT(Rf_allocVector(INTSXP, nd));
  SEXP iteration = PROTECT(Rf_allocVector(REALSXP, nd));
  SEXP values = PROTECT(Rf_allocMatrix(REALSXP, nd, np));
  /* R has no 64-bit integer vector, so iterations pass through scratch memory that R reclaims when
     the .Call ends; zero draws still request one element. */
  int64_t *it = (int64_t *)R_alloc((size_t)(nd > 0 ? nd : 1), sizeof(int64_t));
  pairgibbs_fit_draws(f, INTEGER(chain), it, REAL(values));
  for (R_xlen_t i = 0; i < nd; ++i) REAL(iteration)[i] = (double)it[i];
  pg_set(out, 2, "chain", chain);
  pg_set(out, 3, "iteration", iteration);
  pg_set(out, 4, "values", values);
  UNPROTECT(6);
  return out;
}

/* Each column's credible interval: a 2 x columns matrix of (lower, upper)
 * pairs, by method 0 (equal-tailed) or 1 (HPD). */
SEXP pg_credible(SEXP values, SEXP level, SEXP method) {
  /* Checked first because REAL() below needs double storage; an integer matrix is refused, not
     converted. */
  if (TYPEOF(values) != REALSXP || !Rf_isMatrix(values))
    Rf_error("the draws must be a double matrix");
  const int np = Rf_ncols(values);
  SEXP ci = PROTECT(Rf_allocMatrix(REALSXP, 2, np));
  pairgibbs_error err;
  const int rc = pairgibbs_credible_intervals(
      Rf_nrows(values), np, REAL(values), Rf_asReal(level),
      Rf_asInteger(method), REAL(ci), &err);
  UNPROTECT(1);
  return rc ? pg_failure_from(&err) : ci;
}
