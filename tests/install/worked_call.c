/* worked_call.c - a consumer linked against the installed samplers (by
 * find_package or by pkg-config) runs the three-individual worked call
 * through both entry points and checks every output against the values
 * derived by hand from the model. Exits non-zero on any mismatch. */
#include <pairgibbs.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { NIND = 3, NCOL = 10, NITER = 2 };

/* One pool of three; pool positive for trait 1 only, so every member was
 * retested: own outcomes (1,0), (0,0), (0,1). Column-major, 1-based rows. */
static void fill_tdata(int32_t tdata[NCOL * NIND]) {
  static const int32_t rows[NIND][NCOL] = {
      {0, 0, 1, 0, 1, 0, 3, 1, 2, 3},
      {0, 0, 1, 0, 0, 0, 3, 1, 2, 3},
      {0, 0, 1, 0, 0, 1, 3, 1, 2, 3},
  };
  for (int j = 0; j < NIND; ++j)
    for (int c = 0; c < NCOL; ++c) tdata[c * NIND + j] = rows[j][c];
}

static int failures;

static void expect_int(const char *what, int j, int32_t got, int32_t want) {
  if (got != want) {
    printf("FAIL %s row %d: got %d, want %d\n", what, j + 1, got, want);
    ++failures;
  }
}

static void expect_double(const char *what, int i, double got, double want) {
  if (memcmp(&got, &want, sizeof got) != 0) {
    printf("FAIL %s row %d: got %.17g, want %.17g\n", what, i + 1, got, want);
    ++failures;
  }
}

/* tdata columns 1 and 2 at return: sweep 2 drew cells 2, 1, 1. */
static void expect_final_statuses(const char *who, const int32_t *tdata) {
  static const int32_t want[NIND][2] = {{1, 0}, {0, 0}, {0, 0}};
  for (int j = 0; j < NIND; ++j)
    for (int t = 0; t < 2; ++t)
      expect_int(who, j, tdata[t * NIND + j], want[j][t]);
}

int main(void) {
  const int32_t nind = NIND, niter = NITER, nburn = 1, nspare = 0;
  const double sens[2] = {0.9, 0.8}, spec[2] = {0.95, 0.9};
  const double cellp[4] = {0.7, 0.1, 0.15, 0.05};
  const double unif[NIND * NITER] = {0.5, 0.3, 0.9, 0.2, 0.6, 0.05};
  int32_t tdata[NCOL * NIND];

  /* Only sweep 2 is counted: cells 2, 1, 1. */
  int32_t tally[NIND * 4] = {0};
  static const int32_t want_tally[NIND][4] = {
      {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
  fill_tdata(tdata);
  pairtally_(&nind, tdata, &nspare, &niter, &nburn, sens, spec, cellp, tally,
             unif);
  for (int j = 0; j < NIND; ++j)
    for (int k = 0; k < 4; ++k)
      expect_int("tally", j, tally[k * NIND + j], want_tally[j][k]);
  expect_final_statuses("pairtally_ tdata", tdata);

  /* Sweep 1 draws cells 2, 1, 3 and sweep 2 cells 2, 1, 1; no cell 4, so
   * each column only gains 1/cellp(k) per draw of cell k. */
  double score[NITER * 3] = {0};
  const double want_score[NITER][3] = {
      {1 / 0.7, 1 / 0.1, 1 / 0.15},
      {1 / 0.7 + 1 / 0.7, 1 / 0.1, 0},
  };
  fill_tdata(tdata);
  pairscore_(&nind, tdata, &nspare, &niter, &nburn, sens, spec, cellp, score,
             unif);
  for (int i = 0; i < NITER; ++i)
    for (int k = 0; k < 3; ++k)
      expect_double("score", i, score[k * NITER + i], want_score[i][k]);
  expect_final_statuses("pairscore_ tdata", tdata);

  printf("%s: %d mismatches\n", failures ? "FAIL" : "ok", failures);
  return failures ? 1 : 0;
}
