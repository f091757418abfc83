/* regress_capi_test.c - the C API's regression against the tool: a file the
 * tool simulated with covariates, fitted by `pairgibbs regress --json` and
 * by pairgibbs_regress on the design read from the same file, must give the
 * same numbers bit for bit; simulation from the same design and seed must
 * give the tool's screening; bad calls get their statuses.
 *   regress_capi_test TOOL WORKDIR */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "pairgibbs_capi.h"

/* Set once in main before any test; run and the functions that build paths read them. */
static const char *tool, *work;

/* Runs the tool from inside the work directory, so arguments can use bare file names. The cd comes
   first, so a relative TOOL would be looked up from there. Returns the status of system, 0 when
   both commands succeeded. */
static int run(const char *args) {
  char cmd[4096];
  snprintf(cmd, sizeof cmd, "cd '%s' && '%s' -q %s", work, tool, args);
  return system(cmd);
}

/* The numbers after each "key": in the text, in order, up to max. */
static int numbers_after(const char *text, const char *key, double *out,
                         int max) {
  /* The opening quote is part of the pattern, so "se" does not match inside "sens_se". A key
     followed by something other than a number still counts, as 0, which is why callers compare the
     count with the one they expect. */
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\": ", key);
  int n = 0;
  for (const char *p = strstr(text, pattern); p && n < max;
       p = strstr(p + 1, pattern))
    out[n++] = strtod(p + strlen(pattern), NULL);
  return n;
}

/* Three cells (10, 01 and 11) with P coefficients each, so D = 9. Being enumerators, they can size
   ordinary arrays. */
enum { N = 2000, P = 3, D = 3 * P };
static const double sens[2] = {0.95, 0.92}, spec[2] = {0.98, 0.97};
/* Cell by cell: indices 0 to 2 are cell 10's intercept, x1 and x2, 3 to 5 cell 01's and 6 to 8
   cell 11's. The same numbers stand in the --beta options with which main simulates s.csv, and
   have to stay equal to them. */
static const double beta[D] = {-2.5, 0.5, 0, -3, 0, 0.8, -3.5, 0.3, -0.5};

/* The x1, x2 columns of the tool's file (no quoting in it), as a design
 * with the intercept, column-major; and the own outcomes, -1 missing. */
static void read_design(const char *csv, double *x, int32_t *outcomes) {
  const char *line = strchr(csv, '\n') + 1;
  for (int i = 0; i < N; ++i) {
    const char *f = line;
    for (int k = 0; k < 2; ++k) f = strchr(f, ',') + 1; /* past id, pool */
    for (int k = 0; k < 4; ++k) {
      /* A field that starts with a comma is empty, a missing outcome, and becomes -1. The four
         outcomes are stored one column after another, N values each, so that they can be compared
         in one go with the API's. */
      outcomes[k * N + i] = *f == ',' ? -1 : (int32_t)strtol(f, NULL, 10);
      f = strchr(f, ',') + 1;
    }
    x[i] = 1;
    x[N + i] = strtod(f, NULL);
    /* From the start of x1 the next comma leads to x2. Whatever follows x2 on the line, such as a
       cluster, is left unread. */
    x[2 * N + i] = strtod(strchr(f, ',') + 1, NULL);
    line = strchr(line, '\n') + 1;
  }
}

/* The screening `name` in the work directory, and options with the
 * fixtures' accuracies. */
static pairgibbs_screening *read_fixture(const char *name,
                                         pairgibbs_regress_options *o) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", work, name);
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  CHECK(pairgibbs_screening_read(path, 1, &s, &err) == PAIRGIBBS_OK, "%s",
        err.message);
  /* Options are initialised before the accuracies are copied in. The caller owns the screening and
     frees it. */
  pairgibbs_regress_options_init(o);
  memcpy(o->sens, sens, sizeof sens);
  memcpy(o->spec, spec, sizeof spec);
  return s;
}

