/*
 * c_host_test.c - a plain C host: loads each built library with dlopen,
 * looks the entry point up under its bare name, runs the three-member worked
 * call and checks the results. Catches a C++-mangled or decorated export and
 * an argument list that a C caller cannot use as declared.
 *
 * PAIRTALLY_PATH and PAIRSCORE_PATH are set by the build.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pairgibbs.h"

enum { nind = 3, width = 10, niter = 2 };

static int failures;

static void check(int ok, const char *lib, const char *what) {
  if (!ok) {
    fprintf(stderr, "%s: %s\n", lib, what);
    ++failures;
  }
}

static void *entry(const char *path, const char *name) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return NULL;
  }
  void *sym = dlsym(lib, name);
  if (!sym) fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
  return sym;
}

/* One pool of three positive for trait 1 only; own outcomes (1, 0), (0, 0),
 * (0, 1); every row lists all three members; everyone starts at (0, 0). */
static void fill_tdata(int32_t tdata[width * nind]) {
  static const int32_t own[nind][2] = {{1, 0}, {0, 0}, {0, 1}};
  memset(tdata, 0, sizeof(int32_t) * width * nind);
  for (int j = 0; j < nind; ++j) {
    tdata[2 * nind + j] = 1;
    tdata[4 * nind + j] = own[j][0];
    tdata[5 * nind + j] = own[j][1];
    tdata[6 * nind + j] = 3;
    for (int m = 0; m < 3; ++m) tdata[(7 + m) * nind + j] = m + 1;
  }
}

static const double sens[2] = {0.9, 0.8}, spec[2] = {0.95, 0.9};
static const double cellp[4] = {0.7, 0.1, 0.15, 0.05};
static const double unif[nind * niter] = {0.5, 0.3, 0.9, 0.2, 0.6, 0.05};

/* Sweep 2 draws cells 2, 1, 1: statuses (1, 0), (0, 0), (0, 0). */
static void check_final(const int32_t tdata[width * nind], const char *lib) {
  static const int32_t want[2][nind] = {{1, 0, 0}, {0, 0, 0}};
  for (int j = 0; j < nind; ++j) {
    check(tdata[j] == want[0][j], lib, "stat1 after sweep 2");
    check(tdata[nind + j] == want[1][j], lib, "stat2 after sweep 2");
  }
}

static int close_to(double got, double want) {
  return fabs(got - want) <= 1e-13 * fabs(want);
}

int main(void) {
  const int32_t n = nind, iters = niter, nburn = 1;
  int32_t tdata[width * nind];

  pairtally_fn tally_entry = (pairtally_fn)entry(PAIRTALLY_PATH, "pairtally_");
  check(tally_entry != NULL, "pairtally", "entry point not found");
  if (tally_entry) {
    /* Only sweep 2 (cells 2, 1, 1) is counted. */
    static const int32_t want[nind * 4] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t tally[nind * 4] = {0};
    fill_tdata(tdata);
    tally_entry(&n, tdata, NULL, &iters, &nburn, sens, spec, cellp, tally,
                unif);
    check(memcmp(tally, want, sizeof want) == 0, "pairtally", "tally");
    check_final(tdata, "pairtally");
  }

  pairscore_fn score_entry = (pairscore_fn)entry(PAIRSCORE_PATH, "pairscore_");
  check(score_entry != NULL, "pairscore", "entry point not found");
  if (score_entry) {
    /* Sweep 1 (cells 2, 1, 3): (1/0.7, 1/0.1, 1/0.15); sweep 2 (cells 2, 1,
     * 1): (2/0.7, 1/0.1, 0). Stored column by column. */
    const double want[niter * 3] = {1 / 0.7, 2 / 0.7,  1 / 0.1,
                                    1 / 0.1, 1 / 0.15, 0.0};
    double score[niter * 3] = {0};
    fill_tdata(tdata);
    score_entry(&n, tdata, NULL, &iters, NULL, sens, spec, cellp, score, unif);
    for (int e = 0; e < niter * 3; ++e)
      check(want[e] == 0.0 ? score[e] == 0.0 : close_to(score[e], want[e]),
            "pairscore", "score");
    check_final(tdata, "pairscore");
  }

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
