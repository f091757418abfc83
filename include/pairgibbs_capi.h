/* pairgibbs_capi.h - the C face of the pairgibbs toolkit, for R, Python and
 * any other host: screenings from columns or files, the tool's checks and
 * messages, estimation (exact, Gibbs or Bayesian), posteriors, regression
 * on covariates, planning and simulation, with results read back from flat
 * arrays.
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
 *   crosses this interface. A run that would not fit in the machine's
 *   memory (a simulation of too many individuals, too many chains) is
 *   refused before it allocates, with the tool's message; any allocation
 *   that fails is PAIRGIBBS_ERR_MEMORY too.
 * - Options are checked as the tool checks its options, whichever route
 *   runs: every count, tolerance and target in range (kkt_tol finite and
 *   above 0, say), PAIRGIBBS_ERR_USAGE otherwise.
 * - Handles are opaque and owned by the caller, who frees each with its
 *   _free function (NULL is accepted). Outputs are written only on success.
 * - Thread safety: calls may run on several threads at once, on one handle
 *   too. A screening is checked once, under a lock of its own, by
 *   pairgibbs_screening_check or by the first estimate or posterior call
 *   that needs it, and is read-only after that; the strings it hands out
 *   stay valid across the check. Only a handle's _free must not run while
 *   another call uses it.
 * - Strings are NUL-terminated UTF-8. Bytes of a caller's strings (file
 *   names, term names) that are not UTF-8 come back in messages, tables
 *   and JSON as the Latin-1 characters of their numbers ("caf\xe9.csv" as
 *   "café.csv"); pairgibbs_regfit_term gives a term as the caller gave it.
 *   Cells are in the order 00, 10, 01, 11 (trait 1 varies fastest);
 *   matrices are column-major.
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
 *     the data are wrong, or impossible under the model
 *   PAIRGIBBS_ERR_USAGE    2  2    pairgibbs_usage_error     UsageError
 *     an option or argument is wrong (a NULL handle, chains = 0), a model
 *     parameter (sens 1.5, cellp that do not sum to 1) or a prior among
 *     them
 *   PAIRGIBBS_ERR_IO       3  3    pairgibbs_io_error        FileError
 *     a file or the sampler libraries cannot be read, written or loaded
 *   PAIRGIBBS_ERR_MEMORY   4  4    pairgibbs_memory_error    OutOfMemoryError
 *     the run does not fit in memory, or an allocation failed
 *   PAIRGIBBS_ERR_INTERNAL 5  5    pairgibbs_internal_error  InternalError
 *     a bug in pairgibbs, never a fault of the input
 *   PAIRGIBBS_ERR_INTERRUPTED 6  -  interrupt               KeyboardInterrupt
 *     the call stopped early on pairgibbs_interrupt (message
 *     "interrupted"); nothing is returned. The tool has no such status: a
 *     Ctrl-C ends it by the signal. */
enum {
  PAIRGIBBS_OK = 0,
  PAIRGIBBS_ERR_INPUT = 1,
  PAIRGIBBS_ERR_USAGE = 2,
  PAIRGIBBS_ERR_IO = 3,
  PAIRGIBBS_ERR_MEMORY = 4,
  PAIRGIBBS_ERR_INTERNAL = 5,
  PAIRGIBBS_ERR_INTERRUPTED = 6
};

/* Interrupting a call. pairgibbs_interrupt asks every call now running in
 * the process, and every call started while the request stands, to stop:
 * the chains check between chunks of sweeps (about 2^18 draws a chunk, one
 * sweep when the screening is larger), the Bayesian route between
 * iterations, the exact estimates and the regression at every evaluation
 * of the likelihood (each Newton step, line search and profile refit), the
 * regression also within one, every 64 pool patterns (with a thousand
 * coefficients an evaluation takes seconds).
 * Such a call returns PAIRGIBBS_ERR_INTERRUPTED and writes no output. The
 * request stands until pairgibbs_interrupt_clear. pairgibbs_interrupt is
 * async-signal-safe (one lock-free atomic store), so that a SIGINT handler
 * may call it. Python's and R's wrappers run a long call on a thread of
 * its own, ask it to stop on Ctrl-C, clear the request when it returns and
 * raise the language's own interrupt. */
PAIRGIBBS_CAPI void pairgibbs_interrupt(void);
PAIRGIBBS_CAPI void pairgibbs_interrupt_clear(void);

/* PAIRGIBBS_METHOD_BAYES: the Bayesian route with priors on the cells and
 * the accuracies (estimate --method bayes, posterior --method bayes). */
enum {
  PAIRGIBBS_METHOD_EXACT = 0,
  PAIRGIBBS_METHOD_GIBBS = 1,
  PAIRGIBBS_METHOD_BAYES = 2
};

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

/* Reads a screening CSV as pairgibbs_screening_read does, keeping every
 * column beyond the six (the covariates, say) as text, in the file's order:
 * for R's and Python's regression on a file, whose ids and numbers must
 * read as the tool reads them (read.csv and read_csv take pool ids "7" and
 * "07" for one). A column beyond the six without a name, or with the name
 * of another, is PAIRGIBBS_ERR_INPUT. Nothing is checked yet. */
PAIRGIBBS_CAPI int pairgibbs_screening_read_all(const char *path,
                                                pairgibbs_screening **out,
                                                pairgibbs_error *err);
/* The columns beyond the six that pairgibbs_screening_read_all kept (0 for
 * other screenings): their number; column k's name; row i's text in it,
 * NULL where the field is empty or an unquoted NA (the tool's missing
 * value) or k or i is out of range. Valid while s lives. */
PAIRGIBBS_CAPI int32_t
pairgibbs_screening_extra_count(const pairgibbs_screening *s);
PAIRGIBBS_CAPI const char *pairgibbs_screening_extra_name(
    const pairgibbs_screening *s, int32_t k);
PAIRGIBBS_CAPI const char *pairgibbs_screening_extra_value(
    const pairgibbs_screening *s, int32_t k, int64_t i);