static void test_fit_equals_the_tool(const double *x) {
  CHECK(run("regress s.csv --covariates x1,x2 --sens 0.95,0.92 --spec "
            "0.98,0.97 --json -o fit.json") == 0,
        "regress ran");
  char path[4096];
  snprintf(path, sizeof path, "%s/fit.json", work);
  char *json = read_file(path);
  CHECK(json != NULL, "fit.json read");
  if (!json) return;
  double est[D], se[D], tool_est[D], tool_se[D], tool_ll;
  /* Exactly D matches are required: one fewer would leave part of the array unset, and the
     comparison below would read it. */
  CHECK(numbers_after(json, "estimate", tool_est, D) == D, "estimates");
  CHECK(numbers_after(json, "se", tool_se, D) == D, "SEs");
  CHECK(numbers_after(json, "loglik", &tool_ll, 1) == 1, "loglik");

  pairgibbs_error err;
  pairgibbs_regress_options o;
  pairgibbs_screening *s = read_fixture("s.csv", &o);
  const char *terms[P] = {"(Intercept)", "x1", "x2"};
  pairgibbs_regfit *fit = NULL;
  CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) == PAIRGIBBS_OK, "%s",
        err.message);
  if (fit) {
    pairgibbs_regfit_values v;
    pairgibbs_regfit_get(fit, &v);
    pairgibbs_regfit_coefficients(fit, est, se, NULL, NULL, NULL, NULL);
    /* Compared with == on purpose: the JSON must carry enough digits to read back as the very same
       double. Index k runs over the cells and then the terms on both sides. */
    for (int k = 0; k < D; ++k)
      CHECK(est[k] == tool_est[k] && se[k] == tool_se[k],
            "coefficient %d: %.17g (%.17g) against the tool's %.17g (%.17g)", k,
            est[k], se[k], tool_est[k], tool_se[k]);
    /* The likelihood-ratio test has D - 3 = 6 degrees of freedom: the three intercepts stay in the
       smaller model, and two covariates in three cells drop out. */
    CHECK(v.loglik == tool_ll && v.parameters == D && v.lr_df == D - 3 &&
              v.converged && v.has_rows,
          "the fit's scalars");
    CHECK(strcmp(pairgibbs_regfit_term(fit, 2), "x2") == 0, "term names");
    /* The likelihood-ratio p-value of the fit's statistic is the tool's. */
    const char *lr = strstr(json, "\"lr_test\"");
    /* They start as NaN, which equals nothing, so a key that is not found cannot pass the
       comparisons by accident. */
    double tool_stat = NAN, tool_p = NAN, lr_p = NAN;
    const double lr_df = v.lr_df;
    /* The search starts at "lr_test", so the statistic and the p found are that test's and not
       ones from earlier in the file. */
    CHECK(lr && numbers_after(lr, "statistic", &tool_stat, 1) == 1 &&
              numbers_after(lr, "p", &tool_p, 1) == 1,
          "the tool's lr_test");
    CHECK(pairgibbs_chi_square_upper_tail(1, &v.lr_statistic, &lr_df, &lr_p,
                                          &err) == PAIRGIBBS_OK &&
              v.lr_statistic == tool_stat && lr_p == tool_p && lr_p == v.lr_p,
          "chi-square upper tail %.17g of %.17g against the tool's %.17g", lr_p,
          v.lr_statistic, tool_p);
    /* Predictions of the fit's own rows are its fitted cells. */
    double *fitted = malloc(sizeof(double) * N * 6);
    double *predicted = malloc(sizeof(double) * N * 6);
    pairgibbs_regfit_fitted(fit, fitted);
    CHECK(pairgibbs_regfit_predict(fit, N, x, predicted, &err) == PAIRGIBBS_OK,
          "%s", err.message);
    /* A comparison of bytes over all N * 6 cells, stricter than == on doubles: it would also tell
       0 from -0. */
    CHECK(memcmp(fitted, predicted, sizeof(double) * N * 6) == 0,
          "predict reproduces the fitted cells");
    /* Refused, with nothing written: a covariate that is not finite, on
     * the second row; coefficients times covariates beyond what a double
     * holds, whose cells were NaN, returned as a success; and a
     * coefficient that is not finite. */
    double wild[D], nan_beta[D];
    memcpy(wild, est, sizeof wild);
    memcpy(nan_beta, est, sizeof nan_beta);
    /* 10 times the 1e308 of far_row is past the largest double, about 1.8e308, so row 2's linear
       predictor for cell 10 overflows. */
    wild[1] = 10; /* cell 10's x1 */
    /* Index 4 counted from 0, which the message calls coefficient 5. */
    nan_beta[4] = NAN;
    /* Two rows by three columns, column-major: 1, 1 are the intercepts, 0 and NaN the x1 of rows 1
       and 2, and 0, 0 their x2. The NaN is therefore covariate column 2 of row 2. */
    double nan_row[2 * P] = {1, 1, 0, NAN, 0, 0};
    double far_row[2 * P] = {1, 1, 0, 1e308, 0, 0};
    /* Each case is run as a design of two rows. For the last one the first six values of x are
       read, all ones from the intercept column, so that only the coefficient is at fault. */
    const struct {
      const double *x, *beta;
      const char *words;
    } refused[] = {
        {nan_row, est, "row 2: covariate column 2 is nan"},
        {far_row, wild, "row 2: the linear predictor of cell 10"},
        {x, nan_beta, "coefficient 5 of beta is nan"},
    };
    for (size_t k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
      /* No probability is -1, so finding it unchanged after the call shows that the output was not
         touched. */
      predicted[0] = -1;
      CHECK(pairgibbs_regress_cells(2, P, refused[k].x, refused[k].beta,
                                    predicted, &err) == PAIRGIBBS_ERR_INPUT &&
                strstr(err.message, refused[k].words) != NULL &&
                predicted[0] == -1,
            "refused with \"%s\": %s", refused[k].words, err.message);
    }
    CHECK(pairgibbs_regfit_predict(fit, 2, nan_row, predicted, &err) ==
              PAIRGIBBS_ERR_INPUT,
          "a NaN covariate through the fit");
    free(fitted);
    free(predicted);
    pairgibbs_regfit_free(fit);
  }
  /* A term whose name is not UTF-8 (a Latin-1 level) keeps its bytes, and
   * the JSON and the table take them as Latin-1, as messages take a file
   * name. */
  const char *latin1[P] = {"(Intercept)", "x1=Malm\xf6", "x2"};
  /* Cleared after the free, so that the test of fit below speaks of this call and not of the one
     before. */
  fit = NULL;
  CHECK(pairgibbs_regress(s, P, x, latin1, &o, &fit, &err) == PAIRGIBBS_OK,
        "a Latin-1 term: %s", err.message);
  if (fit) {
    CHECK(strcmp(pairgibbs_regfit_term(fit, 1), "x1=Malm\xf6") == 0,
          "the term's own bytes");
    /* The single byte f6 is o with a diaeresis in Latin-1, which UTF-8 writes as the two bytes c3
       b6. */
    CHECK(strstr(pairgibbs_regfit_json(fit), "\"x1=Malm\xc3\xb6\"") != NULL,
          "the term in the JSON as UTF-8");
    CHECK(strstr(pairgibbs_regfit_table(fit), "x1=Malm\xc3\xb6") != NULL,
          "the term in the table as UTF-8");
    pairgibbs_regfit_free(fit);
  }
  pairgibbs_screening *none = NULL;
  /* This file is never created, so the read must fail. Its path holds the byte e9, which has to
     come out as c3 a9 in the message. */
  snprintf(path, sizeof path, "%s/caf\xe9.csv", work);
  CHECK(
      pairgibbs_screening_read(path, 1, &none, &err) == PAIRGIBBS_ERR_IO &&
          strstr(err.message, "/caf\xc3\xa9.csv: cannot open the file") != NULL,
      "a Latin-1 file name in a message: %s", err.message);
  pairgibbs_screening_free(s);
  free(json);
}

