// clustered_regression_test.cpp - the random intercepts' quadrature against
// brute-force integration, its derivatives against finite differences, the
// clustered likelihood against the fixed-effects one where they must agree,
// and the fit's refusals and boundary.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/simulate_covariates.h"
#include "host/exact/clustered_likelihood.h"
#include "host/exact/regression.h"
#include "host/exact/regression_engine.h"
#include "host/util/errors.h"
#include "host/util/gauss_hermite.h"
#include "regression_fixtures.h"

namespace pairgibbs::host {
namespace {

const model accuracy{{0.95, 0.92}, {0.98, 0.97}, nan4()};

// The rule integrates x^(2j) exp(-x^2) exactly, Gamma(j + 1/2), for 2j below
// 2n, and the odd powers to 0.
TEST(GaussHermite, IntegratesEveryPolynomialBelowTwiceItsNodes) {
  for (int n : {1, 2, 3, 7, 20, 50, 100}) {
    const hermite_rule r = gauss_hermite(n);
    ASSERT_EQ(r.node.size(), static_cast<std::size_t>(n));
    for (int j = 0; 2 * j < 2 * n && j <= 12; ++j) {
      double even = 0, odd = 0;
      for (int i = 0; i < n; ++i) {
        const double w = std::exp(r.log_weight[static_cast<std::size_t>(i)]);
        const double x = r.node[static_cast<std::size_t>(i)];
        even += w * std::pow(x, 2 * j);
        odd += w * std::pow(x, 2 * j + 1);
      }
      if (2 * j + 1 < 2 * n) {
        EXPECT_NEAR(odd, 0, 1e-13 * std::tgamma(j + 1.5)) << n << " " << j;
      }
      EXPECT_NEAR(even / std::tgamma(j + 0.5), 1, 1e-12) << n << " " << j;
    }
  }
}

struct clustered_case {
  checked_screening s;
  design_matrix x;
  std::vector<std::uint32_t> cluster;
};

// Clusters of the given sizes in pools of pool_size, drawn from the model
// with Sigma (sd1, sd2, cor); covariates x1 ~ N(0, 1), x2 ~ Bernoulli(1/2).
clustered_case simulated(const std::vector<std::int64_t> &sizes, int pool_size,
                         random_intercepts sigma, std::uint64_t seed) {
  std::int64_t n = 0;
  for (auto k : sizes) n += k;
  const covariate_table x = standard_covariates(n, seed);
  const std::vector<double> beta = {-2.0, 0.5,  0.3, -2.3, -0.3,
                                    0.5,  -2.8, 0.4, -0.4};
  simulation sim = simulate_clustered_regression(accuracy, x, beta, sizes,
                                                 sigma, pool_size, seed);
  clustered_case c{check(sim.data), x.design, {}};
  const std::vector<std::string> &label = sim.data.extra.back().values;
  for (std::size_t i = 0, k = 0; i < label.size(); ++i) {
    if (i > 0 && label[i] != label[i - 1]) ++k;
    c.cluster.push_back(static_cast<std::uint32_t>(k));
  }
  return c;
}

// The engine's coefficients (cells' shifts in the last column) at beta and
// the effects b.
std::vector<double> shifted(const std::vector<double> &beta, std::size_t p,
                            double b1, double b2) {
  std::vector<double> out;
  for (std::size_t c = 0; c < 3; ++c) {
    out.insert(out.end(), beta.begin() + static_cast<std::ptrdiff_t>(c * p),
               beta.begin() + static_cast<std::ptrdiff_t>((c + 1) * p));
    out.push_back(c == 0 ? b1 : c == 1 ? b2 : b1 + b2);
  }
  return out;
}

// Cluster k's likelihood by the trapezoid rule in u on [-9, 9]^2 (the
// integrand is smooth and falls off like a normal's, so the rule's error
// falls faster than any power of the spacing), m x m points.
double brute_force(const regression_engine &e, std::size_t k,
                   const std::vector<double> &theta, int m) {
  const std::size_t p = e.terms() - 1, nb = 3 * p;
  const double s1 = std::exp(theta[nb]), s2 = std::exp(theta[nb + 1]);
  const double rho = std::tanh(theta[nb + 2]), r = std::sqrt(1 - rho * rho);
  const std::vector<double> beta(theta.begin(), theta.begin() + nb);
  const double h = 18.0 / (m - 1);
  regression_engine::cluster_scratch scratch;
  double sum = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const double u1 = -9 + i * h, u2 = -9 + j * h;
      const std::vector<double> b =
          shifted(beta, p, s1 * u1, s2 * (rho * u1 + r * u2));
      const double l =
          e.evaluate_cluster(k, b.data(), 0, false, scratch).loglik;
      sum += std::exp(l - (u1 * u1 + u2 * u2) / 2) / (2 * M_PI);
    }
  return std::log(sum * h * h);
}

std::vector<double> theta_of(double s1, double s2, double rho) {
  std::vector<double> t = {-1.9, 0.4, 0.2, -2.2, -0.2, 0.4, -2.6, 0.3, -0.3};
  t.push_back(std::log(s1));
  t.push_back(std::log(s2));
  t.push_back(std::atanh(rho));
  return t;
}

// Weak and strong effects, positive and negative correlation.
struct sigma_case {
  double s1, s2, rho;
};
const sigma_case sigma_cases[] = {
    {0.3, 0.5, 0.2}, {1.5, 2.0, -0.7}, {2.5, 0.2, 0.95}};

// Small clusters, weak and strong effects, positive and negative
// correlation: every cluster's adaptive rule at 15 nodes per dimension
// within 1e-8 of the brute force (relative to the log-likelihood's size),
// and the error at 1, 3 and 7 nodes falling.
TEST(ClusteredLikelihood, EqualsBruteForceQuadratureAndConvergesWithNodes) {
  const clustered_case c = simulated({6, 9, 12}, 3, {0.8, 1.2, 0.4}, 3);
  const regression_engine e(c.s, accuracy, c.x, &c.cluster);
  ASSERT_EQ(e.clusters(), 3u);
  // 601 x 601 points of spacing 0.03: the brute force is exact to double
  // precision here (checked against 1201 x 1201 when this was written).
  for (const sigma_case &sc : sigma_cases) {
    const std::vector<double> theta = theta_of(sc.s1, sc.s2, sc.rho);
    for (std::size_t k = 0; k < e.clusters(); ++k) {
      SCOPED_TRACE(
          fmt::format("sigma {} {} {} cluster {}", sc.s1, sc.s2, sc.rho, k));
      const double want = brute_force(e, k, theta, 601);
      std::vector<double> error;
      for (int n : {1, 3, 7, 15, 25}) {  // error[0..4]
        const clustered_likelihood l(e, n);
        error.push_back(std::fabs(l.cluster_loglik(k, theta) - want));
      }
      // Strong effects on clusters of a few pools make the integrand far
      // from normal (a plateau where trait 1 is certain): the rule
      // converges there too, but more slowly.
      const bool strong = sc.s1 > 2;
      EXPECT_LE(error[strong ? 4 : 3], (strong ? 1e-6 : 1e-8) * std::fabs(want))
          << fmt::format("{}", fmt::join(error, " "));
      EXPECT_LT(error[2], std::max(error[0], error[1]));
      EXPECT_LT(error[3], error[2]);
      EXPECT_LT(error[4], std::max(error[3], 1e-11));  // rounding below
    }
  }
}

// The Laplace approximation of cluster k's log-likelihood, computed apart
// from the rule: the mode of G(u) = log f(L u) - |u|^2 / 2 by Newton's
// method on central differences of G, then G(u^) - log det(-G''(u^)) / 2
// (the normal density's 2 pi cancels the approximation's).
double laplace(const regression_engine &e, std::size_t k,
               const std::vector<double> &theta) {
  const std::size_t p = e.terms() - 1, nb = 3 * p;
  const double s1 = std::exp(theta[nb]), s2 = std::exp(theta[nb + 1]);
  const double rho = std::tanh(theta[nb + 2]), r = std::sqrt(1 - rho * rho);
  const std::vector<double> beta(theta.begin(), theta.begin() + nb);
  regression_engine::cluster_scratch scratch;
  const auto g = [&](double u1, double u2) {
    const std::vector<double> b =
        shifted(beta, p, s1 * u1, s2 * (rho * u1 + r * u2));
    return e.evaluate_cluster(k, b.data(), 0, false, scratch).loglik -
           (u1 * u1 + u2 * u2) / 2;
  };
  const double h = 5e-4;
  double u1 = 0, u2 = 0, n00 = 1, n01 = 0, n11 = 1;
  for (int it = 0; it < 100; ++it) {
    const double g0 = g(u1, u2);
    const double d1 = (g(u1 + h, u2) - g(u1 - h, u2)) / (2 * h);
    const double d2 = (g(u1, u2 + h) - g(u1, u2 - h)) / (2 * h);
    n00 = -(g(u1 + h, u2) - 2 * g0 + g(u1 - h, u2)) / (h * h);
    n11 = -(g(u1, u2 + h) - 2 * g0 + g(u1, u2 - h)) / (h * h);
    n01 = -(g(u1 + h, u2 + h) - g(u1 + h, u2 - h) - g(u1 - h, u2 + h) +
            g(u1 - h, u2 - h)) /
          (4 * h * h);
    const double det = n00 * n11 - n01 * n01;
    double t1 = (n11 * d1 - n01 * d2) / det, t2 = (n00 * d2 - n01 * d1) / det;
    // G is concave here (a log-likelihood in the shifts plus the normal's);
    // halve steps that do not climb all the same.
    while (g(u1 + t1, u2 + t2) < g0 && std::fabs(t1) + std::fabs(t2) > 1e-14)
      t1 /= 2, t2 /= 2;
    u1 += t1, u2 += t2;
    if (std::fabs(t1) + std::fabs(t2) < 1e-10) break;
  }
  return g(u1, u2) - std::log(n00 * n11 - n01 * n01) / 2;
}

// One node per dimension is the Laplace approximation: on the clusters and
// Sigmas above, the rule at --nagq 1 is the approximation computed apart,
// to the differences' error, while both are far from the integral itself
// (the 25-node rule, exact here to 1e-8).
TEST(ClusteredLikelihood, OneNodeIsTheLaplaceApproximation) {
  const clustered_case c = simulated({6, 9, 12}, 3, {0.8, 1.2, 0.4}, 3);
  const regression_engine e(c.s, accuracy, c.x, &c.cluster);
  const clustered_likelihood one(e, 1), many(e, 25);
  for (const sigma_case &sc : sigma_cases) {
    const std::vector<double> theta = theta_of(sc.s1, sc.s2, sc.rho);
    for (std::size_t k = 0; k < e.clusters(); ++k) {
      SCOPED_TRACE(
          fmt::format("sigma {} {} {} cluster {}", sc.s1, sc.s2, sc.rho, k));
      const double want = laplace(e, k, theta);
      // The differences' error (h^2 in G's fourth derivatives) is below
      // 6e-8 here; the approximation's own, 2e-4 to 7e-2.
      EXPECT_NEAR(one.cluster_loglik(k, theta), want, 2e-7);
      EXPECT_GT(std::fabs(many.cluster_loglik(k, theta) - want), 1e-4);
    }
  }
}

// The clustered likelihood is the sum of its clusters', each of them what
// the cluster's individuals alone give; with sd1 = sd2 = 0 it is the
// fixed-effects likelihood, gradient included.
TEST(ClusteredLikelihood, SumsItsClustersAndIsTheFixedOneWithoutVariation) {
  const clustered_case c = simulated({20, 15, 25, 10}, 5, {0.6, 0.9, -0.3}, 7);
  const regression_engine e(c.s, accuracy, c.x, &c.cluster);
  const clustered_likelihood l(e, 5);
  const std::vector<double> theta = theta_of(0.7, 0.4, -0.2);
  const regression_derivatives all = l.evaluate(theta, 0, 1);
  double sum = 0;
  std::size_t first = 0;
  for (std::size_t k = 0; k < e.clusters(); ++k) {
    sum += l.cluster_loglik(k, theta);
    // The cluster's rows alone, as data of their own.
    const std::size_t n = e.cluster_rows_first(k + 1) - e.cluster_rows_first(k);
    screening one;
    design_matrix x1;
    x1.terms = c.x.terms;
    for (std::size_t i = first; i < first + n; ++i) {
      one.rows.push_back(c.s.rows()[i]);
      x1.values.insert(x1.values.end(), c.x.row(i), c.x.row(i) + 3);
    }
    const std::vector<std::uint32_t> only(n, 0);
    const checked_screening cs = check(one);
    const regression_engine ek(cs, accuracy, x1, &only);
    const clustered_likelihood lk(ek, 5);
    EXPECT_NEAR(lk.evaluate(theta, 0, 1).loglik, l.cluster_loglik(k, theta),
                1e-12 * std::fabs(sum))
        << k;
    first += n;
  }
  EXPECT_NEAR(all.loglik, sum, 1e-12 * std::fabs(sum));

  std::vector<double> none = theta;
  none[9] = none[10] = -std::numeric_limits<double>::infinity();
  const regression_derivatives at_zero = l.evaluate(none, 1, 1);
  const regression_engine fixed(c.s, accuracy, c.x);
  const regression_derivatives want = fixed.evaluate(
      std::vector<double>(theta.begin(), theta.begin() + 9), 1, 1);
  EXPECT_NEAR(at_zero.loglik, want.loglik, 1e-12 * std::fabs(want.loglik));
  for (std::size_t k = 0; k < 9; ++k)
    EXPECT_NEAR(at_zero.gradient[k], want.gradient[k], 1e-10) << k;
}

// Central differences of l's value at theta in coordinate a, and in a and
// b (the second difference).
double difference(const clustered_likelihood &l,
                  const std::vector<double> &theta, std::size_t a, double h) {
  std::vector<double> up = theta, down = theta;
  up[a] += h;
  down[a] -= h;
  return (l.evaluate(up, 0, 2).loglik - l.evaluate(down, 0, 2).loglik) /
         (2 * h);
}
double second_difference(const clustered_likelihood &l,
                         const std::vector<double> &theta, std::size_t a,
                         std::size_t b, double h) {
  std::vector<double> pp = theta, pm = theta, mp = theta, mm = theta;
  pp[a] += h, pp[b] += h;
  pm[a] += h, pm[b] -= h;
  mp[a] -= h, mp[b] += h;
  mm[a] -= h, mm[b] -= h;
  return (l.evaluate(pp, 0, 2).loglik - l.evaluate(pm, 0, 2).loglik -
          l.evaluate(mp, 0, 2).loglik + l.evaluate(mm, 0, 2).loglik) /
         (4 * h * h);
}

// The gradient and Hessian against central differences of the rule's own
// value. At 15 nodes per dimension the rule is exact to far below the
// differences' error, so the derivatives under the integral and those of
// the rule agree within it.
TEST(ClusteredLikelihood, DerivativesMatchFiniteDifferences) {
  const clustered_case c =
      simulated({30, 25, 40, 20, 35}, 5, {0.8, 0.6, 0.5}, 11);
  const regression_engine e(c.s, accuracy, c.x, &c.cluster);
  const std::vector<double> theta = theta_of(0.9, 0.5, 0.3);
  const std::size_t n = theta.size();
  for (int nagq : {15}) {
    SCOPED_TRACE(nagq);
    const clustered_likelihood l(e, nagq);
    const regression_derivatives d = l.evaluate(theta, 2, 2);
    const double h = 1e-4;
    std::vector<double> fd_h(n * n);
    for (std::size_t a = 0; a < n; ++a) {
      const double fd = difference(l, theta, a, h);
      EXPECT_NEAR(d.gradient[a], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << a;
      // Second differences of the value.
      for (std::size_t b = 0; b < n; ++b) {
        fd_h[a * n + b] = second_difference(l, theta, a, b, h);
        EXPECT_NEAR(d.hessian[a * n + b], fd_h[a * n + b],
                    2e-4 * std::max(1.0, std::fabs(fd_h[a * n + b])))
            << a << "," << b;
      }
    }
    // The same bits on any number of threads (each search for the modes
    // starts where the last ended: a fresh likelihood starts them alike).
    const clustered_likelihood l1(e, nagq), l4(e, nagq);
    const regression_derivatives o = l1.evaluate(theta, 2, 1);
    const regression_derivatives t = l4.evaluate(theta, 2, 4);
    EXPECT_EQ(t.hessian, o.hessian);
    EXPECT_EQ(t.loglik, o.loglik);
    EXPECT_EQ(t.gradient, o.gradient);
  }
}

}  // namespace
}  // namespace pairgibbs::host

