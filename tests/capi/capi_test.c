/* capi_test.c - the C API as a host in C uses it, against the pairgibbs
 * tool: the same data, options and seed must give the same numbers, bit
 * for bit, and bad data and options the tool's messages.
 *
 *   capi_test CASE TOOL EXAMPLE_CSV LIBDIR WORK_DIR
 *
 * CASE is one of the cases listed at the end (ctest runs each as
 * capi.CASE; CMake reads their names from the CASE(...) lines). LIBDIR
 * holds the samplers (the ':'-separated list the tool accepts); WORK_DIR is
 * a directory of the case's own, made when missing; every file the case
 * reads there is written first. */
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "c_check.h"
#include "pairgibbs_capi.h"

/* Runs one named case per process: main stores the paths in these four globals, finds the name in
   the table of cases and calls its function, and the exit status follows the failure count kept by
   CHECK. The comparing cases make the same fit, posterior or simulation twice, through the C API
   in this process and through the tool with popen, then match numbers by their bits and text byte
   by byte. The others check statuses, messages and untouched outputs on bad calls, threads and
   interrupts. Text from run_tool and read_file is freed by the caller, and sim_csv is empty until
   simulate_by_tool has run. */
static const char *tool, *example, *libdir, *work;

/* Equal as bits, or both NaN (the tool's null). */
static int same(double a, double b) {
  /* NaN is settled before the bits are looked at: == would find NaN unequal to itself, and memcmp
     would tell apart two NaNs that differ in sign or payload. */
  if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
  /* Comparing bits is stricter than ==: 0.0 against -0.0 counts as a difference here, as does a
     change in the last place. */
  return memcmp(&a, &b, sizeof a) == 0;
}

/* The message is read only when the status is not OK, because CHECK puts its arguments inside the
   failing branch. The function returns nothing, so a caller that goes on to use the handle tests
   it for NULL itself. */
static void check_ok(int status, const pairgibbs_error *err, const char *what) {
  CHECK(status == PAIRGIBBS_OK, "%s: status %d: %s", what, status,
        err->message);
}

/* --- running the tool -------------------------------------------------- */

/* The tool's standard output, read whole; NULL if it failed. */
static char *run_tool(const char *args) {
  /* The callers build args in buffers of at most 4096 bytes, so about half of this one is left for
     the tool's path. The quotes around the path keep a path with spaces one word for the shell
     that popen starts. */
  char command[8192];
  snprintf(command, sizeof command, "\"%s\" %s", tool, args);
  FILE *p = popen(command, "r");
  if (!p) return NULL;
  /* size counts the bytes read so far and cap the bytes allocated. One byte is kept back from each
     read for the NUL written at the end. */
  size_t size = 0, cap = 1 << 16;
  char *out = malloc(cap);
  size_t got;
  while (out && (got = fread(out + size, 1, cap - size - 1, p)) > 0) {
    size += got;
    /* Grows once a single byte is left. Without this the next fread would be asked for 0 bytes,
       return 0 and look like the end of the output. With the first cap of 65536 that happens at
       size 65535, and cap becomes 131072. */
    if (cap - size < 2) out = realloc(out, cap *= 2);
  }
  /* pclose waits for the tool to end, so files it wrote are complete when run_tool returns. The
     result is a wait status, not the bare exit code, and is nonzero for a failing exit as well as
     for a death by signal. */
  const int rc = pclose(p);
  if (!out || rc != 0) {
    /* The failure is counted here, so callers can skip their comparison on NULL without reporting
       it again. */
    CHECK(0, "the tool failed (%d): %s", rc, command);
    free(out);
    return NULL;
  }
  out[size] = '\0';
  return out;
}

/* The numbers of the JSON value under "key" (the first one at or after
 * `from`), nested arrays flattened, null as NaN; how many were read. The
 * tool prints shortest round-trip doubles, so strtod gives their bits. */
static int json_numbers(const char *from, const char *key, double *out,
                        int max) {
  char quoted[128];
  /* The opening quote and the colon are part of what is searched for. Looking for "se" therefore
     passes over "mc_se" and "sens", which a bare search for the letters would hit. */
  snprintf(quoted, sizeof quoted, "\"%s\":", key);
  const char *s = strstr(from, quoted);
  if (!s) return 0;
  s += strlen(quoted);
  /* depth counts the open brackets. A plain number leaves it at 0 and ends the loop after one
     pass, while an array is read until its last bracket closes: [[0.1,null],[2,3]] gives 0.1, NaN,
     2, 3 and returns 4. */
  int depth = 0, n = 0;
  do {
    while (*s == ' ' || *s == '\n' || *s == ',') ++s;
    if (*s == '[') {
      ++depth, ++s;
    } else if (*s == ']') {
      --depth, ++s;
    } else if (strncmp(s, "null", 4) == 0) {
      /* Numbers past max are counted but not stored, so an array that is too long shows up as a
         wrong count and does not write beyond out. */
      if (n < max) out[n] = NAN;
      ++n, s += 4;
    } else if (strncmp(s, "true", 4) == 0 || strncmp(s, "false", 5) == 0) {
      /* Truth values become 1 and 0, which lets flags such as converged be compared with the C
         struct's integers through the same code as the numbers. */
      if (n < max) out[n] = *s == 't';
      ++n, s += *s == 't' ? 4 : 5;
    } else {
      char *end;
      const double v = strtod(s, &end);
      /* strtod consumes nothing at a brace, a quote or the end of the text. Stopping here returns
         the count so far; going on would test the same character for ever. */
      if (end == s) break;
      if (n < max) out[n] = v;
      ++n, s = end;
    }
  } while (depth > 0);
  return n;
}

/* --- comparing a fit with the tool's --json ---------------------------- */

static void expect_numbers(const char *json, const char *key, const double *v,
                           int n, const char *what) {
  /* Sixteen is the largest count a caller expects, the 4 x 4 covariance. The loop below is bounded
     by n as well as by got, so a longer array in the JSON does not read past tool_v. */
  double tool_v[16];
  const int got = json_numbers(json, key, tool_v, 16);
  CHECK(got == n, "%s: %d numbers under \"%s\", expected %d", what, got, key,
        n);
  /* After a wrong count the numbers both sides have are still compared, so the log shows the
     values as well as the mismatch. */
  for (int k = 0; k < n && k < got; ++k)
    CHECK(same(v[k], tool_v[k]), "%s: %s[%d] = %.17g, the tool's %.17g", what,
          key, k, v[k], tool_v[k]);
}

/* Values as the JSON has them: a (lower, upper) pair that is NaN is one
 * null; a matrix that is all NaN is one null. */
static int as_json(const double *v, int n, int group, double *out) {
  /* Shortens v to the shape the JSON uses and returns the new length. With group 2, {0.1, 0.3,
     NaN, NaN} becomes {0.1, 0.3, NaN} and returns 3; with group equal to n, a block of NaNs
     becomes one. */
  int all_nan = 1, m = 0;
  for (int k = 0; k < n; ++k) all_nan = all_nan && isnan(v[k]);
  /* The comma expression stores the single NaN and then returns 1. A matrix with even one number
     in it goes through the loop below and keeps its full length. */
  if (group == n && all_nan) return out[0] = NAN, 1;
  for (int k = 0; k < n; k += group) {
    /* Both ends must be NaN for the pair to shrink to one null. A pair with one finite end keeps
       its two places, so the positions after it do not shift. */
    if (group == 2 && isnan(v[k]) && isnan(v[k + 1]))
      out[m++] = NAN;
    else
      for (int g = 0; g < group; ++g) out[m++] = v[k + g];
  }
  return m;
}

static void expect_grouped(const char *json, const char *key, const double *v,
                           int n, int group, const char *what) {
  /* as_json is called while the arguments are being evaluated, so flat is filled before
     expect_numbers reads it. Its output is no longer than its input, and n is at most 16 in the
     calls here. */
  double flat[16];
  expect_numbers(json, key, flat, as_json(v, n, group, flat), what);
}

/* Checks first what both routes report, then the fields of the fit's own route, then the two
   prevalences. The searches start at the front of the JSON and take the first match, so the cells'
   "estimate", "se" and "ci95" have to come before those of the traits. */
static void expect_same_fit(const pairgibbs_fit_values *v, const char *json,
                            const char *what) {
  const int exact = v->method == PAIRGIBBS_METHOD_EXACT;
  expect_numbers(json, "estimate", v->estimate, 4, what);
  expect_numbers(json, "se", v->se, 4, what);
  expect_grouped(json, "ci95", v->ci95, 8, 2, what);
  /* The tool writes (row, column) row by row. */
  double cov[16];
  /* The struct holds the matrix column by column, so row a, column b is at 4 * b + a. Row 0,
     column 1 is covariance[4] and goes to cov[1]. A symmetric matrix hides a mix-up only while its
     two halves agree to the last bit. */
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) cov[4 * a + b] = v->covariance[4 * b + a];
  expect_grouped(json, "covariance", cov, 16, 16, what);
  /* The counts and flags become doubles because json_numbers yields doubles. Whole numbers up to
     2^53 convert without loss, so comparing bits still works. */
  const double counts[] = {(double)v->individuals, (double)v->pools,
                           (double)v->converged, (double)v->iterations};
  const char *keys[] = {"individuals", "pools", "converged", "iterations"};
  for (int k = 0; k < 4; ++k)
    expect_numbers(json, keys[k], &counts[k], 1, what);
  if (exact) {
    double boundary[4];
    /* The flags are widened one by one because expect_numbers takes an array of doubles. */
    for (int k = 0; k < 4; ++k) boundary[k] = v->boundary[k];
    expect_numbers(json, "boundary", boundary, 4, what);
    expect_grouped(json, "ci95_profile", v->ci95_profile, 8, 2, what);
    expect_numbers(json, "loglik", &v->loglik, 1, what);
    expect_numbers(json, "kkt_residual", &v->kkt_residual, 1, what);
    const double verdict[] = {(double)v->identified, (double)v->df, v->aic,
                              v->bic};
    const char *verdict_keys[] = {"identified", "df", "aic", "bic"};
    for (int k = 0; k < 4; ++k)
      expect_numbers(json, verdict_keys[k], &verdict[k], 1, what);
  } else {
    expect_numbers(json, "mc_se", v->mc_se, 4, what);
    /* seed and the sweep counts are checked as results too: a fit that ran with another seed or
       length is then named as such, besides showing up in the estimates. */
    const double runs[] = {v->missing_information, (double)v->sweeps,
                           (double)v->total_sweeps, (double)v->chains,
                           (double)v->seed};
    const char *run_keys[] = {"missing_information", "sweeps", "total_sweeps",
                              "chains", "seed"};
    for (int k = 0; k < 5; ++k)
      expect_numbers(json, run_keys[k], &runs[k], 1, what);
  }
  for (int t = 0; t < 2; ++t) {
    /* Starts the search at the trait's name, since the same keys stand earlier in the JSON for the
       cells. From there the first "estimate" and "se" are taken as this trait's. */
    const char *trait = strstr(json, t == 0 ? "\"trait1\"" : "\"trait2\"");
    CHECK(trait != NULL, "%s: no trait %d prevalence", what, t + 1);
    if (!trait) continue;
    expect_numbers(trait, "estimate", &v->prevalence[t], 1, what);
    expect_numbers(trait, "se", &v->prevalence_se[t], 1, what);
    /* The intervals of the two traits lie one after the other as (lower, upper) pairs, so trait 2
       starts at index 2. */
    expect_grouped(trait, "ci95", &v->prevalence_ci95[2 * t], 2, 2, what);
    if (exact)
      expect_grouped(trait, "ci95_profile", &v->prevalence_ci95_profile[2 * t],
                     2, 2, what);
  }
}

/* These numbers and the text of ACCURACY below describe the same assays, one for the C API and one
   for the tool. Change both together, or the two sides fit different models. */
static const double sens[2] = {0.95, 0.92}, spec[2] = {0.98, 0.97};
#define ACCURACY "--sens 0.95,0.92 --spec 0.98,0.97"
/* Indexed by the PAIRGIBBS_METHOD_ value, which must be 0 for the exact route and 1 for Gibbs. The
   Bayesian route has no entry; test_accuracy writes its flag out. */
static const char *const method_names[2] = {"exact", "gibbs"};
/* The chains' seed, which the tool takes on the Gibbs route only. */
static const char *seed_flag(int method) {
  return method == PAIRGIBBS_METHOD_GIBBS ? "--seed 11" : "";
}

/* The base that most cases start from: library defaults, the shared accuracies and seed 11. The
   seed has to equal the one in seed_flag and in the posterior's chain flags. cellp stays as the
   init call left it, and callers overwrite what they need. */
static pairgibbs_options gibbs_options(void) {
  pairgibbs_options o;
  pairgibbs_options_init(&o);
  o.method = PAIRGIBBS_METHOD_GIBBS;
  memcpy(o.sens, sens, sizeof sens);
  memcpy(o.spec, spec, sizeof spec);
  o.seed = 11;
  return o;
}