/* Simulated from the same design, beta and seed, the screening is the
 * tool's, outcome for outcome. */
/* With accuracies estimated: the accuracies, their SEs and profile ends,
 * the coefficients and the log-likelihood are the tool's, bit for bit; the
 * clustered fit refuses them. */
static void test_estimated_accuracies_equal_the_tool(const double *x) {
  /* The names sens1 and spec2 given here are the flags 0 and 3 set in the API's options below; the
     two have to be changed together. */
  CHECK(run("regress s.csv --covariates x1,x2 --sens 0.95,0.92 --spec "
            "0.98,0.97 --estimate-accuracy sens1,spec2 --profile --json "
            "-o acc.json") == 0,
        "regress --estimate-accuracy ran");
  char path[4096];
  snprintf(path, sizeof path, "%s/acc.json", work);
  char *json = read_file(path);
  CHECK(json != NULL, "acc.json read");
  if (!json) return;
  double tool_est[D], tool_sens[2], tool_spec[2], tool_ll, tool_sens_se;
  double tool_profile[2];
  CHECK(numbers_after(json, "estimate", tool_est, D) == D, "estimates");
  CHECK(numbers_after(json, "loglik", &tool_ll, 1) == 1, "loglik");
  /* "sens": [a, b] and "sens_se": [a, null]: the first numbers after the
   * bracket. */
  const char *p = strstr(json, "\"sens\": [");
  CHECK(
      p && sscanf(p, "\"sens\": [%lf, %lf]", &tool_sens[0], &tool_sens[1]) == 2,
      "sens");
  p = strstr(json, "\"spec\": [");
  CHECK(
      p && sscanf(p, "\"spec\": [%lf, %lf]", &tool_spec[0], &tool_spec[1]) == 2,
      "spec");
  p = strstr(json, "\"sens_se\": [");
  /* Only the first number is read, because the second entry is null for an accuracy held fixed. */
  CHECK(p && sscanf(p, "\"sens_se\": [%lf", &tool_sens_se) == 1, "sens_se");
  /* The JSON is indented: whitespace between the brackets and numbers. */
  p = strstr(json, "\"sens_ci95_profile\": [");
  /* A blank in a scanf format matches any run of whitespace, including none and line breaks, so
     the pattern does not depend on the indentation. */
  CHECK(p && sscanf(p, "\"sens_ci95_profile\": [ [ %lf , %lf", &tool_profile[0],
                    &tool_profile[1]) == 2,
        "sens_ci95_profile");

  pairgibbs_error err;
  pairgibbs_regress_options o;
  pairgibbs_screening *s = read_fixture("s.csv", &o);
  /* The flags run sens1, sens2, spec1, spec2. */
  o.estimate_accuracy[0] = o.estimate_accuracy[3] = 1;
  o.profile = 1;
  const char *terms[P] = {"(Intercept)", "x1", "x2"};
  pairgibbs_regfit *fit = NULL;
  CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) == PAIRGIBBS_OK, "%s",
        err.message);
  if (fit) {
    double est[D];
    pairgibbs_regfit_values v;
    pairgibbs_regfit_accuracy a;
    pairgibbs_regfit_get(fit, &v);
    pairgibbs_regfit_accuracy_get(fit, &a);
    pairgibbs_regfit_coefficients(fit, est, NULL, NULL, NULL, NULL, NULL);
    for (int k = 0; k < D; ++k)
      CHECK(est[k] == tool_est[k], "coefficient %d: %.17g against %.17g", k,
            est[k], tool_est[k]);
    /* The nine coefficients and the two free accuracies make 11 parameters. */
    CHECK(v.loglik == tool_ll && v.parameters == D + 2, "the fit's scalars");
    CHECK(a.free_accuracy[0] && !a.free_accuracy[1] && !a.free_accuracy[2] &&
              a.free_accuracy[3],
          "the free accuracies");
    /* The two accuracies held fixed must come back exactly as given, 0.92 and 0.98, while the free
       ones match the tool's estimates. */
    CHECK(a.sens[0] == tool_sens[0] && a.sens[1] == 0.92 && a.spec[0] == 0.98 &&
              a.spec[1] == tool_spec[1],
          "the accuracies: %.17g %.17g", a.sens[0], a.spec[1]);
    /* An accuracy that was not estimated has no standard error, which the API gives as NaN where
       the JSON has null. */
    CHECK(a.sens_se[0] == tool_sens_se && isnan(a.sens_se[1]) &&
              isnan(a.spec_se[0]) && a.spec_se[1] > 0,
          "their SEs");
    /* The ends are stored in pairs, sens1's at 0 and 1; index 2 begins the pair of sens2, which is
       fixed and so has NaN. */
    CHECK(a.sens_ci95_profile[0] == tool_profile[0] &&
              a.sens_ci95_profile[1] == tool_profile[1] &&
              isnan(a.sens_ci95_profile[2]),
          "sens1's profile interval");
    pairgibbs_regfit_free(fit);
  }
  const char *labels[N];
  /* One label for everybody keeps each pool inside a single cluster, so the refusal can only be
     about the estimated accuracies. */
  for (int i = 0; i < N; ++i) labels[i] = "one";
  pairgibbs_cluster_options c;
  pairgibbs_cluster_options_init(&c);
  CHECK(pairgibbs_regress_clustered(s, P, x, terms, labels, &o, &c, &fit,
                                    &err) == PAIRGIBBS_ERR_USAGE &&
            strstr(err.message, "not available with clusters"),
        "clustered with accuracies estimated: %s", err.message);
  pairgibbs_screening_free(s);
  free(json);
}

