/* pairgibbs_capi.h - the C face of the pairgibbs toolkit, for R, Python and
 * any other host: screenings from columns or files, the tool's checks and
 * messages, estimation (exact or Gibbs), posteriors and simulation, with
 * results read back from flat arrays.
 *
 * Library: libpairgibbs_capi.so.0. It runs the same C++ code as the
 * pairgibbs tool, so the same data, options and seed give the same numbers,
 * bit for bit. The Gibbs route loads libpairtally.so.0 and libpairscore.so.0
 * from the directory given in the options, else $PAIRGIBBS_LIBDIR, else
 * beside this library, else the system's search.
 *
 * Conventions.
 * - Every function that can fail returns a status (PAIRGIBBS_OK = 0 or one
 *   of the codes below) and, when `err` is not NULL, fills it with the code
 *   and the message the tool would print, without its "pairgibbs: " prefix
 *   and without the option names it puts before a bad value ("sens1 = 1.5
 *   is not a probability in [0, 1]", where the tool says "--sens: ...");
 *   code 0 and "" on success. No exception and no signal
 *   crosses this interface; allocation failure is PAIRGIBBS_ERR_MEMORY.
 * - Handles are opaque and owned by the caller, who frees each with its
 *   _free function (NULL is accepted). Outputs are written only on success.
 * - Thread safety: calls on different handles may run on several threads at
 *   once; a handle is read-only after it is made, except by _check and by
 *   the first estimate or posterior call on an unchecked screening (which
 *   checks it), so a checked screening may be shared by concurrent
 *   estimate and posterior calls.
 * - Strings are NUL-terminated UTF-8. Cells are in the order 00, 10, 01, 11
 *   (trait 1 varies fastest); matrices are column-major.
 */
#ifndef PAIRGIBBS_CAPI_H
#define PAIRGIBBS_CAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PAIRGIBBS_CAPI_BUILDING)
#define PAIRGIBBS_CAPI __attribute__((visibility("default")))
#else
#define PAIRGIBBS_CAPI
#endif

/* Status codes, one per class of error; the tool exits with the same
 * number for the same class, and R and Python raise the class's condition
 * and exception:
 *   status                   exit  R condition               Python
 *   PAIRGIBBS_ERR_INPUT    1  1    pairgibbs_input_error     InputError
 *     the data or a model parameter is wrong
 *   PAIRGIBBS_ERR_USAGE    2  2    pairgibbs_usage_error     UsageError
 *     an option or argument is wrong (a NULL handle, chains = 0)
 *   PAIRGIBBS_ERR_IO       3  3    pairgibbs_io_error        FileError
 *     a file or the sampler libraries cannot be read, written or loaded
 *   PAIRGIBBS_ERR_MEMORY   4  4    pairgibbs_memory_error    OutOfMemoryError
 *     the run does not fit in memory, or an allocation failed
 *   PAIRGIBBS_ERR_INTERNAL 5  5    pairgibbs_internal_error  InternalError
 *     a bug in pairgibbs, never a fault of the input */
enum {
  PAIRGIBBS_OK = 0,
  PAIRGIBBS_ERR_INPUT = 1,
  PAIRGIBBS_ERR_USAGE = 2,
  PAIRGIBBS_ERR_IO = 3,
  PAIRGIBBS_ERR_MEMORY = 4,
  PAIRGIBBS_ERR_INTERNAL = 5
};

enum { PAIRGIBBS_METHOD_EXACT = 0, PAIRGIBBS_METHOD_GIBBS = 1 };

typedef struct pairgibbs_error {
  int code;
  char message[4096]; /* cut to fit, always NUL-terminated */
} pairgibbs_error;

/* "0.3.0": the toolkit's version, the tool's. */
PAIRGIBBS_CAPI const char *pairgibbs_version(void);

/* --- screenings ---------------------------------------------------------- */

typedef struct pairgibbs_screening pairgibbs_screening;

/* A screening from n rows of columns. ids and pools: n strings each.
 * Outcomes: n integers each; an outcome equal to `missing` is empty (not
 * retested); a NULL string reads as empty. Row i is named "row i+1" in
 * messages. Nothing is checked yet, except that a pool outcome equal to
 * `missing` is refused at once (PAIRGIBBS_ERR_INPUT): a pool is always
 * tested. */
PAIRGIBBS_CAPI int pairgibbs_screening_from_columns(
    int64_t n, const char *const *ids, const char *const *pools,
    const int32_t *pooltest1, const int32_t *pooltest2, const int32_t *indtest1,
    const int32_t *indtest2, int32_t missing, pairgibbs_screening **out,
    pairgibbs_error *err);

