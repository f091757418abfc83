// eigen_convert.h - the toolkit's square matrices to and from Eigen's, for
// its sources only: it is not installed, so that no installed header needs
// Eigen.
#ifndef PAIRGIBBS_HOST_UTIL_EIGEN_CONVERT_H
#define PAIRGIBBS_HOST_UTIL_EIGEN_CONVERT_H

#include <Eigen/Dense>
#include <array>
#include <cstddef>

namespace pairgibbs::host {

template <std::size_t N>
Eigen::Matrix<double, int{N}, int{N}> to_eigen(
    const std::array<std::array<double, N>, N> &m) {
  Eigen::Matrix<double, int{N}, int{N}> e;
  for (std::size_t a = 0; a < N; ++a)
    for (std::size_t b = 0; b < N; ++b)
      e(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) = m[a][b];
  return e;
}

template <int N>
std::array<std::array<double, N>, N> from_eigen(
    const Eigen::Matrix<double, N, N> &e) {
  std::array<std::array<double, N>, N> m{};
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) m[a][b] = e(a, b);
  return m;
}

}  // namespace pairgibbs::host

#endif