namespace pairgibbs::host {
namespace {

// The likelihood's parameters at a fit (the columns as given).
std::vector<double> theta_at(const clustered_result &r) {
  std::vector<double> theta = r.fit.beta;
  theta.push_back(std::log(r.sd[0]));
  theta.push_back(std::log(r.sd[1]));
  theta.push_back(std::atanh(r.cor));
  return theta;
}

std::vector<std::string> labels_of(const clustered_case &c) {
  std::vector<std::string> out;
  for (const std::uint32_t k : c.cluster) out.push_back(fmt::format("C{}", k));
  return out;
}

// A fit of clusters with effects: converged, Sigma near the truth within
// its intervals, the test of no variation clear, and standard errors that
// central differences of the likelihood give to 1e-4 at the maximum. The
// differences are of the 15-node rule's value, exact here to far below
// that; the 7-node value's own curvature is off by up to 3e-4 (sd1), the
// quadrature's error, which --check-nagq is there to show.
TEST(ClusteredFit, RecoversSigmaWithStandardErrorsToFourDigits) {
  const clustered_case c =
      simulated(std::vector<std::int64_t>(60, 30), 5, {0.9, 0.7, 0.4}, 21);
  clustered_options o;
  o.fit.threads = 2;
  const clustered_result r =
      fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o);
  ASSERT_TRUE(r.fit.converged) << r.fit.note;
  EXPECT_TRUE(r.boundary.empty());
  EXPECT_EQ(r.nclusters, 60u);
  for (std::size_t t = 0; t < 2; ++t) {
    const interval &ci = r.sd_ci95_profile[t];
    EXPECT_LT(ci[0], r.sd[t]);
    EXPECT_GT(ci[1], r.sd[t]);
    EXPECT_GT(r.sd_se[t], 0);
  }
  EXPECT_LT(r.cor_ci95_profile[0], r.cor);
  EXPECT_GT(r.cor_ci95_profile[1], r.cor);
  EXPECT_LT(r.lr_p, 1e-6);
  EXPECT_EQ(r.fit.parameters, 12);
  EXPECT_NEAR(r.fit.aic, -2 * r.fit.loglik + 24, 1e-9);
  ASSERT_EQ(r.effects.size(), 60u);
  EXPECT_EQ(r.effects[0].individuals, 30);

