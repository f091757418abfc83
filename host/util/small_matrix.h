// small_matrix.h - the fixed-size vectors and matrices of four cells and
// three free cell probabilities that every route passes around, and
// intervals. Public: installed with pairgibbs_host.h.
#ifndef PAIRGIBBS_HOST_UTIL_SMALL_MATRIX_H
#define PAIRGIBBS_HOST_UTIL_SMALL_MATRIX_H

#include <array>
#include <limits>

namespace pairgibbs::host {

// --- small vectors and matrices --------------------------------------------

using cell4 = std::array<double, 4>;
using vector3 = std::array<double, 3>;
using matrix3 = std::array<std::array<double, 3>, 3>;
using matrix4 = std::array<std::array<double, 4>, 4>;
using interval = std::array<double, 2>;  // lower, upper

inline cell4 nan4() {
  const double n = std::numeric_limits<double>::quiet_NaN();
  return {n, n, n, n};
}

inline matrix4 nan_matrix4() {
  const cell4 row = nan4();
  return {row, row, row, row};
}

}  // namespace pairgibbs::host

#endif
