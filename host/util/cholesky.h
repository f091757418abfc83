// cholesky.h - Cholesky factorisation, solve and inverse of a small dense
// symmetric matrix in plain loops of a fixed order, so that the results
// depend on nothing but this code: not on a linear-algebra library's
// version, blocking or vector width (the R package builds with its own).
#ifndef PAIRGIBBS_HOST_UTIL_CHOLESKY_H
#define PAIRGIBBS_HOST_UTIL_CHOLESKY_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace pairgibbs::host {

// a (n x n, row-major, symmetric) into its lower Cholesky factor L, in
// place (the upper triangle is left as it was). False unless a is
// positive definite.
inline bool cholesky(std::vector<double> &a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0) || !std::isfinite(d)) return false;
    const double root = std::sqrt(d);
    a[j * n + j] = root;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (std::size_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / root;
    }
  }
  return true;
}

// Solves L L' x = b in place.
inline void cholesky_solve(const std::vector<double> &l, std::size_t n,
                           double *b) {
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l[k * n + i] * b[k];
    b[i] = s / l[i * n + i];
  }
}

// (L L')^-1, row-major, exactly symmetric.
inline std::vector<double> cholesky_inverse(const std::vector<double> &l,
                                            std::size_t n) {
  std::vector<double> inv(n * n, 0.0), e(n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) e[i] = i == j ? 1 : 0;
    cholesky_solve(l, n, e.data());
    for (std::size_t i = 0; i < n; ++i) inv[i * n + j] = e[i];
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      inv[i * n + j] = inv[j * n + i] = (inv[i * n + j] + inv[j * n + i]) / 2;
  return inv;
}

}  // namespace pairgibbs::host

#endif