/* Returns NULL after counting the failure, so a caller that gets NULL can simply return. The
   handle belongs to the caller. The 0 asks for unknown columns to be refused, as
   test_extra_columns shows. */
static pairgibbs_screening *read_or_fail(const char *path) {
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_screening_read(path, 0, &s, &err), &err, path);
  return s;
}

/* The tool's table ends its standard output, and its notes are its
 * standard error. */
static void expect_same_words(const pairgibbs_fit *fit, const char *csv,
                              int method, const char *flags, const char *what) {
  /* Runs the tool a second time, without -q and --json, because the table and the notes are what
     is compared here. Standard error goes to a file in the work directory, as popen hands back
     standard output only. */
  char args[4096], note_path[512];
  snprintf(note_path, sizeof note_path, "%s/note.txt", work);
  snprintf(args, sizeof args,
           "estimate \"%s\" " ACCURACY " %s --method %s %s 2>\"%s\"", csv,
           seed_flag(method), method_names[method], flags, note_path);
  /* The order matters: run_tool returns after the tool has ended, and only then is the note file
     complete. The second declarator is evaluated after the first. */
  char *table = run_tool(args), *note = read_file(note_path);
  const char *mine = pairgibbs_fit_table(fit);
  const size_t n = strlen(mine), m = table ? strlen(table) : 0;
  /* Compares the end of the output with the whole table: for 900 bytes of output and a table of
     300, from byte 600 on. m >= n keeps the pointer inside the buffer, and n > 0 stops an empty
     table from matching whatever was printed. */
  CHECK(n > 0 && m >= n && strcmp(table + m - n, mine) == 0,
        "%s: table\n%s\nthe tool's\n%s", what, mine, table ? table : "");
  /* The notes must be the tool's entire standard error, not just part of it, so an extra line on
     either side fails. */
  CHECK(note && strcmp(note, pairgibbs_fit_note(fit)) == 0,
        "%s: note \"%s\", the tool's \"%s\"", what, pairgibbs_fit_note(fit),
        note ? note : "(none)");
  free(table);
  free(note);
}

/* Options other than the defaults, as the C API takes them and as the tool
 * does. */
typedef struct {
  /* Text for the command line of the Gibbs route. It must ask for the same settings as the
     function below makes. */
  const char *flags;
  /* Called after the common options are filled in, so what it sets wins over them. */
  void (*set)(pairgibbs_options *o);
  /* The tool refuses the Gibbs route's options on the exact route, where
   * the C API ignores them: the flags of the exact route's run. */
  const char *exact_flags;
} option_case;

/* The case's flags as the tool takes them by route. */
static const char *flags_of(const option_case *c, int method) {
  return method == PAIRGIBBS_METHOD_GIBBS ? c->flags : c->exact_flags;
}

/* Lets a case without changes still have a function to call, so the callers need no test for NULL. */
static void no_change(pairgibbs_options *o) { (void)o; }

/* Each assignment pairs with a flag in all_set below, and both must change together. For the
   estimate command --sweeps and --burn mean em_sweeps and em_burn, while for the posterior command
   they mean sweeps and burn. */
static void every_option(pairgibbs_options *o) {
  memcpy(o->cellp, (const double[4]){0.7, 0.1, 0.1, 0.1}, sizeof o->cellp);
  o->chains = 3;
  o->em_sweeps = 60;
  o->em_burn = 150;
  o->max_sweeps = 5000;
  o->max_iter = 150;
  o->tol = 0.08;
  o->score_sweeps = 700;
  o->kkt_tol = 1e-10;
}

static const option_case defaults = {"", no_change, ""};
/* The exact route's flags keep just the two settings that are not particular to the Gibbs route,
   cellp and the KKT tolerance. The C API gets the full set on both routes. */
static const option_case all_set = {
    "--cellp 0.7,0.1,0.1,0.1 --chains 3 --sweeps 60 --burn 150 "
    "--max-sweeps 5000 --max-iter 150 --tol 0.08 --score-sweeps 700 "
    "--kkt-tol 1e-10",
    every_option, "--cellp 0.7,0.1,0.1,0.1 --kkt-tol 1e-10"};

/* Fits the same file once through the handle and once through the tool, then compares the values
   with the JSON and the words with the tool's plain output. A failure on either side has been
   counted by the time the comparison is skipped. */
static void test_estimate(const char *csv, int method, const option_case *c,
                          const char *what) {
  pairgibbs_screening *s = read_or_fail(csv);
  if (!s) return;
  pairgibbs_options o = gibbs_options();
  /* gibbs_options selects the Gibbs route, so the method is replaced here, before the case's own
     settings are applied. */
  o.method = method;
  c->set(&o);
  pairgibbs_fit *fit = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_estimate(s, &o, &fit, &err), &err, what);
  char args[4096];
  snprintf(args, sizeof args,
           "-q estimate \"%s\" " ACCURACY " %s --method %s %s --json", csv,
           seed_flag(method), method_names[method], flags_of(c, method));
  char *json = run_tool(args);
  if (fit && json) {
    pairgibbs_fit_values v;
    pairgibbs_fit_get(fit, &v);
    CHECK(v.method == method, "%s: method %d", what, v.method);
    expect_same_fit(&v, json, what);
    expect_same_words(fit, csv, method, flags_of(c, method), what);
  }
  free(json);
  pairgibbs_fit_free(fit);
  pairgibbs_screening_free(s);
}

/* The exact route: the posterior with cellp unset is the posterior at the
 * exact MLE, the same as with the MLE given. */
static void test_exact_mle_posterior(void) {
  /* Three questions on one screening: whether an unset cellp means the MLE, whether a model that
     cannot be identified warns, and whether accuracies worse than chance are named in the fit and
     the posterior. The two handles at_mle and given are kept until the end for the last
     comparison. */
  pairgibbs_screening *s = read_or_fail(example);
  if (!s) return;
  pairgibbs_options o = gibbs_options();
  o.method = PAIRGIBBS_METHOD_EXACT;
  pairgibbs_fit *fit = NULL;
  pairgibbs_posterior *at_mle = NULL, *given = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_estimate(s, &o, &fit, &err), &err, "exact estimate");
  check_ok(pairgibbs_posterior_run(s, &o, &at_mle, &err), &err,
           "exact posterior at the MLE");
  if (fit && at_mle) {
    pairgibbs_fit_values v;
    pairgibbs_fit_get(fit, &v);
    /* The estimate is copied as it is, without going through text, so the second run gets the very
       doubles of the MLE and its posterior can be expected to agree bit for bit. */
    memcpy(o.cellp, v.estimate, sizeof o.cellp);
    check_ok(pairgibbs_posterior_run(s, &o, &given, &err), &err,
             "exact posterior at given cellp");
    double cellp[4];
    pairgibbs_posterior_cellp(at_mle, cellp);
    for (int k = 0; k < 4; ++k)
      CHECK(same(cellp[k], v.estimate[k]), "posterior cellp %d: %.17g", k,
            cellp[k]);
    /* The exact route draws nothing at random, so there is no Monte Carlo error to report. The
       values call later fills se with NaN to the same effect. */
    CHECK(!pairgibbs_posterior_has_mcse(at_mle), "exact MC standard errors");
    CHECK(*pairgibbs_posterior_warning(at_mle) == '\0',
          "warning at an identified MLE: %s",
          pairgibbs_posterior_warning(at_mle));
  }
  /* sens + spec = 1 for trait 1: the MLE is not identified, and the
   * posterior at it warns. */
  pairgibbs_options poor = o;
  /* With sens 0.6 and spec 0.4 the test reads positive with probability 0.6 when the trait is
     there and 1 - 0.4 = 0.6 when it is not. Its outcomes then say nothing about trait 1. */
  poor.sens[0] = 0.6;
  poor.spec[0] = 0.4;
  /* poor was copied from o after o.cellp may have received the MLE of the good assay. NaN marks
     cellp as unset again, so this run works out its own. */
  for (int k = 0; k < 4; ++k) poor.cellp[k] = NAN;
  pairgibbs_posterior *ridge = NULL;
  check_ok(pairgibbs_posterior_run(s, &poor, &ridge, &err), &err,
           "exact posterior at an unidentified MLE");
  if (ridge)
    CHECK(strstr(pairgibbs_posterior_warning(ridge),
                 "warning: the data do not identify") != NULL,
          "warning at an unidentified MLE: \"%s\"",
          pairgibbs_posterior_warning(ridge));
  pairgibbs_posterior_free(ridge);
  /* Known accuracies worse than chance: warned of in the fit's notes and in
   * the posterior's summary and warnings, which R and Python raise. */
  pairgibbs_options mirrored = poor;
  /* Copied from poor, so cellp is still unset here and just trait 1's accuracies change. */
  mirrored.sens[0] = 0.05;
  mirrored.spec[0] = 0.1;
  pairgibbs_fit *mirrored_fit = NULL;
  pairgibbs_posterior *mirrored_post = NULL;
  check_ok(pairgibbs_estimate(s, &mirrored, &mirrored_fit, &err), &err,
           "estimate with sens1 + spec1 < 1");
  check_ok(pairgibbs_posterior_run(s, &mirrored, &mirrored_post, &err), &err,
           "posterior with sens1 + spec1 < 1");
  /* The numbers follow from the two settings: 0.05 + 0.1 = 0.15, and the mirrored values are 1 -
     0.05 = 0.95 and 1 - 0.1 = 0.9. The same sentence must turn up in the fit's note, the
     posterior's warning and its summary. */
  const char *worse =
      "warning: sens1 + spec1 = 0.15, below 1: taken as known, the test of "
      "trait 1 is worse than chance; read the other way round (1 - each) it "
      "would have sens1 = 0.95 and spec1 = 0.9.";
  if (mirrored_fit)
    CHECK(strstr(pairgibbs_fit_note(mirrored_fit), worse) != NULL,
          "fit note: \"%s\"", pairgibbs_fit_note(mirrored_fit));
  if (mirrored_post)
    CHECK(strstr(pairgibbs_posterior_warning(mirrored_post), worse) &&
              strstr(pairgibbs_posterior_summary(mirrored_post), worse),
          "posterior warning: \"%s\"",
          pairgibbs_posterior_warning(mirrored_post));
  pairgibbs_fit_free(mirrored_fit);
  pairgibbs_posterior_free(mirrored_post);
  if (at_mle && given) {
    /* n is the number of individuals in the example file, which test_example checks. The arrays
       hold six values for each, so a longer example needs a larger n here. */
    enum { n = 20 };
    double a[6 * n], b[6 * n], se[6 * n];
    pairgibbs_posterior_values(at_mle, a, se);
    pairgibbs_posterior_values(given, b, NULL);
    /* The numbers of the two runs must agree by their bits, while each se must be NaN because
       neither run has Monte Carlo errors. */
    for (int i = 0; i < 6 * n; ++i)
      CHECK(same(a[i], b[i]) && isnan(se[i]), "exact posterior value %d", i);
  }
  pairgibbs_posterior_free(at_mle);
  pairgibbs_posterior_free(given);
  pairgibbs_fit_free(fit);
  pairgibbs_screening_free(s);
}

/* --- simulate ---------------------------------------------------------- */

static const double truth_cellp[4] = {0.85, 0.07, 0.05, 0.03};
/* Used for the call to the C API, for the tool's command line and as array sizes: 400 individuals
   in pools of 5 make 80 pools. The cell probabilities are also spelled out as text in
   simulate_by_tool and in the posterior's chain flags, which must follow truth_cellp. */
enum { sim_n = 400, sim_pool = 5, sim_seed = 7 };

/* Makes a new handle at each call, which the caller frees. The seed is fixed, so two calls give
   the same rows; the thread cases lean on this when they compare runs on separate handles. */
static pairgibbs_screening *simulated(void) {
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_simulate(sim_n, sim_pool, truth_cellp, sens, spec,
                              sim_seed, &s, &err),
           &err, "simulate");
  return s;
}

static char sim_csv[512], truth_csv[512];

/* `pairgibbs simulate` of the same screening, into work/sim.csv and
 * work/truth.csv. */
static void simulate_by_tool(void) {
  /* Fills the two path variables as well as writing the files, so a case that passes sim_csv on
     has to come through here first. */
  char args[4096];
  snprintf(sim_csv, sizeof sim_csv, "%s/sim.csv", work);
  snprintf(truth_csv, sizeof truth_csv, "%s/truth.csv", work);
  snprintf(
      args, sizeof args,
      "-q simulate -n %d --pool-size %d --cellp 0.85,0.07,0.05,0.03 " ACCURACY
      " --seed %d -o \"%s\" --truth \"%s\"",
      sim_n, sim_pool, sim_seed, sim_csv, truth_csv);
  /* The tool's standard output is not needed, just the two files. A failure has been counted by
     run_tool, which returns NULL then, and free accepts NULL. */
  free(run_tool(args));
}