  // The standard errors against differences of the value at the maximum,
  // on the columns as given.
  const regression_engine e(c.s, accuracy, c.x, &c.cluster);
  const clustered_likelihood l(e, 15);
  const std::vector<double> theta = theta_at(r);
  const std::size_t n = theta.size();
  const double h = 2e-4;
  Eigen::MatrixXd fd(n, n);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a; b < n; ++b) {
      const auto ia = static_cast<Eigen::Index>(a),
                 ib = static_cast<Eigen::Index>(b);
      fd(ia, ib) = fd(ib, ia) = -second_difference(l, theta, a, b, h);
    }
  const Eigen::MatrixXd inv = fd.inverse();
  for (std::size_t k = 0; k < 9; ++k)
    EXPECT_NEAR(
        r.fit.coefficients[k].se / std::sqrt(inv(static_cast<Eigen::Index>(k),
                                                 static_cast<Eigen::Index>(k))),
        1, 1e-4)
        << k;
  for (std::size_t t = 0; t < 2; ++t)
    EXPECT_NEAR(r.sd_se[t] / (r.sd[t] * std::sqrt(inv(9 + t, 9 + t))), 1, 1e-4)
        << t;
}

// With few nodes the fit is the maximum of the rule's own value (at one
// node, of the Laplace approximation), not the root of the gradient under
// the integral, which lies elsewhere there: at the estimate, central
// differences of the value vanish, within 1e-3 of a standard error's worth
// of gradient (1 / SE) per coordinate.
TEST(ClusteredFit, FewNodesReachTheRulesOwnMaximum) {
  const clustered_case c =
      simulated(std::vector<std::int64_t>(20, 30), 5, {0.9, 0.7, 0.3}, 13);
  for (int nagq : {1}) {
    clustered_options o;
    o.nagq = nagq;
    o.fit.threads = 2;
    const clustered_result r =
        fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o);
    ASSERT_TRUE(r.fit.converged) << r.fit.note;
    const regression_engine e(c.s, accuracy, c.x, &c.cluster);
    const clustered_likelihood l(e, nagq);
    const std::vector<double> theta = theta_at(r);
    std::vector<double> se;
    for (const coefficient &k : r.fit.coefficients) se.push_back(k.se);
    se.push_back(r.sd_se[0] / r.sd[0]);
    se.push_back(r.sd_se[1] / r.sd[1]);
    se.push_back(r.cor_se / (1 - r.cor * r.cor));
    const double h = 1e-4;
    for (std::size_t k = 0; k < theta.size(); ++k) {
      EXPECT_LT(std::fabs(difference(l, theta, k, h)) * se[k], 1e-3) << k;
    }
    EXPECT_NEAR(r.fit.loglik, l.evaluate(theta, 0, 1).loglik,
                1e-9 * std::fabs(r.fit.loglik));
  }
}

