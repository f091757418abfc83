/* handles.c - screening handles in external pointers, and failures as
 * values. */
#include <string.h>

#include "glue.h"

/* Builds the failure values that entry points return in place of a result, ties library handles to
   R's garbage collector, and supplies the small list and vector builders used for results. A
   screening handle is recognised by the symbol pg_wrap puts in its tag, which pg_screening_of
   compares before it hands out the address. Results come back unprotected, so callers protect or
   store them before allocating again. */
SEXP pg_failure(int code, const char *message) {
  SEXP out = PROTECT(Rf_mkString(message));
  Rf_setAttrib(out, Rf_install("code"), Rf_ScalarInteger(code));
  Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("pairgibbs_failure"));
  UNPROTECT(1);
  return out;
}

SEXP pg_failure_from(const pairgibbs_error *err) {
  return pg_failure(err->code, err->message);
}

static void finalize_screening(SEXP x) {
  pairgibbs_screening_free(R_ExternalPtrAddr(x));
  R_ClearExternalPtr(x);
}

/* TRUE asks R to run the finalizer at the end of the session as well. */
SEXP pg_wrap(void *handle, const char *tag, R_CFinalizer_t finalizer) {
  SEXP x = PROTECT(R_MakeExternalPtr(NULL, Rf_install(tag), R_NilValue));
  /* Set only once the finalizer is registered: nothing can fail between. */
  R_RegisterCFinalizerEx(x, finalizer, TRUE);
  R_SetExternalPtrAddr(x, handle);
  UNPROTECT(1);
  return x;
}

SEXP pg_wrap_screening(pairgibbs_screening *s) {
  return pg_wrap(s, "pairgibbs_screening", finalize_screening);
}

pairgibbs_screening *pg_screening_of(SEXP x) {
  if (TYPEOF(x) != EXTPTRSXP ||
      R_ExternalPtrTag(x) != Rf_install("pairgibbs_screening"))
    Rf_error("not a pairgibbs screening handle");
  /* A null address means the handle was cleared, or that the pointer was restored from a saved
     workspace, where R does not keep addresses. */
  pairgibbs_screening *s = R_ExternalPtrAddr(x);
  if (!s) Rf_error("the pairgibbs screening handle was freed");
  return s;
}

SEXP pg_new_list(int n) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  /* pg_set later writes into this attached vector, so a list built without it could not be filled
     by pg_set. */
  Rf_setAttrib(out, R_NamesSymbol, Rf_allocVector(STRSXP, n));
  UNPROTECT(1);
  return out;
}

void pg_set(SEXP list, int i, const char *name, SEXP value) {
  SET_VECTOR_ELT(list, i, value); /* protected from here on */
  SET_STRING_ELT(Rf_getAttrib(list, R_NamesSymbol), i,
                 Rf_mkCharCE(name, CE_UTF8));
}

SEXP pg_doubles(const double *x, R_xlen_t n) {
  SEXP out = Rf_allocVector(REALSXP, n);
  /* A zero-length vector may have no valid data pointer, which memcpy must not be given even for
     zero bytes. */
  if (n) memcpy(REAL(out), x, (size_t)n * sizeof *x);
  return out;
}