static void test_simulate_equals_the_tool(const double *x,
                                          const int32_t *outcomes) {
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  /* Pools of 5 and seed 8, as in the tool's run that wrote s.csv. The design was read back from
     that file, so the draws agree only if its covariates survived the text unchanged. */
  CHECK(pairgibbs_simulate_regression(N, 5, P, x, beta, sens, spec, 8, &s,
                                      &err) == PAIRGIBBS_OK,
        "%s", err.message);
  if (!s) return;
  int32_t *mine = malloc(sizeof(int32_t) * N * 4);
  /* The four columns are laid end to end in one block, with -1 for missing, the layout read_design
     gives the tool's outcomes. One memcmp then covers them all. */
  pairgibbs_screening_outcomes(s, mine, mine + N, mine + 2 * N, mine + 3 * N,
                               -1, &err);
  CHECK(memcmp(mine, outcomes, sizeof(int32_t) * N * 4) == 0,
        "the same outcomes as the tool's simulation");
  free(mine);
  pairgibbs_screening_free(s);
}

/* One set of options is used throughout and altered step by step. The order matters: the first
   call needs the accuracies still unset, and each later one must differ from a good call in a
   single respect, or another refusal could come first. */
static void test_bad_calls(const double *x) {
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  char path[4096];
  snprintf(path, sizeof path, "%s/s.csv", work);
  pairgibbs_screening_read(path, 1, &s, &err);
  pairgibbs_regress_options o;
  pairgibbs_regress_options_init(&o);
  pairgibbs_regfit *fit = NULL;
  const char *terms[P] = {"(Intercept)", "x1", "x2"};
  CHECK(
      pairgibbs_regress(s, P, x, terms, &o, &fit, &err) == PAIRGIBBS_ERR_USAGE,
      "unset accuracies");
  memcpy(o.sens, sens, sizeof sens);
  memcpy(o.spec, spec, sizeof spec);
  CHECK(
      pairgibbs_regress(s, 0, x, terms, &o, &fit, &err) == PAIRGIBBS_ERR_USAGE,
      "no columns");
  CHECK(pairgibbs_regress(s, P, NULL, terms, &o, &fit, &err) ==
            PAIRGIBBS_ERR_USAGE,
        "a NULL design");
  const char *twice[P] = {"(Intercept)", "x1", "x1"};
  CHECK(
      pairgibbs_regress(s, P, x, twice, &o, &fit, &err) == PAIRGIBBS_ERR_USAGE,
      "a repeated term");
  /* x2 replaced by 2 x1: collinear, named. */
  double *y = malloc(sizeof(double) * N * P);
  memcpy(y, x, sizeof(double) * N * P);
  for (int i = 0; i < N; ++i) y[2 * N + i] = 2 * x[N + i];
  CHECK(pairgibbs_regress(s, P, y, terms, &o, &fit, &err) ==
                PAIRGIBBS_ERR_INPUT &&
            strstr(err.message, "collinear: x2 = 2 x x1") != NULL,
        "collinear: %s", err.message);
  /* tol must be a finite number in (0, 0.1]; the messages name the C API's
   * own fields, not the tool's options. */
  const double tols[] = {INFINITY, 0, 1e300, -1, NAN};
  for (size_t k = 0; k < sizeof tols / sizeof *tols; ++k) {
    o.tol = tols[k];
    /* The 39 characters compared are the whole phrase up to the closing bracket; the rest of the
       message, which depends on the value, is left open. */
    CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) ==
                  PAIRGIBBS_ERR_USAGE &&
              strncmp(err.message, "tol must be a finite number in (0, 0.1]",
                      39) == 0,
          "tol %g: %s", tols[k], err.message);
  }
  /* A valid tolerance again, so that max_iter is the only thing wrong; max_iter is put right in
     the same way before threads is tried. */
  o.tol = 1e-10;
  o.max_iter = 0;
  CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) ==
                PAIRGIBBS_ERR_USAGE &&
            strcmp(err.message, "max_iter must be at least 1, not 0") == 0,
        "max_iter 0: %s", err.message);
  o.max_iter = 100;
  o.threads = -1;
  CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) ==
                PAIRGIBBS_ERR_USAGE &&
            strcmp(err.message, "threads must be at least 0, not -1") == 0,
        "threads -1: %s", err.message);
  free(y);
  pairgibbs_screening_free(s);
}