// The quadrature's check refits at twice the nodes: its log-likelihood is
// that fit's own, and the warning comes when it moves by more than 1e-4
// (the Laplace approximation on clinics of six pools), not when the rule
// is ample (9 nodes against 18).
TEST(ClusteredFit, CheckingTheQuadratureRefitsAtTwiceTheNodes) {
  const clustered_case c =
      simulated(std::vector<std::int64_t>(12, 30), 5, {0.9, 0.7, 0.3}, 13);
  struct check_case {
    int nagq;
    bool warns;
  };
  for (const check_case &cc : {check_case{1, true}, check_case{9, false}}) {
    SCOPED_TRACE(cc.nagq);
    clustered_options o;
    o.nagq = cc.nagq;
    o.fit.threads = 2;
    o.check_nagq = true;
    const clustered_result r =
        fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o);
    ASSERT_TRUE(r.fit.converged) << r.fit.note;
    o.nagq = 2 * cc.nagq;
    o.check_nagq = false;
    const clustered_result finer =
        fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o);
    EXPECT_EQ(r.nagq_check, 2 * cc.nagq);
    EXPECT_NEAR(r.loglik_check, finer.fit.loglik, 1e-7);
    EXPECT_EQ(std::fabs(r.loglik_check - r.fit.loglik) > 1e-4, cc.warns);
    std::string warned;
    for (const std::string &w : r.warnings) warned += w;
    EXPECT_EQ(warned.find("not accurate enough") != std::string::npos, cc.warns)
        << warned;
  }
}

