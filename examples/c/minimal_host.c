/* minimal_host.c - the smallest host of the two samplers: load each library
 * with dlopen, fill the arrays, call the entry point, read the results.
 *
 * Three individuals share one pool that tested positive for trait 1, so all
 * three were retested on their own. Two sweeps are run with fixed uniform
 * numbers; the first is burn-in. Set PAIRGIBBS_LIBDIR to the directory that
 * holds libpairtally.so.0 and libpairscore.so.0 (an installed prefix's lib/),
 * or leave it unset to use the system's library search.
 *
 *   cc -I PREFIX/include -o minimal_host minimal_host.c -ldl
 *   PAIRGIBBS_LIBDIR=PREFIX/lib ./minimal_host
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "pairgibbs.h"

/* Looks `symbol` up in libNAME.so.0; exits with a message on failure. */
static void *entry_point(const char *name, const char *symbol) {
  const char *dir = getenv("PAIRGIBBS_LIBDIR");
  char path[4096];
  snprintf(path, sizeof path, "%s%slib%s.so.0", dir ? dir : "", dir ? "/" : "",
           name);
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void *fn = lib ? dlsym(lib, symbol) : NULL;
  if (!fn) {
    fprintf(stderr, "minimal_host: %s\n", dlerror());
    exit(1);
  }
  return fn; /* the library stays loaded until the process ends */
}

enum { NIND = 3, NCOL = 7 + 3, NITER = 2 };

int main(void) {
  pairtally_fn pairtally = (pairtally_fn)entry_point("pairtally", "pairtally_");
  pairscore_fn pairscore = (pairscore_fn)entry_point("pairscore", "pairscore_");

  /* tdata, one row per individual, stored column by column:
   * stat1 stat2 pooltest1 pooltest2 indtest1 indtest2 psize members... */
  const int32_t rows[NIND][NCOL] = {
      {0, 0, 1, 0, 1, 0, 3, 1, 2, 3},
      {0, 0, 1, 0, 0, 0, 3, 1, 2, 3},
      {0, 0, 1, 0, 0, 1, 3, 1, 2, 3},
  };
  int32_t tdata[NCOL * NIND];
  const int32_t nind = NIND, niter = NITER, nburn = 1, nspare = 0;
  const double sens[2] = {0.9, 0.8}, spec[2] = {0.95, 0.9};
  const double cellp[4] = {0.7, 0.1, 0.15, 0.05}; /* cells 00, 10, 01, 11 */
  /* unif(j, i) for individual j in sweep i, column by column. */
  const double unif[NIND * NITER] = {0.5, 0.3, 0.9, 0.2, 0.6, 0.05};
  int32_t tally[NIND * 4] = {0}; /* added to, so start from zero */
  double score[NITER * 3] = {0};

  for (int j = 0; j < NIND; ++j)
    for (int c = 0; c < NCOL; ++c) tdata[c * NIND + j] = rows[j][c];
  pairtally(&nind, tdata, &nspare, &niter, &nburn, sens, spec, cellp, tally,
            unif);

  printf("individual  P(00)  P(10)  P(01)  P(11)  last (stat1,stat2)\n");
  for (int j = 0; j < NIND; ++j) {
    printf("%10d", j + 1);
    for (int k = 0; k < 4; ++k)
      printf("  %5.3f", tally[k * NIND + j] / (double)(niter - nburn));
    printf("  (%d,%d)\n", tdata[j], tdata[NIND + j]);
  }

  /* The same chain from the same start, now scoring every sweep. */
  for (int j = 0; j < NIND; ++j)
    for (int c = 0; c < NCOL; ++c) tdata[c * NIND + j] = rows[j][c];
  pairscore(&nind, tdata, &nspare, &niter, &nburn, sens, spec, cellp, score,
            unif);

  printf("sweep  score(00)  score(10)  score(01)\n");
  for (int i = 0; i < NITER; ++i)
    printf("%5d  %9.6f  %9.6f  %9.6f\n", i + 1, score[i], score[NITER + i],
           score[2 * NITER + i]);
  return 0;
}