/* Individuals tested alone, half of them (gB = 1) never positive for
 * trait 2: separated, and refused as an input error that names both
 * runaway coefficients and the 200 individuals. */
static void test_separation_is_named(void) {
  enum { M = 400 };
  static char id_text[M][8];
  const char *ids[M];
  int32_t t1[M], t2[M], i1[M], i2[M];
  double x[2 * M];
  for (int i = 0; i < M; ++i) {
    snprintf(id_text[i], sizeof id_text[i], "I%d", i);
    ids[i] = id_text[i];
    /* The first 200 have b = 0, the others b = 1, and k is the last digit of i. Out of every ten
       in the first group, two are positive for trait 1 only, one (k = 2) for both, two for trait 2
       only and five for neither. In the second group three are positive for trait 1 only. */
    const int b = i >= M / 2, k = i % 10;
    t1[i] = k < 3;
    t2[i] = !b && k >= 2 && k < 5;
    /* Only a positive pool is followed by individual tests. These repeat the pool's results
       exactly, and after a negative pool both are -1, missing. */
    i1[i] = t1[i] || t2[i] ? t1[i] : -1;
    i2[i] = t1[i] || t2[i] ? t2[i] : -1;
    x[i] = 1;
    x[M + i] = b;
  }
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  /* The same ids are given for the individuals and for the pools, which makes each individual a
     pool of one. */
  CHECK(pairgibbs_screening_from_columns(M, ids, ids, t1, t2, i1, i2, -1, &s,
                                         &err) == PAIRGIBBS_OK,
        "%s", err.message);
  pairgibbs_regress_options o;
  pairgibbs_regress_options_init(&o);
  memcpy(o.sens, sens, sizeof sens);
  memcpy(o.spec, spec, sizeof spec);
  const char *terms[2] = {"(Intercept)", "gB"};
  pairgibbs_regfit *fit = NULL;
  /* Cells 01 and 11 both need trait 2, which nobody with gB = 1 shows, so both gB coefficients
     fall without limit. Trait 1 alone does occur in that group, three in ten, and 10:gB is not
     among the expected names. */
  CHECK(pairgibbs_regress(s, 2, x, terms, &o, &fit, &err) ==
                PAIRGIBBS_ERR_INPUT &&
            strstr(err.message,
                   "01:gB (to -infinity) and 11:gB (to "
                   "-infinity) run off") != NULL &&
            strstr(err.message, "empty for the 200 individuals with gB = 1") !=
                NULL,
        "separation: %s", err.message);
  pairgibbs_regfit_free(fit);
  pairgibbs_screening_free(s);
}