// Every cluster alike (the same individuals, outcomes and covariates): no
// variation between them, so the fit lies on Sigma's boundary at 0 and is
// the fixed-effects fit itself.
TEST(ClusteredFit, NoVariationIsTheFixedEffectsFitOnTheBoundary) {
  const clustered_case one = simulated({160}, 4, {0, 0, 0}, 5);
  screening s;
  design_matrix x;
  x.terms = one.x.terms;
  std::vector<std::string> label;
  for (int k = 0; k < 6; ++k)
    for (std::size_t i = 0; i < one.s.rows().size(); ++i) {
      screening_row r = one.s.rows()[i];
      r.id = fmt::format("{}-{}", k, r.id);
      r.pool = fmt::format("{}-{}", k, r.pool);
      s.rows.push_back(r);
      x.values.insert(x.values.end(), one.x.row(i), one.x.row(i) + 3);
      label.push_back(fmt::format("clinic {}", k));
    }
  const checked_screening cs = check(s);
  regression_rows rows, fixed_rows;
  const clustered_result r =
      fit_clustered_regression(cs, accuracy, x, label, {}, &rows);
  const regression_result fixed =
      fit_regression(cs, accuracy, x, {}, &fixed_rows);
  ASSERT_TRUE(r.fit.converged);
  EXPECT_EQ(r.boundary, (std::vector<std::string>{"sd1", "sd2"}));
  EXPECT_EQ(r.sd[0], 0);
  EXPECT_EQ(r.sd[1], 0);
  EXPECT_TRUE(std::isnan(r.cor));
  EXPECT_TRUE(std::isnan(r.sd_se[0]));
  EXPECT_EQ(r.sd_ci95_profile[0][0], 0);
  EXPECT_GT(r.sd_ci95_profile[0][1], 0);
  EXPECT_EQ(r.lr_statistic, 0);
  EXPECT_EQ(r.lr_p, 1);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_NEAR(r.fit.beta[k], fixed.beta[k], 1e-7) << k;
    EXPECT_NEAR(r.fit.coefficients[k].se, fixed.coefficients[k].se, 1e-6) << k;
  }
  EXPECT_NEAR(r.fit.loglik, fixed.loglik, 1e-9 * std::fabs(fixed.loglik));
  // The rows at the clusters' modes, all 0, are the fixed fit's.
  ASSERT_EQ(rows.posterior.size(), fixed_rows.posterior.size());
  for (std::size_t i = 0; i < rows.posterior.size(); i += 37)
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_NEAR(rows.fitted[i][c], fixed_rows.fitted[i][c], 1e-7) << i;
      EXPECT_NEAR(rows.posterior[i][c], fixed_rows.posterior[i][c], 1e-7) << i;
    }
  for (const cluster_effect &k : r.effects) EXPECT_EQ(k.mode[0], 0);
  EXPECT_NE(r.fit.note.find("boundary"), std::string::npos) << r.fit.note;
}