/* The simulated screening against `pairgibbs simulate`'s files, field by
 * field. */
static void test_simulate(void) {
  simulate_by_tool();
  const char *csv_path = sim_csv, *truth_path = truth_csv;
  pairgibbs_screening *s = simulated();
  char *csv = read_file(csv_path), *truth = read_file(truth_path);
  CHECK(csv && truth, "the tool wrote no simulation");
  if (s && csv && truth) {
    /* Static, with room for sim_n rows each. The handle comes from simulated(), which asks for
       exactly that many. */
    static int32_t pt1[sim_n], pt2[sim_n], it1[sim_n], it2[sim_n], cell[sim_n];
    pairgibbs_error err;
    /* The -1 is the code the call is to use for a missing outcome. It is what the sign tests below
       rely on to tell an empty field from a 0. */
    check_ok(pairgibbs_screening_outcomes(s, pt1, pt2, it1, it2, -1, &err),
             &err, "outcomes");
    check_ok(pairgibbs_screening_truth(s, cell, &err), &err, "truth");
    CHECK(pairgibbs_screening_size(s) == sim_n, "size");
    /* The truth file writes cells as text: "s00" reads as a number nowhere. */
    const char *names[4] = {"s00", "s10", "s01", "s11"};
    /* Both pointers stand on a newline, at first that of the header, so line + 1 and tline + 1 are
       where the current row begins. */
    char *line = strchr(csv, '\n'), *tline = strchr(truth, '\n');
    for (int i = 0; i < sim_n && line && tline; ++i) {
      char mine[256], own1[16] = "", own2[16] = "";
      /* A missing own outcome stays an empty string. For a member of a pool negative for both
         traits the row then ends in ",0,0,," as in the tool's file. */
      if (it1[i] >= 0) snprintf(own1, sizeof own1, "%d", it1[i]);
      if (it2[i] >= 0) snprintf(own2, sizeof own2, "%d", it2[i]);
      snprintf(mine, sizeof mine, "%s,%s,%d,%d,%s,%s\n",
               pairgibbs_screening_id(s, i), pairgibbs_screening_pool(s, i),
               pt1[i], pt2[i], own1, own2);
      /* mine ends with the newline, so the whole row is compared, although strncmp looks at no
         more than its length. */
      CHECK(strncmp(line + 1, mine, strlen(mine)) == 0,
            "simulated row %d: %s, the tool's %.40s", i + 1, mine, line + 1);
      /* This text ends with a comma after the cell, so just the first three columns of the truth
         file are compared. The comma also makes sure that the cell's text ends there. */
      snprintf(mine, sizeof mine, "%s,%s,%s,", pairgibbs_screening_id(s, i),
               pairgibbs_screening_pool(s, i), names[cell[i]]);
      CHECK(strncmp(tline + 1, mine, strlen(mine)) == 0,
            "true cell of row %d: %s, the tool's %.30s", i + 1, mine,
            tline + 1);
      /* Moves on to the newline that closes the current row. The rows of the two files advance
         together, one for each individual. */
      line = strchr(line + 1, '\n');
      tline = strchr(tline + 1, '\n');
    }
  }
  free(csv);
  free(truth);
  pairgibbs_screening_free(s);
}

/* --- posterior --------------------------------------------------------- */

/* One line of the posterior CSV as the tool writes it: values with nine
 * significant digits (%.9g), MC standard errors empty when there are
 * none. */
static void posterior_line(char *out, size_t size, const pairgibbs_screening *s,
                           const pairgibbs_posterior *p, const double *prob,
                           const double *mcse, int64_t i) {
  /* n is also the distance between columns: the arrays hold one column after another, and value q
     of individual i is at q * n + i. */
  const int64_t n = pairgibbs_posterior_size(p);
  /* The 1 is taken off so that the next write begins on the newline: "I1,P1\n" has 6 characters,
     at becomes 5, and the first comma replaces the newline. The real end of line is written last. */
  int at = snprintf(out, size, "%s,%s\n", pairgibbs_screening_id(s, i),
                    pairgibbs_screening_pool(s, i)) -
           1;
  /* The se columns only where there are MC standard errors. */
  const int columns = pairgibbs_posterior_has_mcse(p) ? 12 : 6;
  /* Columns 0 to 5 come from prob and 6 to 11 from mcse. For n = 400, i = 2 and q = 7 the value is
     mcse[1 * 400 + 2]. Without standard errors mcse is not read here. */
  for (int q = 0; q < columns; ++q)
    at += snprintf(out + at, size - (size_t)at, ",%.9g",
                   q < 6 ? prob[q * n + i] : mcse[(q - 6) * n + i]);
  snprintf(out + at, size - (size_t)at, "\n");
}

/* Posterior runs that differ from the defaults; the Gibbs route runs at
 * given cellp, the exact route at the MLE. */
typedef struct {
  /* Also decides where cellp comes from: test_posterior hands over the true values for Gibbs and
     leaves them unset for the exact route. */
  int method;
  option_case options;
  int warns; /* the summary has warning lines */
} posterior_case;

/* A target the first 600 sweeps miss, so the run goes on. */
static void mcse_target(pairgibbs_options *o) {
  /* Replaces a plain run of 600 sweeps by one that may go on up to 3000. The case expects no
     warning, so the target has to be met within that cap. */
  o->mcse_target = 0.01;
  o->posterior_max_sweeps = 3000;
}

/* A target out of reach: the summary warns. */
static void mcse_out_of_reach(pairgibbs_options *o) {
  /* The cap is just 100 sweeps above the 600 the run starts with, far too few for a target a
     hundred times tighter than 0.01, so the warning appears at little cost. */
  o->mcse_target = 0.0001;
  o->posterior_max_sweeps = 700;
}

/* 40 sweeps and no burn-in: too few draws to judge convergence, which the
 * summary says and warns of (the tool gets the sweeps below). */
static void too_few_sweeps(pairgibbs_options *o) {
  /* Overrides the 600 and 100 that test_posterior sets first. The tool's flags are printed from
     the struct afterwards, which is why this case has no flags of its own in the table. */
  o->sweeps = 40;
  o->burn = 0;
}

/* test_posterior_case picks entries by position, so new ones belong at the end, or the numbers in
   the test functions further down must be changed with them. */
static const posterior_case posterior_cases[] = {
    {PAIRGIBBS_METHOD_GIBBS, {"", no_change, ""}, 0},
    {PAIRGIBBS_METHOD_GIBBS,
     {"--mcse 0.01 --max-sweeps 3000", mcse_target, ""},
     0},
    {PAIRGIBBS_METHOD_GIBBS,
     {"--mcse 0.0001 --max-sweeps 700", mcse_out_of_reach, ""},
     1},
    {PAIRGIBBS_METHOD_GIBBS, {"", too_few_sweeps, ""}, 1},
    {PAIRGIBBS_METHOD_EXACT, {"", no_change, ""}, 0},
};

/* The lines of `text` that start with "warning: ", in order. */
static void warning_lines(const char *text, char *out, size_t size) {
  /* out starts as an empty string because strncat appends to it and strlen measures it on each
     round. */
  out[0] = '\0';
  for (const char *line = text; *line;) {
    const char *end = strchr(line, '\n');
    /* The newline counts as part of the line, so the copied lines stay separate. A last line
       without one takes the rest of the text, and line then lands on the NUL that ends the loop. */
    const size_t len = end ? (size_t)(end - line) + 1 : strlen(line);
    /* The strict < leaves room for the NUL. A line that would not fit is left out whole; for the
       texts here 8192 bytes are given. */
    if (strncmp(line, "warning: ", 9) == 0 && strlen(out) + len < size)
      strncat(out, line, len);
    line += len;
  }
}

/* The posterior against the tool's CSV and the summary against its words on
 * stderr. */
static void test_posterior(const char *csv_in, const posterior_case *c) {
  /* Runs the same posterior through the C API and the tool, then compares it in three layers: each
     row of the CSV as text, the summary with the whole of standard error, and the warnings with
     the lines picked out of that. */
  const int method = c->method;
  pairgibbs_screening *s = read_or_fail(csv_in);
  if (!s) return;
  pairgibbs_options o = gibbs_options();
  o.method = method;
  /* Set before the case's own function runs, so that the case can replace them. */
  o.sweeps = 600;
  o.burn = 100;
  const int gibbs = method == PAIRGIBBS_METHOD_GIBBS;
  /* The exact route keeps cellp unset and works at the MLE. The tool's side matches, since
     chain_flags, which carries --cellp, is passed for Gibbs only. */
  if (gibbs) memcpy(o.cellp, truth_cellp, sizeof truth_cellp);
  c->options.set(&o);
  pairgibbs_posterior *p = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_posterior_run(s, &o, &p, &err), &err, "posterior");
  char args[4096], summary_path[512], chain_flags[128];
  snprintf(summary_path, sizeof summary_path, "%s/summary.txt", work);
  /* Formatted after the case's function has run, so the tool gets the sweeps the struct really
     holds, 40 and 0 in the case of too few draws. */
  snprintf(chain_flags, sizeof chain_flags,
           "--cellp 0.85,0.07,0.05,0.03 --seed 11 --sweeps %lld --burn %lld",
           (long long)o.sweeps, (long long)o.burn);
  snprintf(args, sizeof args,
           "posterior \"%s\" " ACCURACY " %s --method %s %s 2>\"%s\"", csv_in,
           gibbs ? chain_flags : "", method_names[method],
           flags_of(&c->options, method), summary_path);
  /* Standard error is read after the tool has ended, as in expect_same_words: the declarators are
     evaluated from left to right. */
  char *csv = run_tool(args), *summary = read_file(summary_path);
  if (p && csv && summary) {
    const int64_t n = pairgibbs_posterior_size(p);
    CHECK(n == pairgibbs_screening_size(s), "posterior size %lld",
          (long long)n);
    /* gibbs is exactly 0 or 1, so the function must answer with these two values too, not just
       with something nonzero. */
    CHECK(pairgibbs_posterior_has_mcse(p) == gibbs, "MC standard errors");
    /* Six columns of n values in each array. The values call fills both, and posterior_line reads
       mcse only if the posterior has standard errors. */
    double *prob = malloc(sizeof(double) * 6 * (size_t)n);
    double *mcse = malloc(sizeof(double) * 6 * (size_t)n);
    pairgibbs_posterior_values(p, prob, mcse);
    const char *line = strchr(csv, '\n');
    for (int64_t i = 0; i < n && line; ++i) {
      char mine[512];
      posterior_line(mine, sizeof mine, s, p, prob, mcse, i);
      CHECK(strncmp(line + 1, mine, strlen(mine)) == 0,
            "%s %s posterior row %lld: %s, the tool's %.120s",
            method_names[method], c->options.flags, (long long)i + 1, mine,
            line + 1);
      line = strchr(line + 1, '\n');
    }
    /* Standard error as a whole must equal the summary, so the tool may print nothing else there
       in this run. */
    CHECK(strcmp(pairgibbs_posterior_summary(p), summary) == 0,
          "%s %s summary:\n%s\nthe tool's:\n%s", method_names[method],
          c->options.flags, pairgibbs_posterior_summary(p), summary);
    /* The warnings R and Python raise: the tool's warning lines, exactly. */
    char warnings[8192];
    warning_lines(summary, warnings, sizeof warnings);
    CHECK(strcmp(pairgibbs_posterior_warning(p), warnings) == 0,
          "%s %s warning: \"%s\", the tool's \"%s\"", method_names[method],
          c->options.flags, pairgibbs_posterior_warning(p), warnings);
    /* Guards against a comparison that passes because both sides are silent: the table says which
       cases must warn and which must not. */
    CHECK(c->warns == (warnings[0] != '\0'), "%s %s: warnings \"%s\"",
          method_names[method], c->options.flags, warnings);
    /* The function pointer tells which case this is. Both the warning and the convergence line
       must name the reason, not just be equal on the two sides. */
    if (c->options.set == too_few_sweeps)
      CHECK(strstr(warnings, "warning: too few draws to judge convergence") &&
                strstr(pairgibbs_posterior_summary(p),
                       "convergence: too few draws to judge convergence"),
            "40 sweeps: \"%s\"", pairgibbs_posterior_summary(p));
    free(prob);
    free(mcse);
  }
  free(csv);
  free(summary);
  pairgibbs_posterior_free(p);
  pairgibbs_screening_free(s);
}

/* --- bad input --------------------------------------------------------- */

typedef struct {
  /* Printed with each failed check, so it says which rule the rows break. */
  const char *name;
  /* How many of the three places in each array are used; initialisers leave the rest at zero or
     NULL. The case of no rows has n = 0. */
  int n;
  const char *ids[3], *pools[3];
  int32_t pt1[3], pt2[3], it1[3], it2[3];
  /* Bad rows can be turned away at two points. Most get through the conversion and are refused by
     the check, while a missing pool outcome already fails here and leaves no handle. */
  int made;   /* the status of from_columns */
  /* Not looked at when made is an error, so that case simply has 0 here. */
  int status; /* the status of check (when made) */
  /* A part of the expected text, searched for with strstr, so the words around it may change. */
  const char *message;
} column_case;

