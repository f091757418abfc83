/* init.c - the .Call entry points, registered so that none is looked up by
 * name. */
#include <R_ext/Rdynload.h>

#include "glue.h"

/* Tells R which C functions .Call may reach and with how many arguments, when the package's
   library is loaded. The prototypes declare entry points defined elsewhere, the table pairs each
   with its name and argument count, and the load hook hands the table to R and closes the other
   ways of finding a symbol. A new entry point needs both a prototype and a row here. */
SEXP pg_screening_from_columns(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_screening_read(SEXP, SEXP);
SEXP pg_screening_read_all(SEXP);
SEXP pg_screening_extra(SEXP, SEXP);
SEXP pg_screening_check(SEXP, SEXP);
SEXP pg_screening_columns(SEXP);
SEXP pg_screening_truth(SEXP);
SEXP pg_screening_free(SEXP);
SEXP pg_simulate(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_estimate(SEXP, SEXP);
SEXP pg_posterior(SEXP, SEXP);
SEXP pg_regress(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_regress_cells(SEXP, SEXP);
SEXP pg_regress_cells_se(SEXP, SEXP, SEXP);
SEXP pg_chi_square_upper_tail(SEXP, SEXP);
SEXP pg_credible(SEXP, SEXP, SEXP);
SEXP pg_simulate_regression(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_wald(SEXP, SEXP, SEXP);
SEXP pg_design(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_design_model_from_fit(SEXP);
SEXP pg_design_check_size(SEXP, SEXP, SEXP);
SEXP pg_risk_pools(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP pg_screening_parse(SEXP, SEXP);
SEXP pg_screening_layout(SEXP);
SEXP pg_simulate_protocol(SEXP);
SEXP pg_dilution_read(SEXP);

static SEXP pg_version(void) { return Rf_mkString(pairgibbs_version()); }

/* The DL_FUNC cast drops the parameter list, so the compiler cannot check the counts; each must
   match its prototype, as 3 does for pg_wald. R compares it with the arguments given to .Call. The
   row of NULLs ends the table, as R is told no length. */
static const R_CallMethodDef entries[] = {
    {"pg_screening_from_columns", (DL_FUNC)&pg_screening_from_columns, 6},
    {"pg_screening_read", (DL_FUNC)&pg_screening_read, 2},
    {"pg_screening_read_all", (DL_FUNC)&pg_screening_read_all, 1},
    {"pg_screening_extra", (DL_FUNC)&pg_screening_extra, 2},
    {"pg_screening_check", (DL_FUNC)&pg_screening_check, 2},
    {"pg_screening_columns", (DL_FUNC)&pg_screening_columns, 1},
    {"pg_screening_truth", (DL_FUNC)&pg_screening_truth, 1},
    {"pg_screening_free", (DL_FUNC)&pg_screening_free, 1},
    {"pg_simulate", (DL_FUNC)&pg_simulate, 6},
    {"pg_estimate", (DL_FUNC)&pg_estimate, 2},
    {"pg_posterior", (DL_FUNC)&pg_posterior, 2},
    {"pg_regress", (DL_FUNC)&pg_regress, 5},
    {"pg_regress_cells", (DL_FUNC)&pg_regress_cells, 2},
    {"pg_regress_cells_se", (DL_FUNC)&pg_regress_cells_se, 3},
    {"pg_chi_square_upper_tail", (DL_FUNC)&pg_chi_square_upper_tail, 2},
    {"pg_credible", (DL_FUNC)&pg_credible, 3},
    {"pg_simulate_regression", (DL_FUNC)&pg_simulate_regression, 8},
    {"pg_wald", (DL_FUNC)&pg_wald, 3},
    {"pg_design", (DL_FUNC)&pg_design, 8},
    {"pg_design_model_from_fit", (DL_FUNC)&pg_design_model_from_fit, 1},
    {"pg_design_check_size", (DL_FUNC)&pg_design_check_size, 3},
    {"pg_risk_pools", (DL_FUNC)&pg_risk_pools, 6},
    {"pg_screening_parse", (DL_FUNC)&pg_screening_parse, 2},
    {"pg_screening_layout", (DL_FUNC)&pg_screening_layout, 1},
    {"pg_simulate_protocol", (DL_FUNC)&pg_simulate_protocol, 1},
    {"pg_dilution_read", (DL_FUNC)&pg_dilution_read, 1},
    {"pg_version", (DL_FUNC)&pg_version, 0},
    {NULL, NULL, 0}};

/* R finds this hook by its name, R_init_ followed by the library's name, so renaming either alone
   would leave the routines unregistered. */
void R_init_pairgibbs(DllInfo *dll) {
  /* The slots are for .C, .Call, .Fortran and .External routines in that order; only the second is
     used. */
  R_registerRoutines(dll, NULL, entries, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  /* R code must then pass the registered symbol object; a character string such as "pg_wald" is
     refused. */
  R_forceSymbols(dll, TRUE);
}