// Clusters of one individual tested alone say nothing of Sigma beyond the
// cells: the fit lies on its boundary, and where a profile refit fails far
// out the interval's end is not found (NaN), never the boundary itself.
TEST(ClusteredFit, AnEndNotFoundIsNotTheBoundary) {
  const clustered_case c =
      simulated(std::vector<std::int64_t>(400, 1), 1, {1, 1, 0}, 3);
  clustered_options o;
  o.nagq = 5;
  const clustered_result r =
      fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o);
  ASSERT_TRUE(r.fit.converged) << r.fit.note;
  for (std::size_t t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(r.sd[t], 0);
    EXPECT_EQ(r.sd_ci95_profile[t][0], 0);
    EXPECT_FALSE(r.sd_ci95_profile[t][1] <= 0) << r.sd_ci95_profile[t][1];
  }
}

// Clinics whose two effects are one (cor 1 in the simulation): with seed 5
// the fit lies on cor's boundary, reported there with no Wald SE and its
// profile interval from 1; with seed 1 it lies inside, but 1 is within
// its profile interval, which then ends there.
TEST(ClusteredFit, CorrelationOnItsBoundaryIsReportedThere) {
  struct cor_case {
    std::uint64_t seed;
    bool boundary;
  };
  for (const cor_case &cc : {cor_case{5, true}, cor_case{1, false}}) {
    SCOPED_TRACE(cc.seed);
    const covariate_table x = standard_covariates(2400, cc.seed);
    const std::vector<double> beta = {-2, 0.5, 0, -2.3, 0, 0.5, -2.8, 0.4, 0};
    const simulation sim = simulate_clustered_regression(
        accuracy, x, beta, std::vector<std::int64_t>(60, 40), {1, 1, 1}, 5,
        cc.seed);
    clustered_options o;
    o.nagq = 5;
    const clustered_result r = fit_clustered_regression(
        check(sim.data), accuracy, x.design, sim.data.extra.back().values, o);
    ASSERT_TRUE(r.fit.converged) << r.fit.note;
    EXPECT_EQ(r.cor_ci95_profile[1], 1);
    EXPECT_GT(r.cor_ci95_profile[0], 0.5);
    for (std::size_t t = 0; t < 2; ++t) {
      EXPECT_GT(r.sd_se[t], 0);
      EXPECT_LT(r.sd_ci95_profile[t][0], r.sd[t]);
      EXPECT_GT(r.sd_ci95_profile[t][1], r.sd[t]);
    }
    if (cc.boundary) {
      EXPECT_EQ(r.boundary, std::vector<std::string>{"cor"});
      EXPECT_EQ(r.cor, 1);
      EXPECT_TRUE(std::isnan(r.cor_se));
      EXPECT_NE(r.fit.note.find("on its boundary, 1"), std::string::npos)
          << r.fit.note;
      EXPECT_EQ(r.fit.parameters, 12);
    } else {
      EXPECT_TRUE(r.boundary.empty());
      EXPECT_LT(r.cor, 1);
      EXPECT_GT(r.cor_se, 0);
    }
  }
}