/* Passed to from_columns as the code for a missing value. It has to differ from 0 and 1, and from
   the 2 that one case uses as a wrong outcome. */
enum { M = -1 }; /* the missing code of these cases */

static const column_case column_cases[] = {
    {"pool outcomes differ within a pool",
     2,
     {"a", "b"},
     {"P1", "P1"},
     {1, 0},
     {0, 0},
     {1, M},
     {0, M},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "row 2: individual \"b\" (pool \"P1\"): pooltest1 is 0 here but 1 in "
     "row 1 (individual \"a\")"},
    {"own outcome missing in a positive pool",
     2,
     {"a", "b"},
     {"P1", "P1"},
     {1, 1},
     {0, 0},
     {1, M},
     {0, 0},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "row 2: individual \"b\" (pool \"P1\"): indtest1 is empty but pool "
     "\"P1\" tested positive for trait 1"},
    {"own outcome in a negative pool",
     1,
     {"a"},
     {"P1"},
     {0},
     {0},
     {0},
     {M},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "indtest1 is 0 but pool \"P1\" tested negative for both traits"},
    {"an id twice",
     2,
     {"a", "a"},
     {"P1", "P2"},
     {0, 0},
     {0, 0},
     {M, M},
     {M, M},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "row 2: individual \"a\" (pool \"P2\"): id \"a\" already appears in "
     "row 1"},
    {"an outcome that is not 0 or 1",
     1,
     {"a"},
     {"P1"},
     {2},
     {0},
     {1},
     {0},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "pooltest1 must be 0 or 1, not 2"},
    {"an empty pool id",
     1,
     {"a"},
     {""},
     {0},
     {0},
     {M},
     {M},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "row 1: individual \"a\": pool is empty"},
    {"a pool outcome missing",
     1,
     {"a"},
     {"P1"},
     {0},
     {M},
     {M},
     {M},
     PAIRGIBBS_ERR_INPUT,
     0,
     "row 1: individual \"a\" (pool \"P1\"): pooltest2 is empty; it must be "
     "0 or 1"},
    {"no rows",
     0,
     {0},
     {0},
     {0},
     {0},
     {0},
     {0},
     PAIRGIBBS_OK,
     PAIRGIBBS_ERR_INPUT,
     "no individuals"},
};

static void test_bad_columns(void) {
  for (size_t c = 0; c < sizeof column_cases / sizeof *column_cases; ++c) {
    const column_case *k = &column_cases[c];
    pairgibbs_screening *s = NULL;
    pairgibbs_error err;
    int status = pairgibbs_screening_from_columns(
        k->n, k->ids, k->pools, k->pt1, k->pt2, k->it1, k->it2, M, &s, &err);
    CHECK(status == k->made, "%s: from_columns gave %d (%s)", k->name, status,
          err.message);
    if (status == PAIRGIBBS_OK) {
      /* The 0 sets no limit on the pool size, so the refusal can come only from the rows
         themselves. */
      status = pairgibbs_screening_check(s, 0, &err);
      CHECK(status == k->status, "%s: check gave %d", k->name, status);
    } else {
      /* A refused conversion must leave the pointer as it was, NULL, so that the caller has
         nothing to free. */
      CHECK(s == NULL, "%s: a handle despite the failure", k->name);
    }
    /* err comes from whichever of the two calls ran last, and status was overwritten in step with
       it. The code inside the error has to repeat the returned status. */
    CHECK(err.code == status && strstr(err.message, k->message) != NULL,
          "%s: message \"%s\", code %d", k->name, err.message, err.code);
    pairgibbs_screening_free(s);
  }
}

/* Options and calls the tool would refuse. */
static void test_bad_calls(void) {
  pairgibbs_screening *s = read_or_fail(example);
  /* Valid as it stands, so a refusal below is due to what each case changes. It is also used
     unchanged for the call without an output pointer. */
  const pairgibbs_options good = gibbs_options();
  struct {
    const char *name;
    pairgibbs_options o;
    int status;
    const char *message;
  } cases[] = {
      {"sens unset", good, PAIRGIBBS_ERR_USAGE,
       "sens2 = nan is not a number; it must be a probability in [0, 1]"},
      {"spec out of range", good, PAIRGIBBS_ERR_USAGE,
       "spec1 = 1.5 is not a probability in [0, 1]"},
      {"no chains", good, PAIRGIBBS_ERR_USAGE, "chains must be at least 1"},
      {"a method that does not exist", good, PAIRGIBBS_ERR_USAGE, "method"},
      {"samplers not where libdir says", good, PAIRGIBBS_ERR_IO,
       "cannot find the pairtally library"},
      /* A model parameter or a prior is an argument, as in the tool. */
      {"cellp that do not sum to 1", good, PAIRGIBBS_ERR_USAGE,
       "the four cellp (cells 00, 10, 01, 11) sum to 1.5, not 1"},
      {"a Beta prior parameter of 0", good, PAIRGIBBS_ERR_USAGE,
       "the Beta parameters of spec2 must be finite and above 0, not 0, 5"},
  };
  /* The assignments go by position in the table above. A row put in between shifts the numbers,
     and a case would then be judged by another one's message. */
  cases[0].o.sens[1] = NAN;
  cases[1].o.spec[0] = 1.5;
  cases[2].o.chains = 0;
  cases[3].o.method = 7;
  char nowhere[512];
  /* A name in the work directory that this case does not create. The array lives until the
     function returns, which matters because the options hold just a pointer to it. */
  snprintf(nowhere, sizeof nowhere, "%s/nowhere", work);
  cases[4].o.libdir = nowhere;
  /* 0.9 + 3 * 0.2 = 1.5, the sum the message has to name. Each value alone is a valid probability,
     so it is the sum that is refused. */
  memcpy(cases[5].o.cellp, (const double[4]){0.9, 0.2, 0.2, 0.2},
         sizeof cases[5].o.cellp);
  /* The priors belong to the Bayesian route. The array holds two parameters for each trait, so
     entries 2 and 3 are those of spec2, and the message shows them as "0, 5". */
  cases[6].o.method = PAIRGIBBS_METHOD_BAYES;
  cases[6].o.spec_prior[2] = 0;
  cases[6].o.spec_prior[3] = 5;
  for (size_t c = 0; s && c < sizeof cases / sizeof *cases; ++c) {
    pairgibbs_fit *fit = NULL;
    pairgibbs_error err;
    const int status = pairgibbs_estimate(s, &cases[c].o, &fit, &err);
    /* In the C API's words, which put none of the tool's options before
     * the bad value ("--spec-prior: the Beta parameters ..."). */
    CHECK(status == cases[c].status && fit == NULL &&
              strstr(err.message, cases[c].message) != NULL &&
              strncmp(err.message, "--", 2) != 0,
          "%s: status %d, message \"%s\"", cases[c].name, status, err.message);
    pairgibbs_fit_free(fit);
  }
  pairgibbs_error err;
  pairgibbs_screening *none = NULL;
  CHECK(pairgibbs_screening_read("no-such-file.csv", 0, &none, &err) ==
                PAIRGIBBS_ERR_IO &&
            strstr(err.message, "cannot open the file") && none == NULL,
        "missing file: %s", err.message);
  /* A file of outcomes carries no true cells, so asking for them is a wrong call and not bad data.
     The output pointer can be NULL because nothing is to be written. */
  CHECK(pairgibbs_screening_truth(s, NULL, &err) == PAIRGIBBS_ERR_USAGE,
        "truth of a screening read from a file");
  CHECK(pairgibbs_estimate(s, &good, NULL, &err) == PAIRGIBBS_ERR_USAGE,
        "NULL out");
  const double bad_sens[2] = {1.2, 0.9};
  pairgibbs_screening *drawn = NULL;
  /* The accuracies go through the same kind of check when simulating as when fitting, and drawn
     must still be NULL after the refusal. */
  CHECK(pairgibbs_simulate(10, 2, truth_cellp, bad_sens, spec, 1, &drawn,
                           &err) == PAIRGIBBS_ERR_USAGE &&
            strstr(err.message, "sens1 = 1.2 is not a probability") &&
            drawn == NULL,
        "simulate with sens1 1.2: %s", err.message);
  pairgibbs_screening_free(s);
}

/* --- the example file, and libdir ------------------------------------- */

static void test_example(void) {
  pairgibbs_screening *s = read_or_fail(example);
  if (!s) return;
  pairgibbs_error err;
  CHECK(pairgibbs_screening_size(s) == 20, "example size");
  CHECK(strcmp(pairgibbs_screening_id(s, 0), "I1") == 0 &&
            strcmp(pairgibbs_screening_pool(s, 19), "P5") == 0,
        "example ids");
  /* Valid rows are 0 to 19, so 20 is the first one past the end and must give NULL rather than a
     pointer. */
  CHECK(pairgibbs_screening_id(s, 20) == NULL, "id past the end");
  check_ok(pairgibbs_screening_check(s, 0, &err), &err, "check example");
  /* A pool of 4 is over a limit of 3. */
  CHECK(pairgibbs_screening_check(s, 3, &err) == PAIRGIBBS_ERR_INPUT &&
            strstr(err.message, "more than the largest pool size allowed (3)"),
        "max pool size: %s", err.message);
  /* An explicit libdir gives the numbers of the default lookup. */
  pairgibbs_options o = gibbs_options();
  pairgibbs_fit *found = NULL, *given = NULL;
  check_ok(pairgibbs_estimate(s, &o, &found, &err), &err, "default libdir");
  o.libdir = libdir;
  check_ok(pairgibbs_estimate(s, &o, &given, &err), &err, "given libdir");
  if (found && given) {
    pairgibbs_fit_values a, b;
    pairgibbs_fit_get(found, &a);
    pairgibbs_fit_get(given, &b);
    for (int k = 0; k < 4; ++k)
      CHECK(same(a.estimate[k], b.estimate[k]), "libdir changed cell %d", k);
  }
  pairgibbs_fit_free(found);
  pairgibbs_fit_free(given);
  pairgibbs_screening_free(s);

  char *version = run_tool("--version");
  char expected[64];
  /* The expected text includes the newline, so the tool must print this one line and nothing after
     it on standard output. */
  snprintf(expected, sizeof expected, "pairgibbs %s\n", pairgibbs_version());
  CHECK(version && strcmp(version, expected) == 0, "version %s, the tool's %s",
        pairgibbs_version(), version ? version : "(none)");
  free(version);
}

/* `text` into work/name, whose path goes to path; 0 when it cannot be. */
static int write_work_file(const char *name, const char *text, char *path,
                           size_t size) {
  /* path is filled before the file is opened, and the callers use it for reading the file back. */
  snprintf(path, size, "%s/%s", work, name);
  FILE *f = fopen(path, "w");
  if (!f) return 0;
  fputs(text, f);
  /* Buffered text may reach the disk only at the close, so its result is part of whether the file
     was written. */
  return fclose(f) == 0;
}

/* A column beyond the six is refused, or skipped when asked. */
static void test_extra_columns(void) {
  /* One row from a pool that is negative for both traits, which is why the own outcomes are empty:
     the file is valid apart from the column "site". */
  char path[512];
  if (!write_work_file("extra.csv",
                       "id,pool,pooltest1,pooltest2,indtest1,indtest2,site\n"
                       "a,P1,0,0,,,north\n",
                       path, sizeof path))
    return;
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  CHECK(pairgibbs_screening_read(path, 0, &s, &err) == PAIRGIBBS_ERR_INPUT &&
            strstr(err.message, "unknown column \"site\"") && s == NULL,
        "extra column refused: %s", err.message);
  /* The same file with the flag at 1. s is still NULL from the refused read, so the handle freed
     below comes from this call. */
  check_ok(pairgibbs_screening_read(path, 1, &s, &err), &err,
           "extra column skipped");
  CHECK(pairgibbs_screening_size(s) == 1, "rows with an extra column");
  pairgibbs_screening_free(s);
}

/* Every column, kept for a front end to choose its covariates from: ids
 * and pools as text ("7" and "07" two pools), the others as the file's
 * words and as the tool's numbers. */