/* Reads a screening CSV as the tool does ("-" is not accepted here);
 * ignore_extra_columns as --extra-columns ignore. Nothing is checked yet. */
PAIRGIBBS_CAPI int pairgibbs_screening_read(const char *path,
                                            int ignore_extra_columns,
                                            pairgibbs_screening **out,
                                            pairgibbs_error *err);

/* The tool's checks, with its messages; max_pool_size as --max-pool-size
 * (0: the default, 1000). Estimation and posterior calls check an
 * unchecked screening themselves. */
PAIRGIBBS_CAPI int pairgibbs_screening_check(pairgibbs_screening *s,
                                             int64_t max_pool_size,
                                             pairgibbs_error *err);

PAIRGIBBS_CAPI int64_t pairgibbs_screening_size(const pairgibbs_screening *s);
/* Row i's id and pool id; valid while s lives. NULL when i is out of range. */
PAIRGIBBS_CAPI const char *pairgibbs_screening_id(const pairgibbs_screening *s,
                                                  int64_t i);
PAIRGIBBS_CAPI const char *pairgibbs_screening_pool(
    const pairgibbs_screening *s, int64_t i);
/* The four outcome columns into caller arrays of n integers, `missing`
 * where an own outcome is empty. */
PAIRGIBBS_CAPI int pairgibbs_screening_outcomes(
    const pairgibbs_screening *s, int32_t *pooltest1, int32_t *pooltest2,
    int32_t *indtest1, int32_t *indtest2, int32_t missing,
    pairgibbs_error *err);
/* Simulated screenings only: each individual's true cell, 0..3, into n
 * integers; PAIRGIBBS_ERR_USAGE for a screening that was not simulated. */
PAIRGIBBS_CAPI int pairgibbs_screening_truth(const pairgibbs_screening *s,
                                             int32_t *cells,
                                             pairgibbs_error *err);
PAIRGIBBS_CAPI void pairgibbs_screening_free(pairgibbs_screening *s);

/* As `pairgibbs simulate`: n individuals "I1".."In" in pools "P1", ... of
 * pool_size, from cellp, sens, spec and seed. */
PAIRGIBBS_CAPI int pairgibbs_simulate(int64_t n, int32_t pool_size,
                                      const double cellp[4],
                                      const double sens[2],
                                      const double spec[2], uint64_t seed,
                                      pairgibbs_screening **out,
                                      pairgibbs_error *err);

/* --- options ------------------------------------------------------------- */

/* The tool's options of estimate and posterior. Fill with
 * pairgibbs_options_init (the tool's defaults), then set what differs. */
typedef struct pairgibbs_options {
  int method;      /* PAIRGIBBS_METHOD_EXACT (default) or _GIBBS */
  double sens[2];  /* required: NaN until set */
  double spec[2];  /* required: NaN until set */
  double cellp[4]; /* posterior: NaN = at the exact MLE; estimate: the
                      start (--cellp), NaN = default start */
  /* Gibbs route, both calls */
  int32_t chains;  /* --chains */
  int32_t threads; /* --threads; 0: automatic */
  uint64_t seed;   /* --seed */
  /* Gibbs posterior; the two commands' --sweeps and --burn differ in
     meaning and default, so each has its own fields */
  int64_t sweeps; /* posterior --sweeps, burn-in included */
  int64_t burn;   /* posterior --burn */
  /* Gibbs estimate */
  int64_t em_sweeps;    /* estimate --sweeps: counted, first E-step */
  int64_t em_burn;      /* estimate --burn: before the first E-step */
  int64_t max_sweeps;   /* estimate --max-sweeps */
  int32_t max_iter;     /* estimate --max-iter */
  double tol;           /* estimate --tol */
  int32_t score_sweeps; /* estimate --score-sweeps */
  /* Exact estimate */
  double kkt_tol; /* estimate --kkt-tol */
  /* Gibbs posterior: run on until a Monte-Carlo standard error target */
  double mcse_target;           /* posterior --mcse; 0: no target */
  int64_t posterior_max_sweeps; /* posterior --max-sweeps; 0: sweeps */
  const char *libdir;           /* --libdir, or NULL */
  /* Exact estimate: the level of its Wald and profile intervals (the ci95
     fields of pairgibbs_fit_values), in (0, 1); 0.95 by default, the only
     level the Gibbs route and the fit's table take */
  double level;
} pairgibbs_options;

/* The tool's defaults, with sens, spec and cellp unset (NaN). */
PAIRGIBBS_CAPI void pairgibbs_options_init(pairgibbs_options *o);