/* Design values and coefficients that would give cells of NaN (drawn as
 * cell 11) are refused, naming the row and the value. */
static void test_simulation_values(const double *x) {
  double *y = malloc(sizeof(double) * N * P);
  /* Only the x1 coefficient of cell 10 is set. Times the covariate 1e10 it gives 1e310, beyond the
     largest double, although each factor is finite. */
  const double big[D] = {0, 1e300, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    const char *name;
    int row, column;
    double value;
    const double *beta;
    const char *message;
  } cases[] = {
      {"a NaN covariate", 4, 1, NAN, beta,
       "row 5: individual \"I5\": the covariate column 2 is nan; covariates "
       "must be finite numbers"},
      {"an infinite covariate", 0, 2, -INFINITY, beta,
       "row 1: individual \"I1\": the covariate column 3 is -inf"},
      {"a linear predictor past the largest double", 9, 1, 1e10, big,
       "row 10: individual \"I10\": the linear predictor of cell 10, its "
       "coefficients times the covariates, is inf"},
  };
  for (size_t c = 0; c < sizeof cases / sizeof *cases; ++c) {
    /* Starts from the good design each time, so that a case holds only its own bad value. */
    memcpy(y, x, sizeof(double) * N * P);
    /* Row and column count from 0 here and from 1 in the messages: row 4, column 1 is reported as
       row 5, I5, covariate column 2. */
    y[cases[c].column * N + cases[c].row] = cases[c].value;
    pairgibbs_error err;
    pairgibbs_screening *s = NULL;
    const int status = pairgibbs_simulate_regression(N, 5, P, y, cases[c].beta,
                                                     sens, spec, 8, &s, &err);
    CHECK(status == PAIRGIBBS_ERR_INPUT && s == NULL &&
              strstr(err.message, cases[c].message) != NULL,
          "%s: %d, \"%s\"", cases[c].name, status, err.message);
    pairgibbs_screening_free(s);
  }
  free(y);
}

/* A fit asked to stop returns its own status and no fit; cleared, the
 * next one runs. */
static void test_interrupted_fit(const double *x) {
  pairgibbs_error err;
  pairgibbs_regress_options o;
  pairgibbs_screening *s = read_fixture("s.csv", &o);
  const char *terms[P] = {"(Intercept)", "x1", "x2"};
  pairgibbs_regfit *fit = NULL;
  /* The request is made before the fit starts and has to be still standing when it runs, so no
     second thread or signal is needed. */
  pairgibbs_interrupt();
  const int stopped = pairgibbs_regress(s, P, x, terms, &o, &fit, &err);
  CHECK(stopped == PAIRGIBBS_ERR_INTERRUPTED && fit == NULL &&
            strcmp(err.message, "interrupted") == 0,
        "interrupted fit: %d, \"%s\"", stopped, err.message);
  /* Without this the request would still stand for the fit below and for the clustered test that
     main runs next. */
  pairgibbs_interrupt_clear();
  CHECK(pairgibbs_regress(s, P, x, terms, &o, &fit, &err) == PAIRGIBBS_OK,
        "after the clear: %s", err.message);
  pairgibbs_regfit_free(fit);
  pairgibbs_screening_free(s);
}