static void test_read_all(void) {
  char path[512];
  if (!write_work_file(
          "all.csv",
          "site,id,pool,pooltest1,pooltest2,indtest1,indtest2,age\n"
          "01,a,7,0,0,,,0.1\n1,b,07,0,0,,,NA\nnorth,c,07,0,0,,,\n",
          path, sizeof path))
    return;
  pairgibbs_screening *s = NULL;
  pairgibbs_error err;
  check_ok(pairgibbs_screening_read_all(path, &s, &err), &err, path);
  check_ok(pairgibbs_screening_check(s, 0, &err), &err, "the check");
  /* The two extra columns stand at opposite ends of the file, and are numbered from 0 in file
     order without the six known ones: site is 0, age is 1, and 2 is past the end. */
  CHECK(pairgibbs_screening_extra_count(s) == 2 &&
            strcmp(pairgibbs_screening_extra_name(s, 0), "site") == 0 &&
            strcmp(pairgibbs_screening_extra_name(s, 1), "age") == 0 &&
            pairgibbs_screening_extra_name(s, 2) == NULL,
        "the columns beyond the six, in order");
  CHECK(strcmp(pairgibbs_screening_pool(s, 0), "7") == 0 &&
            strcmp(pairgibbs_screening_pool(s, 1), "07") == 0,
        "pool ids as text");
  /* The arguments are column, then row, both from 0. "01" must keep its zero; age is NA in row 1
     and empty in row 2, and row 3 does not exist, so these three give NULL. */
  CHECK(strcmp(pairgibbs_screening_extra_value(s, 0, 0), "01") == 0 &&
            pairgibbs_screening_extra_value(s, 1, 1) == NULL &&
            pairgibbs_screening_extra_value(s, 1, 2) == NULL &&
            pairgibbs_screening_extra_value(s, 1, 3) == NULL,
        "words as written, NULL where missing or out of range");
  double v[3];
  /* Returns the first row whose word is not a number, here 2 for "north". The numbers are filled
     in all the same: "01" and "1" both become 1, and "north" becomes NaN. */
  CHECK(pairgibbs_screening_extra_numbers(s, 0, v) == 2 && v[0] == 1 &&
            v[1] == 1 && isnan(v[2]),
        "site's first word is in row 2 (from 0)");
  /* -1 says that no word stood in the way. A missing value is not a word, so NA and the empty
     field give NaN without spoiling the column. */
  CHECK(pairgibbs_screening_extra_numbers(s, 1, v) == -1 && v[0] == 0.1 &&
            isnan(v[1]) && isnan(v[2]),
        "age is numbers, NaN where missing");
  pairgibbs_screening_free(s);
  /* A repeated name, an empty name after the six known columns (number 7, counted from 1), and an
     empty name at the front. R writes the last kind for row names, so that message has to point to
     row.names = FALSE. */
  const struct {
    const char *header, *message;
  } bad[] = {
      {"id,pool,pooltest1,pooltest2,indtest1,indtest2,x,x",
       "column \"x\" appears twice"},
      {"id,pool,pooltest1,pooltest2,indtest1,indtest2,,x",
       "column 7 has no name"},
      {",id,pool,pooltest1,pooltest2,indtest1,indtest2", "row.names = FALSE"},
  };
  for (size_t c = 0; c < sizeof bad / sizeof *bad; ++c) {
    /* Each header replaces the file of the round before and has no rows below it, so the refusal
       has to come from the header line. */
    if (!write_work_file("all.csv", bad[c].header, path, sizeof path)) return;
    s = NULL;
    CHECK(pairgibbs_screening_read_all(path, &s, &err) == PAIRGIBBS_ERR_INPUT &&
              s == NULL && strstr(err.message, bad[c].message),
          "%s: %s", bad[c].header, err.message);
  }
}

/* --- threads ----------------------------------------------------------- */

/* An estimate, or a posterior, on the Gibbs route; its numbers go to
 * `values` (cells and SEs; or the n x 6 posterior). */
typedef struct {
  /* Borrowed: run_job does not free it, since two of the jobs share one handle. */
  pairgibbs_screening *s;
  uint64_t seed;
  int posterior;
  /* Sized for the larger result, 6 * 400 = 2400 values of a posterior. An estimate fills the first
     8. */
  double values[6 * sim_n];
  int status;
} gibbs_job;

/* Has the signature pthread_create needs, and is also called directly for the runs alone. It
   leaves CHECK out, whose counter is a plain int; the status is stored and the main thread looks
   at it after the join. */
static void *run_job(void *arg) {
  gibbs_job *job = arg;
  pairgibbs_options o = gibbs_options();
  o.seed = job->seed;
  /* Each job may use two threads of its own, so several groups of workers run at once when the
     jobs do. */
  o.threads = 2;
  o.sweeps = 400;
  o.burn = 100;
  memcpy(o.cellp, truth_cellp, sizeof truth_cellp);
  pairgibbs_error err;
  if (job->posterior) {
    pairgibbs_posterior *p = NULL;
    job->status = pairgibbs_posterior_run(job->s, &o, &p, &err);
    if (p) pairgibbs_posterior_values(p, job->values, NULL);
    pairgibbs_posterior_free(p);
  } else {
    pairgibbs_fit *fit = NULL;
    job->status = pairgibbs_estimate(job->s, &o, &fit, &err);
    pairgibbs_fit_values v;
    /* v is filled only when there is a fit, so the copies below depend on the same test. On
       failure values keep the zeros of static storage and status tells why. */
    if (fit) pairgibbs_fit_get(fit, &v);
    if (fit) memcpy(job->values, v.estimate, sizeof v.estimate);
    if (fit) memcpy(job->values + 4, v.se, sizeof v.se);
    pairgibbs_fit_free(fit);
  }
  return NULL;
}

/* Two estimates on handles of their own and two posteriors on one shared
 * checked screening, all at once, against the same four one after the
 * other. */
static void test_threads(void) {
  /* The results of the runs alone are the reference: seeds are equal in pairs, so state shared
     between calls would show as a difference in some value. */
  enum { jobs = 4 };
  static gibbs_job alone[jobs], together[jobs];
  pairgibbs_screening *shared = simulated();
  pairgibbs_error err;
  /* Checked before the handle is shared, so these posteriors meet a screening that is ready. The
     first check made by several threads at once has its own case below. */
  check_ok(pairgibbs_screening_check(shared, 0, &err), &err, "check");
  for (int j = 0; j < jobs; ++j) {
    /* Both copies of job j get the same seed and kind of work. Jobs 0 and 1 are estimates on
       separate handles, 2 and 3 are posteriors on the shared one, with seeds 20 to 23. */
    gibbs_job *both[2] = {&alone[j], &together[j]};
    for (int b = 0; b < 2; ++b) {
      both[b]->posterior = j >= 2;
      both[b]->s = both[b]->posterior ? shared : simulated();
      both[b]->seed = 20u + (uint64_t)j;
      both[b]->status = -1;
    }
    run_job(&alone[j]);
  }
  pthread_t threads[jobs];
  for (int j = 0; j < jobs; ++j)
    pthread_create(&threads[j], NULL, run_job, &together[j]);
  /* The results and the handles are touched again only after the threads have ended. */
  for (int j = 0; j < jobs; ++j) pthread_join(threads[j], NULL);
  for (int j = 0; j < jobs; ++j) {
    CHECK(alone[j].status == 0 && together[j].status == 0, "job %d", j);
    /* An estimate fills 4 cells and 4 standard errors, so 8 values are compared; a posterior has
       2400. */
    const int n = alone[j].posterior ? 6 * sim_n : 8;
    for (int k = 0; k < n; ++k)
      CHECK(same(alone[j].values[k], together[j].values[k]),
            "job %d, value %d: %.17g alone, %.17g together", j, k,
            alone[j].values[k], together[j].values[k]);
    /* The estimates own a handle each. The posteriors' handle is shared by four jobs and is freed
       once, after the loop. */
    if (!alone[j].posterior) {
      pairgibbs_screening_free(alone[j].s);
      pairgibbs_screening_free(together[j].s);
    }
  }
  pairgibbs_screening_free(shared);
}

/* Accuracies not known: the joint MLE and the Bayesian route give the
 * tool's numbers, bit for bit, and the draws come out as --draws writes
 * them. */
static void test_accuracy(const char *csv) {
  pairgibbs_screening *s = read_or_fail(csv);
  pairgibbs_error err;
  pairgibbs_options o;
  pairgibbs_options_init(&o);
  const double start[2] = {0.9, 0.92};
  memcpy(o.sens, start, sizeof start);
  memcpy(o.spec, spec, sizeof spec);
  /* The four flags stand for sens1, sens2, spec1 and spec2 in that order, so 0 and 3 match the
     tool's "sens1,spec2". */
  o.estimate_accuracy[0] = o.estimate_accuracy[3] = 1;
  pairgibbs_fit *fit = NULL;
  check_ok(pairgibbs_estimate(s, &o, &fit, &err), &err, "joint estimate");
  char args[4096];
  snprintf(args, sizeof args,
           "estimate \"%s\" --json --estimate-accuracy sens1,spec2 --sens "
           "0.9,0.92 --spec 0.98,0.97",
           csv);
  char *json = run_tool(args);
  if (fit && json) {
    pairgibbs_fit_values v;
    pairgibbs_fit_get(fit, &v);
    expect_numbers(json, "estimate", v.estimate, 4, "joint");
    expect_numbers(json, "sens", v.sens, 2, "joint");
    expect_numbers(json, "spec", v.spec, 2, "joint");
    expect_numbers(json, "sens_se", v.sens_se, 2, "joint");
    expect_numbers(json, "spec_se", v.spec_se, 2, "joint");
    CHECK(v.free_accuracy[0] == 1 && v.free_accuracy[1] == 0 &&
              v.free_accuracy[2] == 0 && v.free_accuracy[3] == 1,
          "joint: free accuracies %d %d %d %d", v.free_accuracy[0],
          v.free_accuracy[1], v.free_accuracy[2], v.free_accuracy[3]);
    /* Four cells that sum to 1 leave 3 free, and the two accuracies make df 5. The 8 starts were
       not set above, so this also pins the default. */
    CHECK(v.identified == 1 && v.df == 5 && v.starts == 8,
          "joint: identified %d, df %d, starts %d", v.identified, v.df,
          v.starts);
    const double aic = v.aic, bic = v.bic;
    expect_numbers(json, "aic", &aic, 1, "joint");
    expect_numbers(json, "bic", &bic, 1, "joint");
  }
  free(json);
  pairgibbs_fit_free(fit);

  /* A poor assay for trait 1, whose likelihood has a second maximum: the
   * tool's numbers from one start and from eight, the other maximum among
   * them. */
  char poor[512];
  snprintf(poor, sizeof poor, "%s/poor.csv", work);
  /* sens1 + spec1 = 0.5 + 0.4 = 0.9, a little below what a test without information has. */
  snprintf(args, sizeof args,
           "-q simulate -n 3000 --sens 0.5,0.92 --spec 0.4,0.97 --seed 1 -o "
           "\"%s\"",
           poor);
  free(run_tool(args));
  pairgibbs_screening *ps = read_or_fail(poor);
  /* Takes the values 1 and 8. One start can report a single maximum, and eight are expected to
     find the other as well. */
  for (int starts = 1; starts <= 8; starts += 7) {
    /* Starts again from the defaults, which drops the flags and accuracies of the round and the
       model before. */
    pairgibbs_options_init(&o);
    o.sens[0] = 0.9, o.sens[1] = 0.92, o.spec[0] = 0.95, o.spec[1] = 0.97;
    /* Entries 0 and 2 are sens1 and spec1, the two that share trait 1, unlike the pair freed
       above. */
    o.estimate_accuracy[0] = o.estimate_accuracy[2] = 1;
    o.starts = starts;
    fit = NULL;
    check_ok(pairgibbs_estimate(ps, &o, &fit, &err), &err, "poor assay");
    snprintf(args, sizeof args,
             "estimate \"%s\" --json --estimate-accuracy sens1,spec1 "
             "--starts %d --sens 0.9,0.92 --spec 0.95,0.97",
             poor, starts);
    json = run_tool(args);
    if (fit && json) {
      pairgibbs_fit_values v;
      pairgibbs_fit_get(fit, &v);
      expect_numbers(json, "loglik", &v.loglik, 1, "poor assay");
      const double counts[] = {(double)v.starts, (double)v.reached_best};
      expect_numbers(json, "count", &counts[0], 1, "poor assay");
      expect_numbers(json, "reached_best", &counts[1], 1, "poor assay");
      CHECK(v.other_maxima == (starts == 1 ? 0 : 1),
            "poor assay, %d starts: %lld other maxima", starts,
            (long long)v.other_maxima);
      for (int64_t k = 0; k < v.other_maxima; ++k) {
        pairgibbs_maximum m;
        check_ok(pairgibbs_fit_maximum(fit, k, &m, &err), &err, "maximum");
        /* The main fit uses the same keys earlier in the JSON, so the search begins at the list.
           There is one other maximum at most here, so its keys are the first ones found. */
        const char *others = strstr(json, "\"other_maxima\"");
        CHECK(others != NULL, "poor assay: no other_maxima");
        if (!others) continue;
        expect_numbers(others, "loglik", &m.loglik, 1, "other maximum");
        expect_numbers(others, "estimate", m.estimate, 4, "other maximum");
        expect_numbers(others, "sens", m.sens, 2, "other maximum");
        expect_numbers(others, "spec", m.spec, 2, "other maximum");
      }
      /* The valid numbers run from 0 to other_maxima - 1, so this asks for the first one past the
         end. The temporary struct just gives the call somewhere to write. */
      CHECK(pairgibbs_fit_maximum(fit, v.other_maxima, &(pairgibbs_maximum){0},
                                  &err) == PAIRGIBBS_ERR_USAGE,
            "poor assay: a maximum past the last accepted");
    }
    free(json);
    pairgibbs_fit_free(fit);
  }
  pairgibbs_screening_free(ps);

  pairgibbs_options_init(&o);
  memcpy(o.sens, sens, sizeof sens);
  memcpy(o.spec, spec, sizeof spec);
  o.method = PAIRGIBBS_METHOD_BAYES;
  /* The first two entries are the Beta parameters of sens1. The tool's "95,5:-" says the same and
     has a dash for sens2, which gets no prior. */
  o.sens_prior[0] = 95, o.sens_prior[1] = 5;
  /* bayes_sweeps counts the burn-in: 300 - 100 = 200 draws are kept in each of the 2 chains, the
     400 checked below. */
  o.bayes_sweeps = 300, o.bayes_burn = 100, o.chains = 2, o.seed = 3;
  o.libdir = libdir;
  fit = NULL;
  check_ok(pairgibbs_estimate(s, &o, &fit, &err), &err, "bayes estimate");
  snprintf(args, sizeof args,
           "--libdir \"%s\" estimate \"%s\" --json --method bayes "
           "--sens-prior 95,5:- --sweeps 300 --burn 100 --chains 2 --seed "
           "3 " ACCURACY,
           libdir, csv);
  json = run_tool(args);
  if (fit && json) {
    pairgibbs_fit_values v;
    pairgibbs_fit_get(fit, &v);
    /* One accuracy with a prior adds one parameter to the six that test_memory sees when the
       accuracies are known. */
    CHECK(v.method == PAIRGIBBS_METHOD_BAYES && v.parameters == 7 &&
              v.draws == 400,
          "bayes: method %d, %lld parameters, %lld draws", v.method,
          (long long)v.parameters, (long long)v.draws);
    for (int64_t k = 0; k < v.parameters; ++k) {
      pairgibbs_parameter p;
      check_ok(pairgibbs_fit_parameter(fit, k, &p, &err), &err, "parameter");
      char key[32];
      snprintf(key, sizeof key, "\"%s\":", p.name);
      /* The names may also occur earlier in the JSON, so the search first moves to the list of
         parameters and then to the name. The next "mean" and "rhat" are taken as its own. */
      const char *params = strstr(json, "\"parameters\"");
      const char *at = params ? strstr(params, key) : NULL;
      CHECK(at != NULL, "bayes: no %s in the tool's JSON", p.name);
      if (at) {
        expect_numbers(at, "mean", &p.mean, 1, p.name);
        expect_numbers(at, "rhat", &p.rhat, 1, p.name);
      }
    }
    /* The numbers run from 0 to 6, so 7 is the first that must be refused. */
    CHECK(pairgibbs_fit_parameter(fit, 7, &(pairgibbs_parameter){0}, &err) ==
              PAIRGIBBS_ERR_USAGE,
          "bayes: parameter 7 of 7 accepted");
    /* The three buffers have room for exactly the 400 draws and 7 parameters checked above.
       Changing the sweeps, the chains or the priors means changing them too. */
    int32_t chain[400];
    int64_t iteration[400];
    double *values = malloc(400 * 7 * sizeof *values);
    pairgibbs_fit_draws(fit, chain, iteration, values);
    /* Chain follows chain, and iterations are numbered from 1 with the burn-in included. The first
       kept draw is therefore chain 1, iteration 101, and the last is chain 2, iteration 300. */
    CHECK(chain[0] == 1 && iteration[0] == 101 && chain[399] == 2 &&
              iteration[399] == 300,
          "bayes: draws %d/%lld .. %d/%lld", chain[0], (long long)iteration[0],
          chain[399], (long long)iteration[399]);
    free(values);
  }
  free(json);
  pairgibbs_fit_free(fit);
  pairgibbs_screening_free(s);
}