/* --- estimate ------------------------------------------------------------ */

typedef struct pairgibbs_fit pairgibbs_fit;

PAIRGIBBS_CAPI int pairgibbs_estimate(pairgibbs_screening *s,
                                      const pairgibbs_options *o,
                                      pairgibbs_fit **out,
                                      pairgibbs_error *err);

/* A fit's numbers, as `pairgibbs estimate --json` gives them. NaN where the
 * JSON has null. Intervals are (lower, upper) pairs. */
typedef struct pairgibbs_fit_values {
  int method;
  int64_t individuals;
  int64_t pools;
  double estimate[4];
  double se[4];
  double covariance[16];  /* 4 x 4, column-major */
  double ci95[8];         /* cell k: [2k], [2k+1] */
  double ci95_profile[8]; /* exact route only */
  int32_t boundary[4];    /* 1: cell k's MLE is 0 (exact route) */
  double prevalence[2];   /* traits 1 and 2 */
  double prevalence_se[2];
  double prevalence_ci95[4];
  double prevalence_ci95_profile[4];
  double loglik;       /* exact route */
  double kkt_residual; /* exact route */
  int32_t iterations;
  int32_t converged;
  double mc_se[4];            /* Gibbs route */
  double missing_information; /* Gibbs route */
  int64_t sweeps;             /* Gibbs route: last E-step, per chain */
  int64_t total_sweeps;       /* Gibbs route */
  int32_t chains;             /* Gibbs route */
  uint64_t seed;              /* Gibbs route */
} pairgibbs_fit_values;

PAIRGIBBS_CAPI void pairgibbs_fit_get(const pairgibbs_fit *f,
                                      pairgibbs_fit_values *out);
/* The table `pairgibbs estimate` prints, and its notes in words (boundary
 * cells, missing standard errors, convergence); valid while f lives. The
 * table is "" for a fit whose intervals are not at 0.95, as it says 95%. */
PAIRGIBBS_CAPI const char *pairgibbs_fit_table(const pairgibbs_fit *f);
PAIRGIBBS_CAPI const char *pairgibbs_fit_note(const pairgibbs_fit *f);
/* The fit as `pairgibbs estimate --json` writes it, every key but the two
 * that describe the tool's run ("command", "input"); valid while f lives. */
PAIRGIBBS_CAPI const char *pairgibbs_fit_json(const pairgibbs_fit *f);
PAIRGIBBS_CAPI void pairgibbs_fit_free(pairgibbs_fit *f);

/* Wald intervals at `level` in (0, 1) from n estimates and their standard
 * errors, as the estimate computes them: estimate +- z se cut to [0, 1],
 * with z the normal's two-sided point; NaN where se is NaN. ci: n
 * (lower, upper) pairs. */
PAIRGIBBS_CAPI int pairgibbs_wald_intervals(int64_t n, const double *estimate,
                                            const double *se, double level,
                                            double *ci, pairgibbs_error *err);

/* --- posterior ----------------------------------------------------------- */

typedef struct pairgibbs_posterior pairgibbs_posterior;

PAIRGIBBS_CAPI int pairgibbs_posterior_run(pairgibbs_screening *s,
                                           const pairgibbs_options *o,
                                           pairgibbs_posterior **out,
                                           pairgibbs_error *err);
PAIRGIBBS_CAPI int64_t pairgibbs_posterior_size(const pairgibbs_posterior *p);
/* 1 when the posterior has Monte-Carlo standard errors (Gibbs route). */
PAIRGIBBS_CAPI int pairgibbs_posterior_has_mcse(const pairgibbs_posterior *p);
/* n x 6 column-major (p00, p10, p01, p11, p1, p2) into `prob`, and the same
 * shape of MC standard errors into `mcse` unless it is NULL (NaN where there
 * are none). */
PAIRGIBBS_CAPI void pairgibbs_posterior_values(const pairgibbs_posterior *p,
                                               double *prob, double *mcse);
/* The cell probabilities the posterior was taken at. */
PAIRGIBBS_CAPI void pairgibbs_posterior_cellp(const pairgibbs_posterior *p,
                                              double cellp[4]);
/* The summary `pairgibbs posterior` prints on stderr; valid while p lives. */
PAIRGIBBS_CAPI const char *pairgibbs_posterior_summary(
    const pairgibbs_posterior *p);
PAIRGIBBS_CAPI void pairgibbs_posterior_free(pairgibbs_posterior *p);

#ifdef __cplusplus
}
#endif

#endif /* PAIRGIBBS_CAPI_H */