/* The clustered fit of a file the tool simulated with clusters: the same
 * numbers as `regress --cluster --json`, Sigma and the clusters' modes
 * read back, and a pool across clusters refused. */
static void test_clustered_equals_the_tool(void) {
  /* Clusters of 100 among 2000 individuals give the 20 clusters, C1 to C20, counted further down.
     Both fits use 5 quadrature points; with different numbers the likelihoods would not agree bit
     for bit. */
  CHECK(run("simulate -n 2000 --seed 9 --standard-covariates --beta10 "
            "-2.5,0.5,0 --beta01 -3,0,0.8 --beta11 -3.5,0.3,-0.5 "
            "--cluster-sizes 100 --sigma 0.8,0.6,0.3 -o k.csv") == 0 &&
            run("regress k.csv --covariates x1,x2 --cluster cluster --nagq 5 "
                "--sens 0.95,0.92 --spec 0.98,0.97 --json -o kfit.json") == 0,
        "the tool's clustered fit ran");
  char path[4096];
  snprintf(path, sizeof path, "%s/k.csv", work);
  char *csv = read_file(path);
  snprintf(path, sizeof path, "%s/kfit.json", work);
  char *json = read_file(path);
  CHECK(csv && json, "k.csv and kfit.json read");
  if (!csv || !json) return;
  double *x = malloc(sizeof(double) * N * P);
  int32_t *outcomes = malloc(sizeof(int32_t) * N * 4);
  read_design(csv, x, outcomes);
  /* The cluster, the last field of each line. */
  static char labels[N][16];
  const char *cluster[N];
  const char *line = strchr(csv, '\n') + 1;
  for (int i = 0; i < N; ++i) {
    const char *end = strchr(line, '\n');
    /* Starts at the line's end and walks back to the last comma, so the label is found however
       many columns come before it. */
    const char *f = end;
    while (f[-1] != ',') --f;
    snprintf(labels[i], sizeof labels[i], "%.*s", (int)(end - f), f);
    cluster[i] = labels[i];
    line = end + 1;
  }
  double tool_ll = 0, tool_sd[2] = {0, 0}, tool_p = 0;
  CHECK(numbers_after(json, "loglik", &tool_ll, 1) == 1 &&
            numbers_after(json, "p", &tool_p, 1) == 1,
        "the tool's loglik");
  const char *sd = strstr(json, "\"sd\": [");
  CHECK(sd != NULL, "the tool's sd");
  if (sd) {
    char *end = NULL;
    /* strtod leaves end just after the first number, and the second is read from behind the next
       comma. */
    tool_sd[0] = strtod(strchr(sd, '[') + 1, &end);
    tool_sd[1] = strtod(strchr(end, ',') + 1, NULL);
  }
  pairgibbs_error err;
  pairgibbs_regress_options o;
  pairgibbs_screening *s = read_fixture("k.csv", &o);
  pairgibbs_cluster_options c;
  pairgibbs_cluster_options_init(&c);
  /* The defaults are checked before nagq is lowered to the 5 of the tool's run. */
  CHECK(c.nagq == 7 && c.check_nagq == 0, "the tool's defaults");
  c.nagq = 5;
  const char *terms[P] = {"(Intercept)", "x1", "x2"};
  pairgibbs_regfit *fit = NULL;
  CHECK(pairgibbs_regress_clustered(s, P, x, terms, cluster, &o, &c, &fit,
                                    &err) == PAIRGIBBS_OK,
        "%s", err.message);
  if (fit) {
    pairgibbs_regfit_values v;
    pairgibbs_regfit_sigma g;
    pairgibbs_regfit_get(fit, &v);
    pairgibbs_regfit_sigma_get(fit, &g);
    /* Sigma adds three parameters to the nine coefficients, 12 in all. */
    CHECK(v.loglik == tool_ll && v.parameters == D + 3 && !v.has_lr_test,
          "the fit's scalars: %.17g against %.17g", v.loglik, tool_ll);
    CHECK(g.clustered && g.nagq == 5 && g.nclusters == 20 &&
              g.sd[0] == tool_sd[0] && g.sd[1] == tool_sd[1],
          "Sigma: %.17g %.17g against %.17g %.17g", g.sd[0], g.sd[1],
          tool_sd[0], tool_sd[1]);
    /* Here the lower ends come first: sd1's interval is at 0 and 2, unlike the accuracies'
       intervals, whose two ends are neighbours. loglik_check is NaN because check_nagq was left at
       0. */
    CHECK(g.sd_ci95_profile[0] < g.sd[0] && g.sd[0] < g.sd_ci95_profile[2] &&
              isnan(g.loglik_check),
          "the profile interval holds sd1");
    /* Two modes and two standard errors for each of the 20 clusters, hence 40, but one count per
       cluster. */
    double mode[40], se[40];
    int64_t count[20];
    pairgibbs_regfit_cluster_effects(fit, mode, se, count);
    /* Cluster indices run from 0 to 19; asking for 20, one past the end, returns NULL. */
    CHECK(count[0] == 100 && se[0] > 0 &&
              strcmp(pairgibbs_regfit_cluster(fit, 19), "C20") == 0 &&
              pairgibbs_regfit_cluster(fit, 20) == NULL,
          "the clusters' modes");
    pairgibbs_regfit_free(fit);
  }
  /* A fit without clusters says so. */
  pairgibbs_regfit_sigma none;
  /* A null fit is accepted here and must leave clustered at 0, so callers can test that field
     alone. */
  pairgibbs_regfit_sigma_get(NULL, &none);
  CHECK(none.clustered == 0, "no Sigma without clusters");
  /* Individual 100 (the last of pool P20, in C1) moved to C2. */
  cluster[99] = "C2";
  fit = NULL;
  CHECK(pairgibbs_regress_clustered(s, P, x, terms, cluster, &o, &c, &fit,
                                    &err) == PAIRGIBBS_ERR_INPUT &&
            strstr(err.message, "pool \"P20\" spans two clusters") != NULL,
        "a pool across clusters: %s", err.message);
  c.nagq = 0;
  /* The individual goes back to C1, otherwise the pool across clusters would still be wrong and
     could hide the refusal of nagq = 0. */
  cluster[99] = "C1";
  CHECK(pairgibbs_regress_clustered(s, P, x, terms, cluster, &o, &c, &fit,
                                    &err) == PAIRGIBBS_ERR_USAGE,
        "nagq 0: %s", err.message);
  pairgibbs_screening_free(s);
  free(x);
  free(outcomes);
  free(csv);
  free(json);
}