/* Column k as numbers, read as the tool reads a covariate, into n doubles:
 * NaN where a value is missing or no finite number. Returns the row (from
 * 0) of the first value that is present but no finite number, -1 when
 * there is none (or k is out of range or values NULL). */
PAIRGIBBS_CAPI int64_t pairgibbs_screening_extra_numbers(
    const pairgibbs_screening *s, int32_t k, double *values);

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

/* --- accuracy by stage and pool size ------------------------------------ */

/* The pooled tests' accuracy where it is not the individual tests' (the
 * options' sens and spec), as --sens STAGE=... and --dilution give it.
 * Pooled stage s = 1, 2, ...: 1 for pools, master pools and an array's row
 * and column pools, 2 for their subpools, and so on; stage s's trait t is
 * at [2 (s - 1) + t]. A stage given as NaN, NaN takes the individual
 * tests' value, and one after the last given (and past the arrays) the
 * last given, sens and spec each on their own. A dilution
 * table gives every pooled test's accuracy by its size instead (stages
 * then 0): row k's size, and sens and spec of trait t at [2 k + t],
 * linearly interpolated between the sizes and refused outside them. All
 * zero (the default): every test has the individual accuracy. Read during
 * the call only. */
typedef struct pairgibbs_pooled_accuracy {
  int32_t n_stages;
  const double *stage_sens; /* 2 n_stages */
  const double *stage_spec;
  int64_t n_dilution;
  const int64_t *dilution_size; /* n_dilution, each once, any order */
  const double *dilution_sens;  /* 2 n_dilution */
  const double *dilution_spec;
} pairgibbs_pooled_accuracy;

/* A dilution table read as --dilution reads it: a CSV with the columns
 * size, sens1, sens2, spec1, spec2, its rows by size. PAIRGIBBS_ERR_IO when
 * the file cannot be read, PAIRGIBBS_ERR_INPUT (naming the line and
 * column) when it is no such table. */
typedef struct pairgibbs_dilution pairgibbs_dilution;
PAIRGIBBS_CAPI int pairgibbs_dilution_read(const char *path,
                                           pairgibbs_dilution **out,
                                           pairgibbs_error *err);
PAIRGIBBS_CAPI int64_t pairgibbs_dilution_size(const pairgibbs_dilution *d);
/* Its rows into caller arrays of n, 2n and 2n, laid out as above. */
PAIRGIBBS_CAPI void pairgibbs_dilution_rows(const pairgibbs_dilution *d,
                                            int64_t *size, double *sens,
                                            double *spec);
PAIRGIBBS_CAPI void pairgibbs_dilution_free(pairgibbs_dilution *d);

/* --- screenings of every protocol ---------------------------------------- */

/* As `simulate --protocol`: two-stage pools of pool_size, hierarchical
 * master pools split by pool_sizes (16, 4, 1: master pools of 16, subpools
 * of 4, then individuals), or arrays of rows x cols; each test with its
 * accuracy by stage and size. Fill with pairgibbs_simulate_options_init. */
enum {
  PAIRGIBBS_PROTOCOL_TWO_STAGE = 0,
  PAIRGIBBS_PROTOCOL_HIERARCHICAL = 1,
  PAIRGIBBS_PROTOCOL_ARRAY = 2
};
typedef struct pairgibbs_simulate_options {
  int32_t protocol;          /* PAIRGIBBS_PROTOCOL_*; two-stage by default */
  int64_t n;                 /* individuals */
  int32_t pool_size;         /* two-stage: 5 by default */
  const int32_t *pool_sizes; /* hierarchical: n_pool_sizes sizes */
  int32_t n_pool_sizes;
  int32_t rows, cols; /* array: 8 x 8 by default */
  double cellp[4];    /* required */
  double sens[2];     /* required: the individual tests' (and every */
  double spec[2];     /* test's without `pooled`) */
  pairgibbs_pooled_accuracy pooled;
  uint64_t seed; /* 1 by default */
} pairgibbs_simulate_options;

PAIRGIBBS_CAPI void pairgibbs_simulate_options_init(
    pairgibbs_simulate_options *o);
/* The screening, its true cells kept (pairgibbs_screening_truth). A
 * hierarchical or array screening is held as its tests: the estimate and
 * posterior calls take it on the exact route with known accuracies, and
 * pairgibbs_screening_csv gives its rows. */
PAIRGIBBS_CAPI int pairgibbs_simulate_protocol(
    const pairgibbs_simulate_options *o, pairgibbs_screening **out,
    pairgibbs_error *err);

/* A screening of any layout but the long form from the text of its CSV,
 * read and checked as the tool reads a file (messages name `source` and
 * the line), found by its columns or named by `protocol` ("two-stage",
 * "hierarchical", "array", "individual", "any"; NULL: by the columns).
 * The two-stage layout gives the same screening as pairgibbs_screening_read
 * (checked at once); the others are held as their tests.
 * ignore_extra_columns as --extra-columns ignore (a data frame's other
 * columns, say). */
PAIRGIBBS_CAPI int pairgibbs_screening_parse(
    const char *text, const char *source, const char *protocol,
    int ignore_extra_columns, pairgibbs_screening **out, pairgibbs_error *err);
/* "two-stage", "hierarchical", "array", "individual" or "any" (the long
 * form): the layout the screening was made in. */
PAIRGIBBS_CAPI const char *pairgibbs_screening_layout(
    const pairgibbs_screening *s);
/* The screening as the CSV of its layout, as the tool writes it (simulated
 * hierarchical and array screenings; "" for the others, whose columns the
 * calls above give). Valid while s lives. */
PAIRGIBBS_CAPI const char *pairgibbs_screening_csv(
    const pairgibbs_screening *s);

/* --- options ------------------------------------------------------------- */

/* The tool's options of estimate and posterior. Fill with
 * pairgibbs_options_init (the tool's defaults), then set what differs. */