// Separated data stay refused with clusters, every runaway coefficient
// named: a factor level without trait 2, spread over clinics of 36 (nine
// pools of 4).
TEST(ClusteredFit, SeparationNamesEveryRunawayCoefficient) {
  test::separated f = test::level_without_trait2(90, 4);
  std::vector<std::string> label;
  for (std::size_t i = 0; i < f.s.rows.size(); ++i)
    label.push_back(fmt::format("clinic {}", i / 36));
  try {
    fit_clustered_regression(check(f.s), accuracy, f.x, label);
    ADD_FAILURE() << "no error";
  } catch (const input_error &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("separation"), std::string::npos) << m;
    EXPECT_NE(m.find("01:g=c (to -infinity)"), std::string::npos) << m;
    EXPECT_NE(m.find("11:g=c (to -infinity)"), std::string::npos) << m;
  }
}

// What the fit refuses before any work, each with its words.
TEST(ClusteredFit, RefusesPoolsAcrossClustersAndBadOptions) {
  const clustered_case c = simulated({10, 10}, 5, {0.5, 0.5, 0}, 2);
  std::vector<std::string> label = labels_of(c);
  // The second pool of cluster C0 gets a member of cluster C1.
  label[9] = "C1";
  try {
    fit_clustered_regression(c.s, accuracy, c.x, label);
    ADD_FAILURE() << "no error";
  } catch (const input_error &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("spans two clusters"), std::string::npos) << m;
    EXPECT_NE(m.find("\"C0\""), std::string::npos) << m;
    EXPECT_NE(m.find("\"C1\""), std::string::npos) << m;
    EXPECT_NE(m.find(c.s.rows()[9].pool), std::string::npos) << m;
  }
  for (int nagq : {0, max_nagq + 1}) {
    clustered_options o;
    o.nagq = nagq;
    EXPECT_THROW(fit_clustered_regression(c.s, accuracy, c.x, labels_of(c), o),
                 usage_error)
        << nagq;
  }
  label = labels_of(c);
  label[3] = "";
  EXPECT_THROW(fit_clustered_regression(c.s, accuracy, c.x, label),
               input_error);
}

}  // namespace
}  // namespace pairgibbs::host