int main(int argc, char **argv) {
  /* Exit status 2 means the test could not be set up, 1 that a check failed, 0 that everything
     passed. */
  if (argc != 3) {
    fprintf(stderr, "usage: regress_capi_test TOOL WORKDIR\n");
    return 2;
  }
  tool = argv[1];
  work = argv[2];
  char cmd[4096];
  /* Whatever is in WORKDIR is deleted, here and again at the end, so it has to be a directory that
     exists for this test alone. */
  snprintf(cmd, sizeof cmd, "rm -rf '%s' && mkdir -p '%s'", work, work);
  if (system(cmd) != 0) return 2;
  /* Every test but the separation and clustered ones uses this file or the design read from it, so
     it is made first. Its seed and coefficients are those test_simulate_equals_the_tool passes to
     the API. */
  if (run("simulate -n 2000 --seed 8 --standard-covariates --beta10 "
          "-2.5,0.5,0 --beta01 -3,0,0.8 --beta11 -3.5,0.3,-0.5 -o s.csv") != 0)
    return 2;
  char path[4096];
  snprintf(path, sizeof path, "%s/s.csv", work);
  char *csv = read_file(path);
  double *x = malloc(sizeof(double) * N * P);
  int32_t *outcomes = malloc(sizeof(int32_t) * N * 4);
  read_design(csv, x, outcomes);
  /* x is shared by the tests as const; those that need a spoiled design copy it first, so their
     order does not affect it. */
  test_fit_equals_the_tool(x);
  test_estimated_accuracies_equal_the_tool(x);
  test_simulate_equals_the_tool(x, outcomes);
  test_bad_calls(x);
  test_separation_is_named();
  test_simulation_values(x);
  test_interrupted_fit(x);
  test_clustered_equals_the_tool();
  free(csv);
  free(x);
  free(outcomes);
  snprintf(cmd, sizeof cmd, "rm -rf '%s'", work);
  if (system(cmd) != 0) return 2;
  printf("regress_capi_test: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
