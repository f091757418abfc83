// wald.h - Wald intervals and the standard error of a sum of cells, shared
// by both routes' reports.
#ifndef PAIRGIBBS_HOST_UTIL_WALD_H
#define PAIRGIBBS_HOST_UTIL_WALD_H

#include <algorithm>
#include <array>
#include <cmath>

#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// interval (lower, upper) is in pairgibbs_host.h.

// The standard normal's 97.5% point.
inline constexpr double z975 = 1.959963984540054;

// Wald interval p +- 1.96 se, cut to [0, 1].
inline interval interval95(double p, double se) {
  return {std::max(0.0, p - z975 * se), std::min(1.0, p + z975 * se)};
}

// Standard error of p(a) + p(b) from a covariance of the four cells.
inline double sum_se(const matrix4 &c, int a, int b) {
  return std::sqrt(std::max(0.0, c[a][a] + c[b][b] + 2 * c[a][b]));
}

}  // namespace pairgibbs::host

#endif