/* --- one handle, many threads ------------------------------------------ */

enum { first_check_threads = 8 };

typedef struct {
  /* Borrowed by the job; in the concurrent runs the same handle stands in all eight. */
  pairgibbs_screening *s;
  int status;
  double prob[6 * sim_n];
} exact_job;

/* cellp stays unset, so each run finds the MLE as well as the posterior. As in run_job, the status
   is handed back for the main thread to check. */
static void *exact_posterior_job(void *arg) {
  exact_job *job = arg;
  pairgibbs_options o = gibbs_options();
  o.method = PAIRGIBBS_METHOD_EXACT;
  pairgibbs_posterior *p = NULL;
  pairgibbs_error err;
  job->status = pairgibbs_posterior_run(job->s, &o, &p, &err);
  if (p) pairgibbs_posterior_values(p, job->prob, NULL);
  pairgibbs_posterior_free(p);
  return NULL;
}

/* Eight threads give one screening that nobody has checked yet its first
 * posterior at once: it is checked once, and each thread gets the numbers
 * of a run alone (ThreadSanitizer watches the check). */
static void test_concurrent_first_check(void) {
  static exact_job alone, together[first_check_threads];
  /* The reference run gets a handle of its own. Using the shared one would check it early, and the
     threads would no longer be first. */
  alone.s = simulated();
  exact_posterior_job(&alone);
  CHECK(alone.status == PAIRGIBBS_OK, "alone: status %d", alone.status);
  pairgibbs_screening *shared = simulated();
  pthread_t threads[first_check_threads];
  for (int t = 0; t < first_check_threads; ++t) {
    together[t].s = shared;
    /* -1 stands for a job that has not run, so a thread that never started does not pass for a
       success. */
    together[t].status = -1;
    pthread_create(&threads[t], NULL, exact_posterior_job, &together[t]);
  }
  for (int t = 0; t < first_check_threads; ++t) pthread_join(threads[t], NULL);
  for (int t = 0; t < first_check_threads; ++t) {
    CHECK(together[t].status == PAIRGIBBS_OK, "thread %d: status %d", t,
          together[t].status);
    for (int k = 0; k < 6 * sim_n; ++k)
      if (!same(together[t].prob[k], alone.prob[k])) {
        CHECK(0, "thread %d, value %d: %.17g, alone %.17g", t, k,
              together[t].prob[k], alone.prob[k]);
        /* One wrong thread gives one message here instead of up to 2400. */
        break;
      }
  }
  pairgibbs_screening_free(shared);
  pairgibbs_screening_free(alone.s);
}

/* The strings a screening hands out stay valid when it is checked. */
static void test_strings_outlive_the_check(void) {
  pairgibbs_screening *s = read_or_fail(example);
  if (!s) return;
  /* Taken before the check on purpose: a check that rebuilt the rows could leave these pointers
     dangling, and the comparisons below would then read freed memory. */
  const char *id = pairgibbs_screening_id(s, 0);
  const char *pool = pairgibbs_screening_pool(s, 19);
  pairgibbs_error err;
  check_ok(pairgibbs_screening_check(s, 0, &err), &err, "check");
  CHECK(strcmp(id, "I1") == 0 && strcmp(pool, "P5") == 0,
        "strings after the check: \"%s\", \"%s\"", id, pool);
  /* A stricter limit is refused without touching the checked rows. */
  CHECK(pairgibbs_screening_check(s, 3, &err) == PAIRGIBBS_ERR_INPUT,
        "limit of 3: %s", err.message);
  CHECK(strcmp(id, "I1") == 0, "id after a refused check: \"%s\"", id);
  pairgibbs_screening_free(s);
}

/* --- options out of range --------------------------------------------- */

typedef struct {
  const char *name;
  /* Spoils one field of options that are otherwise valid, so the refusal can be traced to it. */
  void (*set)(pairgibbs_options *o);
  int status;
  const char *message;
} range_case;

static void kkt_tol_infinite(pairgibbs_options *o) { o->kkt_tol = INFINITY; }
static void kkt_tol_zero(pairgibbs_options *o) { o->kkt_tol = 0; }
static void kkt_tol_nan(pairgibbs_options *o) { o->kkt_tol = NAN; }
static void tol_infinite(pairgibbs_options *o) { o->tol = INFINITY; }
static void threads_negative(pairgibbs_options *o) { o->threads = -1; }
static void mcse_nan(pairgibbs_options *o) { o->mcse_target = NAN; }
static void no_sweeps(pairgibbs_options *o) { o->sweeps = 0; }
static void em_sweeps_huge(pairgibbs_options *o) {
  /* 2^40 = 1099511627776. Cut to 32 bits it would be 0, so the full number in the message shows
     that the range was checked before any narrowing. */
  o->em_sweeps = (int64_t)1 << 40;
}
static void sens_nan(pairgibbs_options *o) { o->sens[0] = NAN; }
static void spec_infinite(pairgibbs_options *o) { o->spec[1] = INFINITY; }

/* Each refused by the exact estimate and the exact posterior alike, as the
 * tool refuses the option whichever route runs; the messages are the
 * tool's without its option names. */
static const range_case range_cases[] = {
    {"kkt_tol infinite", kkt_tol_infinite, PAIRGIBBS_ERR_USAGE,
     "the KKT tolerance must be a finite number above 0, not inf"},
    {"kkt_tol 0", kkt_tol_zero, PAIRGIBBS_ERR_USAGE,
     "the KKT tolerance must be a finite number above 0, not 0"},
    {"kkt_tol NaN", kkt_tol_nan, PAIRGIBBS_ERR_USAGE,
     "the KKT tolerance must be a finite number above 0, not nan"},
    {"tol infinite", tol_infinite, PAIRGIBBS_ERR_USAGE,
     "tolerance must be positive"},
    {"threads negative", threads_negative, PAIRGIBBS_ERR_USAGE,
     "threads must be 0 (automatic) or more, not -1"},
    {"mcse target NaN", mcse_nan, PAIRGIBBS_ERR_USAGE,
     "the MC standard error target must be 0 (none) or positive, not nan"},
    {"no posterior sweeps", no_sweeps, PAIRGIBBS_ERR_USAGE,
     "sweeps must be in 1..2147483647, not 0"},
    {"em_sweeps beyond 32 bits", em_sweeps_huge, PAIRGIBBS_ERR_USAGE,
     "sweeps must be in 1..2147483647, not 1099511627776"},
    {"sens NaN", sens_nan, PAIRGIBBS_ERR_USAGE,
     "sens1 = nan is not a number; it must be a probability in [0, 1]"},
    {"spec infinite", spec_infinite, PAIRGIBBS_ERR_USAGE,
     "spec2 = inf is not a probability in [0, 1]"},
};

static void test_option_ranges(void) {
  pairgibbs_screening *s = read_or_fail(example);
  if (!s) return;
  for (size_t c = 0; c < sizeof range_cases / sizeof *range_cases; ++c) {
    const range_case *k = &range_cases[c];
    /* Built anew for each case, so the bad value of one does not reach the next. */
    pairgibbs_options o = gibbs_options();
    o.method = PAIRGIBBS_METHOD_EXACT;
    k->set(&o);
    pairgibbs_fit *fit = NULL;
    pairgibbs_posterior *p = NULL;
    /* One error struct for each call: with a shared one the second call would overwrite the first
       message before it is checked. */
    pairgibbs_error est, post;
    const int a = pairgibbs_estimate(s, &o, &fit, &est);
    const int b = pairgibbs_posterior_run(s, &o, &p, &post);
    /* The route is exact, yet fields such as threads, sweeps and the MC target belong to sampling.
       They must be refused even where this route would not use them. */
    CHECK(a == k->status && fit == NULL && strstr(est.message, k->message),
          "%s: estimate gave %d, \"%s\"", k->name, a, est.message);
    CHECK(b == k->status && p == NULL && strstr(post.message, k->message),
          "%s: posterior gave %d, \"%s\"", k->name, b, post.message);
    pairgibbs_fit_free(fit);
    pairgibbs_posterior_free(p);
  }
  pairgibbs_screening_free(s);
}

/* --- memory ------------------------------------------------------------ */

/* body() in a child process whose address space is capped at 2 GB, so that
 * a check that fails to refuse runs into the cap, not into the machine's
 * memory; its failures are counted here. Sanitizers reserve more address
 * space than that, so under them the child runs without the cap. */
static void under_memory_cap(const char *what, void (*body)(void)) {
  /* Text still in a buffer at the fork would belong to both processes and could be printed twice. */
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    /* The soft and the hard limit are both 2 * 2^30 = 2147483648 bytes, so the child cannot raise
       its limit again. */
    const struct rlimit cap = {(rlim_t)2 << 30, (rlim_t)2 << 30};
    /* 100 sets a limit that could not be applied apart from failed checks, which end the child
       with 1. */
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(100);
#endif
    body();
    fflush(stderr);
    /* _exit skips the exit handlers and stdio buffers copied from the parent, which is why stderr
       is flushed just before. */
    _exit(failures ? 1 : 0);
  }
  int status = 0;
  /* The child counts in its own copy of failures, so the exit status is the one thing that comes
     back. A child killed by a signal has no exit status and fails at WIFEXITED. */
  CHECK(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0,
        "%s: the child under the memory cap failed (status %d)", what, status);
}

