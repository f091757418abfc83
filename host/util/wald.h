// wald.h - Wald intervals and the standard error of a sum of cells, shared
// by both routes' reports.
#ifndef PAIRGIBBS_HOST_UTIL_WALD_H
#define PAIRGIBBS_HOST_UTIL_WALD_H

#include <algorithm>
#include <array>
#include <cmath>

#include "host/util/small_matrix.h"
#include "host/util/special_functions.h"

namespace pairgibbs::host {

// interval (lower, upper) is in host/util/small_matrix.h.

// The standard normal's 97.5% point.
inline constexpr double z975 = 1.959963984540054;

// Wald interval p +- 1.96 se, cut to [0, 1].
inline interval interval95(double p, double se) {
  return {std::max(0.0, p - z975 * se), std::min(1.0, p + z975 * se)};
}

// The standard normal's point with (1 + level) / 2 of its mass below, for
// two-sided intervals at `level`; at 0.95 the constant above, so that the
// default intervals keep their bits.
inline double normal_point(double level) {
  return level == 0.95 ? z975 : normal_quantile((1 + level) / 2);
}

// Wald interval p +- z se at `level`, cut to [0, 1].
inline interval wald_interval(double p, double se, double level) {
  const double z = normal_point(level);
  return {std::max(0.0, p - z * se), std::min(1.0, p + z * se)};
}

// Standard error of p(a) + p(b) from a covariance of the four cells.
inline double sum_se(const matrix4 &c, int a, int b) {
  return std::sqrt(std::max(0.0, c[a][a] + c[b][b] + 2 * c[a][b]));
}

}  // namespace pairgibbs::host

#endif
