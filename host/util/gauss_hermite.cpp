// gauss_hermite.cpp - the Gauss-Hermite rule; see gauss_hermite.h.
#include "host/util/gauss_hermite.h"

#include <Eigen/Eigenvalues>
#include <cmath>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// p_k(x) for k = 0..n, orthonormal under exp(-x^2):
//   p_0 = pi^(-1/4), p_{k+1} = (x sqrt(2) p_k - sqrt(k) p_{k-1}) / sqrt(k+1)
// with its log-scale pulled out as it grows, so that nodes far out (whose
// polynomials exceed any double) keep their digits. Returns p_n and p_n'
// scaled alike, and log of sum_{k<n} p_k^2 unscaled.
struct hermite_values {
  double p = 0, dp = 0, log_sum = 0;
};

hermite_values hermite(int n, double x) {
  double prev = 0, cur = std::pow(M_PI, -0.25), log_scale = 0;
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    sum += cur * cur;
    const double next =
        (x * std::sqrt(2.0) * cur - std::sqrt(double(k)) * prev) /
        std::sqrt(double(k + 1));
    prev = cur;
    cur = next;
    const double big = std::fabs(cur);
    if (big > 1e100) {
      prev /= big, cur /= big, sum /= big * big;
      log_scale += std::log(big);
    }
  }
  // p_n' = sqrt(2 n) p_{n-1}.
  return {cur, std::sqrt(2.0 * n) * prev, std::log(sum) + 2 * log_scale};
}

}  // namespace

hermite_rule gauss_hermite(int n) {
  if (n < 1 || n > max_hermite_nodes)
    throw internal_error("gauss_hermite: the number of nodes is out of range");
  Eigen::MatrixXd jacobi = Eigen::MatrixXd::Zero(n, n);
  for (int k = 1; k < n; ++k)
    jacobi(k, k - 1) = jacobi(k - 1, k) = std::sqrt(k / 2.0);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(
      jacobi, Eigen::EigenvaluesOnly);
  hermite_rule r;
  for (int i = 0; i < n; ++i) {
    double x = eig.eigenvalues()(i);
    // The rule is symmetric: the upper half mirrors the lower.
    if (i >= (n + 1) / 2) x = -r.node[static_cast<std::size_t>(n - 1 - i)];
    if (n % 2 == 1 && i == n / 2) x = 0;
    for (int step = 0; step < 10 && x != 0 && i < (n + 1) / 2; ++step) {
      const hermite_values h = hermite(n, x);
      const double dx = h.p / h.dp;
      x -= dx;
      if (std::fabs(dx) <= 1e-16 * std::fabs(x)) break;
    }
    r.node.push_back(x);
    r.log_weight.push_back(-hermite(n, x).log_sum);
  }
  return r;
}

}  // namespace pairgibbs::host