/* The Bayesian route on the simulation: 100000 chains of 2e9 iterations
 * need petabytes for the draws alone, which the check must say. */
static void bayes_draws_refused(void) {
  pairgibbs_screening *s = simulated();
  pairgibbs_options o = gibbs_options();
  o.method = PAIRGIBBS_METHOD_BAYES;
  o.chains = 100000;
  /* The message counts 1999999500 kept iterations, so the default burn-in is 500. At 8 bytes a
     value, 1999999500 * 6 * 100000 comes to about 9.6e15 bytes. */
  o.bayes_sweeps = 2000000000;
  pairgibbs_error err;
  pairgibbs_fit *fit = NULL;
  const int est = pairgibbs_estimate(s, &o, &fit, &err);
  CHECK(est == PAIRGIBBS_ERR_MEMORY && fit == NULL &&
            strstr(err.message, "the Bayesian route would need") &&
            strstr(err.message,
                   "for 1999999500 kept iterations of 6 "
                   "parameters in each of 100000 chains") &&
            strstr(err.message, "ask for fewer chains, or fewer iterations"),
        "Bayesian estimate: %d, \"%s\"", est, err.message);
  /* Freeing sens1 adds a parameter, so the posterior's message must say 7 where the estimate's
     said 6. */
  o.estimate_accuracy[0] = 1;
  pairgibbs_posterior *p = NULL;
  const int post = pairgibbs_posterior_run(s, &o, &p, &err);
  CHECK(post == PAIRGIBBS_ERR_MEMORY && p == NULL &&
            strstr(err.message, "of 7 parameters in each of 100000 chains"),
        "Bayesian posterior: %d, \"%s\"", post, err.message);
  pairgibbs_screening_free(s);
}

/* 2^40 individuals with two covariates: refused before the design, which
 * the call would copy first, is read (x holds one row only). */
static void regression_simulation_refused(void) {
  /* Three design columns make one row of x: the intercept and the 2 covariates the message speaks
     of. beta has 3 columns times 3 cells, for 10, 01 and 11 against 00. */
  const double x[3] = {1, 0.5, 1}, beta[9] = {0};
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  const int sim = pairgibbs_simulate_regression(
      (int64_t)1 << 40, sim_pool, 3, x, beta, sens, spec, 1, &s, &err);
  CHECK(sim == PAIRGIBBS_ERR_MEMORY && s == NULL &&
            strstr(err.message,
                   "a simulation of 1099511627776 individuals "
                   "with 2 covariates would need") &&
            strstr(err.message, "ask for fewer individuals"),
        "simulate_regression 2^40: %d, \"%s\"", sim, err.message);
}

/* A billion pool sizes, checked before their list is built. */
static void design_range_refused(void) {
  pairgibbs_error err;
  const int check =
      pairgibbs_design_check_size(1000000000, 1000000000, 1000000000, &err);
  CHECK(check == PAIRGIBBS_ERR_MEMORY &&
            strstr(err.message,
                   "a design of 1000000000 pool sizes up to "
                   "1000000000 would need") &&
            strstr(err.message, "for the rows of results"),
        "design of 1e9 sizes: %d, \"%s\"", check, err.message);
  /* An ordinary request has to pass, so that the refusal above is known to depend on the size. */
  CHECK(pairgibbs_design_check_size(30, 30, 0, &err) == PAIRGIBBS_OK,
        "30 sizes: %s", err.message);
  /* A size over the limit is a wrong argument and gives a usage error, although memory for 5 sizes
     is no problem. */
  CHECK(pairgibbs_design_check_size(5, 1001, 0, &err) == PAIRGIBBS_ERR_USAGE &&
            strstr(err.message, "pool size 1001 is above the largest"),
        "a size above 1000: %s", err.message);
}

/* Runs too large for any machine are refused before they allocate, with
 * the tool's words. */
static void test_memory(void) {
  under_memory_cap("the Bayesian route", bayes_draws_refused);
  under_memory_cap("simulate_regression", regression_simulation_refused);
  under_memory_cap("design", design_range_refused);
  /* From here on the calls run in this process, without the cap. */
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  const int sim = pairgibbs_simulate((int64_t)1 << 40, sim_pool, truth_cellp,
                                     sens, spec, 1, &s, &err);
  /* The advice names the tool's -n although a C caller sees it, since these words are shared with
     the tool. */
  CHECK(sim == PAIRGIBBS_ERR_MEMORY && s == NULL &&
            strstr(err.message, "1099511627776 individuals of") &&
            strstr(err.message, "ask for fewer with -n"),
        "simulate 2^40: %d, \"%s\"", sim, err.message);
  s = simulated();
  pairgibbs_options o = gibbs_options();
  memcpy(o.cellp, truth_cellp, sizeof truth_cellp);
  /* 2^30 = 1073741824 still fits a 32-bit int, so the number reaches the memory check as it is. */
  o.chains = 1 << 30;
  pairgibbs_posterior *p = NULL;
  const int post = pairgibbs_posterior_run(s, &o, &p, &err);
  CHECK(post == PAIRGIBBS_ERR_MEMORY && p == NULL &&
            strstr(err.message, "1073741824 chains of") &&
            strstr(err.message, "ask for fewer with --chains"),
        "posterior of 2^30 chains: %d, \"%s\"", post, err.message);
  pairgibbs_fit *fit = NULL;
  const int est = pairgibbs_estimate(s, &o, &fit, &err);
  CHECK(est == PAIRGIBBS_ERR_MEMORY && fit == NULL &&
            strstr(err.message, "ask for fewer with --chains"),
        "estimate of 2^30 chains: %d, \"%s\"", est, err.message);
  pairgibbs_screening_free(s);
}

/* --- interrupting ------------------------------------------------------ */

typedef struct {
  pairgibbs_screening *s;
  /* Held by value, so the thread does not depend on the options of the function that started it. */
  pairgibbs_options o;
  int status;
  pairgibbs_error err;
} posterior_job;

/* The posterior is freed at once: the case is about the status and the message, which stay in the
   job for the thread that joins. */
static void *run_posterior_job(void *p) {
  posterior_job *j = p;
  pairgibbs_posterior *post = NULL;
  j->status = pairgibbs_posterior_run(j->s, &j->o, &post, &j->err);
  pairgibbs_posterior_free(post);
  return NULL;
}

/* A request to stop ends every route's call with its own status and
 * nothing made, before the work or in the middle of it, and the next call
 * runs once it is cleared. */
static void test_interrupt(void) {
  pairgibbs_screening *s = simulated();
  /* The other three begin as copies of the Gibbs options, so they differ from it just in the lines
     below. */
  pairgibbs_options gibbs = gibbs_options(), exact = gibbs, bayes = gibbs,
                    joint = gibbs;
  exact.method = PAIRGIBBS_METHOD_EXACT;
  bayes.method = PAIRGIBBS_METHOD_BAYES;
  joint.method = PAIRGIBBS_METHOD_EXACT;
  /* Estimating sens1 as well turns the exact route into the joint fit, a fourth path that must
     notice the request. */
  joint.estimate_accuracy[0] = 1;
  const struct {
    const char *name;
    const pairgibbs_options *o;
  } routes[] = {{"exact", &exact},
                {"gibbs", &gibbs},
                {"bayes", &bayes},
                {"joint", &joint}};
  /* Made once for eight calls. The request has to stay in force until it is cleared, not be used
     up by the first call that sees it. */
  pairgibbs_interrupt();
  for (size_t r = 0; r < sizeof routes / sizeof *routes; ++r) {
    pairgibbs_error err;
    pairgibbs_fit *fit = NULL;
    const int est = pairgibbs_estimate(s, routes[r].o, &fit, &err);
    CHECK(est == PAIRGIBBS_ERR_INTERRUPTED && fit == NULL &&
              strcmp(err.message, "interrupted") == 0 &&
              err.code == PAIRGIBBS_ERR_INTERRUPTED,
          "%s estimate: %d, \"%s\"", routes[r].name, est, err.message);
    pairgibbs_posterior *p = NULL;
    const int post = pairgibbs_posterior_run(s, routes[r].o, &p, &err);
    CHECK(post == PAIRGIBBS_ERR_INTERRUPTED && p == NULL,
          "%s posterior: %d, \"%s\"", routes[r].name, post, err.message);
  }
  pairgibbs_interrupt_clear();
  for (size_t r = 0; r < sizeof routes / sizeof *routes; ++r) {
    pairgibbs_error err;
    pairgibbs_fit *fit = NULL;
    CHECK(pairgibbs_estimate(s, routes[r].o, &fit, &err) == PAIRGIBBS_OK,
          "%s estimate after the clear: %s", routes[r].name, err.message);
    pairgibbs_fit_free(fit);
  }
  /* A chain of a billion sweeps, stopped while it runs. */
  posterior_job j = {s, gibbs, -1, {0, ""}};
  memcpy(j.o.cellp, truth_cellp, sizeof truth_cellp);
  /* Long enough to be running still when the request comes, and a single chain keeps the work in
     one piece. */
  j.o.sweeps = 1000000000;
  j.o.chains = 1;
  pthread_t t;
  CHECK(pthread_create(&t, NULL, run_posterior_job, &j) == 0, "a thread");
  /* 200 ms give the thread time to get into its sweeps, so the request meets a chain at work. The
     calls above cover a request made beforehand. */
  const struct timespec moment = {0, 200 * 1000 * 1000};
  nanosleep(&moment, NULL);
  pairgibbs_interrupt();
  /* Joined before the request is cleared. Clearing it first could take it back before the chain
     has looked, and the join would then wait for a billion sweeps. */
  pthread_join(t, NULL);
  pairgibbs_interrupt_clear();
  CHECK(j.status == PAIRGIBBS_ERR_INTERRUPTED &&
            strcmp(j.err.message, "interrupted") == 0,
        "a running chain: %d, \"%s\"", j.status, j.err.message);
  pairgibbs_screening_free(s);
}

/* Wald intervals refuse what would give a reversed or meaningless one,
 * naming it, and write nothing then. */
static void test_wald(void) {
  const double est[3] = {0.25, 0.5, 0.1}, good_se[3] = {0.1, NAN, INFINITY};
  double ci[6];
  pairgibbs_error err;
  /* 0.25 - 1.96 * 0.1 is about 0.054, the first lower end. A NaN standard error gives a NaN pair,
     and an infinite one gives the whole range from 0 to 1, so the ends are cut to that range. */
  CHECK(pairgibbs_wald_intervals(3, est, good_se, 0.95, ci, &err) ==
                PAIRGIBBS_OK &&
            fabs(ci[0] - (0.25 - 1.959963984540054 * 0.1)) < 1e-15 &&
            isnan(ci[2]) && isnan(ci[3]) && ci[4] == 0 && ci[5] == 1,
        "good: %s", err.message);
  const struct {
    const char *name;
    double est[3], se[3];
    const char *message;
  } cases[] = {
      {"a negative SE",
       {0.25, 0.5, 0.1},
       {0.1, -1, 0.1},
       "standard error 2 of 3 is -1; a standard error is 0 or more"},
      {"an SE of -infinity",
       {0.25, 0.5, 0.1},
       {0.1, 0.1, -INFINITY},
       "standard error 3 of 3 is -inf"},
      {"a NaN estimate",
       {NAN, 0.5, 0.1},
       {0.1, 0.1, 0.1},
       "estimate 1 of 3 is nan, with a standard error of 0.1"},
      {"an infinite estimate",
       {0.25, INFINITY, 0.1},
       {0.1, 0.2, 0.1},
       "estimate 2 of 3 is inf"},
  };
  for (size_t c = 0; c < sizeof cases / sizeof *cases; ++c) {
    /* 7 cannot be an end of an interval on [0, 1], so finding it afterwards shows that nothing was
       written. The first and last entries stand for the six. */
    double out[6] = {7, 7, 7, 7, 7, 7};
    const int status =
        pairgibbs_wald_intervals(3, cases[c].est, cases[c].se, 0.95, out, &err);
    CHECK(status == PAIRGIBBS_ERR_INPUT &&
              strstr(err.message, cases[c].message) && out[0] == 7 &&
              out[5] == 7,
          "%s: %d, \"%s\"", cases[c].name, status, err.message);
  }
}

/* Credible intervals: each parameter's column of the draws on its own, in
 * the (lower, upper) layout of the Wald intervals; the bad calls refused,
 * writing nothing. */
