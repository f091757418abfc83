// clustered_likelihood.h - the marginal likelihood of the regression with
// one random intercept per trait and cluster, by adaptive Gauss-Hermite
// quadrature, with its gradient and Hessian.
//
// Individual i of cluster k has log(p_ic / p_i00) = x_i' beta_c + z_c' b_k
// with z_10 = (1, 0), z_01 = (0, 1), z_11 = (1, 1): b_k1 shifts trait 1's
// log odds (cells 10 and 11), b_k2 trait 2's (cells 01 and 11). The
// effects are b_k = L u_k, u_k ~ N(0, I), with L the Cholesky factor of
// Sigma:
//   L = [[s1, 0], [s2 rho, s2 sqrt(1 - rho^2)]],
// so that s1 = 0 or |rho| = 1 (Sigma on its boundary) is a point like any
// other. A cluster's likelihood is the integral over u of the product of
// its pools' likelihoods (the regression engine's pass at the shifted
// cells) times the normal density. Per cluster the integrand's mode u^ and
// the curvature H there are found by Newton's method in u; the product
// rule of n x n Gauss-Hermite nodes is placed on u^ + sqrt(2) C z with
// C C' = H^-1 (C from H's Cholesky factor): the rotated, scaled grid of
// GLMM software's nAGQ; n = 1 is the Laplace approximation.
//
// The parameters are theta = (beta [3 P, cell by cell], log s1, log s2,
// atanh rho); -infinity for log s, +-infinity for atanh rho are the
// boundary. The gradient and Hessian are those of the rule with its nodes
// held where the mode and curvature put them: the derivatives of the
// integrand under the integral, integrated by the same rule. They differ
// from the derivatives of the rule's value (whose grid moves with theta)
// by no more than the rule's own error, which the tests bound.
//
// Clusters are summed in blocks fixed by the data, so that the result does
// not depend on the threads.
#ifndef PAIRGIBBS_HOST_EXACT_CLUSTERED_LIKELIHOOD_H
#define PAIRGIBBS_HOST_EXACT_CLUSTERED_LIKELIHOOD_H

#include <array>
#include <cstddef>
#include <vector>

#include "host/exact/regression_engine.h"
#include "host/util/gauss_hermite.h"

namespace pairgibbs::host {

// Sigma's parameters from theta's last three.
struct sigma_factor {
  double s1 = 0, s2 = 0, rho = 0, r = 1;  // r = sqrt(1 - rho^2)
};
sigma_factor sigma_of(double log_s1, double log_s2, double atanh_rho);

// One cluster's effects at the integrand's mode: b^ = L u^ and the
// covariance L H^-1 L' (the conditional modes and their variance).
struct cluster_mode {
  std::array<double, 2> b{};
  std::array<double, 3> cov{};  // var b1, cov, var b2
  bool found = false;
};

class clustered_likelihood {
 public:
  // e must be clustered; nagq nodes per dimension (1 to max_hermite_nodes).
  // The Hessian is the posterior mean of the Hessian under the integral
  // plus the posterior covariance of the gradient; the first, whose nodes
  // cost 20 times a gradient's, is taken on a rule of `curvature_nagq`
  // nodes per dimension (the same rule when -1; 3 x 3 nodes give it within
  // a few per cent, enough for Newton's steps). The mode alone would not
  // do: the effects' derivatives in log sd vanish there.
  clustered_likelihood(const regression_engine &e, int nagq,
                       int curvature_nagq = -1);

  std::size_t fixed_parameters() const { return 3 * (e_.terms() - 1); }
  std::size_t parameters() const { return fixed_parameters() + 3; }
  int nagq() const { return nagq_; }

  // The log-likelihood with derivatives of `order` (0, 1, 2) in theta.
  // `frozen`: on the grids of the last evaluation that was not, rather
  // than each cluster's own at theta. That value has the gradient above
  // as its exact gradient, which the rule's value (whose grids move) has
  // only to within the rule's error: a line search near the maximum climbs
  // on it, so that Newton's method reaches the root of the gradient to any
  // tolerance.
  regression_derivatives evaluate(const std::vector<double> &theta, int order,
                                  int threads, bool frozen = false) const;
  // Cluster k's log-likelihood alone.
  double cluster_loglik(std::size_t k, const std::vector<double> &theta) const;
  // Every cluster's conditional modes at theta.
  std::vector<cluster_mode> modes(const std::vector<double> &theta,
                                  int threads) const;

 private:
  struct work;
  // Cluster k into w: its log-likelihood and, with order, derivatives; on
  // its last grid when frozen.
  void cluster(std::size_t k, const std::vector<double> &theta, int order,
               bool frozen, work &w, cluster_mode *mode) const;

  const regression_engine &e_;
  int nagq_, curvature_nagq_;
  hermite_rule rule_, curvature_rule_;
  // Each cluster's last grid: the mode in u, where the next search starts,
  // and C's upper triangle (c00, c01, c11).
  struct grid {
    std::array<double, 2> u{};
    double c00 = 1, c01 = 0, c11 = 1;
  };
  mutable std::vector<grid> grid_;
};

}  // namespace pairgibbs::host

#endif
