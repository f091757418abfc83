/* capi_call.c - a consumer built against the installed C API with
 * pkg-config: it simulates a screening, estimates it on the Gibbs route
 * (whose samplers the library finds beside itself) and checks that the
 * estimate is a probability vector. Exits non-zero on any failure. */
#include <math.h>
#include <pairgibbs_capi.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (strcmp(pairgibbs_version(), argv[1]) != 0) {
    printf("FAIL version %s, want %s\n", pairgibbs_version(), argv[1]);
    return 1;
  }
  const double cellp[4] = {0.85, 0.07, 0.05, 0.03};
  const double sens[2] = {0.95, 0.92}, spec[2] = {0.98, 0.97};
  pairgibbs_error err;
  pairgibbs_screening *s = NULL;
  pairgibbs_fit *fit = NULL;
  pairgibbs_options o;
  pairgibbs_options_init(&o);
  o.method = PAIRGIBBS_METHOD_GIBBS;
  memcpy(o.sens, sens, sizeof sens);
  memcpy(o.spec, spec, sizeof spec);
  if (pairgibbs_simulate(200, 5, cellp, sens, spec, 3, &s, &err) ||
      pairgibbs_estimate(s, &o, &fit, &err)) {
    printf("FAIL %d: %s\n", err.code, err.message);
    return 1;
  }
  pairgibbs_fit_values v;
  pairgibbs_fit_get(fit, &v);
  double sum = 0;
  for (int k = 0; k < 4; ++k) sum += v.estimate[k];
  pairgibbs_fit_free(fit);
  pairgibbs_screening_free(s);
  if (v.individuals != 200 || fabs(sum - 1) > 1e-9) {
    printf("FAIL %lld individuals, estimate sums to %.17g\n",
           (long long)v.individuals, sum);
    return 1;
  }
  return 0;
}