static void test_credible(void) {
  /* Two parameters of five draws each, column-major, out of order. */
  const double values[10] = {4, 1, 16, 2, 8, 0.3, 0.1, 0.2, 0.5, 0.4};
  double ci[4];
  pairgibbs_error err;
  /* Level 0.5 leaves a quarter on each side. Sorted, the second column is 0.1 to 0.5; the
     quartiles fall on positions 1 and 3 counted from 0, which are 0.2 and 0.4. */
  check_ok(pairgibbs_credible_intervals(
               5, 2, values, 0.5, PAIRGIBBS_INTERVAL_EQUAL_TAILED, ci, &err),
           &err, "equal-tailed");
  /* R's quantile(c(1, 2, 4, 8, 16), c(0.25, 0.75)) is 2, 8. */
  CHECK(ci[0] == 2 && ci[1] == 8 && fabs(ci[2] - 0.2) < 1e-15 &&
            fabs(ci[3] - 0.4) < 1e-15,
        "equal-tailed: %g %g %g %g", ci[0], ci[1], ci[2], ci[3]);
  /* 0.6 of five draws is three. In the second column the three windows are each about 0.2 wide,
     and the lowest, 0.1 to 0.3, is the one expected. */
  check_ok(pairgibbs_credible_intervals(5, 2, values, 0.6,
                                        PAIRGIBBS_INTERVAL_HPD, ci, &err),
           &err, "hpd");
  /* Three of five draws: [1, 4] is the shortest window of 1, 2, 4, 8, 16. */
  CHECK(ci[0] == 1 && ci[1] == 4 && ci[2] == 0.1 && ci[3] == 0.3,
        "hpd: %g %g %g %g", ci[0], ci[1], ci[2], ci[3]);
  const double with_nan[3] = {0.1, NAN, 0.3};
  /* The call below passes one parameter, hence "not -1 and 1" in the last message. The arguments a
     case does not spoil are valid. */
  const struct {
    const char *name;
    int64_t draws;
    const double *values;
    double level;
    int32_t method;
    int status;
    const char *message;
  } cases[] = {
      {"level 1", 5, values, 1, 0, PAIRGIBBS_ERR_USAGE,
       "level must be between 0 and 1, not 1"},
      {"level NaN", 5, values, NAN, 0, PAIRGIBBS_ERR_USAGE, "not nan"},
      {"method 2", 5, values, 0.9, 2, PAIRGIBBS_ERR_USAGE,
       "method must be PAIRGIBBS_INTERVAL_EQUAL_TAILED (0) or "
       "PAIRGIBBS_INTERVAL_HPD (1), not 2"},
      {"a NaN draw", 3, with_nan, 0.9, 0, PAIRGIBBS_ERR_INPUT,
       "draw 2 of parameter 1 is nan"},
      {"negative draws", -1, values, 0.9, 0, PAIRGIBBS_ERR_USAGE,
       "draws and parameters must be 0 or more, not -1 and 1"},
  };
  for (size_t c = 0; c < sizeof cases / sizeof *cases; ++c) {
    double out[2] = {7, 7};
    const int status = pairgibbs_credible_intervals(
        cases[c].draws, 1, cases[c].values, cases[c].level, cases[c].method,
        out, &err);
    CHECK(status == cases[c].status && strstr(err.message, cases[c].message) &&
              out[0] == 7 && out[1] == 7,
          "%s: %d, \"%s\"", cases[c].name, status, err.message);
  }
}

/* The delta-method SEs of predicted cells: a design of one column (the
 * intercept) with cells 10, 01, 11 at log odds 0 against 00 gives every
 * cell 1/4; with cov the identity, d p00 / d beta_c = -1/16 for each c, so
 * se(p00) = sqrt(3) / 16, and d p10 / d beta = (3, -1, -1) / 16 gives
 * sqrt(11) / 16. A value that is not finite is refused, naming the row. */
static void test_regress_cells_se(void) {
  const double x[2] = {1, 1}, beta[3] = {0, 0, 0};
  const double cov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  /* Six columns for two rows, one column after the other: se[0] and se[1] are p00 for rows 1 and
     2, se[2] is p10 for row 1, and se[8] is trait 1 for row 1. */
  double se[12];
  pairgibbs_error err;
  check_ok(pairgibbs_regress_cells_se(2, 1, x, beta, cov, se, &err), &err,
           "regress_cells_se");
  /* Trait 1, p10 + p11: gradient (3 - 1, -1 - 1, -1 + 3) / 16 = (2, -2, 2)
   * / 16, se sqrt(12) / 16. */
  CHECK(fabs(se[0] - sqrt(3) / 16) < 1e-15 &&
            fabs(se[2] - sqrt(11) / 16) < 1e-15 && se[1] == se[0] &&
            fabs(se[8] - sqrt(12) / 16) < 1e-15,
        "regress_cells_se: %.17g %.17g %.17g", se[0], se[2], se[8]);
  const double bad[2] = {1, INFINITY};
  /* A mark in row 1, whose covariate is fine. It must survive, so the bad value in row 2 has to be
     found before the first row is written. */
  se[0] = 7;
  CHECK(pairgibbs_regress_cells_se(2, 1, bad, beta, cov, se, &err) ==
                PAIRGIBBS_ERR_INPUT &&
            strstr(err.message, "row 2") &&
            strstr(err.message, "covariate column 1 is inf") && se[0] == 7,
        "a covariate of inf: \"%s\", row 1 %g", err.message, se[0]);
  CHECK(pairgibbs_regress_cells_se(2, 1, x, beta, NULL, se, &err) ==
            PAIRGIBBS_ERR_USAGE,
        "no covariance: \"%s\"", err.message);
}

/* Chi-square upper tails: the closed forms of 2 and 4 degrees of freedom,
 * the ends, and a value close to 1 (a statistic far below its df); a NaN
 * statistic or a df that is no finite number above 0 refused, naming it
 * and writing nothing. */
static void test_chi_square(void) {
  const double stat[6] = {3, 7, 0, -1, INFINITY, 1e-3};
  const double df[6] = {2, 4, 3, 1, 5, 10};
  /* For 2 df the tail is exp(-x/2), so 3 gives exp(-1.5). For 4 df it is exp(-x/2) * (1 + x/2), so
     7 gives exp(-3.5) * 4.5. The NaN holds the place of the sixth value, which the loop leaves
     out. */
  const double want[6] = {exp(-1.5), exp(-3.5) * 4.5, 1, 1, 0, NAN};
  double p[6];
  pairgibbs_error err;
  check_ok(pairgibbs_chi_square_upper_tail(6, stat, df, p, &err), &err,
           "chi-square");
  for (int i = 0; i < 5; ++i)
    CHECK(fabs(p[i] - want[i]) <= 1e-15 * want[i] || p[i] == want[i],
          "chi-square %d: %.17g, not %.17g", i, p[i], want[i]);
  CHECK(p[5] < 1 && p[5] > 1 - 1e-12, "chi2(10) > 0.001: %.17g", p[5]);
  /* With a count of 0 the arrays are not needed, so NULL for each must be accepted. */
  check_ok(pairgibbs_chi_square_upper_tail(0, NULL, NULL, NULL, &err), &err,
           "no statistics");
  const struct {
    const char *name;
    double stat, df;
    const char *message;
  } cases[] = {
      {"a NaN statistic", NAN, 2, "statistic 2 of 2 is nan"},
      {"df 0", 1, 0, "df 2 of 2 is 0; degrees of freedom are a finite"},
      {"df -1", 1, -1, "df 2 of 2 is -1"},
      {"df inf", 1, INFINITY, "df 2 of 2 is inf"},
      {"df NaN", 1, NAN, "df 2 of 2 is nan"},
  };
  for (size_t c = 0; c < sizeof cases / sizeof *cases; ++c) {
    /* The good value comes first and the bad one second, so the message must count to "2 of 2" and
       out[0] shows whether the first result was written too early. */
    const double s2[2] = {1, cases[c].stat}, d2[2] = {1, cases[c].df};
    double out[2] = {7, 7};
    const int status = pairgibbs_chi_square_upper_tail(2, s2, d2, out, &err);
    CHECK(status == PAIRGIBBS_ERR_INPUT &&
              strstr(err.message, cases[c].message) && out[0] == 7 &&
              out[1] == 7,
          "%s: %d, \"%s\"", cases[c].name, status, err.message);
  }
}

/* --- the cases ----------------------------------------------------------- */

static void estimate_run(int method, int simulated_data, const option_case *c,
                         const char *what) {
  /* Must come before sim_csv is passed on, since that string is empty until the simulation has
     been written. */
  if (simulated_data) simulate_by_tool();
  test_estimate(simulated_data ? sim_csv : example, method, c, what);
}
/* test_NAME: an estimate by METHOD of the example or of the simulation,
 * with the options of OPTIONS. */
#define ESTIMATE_CASE(name, method, simulated_data, options) \
  static void test_##name(void) {                            \
    estimate_run(method, simulated_data, options, #name);    \
  }
/* Each line defines a function test_ plus the first argument, which CASE looks for by the same
   name below. The name is also the text in front of the case's messages. */
ESTIMATE_CASE(estimate_exact_example, PAIRGIBBS_METHOD_EXACT, 0, &defaults)
ESTIMATE_CASE(estimate_exact_simulated, PAIRGIBBS_METHOD_EXACT, 1, &defaults)
ESTIMATE_CASE(estimate_exact_every_option, PAIRGIBBS_METHOD_EXACT, 1, &all_set)
ESTIMATE_CASE(estimate_gibbs_example, PAIRGIBBS_METHOD_GIBBS, 0, &defaults)
ESTIMATE_CASE(estimate_gibbs_simulated, PAIRGIBBS_METHOD_GIBBS, 1, &defaults)
ESTIMATE_CASE(estimate_gibbs_every_option, PAIRGIBBS_METHOD_GIBBS, 1, &all_set)

static void test_posterior_case(size_t c) {
  /* Each case runs in a process of its own, so the simulation is written anew here rather than
     taken over from another case. */
  simulate_by_tool();
  test_posterior(sim_csv, &posterior_cases[c]);
}
/* The number is the position in posterior_cases, and the function's name has to fit what stands
   there. */
static void test_posterior_gibbs(void) { test_posterior_case(0); }
static void test_posterior_gibbs_mcse_target(void) { test_posterior_case(1); }
static void test_posterior_gibbs_mcse_out_of_reach(void) {
  test_posterior_case(2);
}
static void test_posterior_gibbs_too_few_draws(void) { test_posterior_case(3); }
static void test_posterior_exact(void) { test_posterior_case(4); }
static void test_accuracy_routes(void) {
  simulate_by_tool();
  test_accuracy(sim_csv);
}

typedef struct {
  const char *name;
  void (*run)(void);
} test_case;

/* Makes the text and the function from one word, so the name given on the command line cannot
   drift from the function it starts. */
#define CASE(name) \
  { #name, test_##name }
/* A test function runs only if it is listed here. The order does not matter to main, which picks a
   single entry by name. */
static const test_case cases[] = {
    CASE(example),
    CASE(bad_columns),
    CASE(bad_calls),
    CASE(extra_columns),
    CASE(read_all),
    CASE(exact_mle_posterior),
    CASE(simulate),
    CASE(estimate_exact_example),
    CASE(estimate_exact_simulated),
    CASE(estimate_exact_every_option),
    CASE(estimate_gibbs_example),
    CASE(estimate_gibbs_simulated),
    CASE(estimate_gibbs_every_option),
    CASE(posterior_gibbs),
    CASE(posterior_gibbs_mcse_target),
    CASE(posterior_gibbs_mcse_out_of_reach),
    CASE(posterior_gibbs_too_few_draws),
    CASE(posterior_exact),
    CASE(threads),
    CASE(concurrent_first_check),
    CASE(strings_outlive_the_check),
    CASE(option_ranges),
    CASE(memory),
    CASE(accuracy_routes),
    CASE(interrupt),
    CASE(wald),
    CASE(credible),
    CASE(regress_cells_se),
    CASE(chi_square),
};

int main(int argc, char **argv) {
  /* Five arguments and the program's own name. Exit status 2 is kept for a wrong call or a missing
     directory, apart from the 1 of failed checks. */
  if (argc != 6) {
    fprintf(stderr, "usage: %s CASE TOOL EXAMPLE_CSV LIBDIR WORK_DIR\n",
            argv[0]);
    return 2;
  }
  /* The strings of argv last as long as the process, so the pointers can be kept without copying. */
  tool = argv[2], example = argv[3], libdir = argv[4], work = argv[5];
  /* A directory left from an earlier run is fine. mkdir makes just the last part of the path, so
     its parent has to exist. */
  if (mkdir(work, 0700) != 0 && errno != EEXIST) {
    perror(work);
    return 2;
  }
  for (size_t c = 0; c < sizeof cases / sizeof *cases; ++c)
    if (strcmp(cases[c].name, argv[1]) == 0) {
      cases[c].run();
      if (failures) fprintf(stderr, "%d failures\n", failures);
      /* Reduced to 0 or 1, because an exit status keeps just 8 bits and a count of 256 would look
         like success. */
      return failures ? 1 : 0;
    }
  /* A misspelled name must not pass as a run without failures. */
  fprintf(stderr, "%s: no case \"%s\"\n", argv[0], argv[1]);
  return 2;
}
