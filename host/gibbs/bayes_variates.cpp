// bayes_variates.cpp - Gamma, Beta and Dirichlet variates; see
// bayes_variates.h.
#include "host/gibbs/bayes_variates.h"

#include <algorithm>
#include <cmath>

#include "host/util/special_functions.h"

namespace pairgibbs::host {

// Builds every variate from uniforms of the caller's stream: uniforms make normals, normals make
// log-Gammas, and these make Betas and Dirichlets. Rejection loops use a varying number of
// uniforms, so the order of calls on a stream fixes its results. Half a step is added to the 53
// bits to keep a uniform above 0, where its log is finite.
double open_unit(engine &rng) {
  return (static_cast<double>(rng() >> 11) + 0.5) * 0x1p-53;
}

double standard_normal(engine &rng) {
  for (;;) {
    const double u = 2 * open_unit(rng) - 1, v = 2 * open_unit(rng) - 1;
    const double s = u * u + v * v;
    if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
  }
}

double log_gamma_variate(engine &rng, double shape) {
  if (shape < 1)
    return log_gamma_variate(rng, shape + 1) + std::log(open_unit(rng)) / shape;
  const double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
  for (;;) {
    const double x = standard_normal(rng);
    const double t = 1 + c * x;
    if (!(t > 0)) continue;
    const double v = t * t * t, u = open_unit(rng);
    if (u < 1 - 0.0331 * (x * x) * (x * x)) return std::log(d * v);
    if (std::log(u) < 0.5 * x * x + d * (1 - v + std::log(v)))
      return std::log(d * v);
  }
}

double beta_variate(engine &rng, double a, double b) {
  const double la = log_gamma_variate(rng, a), lb = log_gamma_variate(rng, b);
  return 1 / (1 + std::exp(lb - la));
}

double truncated_beta_variate(engine &rng, double a, double b, double above) {
  if (!(above > 0)) return beta_variate(rng, a, b);
  for (int tries = 0; tries < 64; ++tries) {
    const double x = beta_variate(rng, a, b);
    if (x > above) return x;
  }
  // Maps a uniform onto the part above the bound: with f_lo = 0.98, a uniform of 0.5 aims at 0.99.
  const double f_lo = incomplete_beta(above, a, b);
  const double target = f_lo + (1 - f_lo) * open_unit(rng);
  double lo = above, hi = 1;
  for (int it = 0; it < 60; ++it) {
    const double mid = (lo + hi) / 2;
    (incomplete_beta(mid, a, b) < target ? lo : hi) = mid;
  }
  // Keeps the result strictly above the bound even if the bisection closes in on it.
  return std::max((lo + hi) / 2, std::nextafter(above, 1.0));
}

cell4 dirichlet_variate(engine &rng, const cell4 &alpha) {
  cell4 l;
  for (std::size_t k = 0; k < 4; ++k) l[k] = log_gamma_variate(rng, alpha[k]);
  // Scaling by the largest makes its term 1, so the sum cannot underflow to 0 however small the
  // Gammas are.
  const double top = *std::max_element(l.begin(), l.end());
  double sum = 0;
  for (double &v : l) sum += (v = std::exp(v - top));
  for (double &v : l) v /= sum;
  return l;
}

}  // namespace pairgibbs::host