typedef struct pairgibbs_options {
  int method;      /* PAIRGIBBS_METHOD_EXACT (default), _GIBBS or _BAYES */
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
  /* Accuracies not known. Accuracy j is sens1, sens2, spec1, spec2 for
     j = 0..3. With PAIRGIBBS_METHOD_EXACT, those with estimate_accuracy[j]
     = 1 are estimated with the cells (the joint MLE; posterior: at the
     joint MLE, cellp left unset). With PAIRGIBBS_METHOD_BAYES, an accuracy
     with a prior is drawn, one with estimate_accuracy[j] = 1 and no prior
     gets Beta(1, 1), and a prior on an accuracy that estimate_accuracy
     leaves at 0 while another is 1 is refused. sens and spec are the
     starting values of the free accuracies (strictly inside (0, 1), with
     sens(t) + spec(t) > 1) and the values of the others. */
  int32_t estimate_accuracy[4]; /* --estimate-accuracy; all 0 by default */
  double cellp_prior[4];        /* --cellp-prior: Dirichlet; 1, 1, 1, 1 */
  double sens_prior[4];         /* --sens-prior: a1, b1, a2, b2 of the
                                   Beta priors of sens1 and sens2; NaN
                                   (the default) for no prior */
  double spec_prior[4];         /* --spec-prior, likewise */
  int64_t bayes_sweeps;         /* --method bayes --sweeps: iterations per
                                   chain, burn-in included; 4000 */
  int64_t bayes_burn;           /* --method bayes --burn; 500 */
  /* Exact estimate: the level of its Wald and profile intervals (the ci95
     fields of pairgibbs_fit_values), in (0, 1); 0.95 by default, the only
     level the Gibbs route and the fit's table take */
  double level;
  /* The joint MLE (PAIRGIBBS_METHOD_EXACT with estimate_accuracy): how many
     starts its maximisation runs from, the given one first (--starts; 8);
     the other routes ignore it */
  int32_t starts;
  /* The exact route with known accuracies: the pooled tests' own accuracy
     (sens and spec are then the individual tests'); the other routes
     refuse it */
  pairgibbs_pooled_accuracy pooled;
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
  /* Accuracies: the joint MLE (exact route with estimate_accuracy), the
     posterior mean (Bayesian route), or the given values where fixed. */
  double sens[2];
  double spec[2];
  int32_t free_accuracy[4]; /* 1: sens1, sens2, spec1, spec2 estimated */
  double sens_se[2];        /* exact route; NaN where fixed, on the
                               boundary or not identified */
  double spec_se[2];
  double sens_ci95_profile[4]; /* exact route; trait t: [2t], [2t+1];
                                  NaN where fixed */
  double spec_ci95_profile[4];
  int32_t constraint_active[2]; /* exact route: sens(t) + spec(t) = 1 at
                                   the estimate */
  int64_t parameters;           /* Bayesian route: parameters summarised
                                   (pairgibbs_fit_parameter), else 0 */
  int64_t draws;                /* Bayesian route: rows of
                                   pairgibbs_fit_draws (chains x kept) */
  /* Exact route, either way (the JSON's keys of the same names) */
  int32_t identified; /* 0: a parameter is not identified (see the note) */
  int32_t df;         /* free parameters: cells and free accuracies */
  double aic;         /* -2 loglik + 2 df */
  double bic;         /* -2 loglik + df ln(individuals) */
  /* The joint MLE: starts run, how many reached the best maximum, and the
     other local maxima within 2 of its log-likelihood
     (pairgibbs_fit_maximum); 0 elsewhere */
  int32_t starts;
  int32_t reached_best;
  int64_t other_maxima;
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
 * (lower, upper) pairs. PAIRGIBBS_ERR_INPUT, naming it, for a negative SE
 * or an estimate that is not finite beside an SE that is not NaN. */
PAIRGIBBS_CAPI int pairgibbs_wald_intervals(int64_t n, const double *estimate,
                                            const double *se, double level,
                                            double *ci, pairgibbs_error *err);
/* The Bayesian route's summary of one parameter, as `estimate --method
 * bayes --json` gives it under "parameters". */
typedef struct pairgibbs_parameter {
  char name[16]; /* p00, p10, p01, p11, prev1, prev2, then the free
                    accuracies sens1, sens2, spec1, spec2 in that order */
  double mean;
  double sd;
  double median;
  double ci95[2]; /* the 2.5% and 97.5% points */
  double mc_se;   /* Monte-Carlo standard error of the mean */
  double ess_bulk;
  double ess_tail;
  double rhat; /* rank-normalised split R-hat */
} pairgibbs_parameter;

/* Parameter k (0 .. values.parameters - 1) of a Bayesian fit into *out;
 * PAIRGIBBS_ERR_USAGE when f is not Bayesian or k is out of range. */
PAIRGIBBS_CAPI int pairgibbs_fit_parameter(const pairgibbs_fit *f, int64_t k,
                                           pairgibbs_parameter *out,
                                           pairgibbs_error *err);
/* Every kept iteration of every chain of a Bayesian fit, as --draws
 * writes them: values.draws rows, chain-major. `chain` (1-based) and
 * `iteration` (from 1 at the first sweep) get one entry per row, `values`
 * draws x parameters doubles column-major (parameter k's column at
 * values + k * draws); any may be NULL. Nothing is written for other
 * fits. */
PAIRGIBBS_CAPI void pairgibbs_fit_draws(const pairgibbs_fit *f, int32_t *chain,
                                        int64_t *iteration, double *values);

/* A local maximum of the joint MLE other than the best, as the JSON's
 * "starts"."other_maxima" gives it. */
typedef struct pairgibbs_maximum {
  double loglik;
  double estimate[4]; /* cells 00, 10, 01, 11 */
  double sens[2];
  double spec[2];
} pairgibbs_maximum;

/* Maximum k (0 .. values.other_maxima - 1), best first, into *out;
 * PAIRGIBBS_ERR_USAGE when k is out of range. */
PAIRGIBBS_CAPI int pairgibbs_fit_maximum(const pairgibbs_fit *f, int64_t k,
                                         pairgibbs_maximum *out,
                                         pairgibbs_error *err);

/* Credible intervals at `level` in (0, 1) of `parameters` parameters from
 * their draws (values: draws x parameters doubles column-major, as
 * pairgibbs_fit_draws writes them), pooled over the chains:
 * PAIRGIBBS_INTERVAL_EQUAL_TAILED between the (1 - level) / 2 and
 * (1 + level) / 2 quantiles, interpolated between order statistics (at 0.95
 * the summary's ci95, bit for bit); PAIRGIBBS_INTERVAL_HPD the shortest
 * interval between two draws holding ceil(level x draws) of them. ci:
 * `parameters` (lower, upper) pairs, NaN for no draws. PAIRGIBBS_ERR_USAGE
 * for a level outside (0, 1), an unknown method or negative counts;
 * PAIRGIBBS_ERR_INPUT, naming it, for a draw that is NaN. */
enum { PAIRGIBBS_INTERVAL_EQUAL_TAILED = 0, PAIRGIBBS_INTERVAL_HPD = 1 };
PAIRGIBBS_CAPI int pairgibbs_credible_intervals(
    int64_t draws, int64_t parameters, const double *values, double level,
    int32_t method, double *ci, pairgibbs_error *err);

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
/* The summary's warnings alone, its "warning: " lines ("" when there are
 * none): chains that show signs of non-convergence (Gibbs and Bayesian
 * routes), a Monte-Carlo error target not reached, or an exact MLE the
 * data do not identify. R and Python raise them as warnings. Valid while p
 * lives. */
PAIRGIBBS_CAPI const char *pairgibbs_posterior_warning(
    const pairgibbs_posterior *p);
PAIRGIBBS_CAPI void pairgibbs_posterior_free(pairgibbs_posterior *p);
/* The parameters of a Bayesian posterior (method PAIRGIBBS_METHOD_BAYES)
 * as a fit, for pairgibbs_fit_get, _parameter, _draws and _table; owned by
 * p and valid while it lives (never pass it to pairgibbs_fit_free). NULL
 * for the other routes. */
PAIRGIBBS_CAPI const pairgibbs_fit *pairgibbs_posterior_fit(
    const pairgibbs_posterior *p);

/* --- design -------------------------------------------------------------- */

/* Planning a screening, as `pairgibbs design`: for each pool size, the
 * exact operating characteristics of the two-stage protocol under the
 * model (no simulation, no data, no samplers), and the pool size to
 * choose. A pool of size k is tested once for both traits; a pool positive
 * for either trait has every member tested on its own; an individual is
 * called positive for trait t when its pool was retested and its own test
 * of t was positive. A pool of 1 is tested and, when positive, retested.
 * With `protocols`, every configuration of the protocols named, as
 * `design --protocol`. The derivation: docs/design.md.
 *
 * Fill with pairgibbs_design_options_init, then set the model and the
 * pool sizes. */
typedef struct pairgibbs_design_options {
  double cellp[4]; /* required: cells 00, 10, 01, 11, summing to 1 */
  double sens[2];  /* required */
  double spec[2];  /* required */
  /* required: n_pool_sizes sizes, each from 1 to max_pool_size, none
     twice; the rows come in this order. Read during the call only. */
  const int32_t *pool_sizes;
  int64_t n_pool_sizes;
  double pool_cost;       /* cost of one pool test; default 1 */
  double individual_cost; /* cost of one individual test; default 1 */
  double min_sensitivity; /* a level for both traits; NaN (default): none */
  int64_t max_pool_size;  /* 0 (default): 1000, as --max-pool-size */
  pairgibbs_pooled_accuracy pooled; /* --sens STAGE=..., --dilution */
  /* As --protocol: NULL (default) for the two-stage table by pool size;
     "all" or a comma list of two-stage, hierarchical, array and
     individual to compare every configuration of them up to groups of
     max_size (the pool sizes are then not taken) */
  const char *protocols;
  int32_t max_size; /* --max-size; 32 by default */
} pairgibbs_design_options;

/* The tool's defaults, with the model unset (NaN) and no pool sizes. */
PAIRGIBBS_CAPI void pairgibbs_design_options_init(pairgibbs_design_options *o);

/* The model of an earlier fit, as --from-fit reads it: from the JSON that
 * `pairgibbs estimate --json` writes at `path`, its "estimate" into cellp
 * and its "sens" and "spec"; a Bayesian fit's (--method bayes) at its
 * posterior means, the cells' "parameters"."p00"."mean" ... into cellp.
 * PAIRGIBBS_ERR_IO when the file cannot be read, PAIRGIBBS_ERR_INPUT when it is
 * not such a JSON or its values are not a valid model. The outputs are written
 * only on success. */
PAIRGIBBS_CAPI int pairgibbs_design_model_from_fit(const char *path,
                                                   double cellp[4],
                                                   double sens[2],
                                                   double spec[2],
                                                   pairgibbs_error *err);

typedef struct pairgibbs_design pairgibbs_design;

/* Checks a design of n_pool_sizes pool sizes, the largest `largest`, before
 * the caller builds their list (a range of a billion sizes would fill the
 * memory before pairgibbs_design_run could refuse it): PAIRGIBBS_ERR_USAGE
 * for a largest size outside 1..max_pool_size (0: 1000), as
 * pairgibbs_design_run names a size out of range (pass the first such one
 * as `largest` for its message); PAIRGIBBS_ERR_MEMORY, saying for what and
 * how much, when the design would not fit in memory.
 * pairgibbs_design_run checks the same. */
PAIRGIBBS_CAPI int pairgibbs_design_check_size(int64_t n_pool_sizes,
                                               int64_t largest,
                                               int64_t max_pool_size,
                                               pairgibbs_error *err);

/* Runs the design. PAIRGIBBS_ERR_USAGE for a bad model (an accuracy or a
 * cell probability outside [0, 1], cells that do not sum to 1 within
 * 1e-6) and for bad options (no pool sizes, a size below
 * 1 or above max_pool_size or given twice, a negative or infinite cost,
 * both costs 0, a level outside [0, 1]); the messages are the tool's,
 * without its option names. */
PAIRGIBBS_CAPI int pairgibbs_design_run(const pairgibbs_design_options *o,
                                        pairgibbs_design **out,
                                        pairgibbs_error *err);

/* The columns of pairgibbs_design_values, one row per pool size, named by
 * pairgibbs_design_column_name; a name ending in 1 or 2 is that trait's,
 * and is the JSON's key (`designs[i].sensitivity[0]` for "sensitivity1";
 * "false_positives1" for `false_positives_per_10000[0]`). */
enum {
  PAIRGIBBS_DESIGN_POOL_SIZE = 0,        /* k */
  PAIRGIBBS_DESIGN_TESTS_PER_INDIVIDUAL, /* 1/k + P(retest) */
  PAIRGIBBS_DESIGN_COST_PER_INDIVIDUAL,  /* pool_cost/k + individual_cost
                                            P(retest) */
  PAIRGIBBS_DESIGN_RETEST_PROBABILITY,   /* P(a pool is retested) */
  PAIRGIBBS_DESIGN_SENSITIVITY1,         /* P(called + | truly +), trait 1 */
  PAIRGIBBS_DESIGN_SENSITIVITY2,
  PAIRGIBBS_DESIGN_SPECIFICITY1, /* P(called - | truly -) */
  PAIRGIBBS_DESIGN_SPECIFICITY2,
  PAIRGIBBS_DESIGN_PPV1, /* P(truly + | called +) */
  PAIRGIBBS_DESIGN_PPV2,
  PAIRGIBBS_DESIGN_NPV1, /* P(truly - | called -) */
  PAIRGIBBS_DESIGN_NPV2,
  PAIRGIBBS_DESIGN_FALSE_POSITIVES1, /* calls + of the truly -, per 10,000 */
  PAIRGIBBS_DESIGN_FALSE_POSITIVES2,
  PAIRGIBBS_DESIGN_FALSE_NEGATIVES1, /* calls - of the truly +, per 10,000 */
  PAIRGIBBS_DESIGN_FALSE_NEGATIVES2,
  PAIRGIBBS_DESIGN_COLUMNS /* 16 */
};

/* Rows: the number of pool sizes. */
PAIRGIBBS_CAPI int64_t pairgibbs_design_size(const pairgibbs_design *d);
/* rows x PAIRGIBBS_DESIGN_COLUMNS, column-major, into `values`; NaN where
 * a ratio does not exist (JSON null: the sensitivity of a trait nobody
 * carries, the PPV when nobody is called positive). */
PAIRGIBBS_CAPI void pairgibbs_design_values(const pairgibbs_design *d,
                                            double *values);
/* "pool_size", "tests_per_individual", ..., "false_negatives2"; NULL for
 * j outside [0, PAIRGIBBS_DESIGN_COLUMNS). Static strings. */
PAIRGIBBS_CAPI const char *pairgibbs_design_column_name(int j);

/* The pool size to choose, 0 where the JSON has null, into choice[5]:
 * [0] the lowest cost per individual ("best_pool_size"); with a level,
 * else 0: [1], [2] per trait, the smallest pool size from which the
 * pooling sensitivity stays at or above it for every larger pool size
 * given; [3] the same for both traits; [4] the cheapest pool size where
 * both traits reach it. */
PAIRGIBBS_CAPI void pairgibbs_design_choice(const pairgibbs_design *d,
                                            int32_t choice[5]);
/* With protocols, one row per configuration: its protocol ("two-stage",
 * "hierarchical", "array", "individual") and its sizes as the tool names
 * them ("5", "16,4,1", "10x10", "1"); without, "two-stage" and the pool
 * size. NULL out of range; valid while d lives. The values' pool_size is
 * then the largest group tested and retest_probability NaN. */
PAIRGIBBS_CAPI const char *pairgibbs_design_protocol(const pairgibbs_design *d,
                                                     int64_t i);
PAIRGIBBS_CAPI const char *pairgibbs_design_configuration(
    const pairgibbs_design *d, int64_t i);
/* Per row, the expected pooled tests and own tests per individual (their
 * sum is tests_per_individual), into caller arrays of rows. */
PAIRGIBBS_CAPI void pairgibbs_design_tests(const pairgibbs_design *d,
                                           double *pooled, double *own);
/* With protocols: the row of the best configuration (-1 where none reaches
 * min_sensitivity) of all (k = -1) or of the k-th protocol compared; and 1
 * for a row within 2% of its protocol's best. Without: the best pool
 * size's row, and the rows within 2% of it. */
PAIRGIBBS_CAPI int64_t pairgibbs_design_best(const pairgibbs_design *d,
                                             int32_t k);
PAIRGIBBS_CAPI int32_t pairgibbs_design_near_best(const pairgibbs_design *d,
                                                  int64_t i);
/* The table `pairgibbs design` prints after its first line, with the
 * choice in words; valid while d lives. */
PAIRGIBBS_CAPI const char *pairgibbs_design_table(const pairgibbs_design *d);
PAIRGIBBS_CAPI void pairgibbs_design_free(pairgibbs_design *d);

/* --- pools formed by risk ----------------------------------------------- */

/* As `pairgibbs design --from-regression`: individuals with cells of their
 * own (a regression's fitted cells, pairgibbs_regress_cells), sorted by
 * their risk of either trait, 1 - p00 (ties in the given order), and cut
 * into consecutive two-stage pools of 1 to max_size by an exact dynamic
 * programme that minimises the expected cost per individual (the tests,
 * with the default costs); a pool of one is one individual test. Beside
 * them, random pools of the best common size: the expectation over random
 * partitions of the same individuals. docs/design.md. */
typedef struct pairgibbs_risk_pool_options {
  double sens[2]; /* required: the individual tests' (and every test's
                     without `pooled`) */
  double spec[2]; /* required */
  pairgibbs_pooled_accuracy pooled; /* --sens STAGE=..., --dilution */
  int32_t max_size;                 /* --max-size: 32 by default */
  double pool_cost;                 /* 1 by default */
  double individual_cost;           /* 1 by default */
} pairgibbs_risk_pool_options;

/* The tool's defaults, the accuracies unset (NaN). */
PAIRGIBBS_CAPI void pairgibbs_risk_pool_options_init(
    pairgibbs_risk_pool_options *o);

typedef struct pairgibbs_risk_pools pairgibbs_risk_pools;

/* n individuals' cells, n x 4 column-major (p00, p10, p01, p11; each row
 * summing to 1). PAIRGIBBS_ERR_INPUT for a row that is not probabilities
 * summing to 1 (naming the individual by its row); PAIRGIBBS_ERR_USAGE for
 * n < 1, bad accuracies, max_size outside 1..1000 and bad costs. */
PAIRGIBBS_CAPI int pairgibbs_risk_pools_run(
    int64_t n, const double *cells, const pairgibbs_risk_pool_options *o,
    pairgibbs_risk_pools **out, pairgibbs_error *err);

/* The individuals (n), and the pools formed. */
PAIRGIBBS_CAPI int64_t
pairgibbs_risk_pools_individuals(const pairgibbs_risk_pools *p);
PAIRGIBBS_CAPI int64_t
pairgibbs_risk_pools_count(const pairgibbs_risk_pools *p);
/* The assignment, one entry per individual in the pools' order (from the
 * lowest risk up) into caller arrays of n (any may be NULL): the
 * individual's row (0-based), its pool (1, 2, ...: "P1", "P2" in the
 * tool's CSV), the pool's size and the individual's risk. */
PAIRGIBBS_CAPI void pairgibbs_risk_pools_assignment(
    const pairgibbs_risk_pools *p, int64_t *row, int64_t *pool, int32_t *size,
    double *risk);
/* Two rows of the design columns (PAIRGIBBS_DESIGN_*), 2 x
 * PAIRGIBBS_DESIGN_COLUMNS column-major: row 0 the pools formed by risk
 * (pool_size their largest pool), row 1 random pools of the best common
 * size (pool_size that size; 1 is individual testing);
 * retest_probability is NaN. Into pooled[2] and own[2] (either may be
 * NULL), each row's expected pool tests and own tests per individual. */
PAIRGIBBS_CAPI void pairgibbs_risk_pools_values(const pairgibbs_risk_pools *p,
                                                double *values, double *pooled,
                                                double *own);
/* The table and JSON of `design --from-regression` (without the tool's
 * first line and its leading keys command, from_regression and input);
 * valid while p lives. */
PAIRGIBBS_CAPI const char *pairgibbs_risk_pools_table(
    const pairgibbs_risk_pools *p);
PAIRGIBBS_CAPI const char *pairgibbs_risk_pools_json(
    const pairgibbs_risk_pools *p);
PAIRGIBBS_CAPI void pairgibbs_risk_pools_free(pairgibbs_risk_pools *p);

/* --- regression on covariates ------------------------------------------ */

/* As `pairgibbs regress`: the exact maximum-likelihood fit of the
 * baseline-category logit log(p_i,c / p_i,00) = x_i' beta_c for the cells
 * c = 10, 01, 11, on a design matrix the caller builds (R's model.matrix, a
 * patsy design, or the intercept and covariate columns as the tool codes
 * them), so that every front end fits the same numbers.
 *
 * Coefficients are laid out cell by cell: index (c - 1) * p + j is term
 * j's coefficient for cell c = 1, 2, 3 (10, 01, 11), 3p in all. */

typedef struct pairgibbs_regfit pairgibbs_regfit;

typedef struct pairgibbs_regress_options {
  double sens[2];          /* required: NaN until set */
  double spec[2];          /* required: NaN until set */
  int32_t start_from_zero; /* --start zero: 1; the intercept-only fit: 0 */
  double tol;              /* --tol: largest last Newton step, in SEs; a
                              finite number in (0, 0.1] */
  int32_t max_iter;        /* --max-iter */
  int32_t threads;         /* --threads; 0: every core */
  int32_t profile;         /* --profile: 1 for profile intervals */
  int32_t keep_rows;       /* 1 (default): keep each individual's fitted
                              cells and posterior for _fitted, _posterior */
  /* --estimate-accuracy: 1 for each of sens1, sens2, spec1, spec2 to
     estimate with the coefficients (the joint MLE, with sens + spec >= 1
     per trait, as pairgibbs_estimate has it); sens and spec are then the
     starting values of those (strictly inside (0, 1), with sens(t) +
     spec(t) > 1) and the values of the others. All 0 by default; not with
     pairgibbs_regress_clustered (PAIRGIBBS_ERR_USAGE). */
  int32_t estimate_accuracy[4];
} pairgibbs_regress_options;

/* The tool's defaults, with sens and spec unset (NaN). */
PAIRGIBBS_CAPI void pairgibbs_regress_options_init(
    pairgibbs_regress_options *o);

/* Fits screening s (checked first if it is not) on the design x: n x p
 * doubles, column-major, one row per individual of s in its row order, and
 * p term names ("(Intercept)", "age", "sexM", ...; distinct, used in the
 * messages and the table). An intercept is a column of ones; a design
 * without one is fitted as it is, and has no likelihood-ratio test unless
 * its columns span the constant.
 * Every dataset with a finite maximum is fitted, however small some fitted
 * probabilities are. Statuses: PAIRGIBBS_ERR_USAGE for bad accuracies;
 * PAIRGIBBS_ERR_INPUT for data impossible under them, a design value that
 * is not finite, collinear or all-zero columns, separation (the
 * log-likelihood keeps rising as coefficients run off to infinity: a cell
 * empty within a group; every such coefficient is named as CELL:TERM,
 * "01:sexM (to -infinity)", with the individuals whose cell is empty and
 * how many) and an information matrix singular at the maximum, each with
 * its message naming the columns or coefficients; PAIRGIBBS_ERR_USAGE also
 * for NULL arguments, p < 1, repeated or empty term names and bad options,
 * named as the fields here are ("tol must be a finite number in (0, 0.1],
 * not inf"); PAIRGIBBS_ERR_MEMORY, before the work, when the information
 * matrices (3p x 3p doubles, held about nine times over) would not fit. */
PAIRGIBBS_CAPI int pairgibbs_regress(pairgibbs_screening *s, int32_t p,
                                     const double *x, const char *const *terms,
                                     const pairgibbs_regress_options *o,
                                     pairgibbs_regfit **out,
                                     pairgibbs_error *err);

/* A fit's scalars, as `pairgibbs regress --json` gives them. */
typedef struct pairgibbs_regfit_values {
  int64_t individuals;
  int64_t pools;
  int64_t nobs;       /* individuals in the fit */
  int32_t terms;      /* p */
  int32_t parameters; /* 3p */
  double loglik;
  double deviance; /* -2 loglik */
  double aic;      /* deviance + 2 parameters */
  double bic;      /* deviance + parameters log(nobs) */
  int32_t has_lr_test;
  double lr_statistic; /* 2 (loglik - loglik_null); NaN without the test */
  int32_t lr_df;       /* parameters - 3 */
  double lr_p;         /* chi-square upper tail; NaN without the test */
  double loglik_null;  /* the intercept-only model's (the exact estimate) */
  int32_t converged;
  int32_t iterations;
  double max_step_se; /* the last Newton step, in standard errors */
  int32_t has_rows;   /* 1 when _fitted and _posterior have the rows */
} pairgibbs_regfit_values;

PAIRGIBBS_CAPI void pairgibbs_regfit_get(const pairgibbs_regfit *f,
                                         pairgibbs_regfit_values *out);
/* Term j's name (0 <= j < p), valid while f lives; NULL out of range. */
PAIRGIBBS_CAPI const char *pairgibbs_regfit_term(const pairgibbs_regfit *f,
                                                 int32_t j);
/* Each of the 3p coefficients into caller arrays of 3p doubles (any may be
 * NULL): estimate, SE from the observed information, z, two-sided normal
 * p-value; ci95 and ci95_profile are 3p x 2 column-major (the lower ends,
 * then the upper ends): Wald, and profile likelihood-ratio (NaN unless
 * asked for with profile = 1). Odds ratios are exp of these. */
PAIRGIBBS_CAPI void pairgibbs_regfit_coefficients(const pairgibbs_regfit *f,
                                                  double *estimate, double *se,
                                                  double *z, double *p,
                                                  double *ci95,
                                                  double *ci95_profile);
/* The 3p x 3p covariance of the coefficients (the inverse observed
 * information; symmetric, so either storage order). */
PAIRGIBBS_CAPI void pairgibbs_regfit_covariance(const pairgibbs_regfit *f,
                                                double *cov);
/* With keep_rows: n x 6 column-major (p00, p10, p01, p11, p1, p2) of each
 * individual's fitted cells given its covariates, and of its exact
 * posterior given them and its pool's outcomes. Nothing is written when
 * the rows were not kept. */
PAIRGIBBS_CAPI void pairgibbs_regfit_fitted(const pairgibbs_regfit *f,
                                            double *fitted);
PAIRGIBBS_CAPI void pairgibbs_regfit_posterior(const pairgibbs_regfit *f,
                                               double *posterior);
/* The fitted cells of m new design rows (m x p column-major, the fit's
 * columns) into out, m x 6 column-major as above. PAIRGIBBS_ERR_INPUT for
 * a value that is not finite, and for a linear predictor that overflows
 * (coefficients times covariates beyond what a double holds), naming its
 * row and cell; nothing is written then. */
PAIRGIBBS_CAPI int pairgibbs_regfit_predict(const pairgibbs_regfit *f,
                                            int64_t m, const double *x,
                                            double *out, pairgibbs_error *err);
/* The same from coefficients alone (beta: 3p, laid out as above), for a
 * fit kept as its numbers (a saved R or Python object); a coefficient that
 * is not finite is PAIRGIBBS_ERR_INPUT too. */
PAIRGIBBS_CAPI int pairgibbs_regress_cells(int64_t m, int32_t p,
                                           const double *x, const double *beta,
                                           double *out, pairgibbs_error *err);
/* Their delta-method standard errors, from the coefficients' 3p x 3p
 * covariance cov (pairgibbs_regfit_covariance), into out: m x 6
 * column-major as above; NaN where the covariance is. */
PAIRGIBBS_CAPI int pairgibbs_regress_cells_se(int64_t m, int32_t p,
                                              const double *x,
                                              const double *beta,
                                              const double *cov, double *out,
                                              pairgibbs_error *err);
/* Likelihood-ratio p-values: P(X > statistic[i]) for X chi-square on df[i]
 * degrees of freedom, into p (n values), as the fit's lr_p is computed: 1
 * for a statistic at or below 0, 0 for +inf. For tests between two fits
 * (R's anova and drop1, Python's compare_lr_test), so that every front end
 * gives the same p-value. PAIRGIBBS_ERR_INPUT, naming it, for a statistic
 * that is NaN or a df that is not a finite number above 0; nothing is
 * written then. */
PAIRGIBBS_CAPI int pairgibbs_chi_square_upper_tail(int64_t n,
                                                   const double *statistic,
                                                   const double *df, double *p,
                                                   pairgibbs_error *err);

/* With accuracies estimated (estimate_accuracy), as pairgibbs_fit_values
 * has them for the joint estimate; NaN where the JSON has null. Without,
 * the accuracies as given and every free_accuracy 0. */
typedef struct pairgibbs_regfit_accuracy {
  double sens[2];
  double spec[2];
  int32_t free_accuracy[4]; /* 1: sens1, sens2, spec1, spec2 estimated */
  double sens_se[2];        /* NaN where fixed, on a bound, with the
                               constraint active or not identified */
  double spec_se[2];
  double sens_ci95_profile[4]; /* with profile; trait t: [2t], [2t+1] */
  double spec_ci95_profile[4];
  int32_t accuracy_boundary[4]; /* 1: on a bound of its range */
  int32_t constraint_active[2]; /* sens(t) + spec(t) = 1 at the estimate */
} pairgibbs_regfit_accuracy;

PAIRGIBBS_CAPI void pairgibbs_regfit_accuracy_get(
    const pairgibbs_regfit *f, pairgibbs_regfit_accuracy *out);

/* The tables `pairgibbs regress` prints, its notes for stderr, and its
 * JSON (docs/json.md); valid while f lives. */
PAIRGIBBS_CAPI const char *pairgibbs_regfit_table(const pairgibbs_regfit *f);
PAIRGIBBS_CAPI const char *pairgibbs_regfit_note(const pairgibbs_regfit *f);
PAIRGIBBS_CAPI const char *pairgibbs_regfit_json(const pairgibbs_regfit *f);
PAIRGIBBS_CAPI void pairgibbs_regfit_free(pairgibbs_regfit *f);

/* --- regression with random intercepts per cluster -------------------- */

/* As `pairgibbs regress --cluster`: the fit of pairgibbs_regress with one
 * random intercept per trait and cluster, log(p_ic / p_i00) = x_i' beta_c
 * + z_c' b_k, z_10 = (1, 0), z_01 = (0, 1), z_11 = (1, 1), b_k ~ N(0,
 * Sigma), by adaptive Gauss-Hermite quadrature of nagq x nagq nodes per
 * cluster (nagq 1: Laplace). cluster holds each individual's cluster
 * label (UTF-8, not empty), in row order; pools must be nested in
 * clusters. The fit is a pairgibbs_regfit like any other: its values,
 * coefficients (the fixed effects, with SEs from the marginal likelihood's
 * information), covariance, table, note and JSON are the clustered fit's
 * (parameters = 3p + 3, has_lr_test = 0), and _fitted and _posterior
 * have each individual's cells at its cluster's conditional modes. Statuses as
 * pairgibbs_regress, and PAIRGIBBS_ERR_INPUT for a pool spanning two clusters
 * or an empty label, PAIRGIBBS_ERR_USAGE for nagq outside 1 to 25. */
typedef struct pairgibbs_cluster_options {
  int32_t nagq;       /* --nagq: 7 by default */
  int32_t check_nagq; /* --check-nagq: 1 to refit at 2 nagq */
} pairgibbs_cluster_options;

PAIRGIBBS_CAPI void pairgibbs_cluster_options_init(
    pairgibbs_cluster_options *o);

PAIRGIBBS_CAPI int pairgibbs_regress_clustered(
    pairgibbs_screening *s, int32_t p, const double *x,
    const char *const *terms, const char *const *cluster,
    const pairgibbs_regress_options *o, const pairgibbs_cluster_options *c,
    pairgibbs_regfit **out, pairgibbs_error *err);

/* Sigma and the clusters of a clustered fit, as its JSON gives them; all 0
 * (clustered 0) for a fit without clusters. NaN where the JSON has null. */
typedef struct pairgibbs_regfit_sigma {
  int32_t clustered;
  int32_t nagq;
  int64_t nclusters;
  double sd[2], sd_se[2];
  double cor, cor_se;
  double sd_ci95_profile[4]; /* 2 x 2 column-major: lower ends, then upper */
  double cor_ci95_profile[2];
  int32_t boundary[3]; /* sd1, sd2, cor on their boundary: 1 */
  double loglik_fixed; /* the fit without clusters */
  double lr_statistic; /* of no cluster variation */
  double lr_p;         /* 50:50 chi-square(2), chi-square(3) */
  double loglik_check; /* with check_nagq: at 2 nagq; else NaN */
} pairgibbs_regfit_sigma;

PAIRGIBBS_CAPI void pairgibbs_regfit_sigma_get(const pairgibbs_regfit *f,
                                               pairgibbs_regfit_sigma *out);
/* Each cluster's conditional modes and their SEs, K x 2 column-major (b1
 * of every cluster, then b2), and its individuals (K), in order of first
 * appearance; any may be NULL. */
PAIRGIBBS_CAPI void pairgibbs_regfit_cluster_effects(const pairgibbs_regfit *f,
                                                     double *mode, double *se,
                                                     int64_t *individuals);
/* Cluster k's label (0 <= k < nclusters), valid while f lives; NULL out
 * of range. */
PAIRGIBBS_CAPI const char *pairgibbs_regfit_cluster(const pairgibbs_regfit *f,
                                                    int64_t k);

/* As `pairgibbs simulate` with covariates: n individuals "I1".."In" in
 * pools "P1", ... of pool_size, individual i's true cell drawn from its
 * cells under the logit at design row i (x: n x p column-major, the
 * intercept included as a column when wanted) and beta (3p, laid out as
 * above), tests with sens and spec, from the seed. The covariates are not
 * kept in the screening: the caller has them. */
PAIRGIBBS_CAPI int pairgibbs_simulate_regression(
    int64_t n, int32_t pool_size, int32_t p, const double *x,
    const double *beta, const double sens[2], const double spec[2],
    uint64_t seed, pairgibbs_screening **out, pairgibbs_error *err);

/* The same with the individuals in clusters of sizes[0..nclusters-1] in
 * turn (adding up to n), each cluster's random intercepts b_k ~ N(0,
 * Sigma), sigma = {sd1, sd2, cor}, added to its individuals' log odds as
 * pairgibbs_regress_clustered models them, every cluster starting a new
 * pool: as `pairgibbs simulate --cluster-sizes ... --sigma ...`. Cluster k
 * is "C<k+1>". PAIRGIBBS_ERR_USAGE for sizes below 1 or not adding up to
 * n, an sd below 0 or a cor outside [-1, 1]. */
PAIRGIBBS_CAPI int pairgibbs_simulate_clustered(
    int64_t n, int32_t pool_size, int32_t p, const double *x,
    const double *beta, int64_t nclusters, const int64_t *sizes,
    const double sigma[3], const double sens[2], const double spec[2],
    uint64_t seed, pairgibbs_screening **out, pairgibbs_error *err);

#ifdef __cplusplus
}
#endif

#endif /* PAIRGIBBS_CAPI_H */
