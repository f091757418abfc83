// louis.cpp - Louis's method; see louis.h.
#include "host/gibbs/louis.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

#include "host/util/eigen_convert.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

score_moments::score_moments(const cell4 &p, double nind)
    : p_(p), nind_(nind) {}

void score_moments::add(const vector3 *rows, std::size_t nrows) {
  for (std::size_t i = 0; i < nrows; ++i) {
    // Welford: the rows are large and alike, so raw second moments would
    // lose the covariance to cancellation.
    ++n_;
    vector3 d{}, after{};
    for (int a = 0; a < 3; ++a) {
      d[a] = rows[i][a] - mean_[a];
      mean_[a] += d[a] / static_cast<double>(n_);
      after[a] = rows[i][a] - mean_[a];
    }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m2_[a][b] += d[a] * after[b];
  }
}

void score_moments::merge(const score_moments &o) {
  if (o.n_ == 0) return;
  if (n_ == 0) {
    n_ = o.n_;
    mean_ = o.mean_;
    m2_ = o.m2_;
    return;
  }
  const double na = static_cast<double>(n_), nb = static_cast<double>(o.n_);
  const double n = na + nb;
  vector3 d{};
  for (int a = 0; a < 3; ++a) d[a] = o.mean_[a] - mean_[a];
  for (int a = 0; a < 3; ++a) {
    mean_[a] += d[a] * (nb / n);
    for (int b = 0; b < 3; ++b)
      m2_[a][b] += o.m2_[a][b] + d[a] * d[b] * (na * nb / n);
  }
  n_ += o.n_;
}

matrix3 score_moments::covariance() const {
  matrix3 c{};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      c[a][b] =
          n_ < 2 ? nan
                 : 0.5 * (m2_[a][b] + m2_[b][a]) / static_cast<double>(n_ - 1);
  return c;
}

cell4 score_moments::mean_counts() const {
  // S(a) = n(a)/p(a) - n(4)/p(4) and sum n = N give n(4)/p(4) = N - sum
  // p(a) S(a), using p(1) + p(2) + p(3) + p(4) = 1.
  double r4 = nind_;
  for (int a = 0; a < 3; ++a) r4 -= p_[a] * mean_[a];
  cell4 n{};
  for (int a = 0; a < 3; ++a) n[a] = p_[a] * (mean_[a] + r4);
  n[3] = p_[3] * r4;
  return n;
}

vector3 complete_score(const cell4 &p, const cell4 &n) {
  vector3 s{};
  for (int a = 0; a < 3; ++a) s[a] = n[a] / p[a] - n[3] / p[3];
  return s;
}

louis_result louis_information(const cell4 &p, const cell4 &n,
                               const matrix3 &score_cov) {
  louis_result r;
  Eigen::Matrix3d ic = Eigen::Matrix3d::Constant(n[3] / (p[3] * p[3]));
  for (int a = 0; a < 3; ++a) ic(a, a) += n[a] / (p[a] * p[a]);
  const Eigen::Matrix3d sc = to_eigen(score_cov);
  const Eigen::Matrix3d missing = 0.5 * (sc + sc.transpose());
  const Eigen::Matrix3d observed = ic - missing;
  r.complete_info = from_eigen<3>(ic);
  r.missing_info = from_eigen<3>(missing);
  r.observed_info = from_eigen<3>(observed);

  if (!observed.allFinite() || !ic.allFinite()) return r;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eo(observed,
                                                    Eigen::EigenvaluesOnly);
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ec(ic, Eigen::EigenvaluesOnly);
  const double cmax = ec.eigenvalues().maxCoeff();
  r.min_eigen_ratio = eo.eigenvalues().minCoeff() / cmax;
  // EM converges at the largest eigenvalue of I_c^-1 I_miss; it is the same
  // as that of the symmetric L^-1 I_miss L^-T with I_c = L L'.
  Eigen::LLT<Eigen::Matrix3d> lc(ic);
  if (lc.info() == Eigen::Success) {
    Eigen::Matrix3d w = lc.matrixL().solve(missing);
    w = lc.matrixL().solve(w.transpose()).eval();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ew(0.5 * (w + w.transpose()),
                                                      Eigen::EigenvaluesOnly);
    r.missing_fraction = ew.eigenvalues().maxCoeff();
  }
  // A relative margin well above rounding: below it the inverse is noise.
  if (!(r.min_eigen_ratio > 1e-9)) return r;
  Eigen::LLT<Eigen::Matrix3d> lo(observed);
  if (lo.info() != Eigen::Success) return r;
  r.positive_definite = true;

  Eigen::Matrix3d cov3 = lo.solve(Eigen::Matrix3d::Identity());
  cov3 = 0.5 * (cov3 + cov3.transpose());
  // (p1, p2, p3, p4) = J theta with J = [I; -1 -1 -1].
  Eigen::Matrix<double, 4, 3> jac;
  jac.topRows<3>().setIdentity();
  jac.row(3).setConstant(-1.0);
  const Eigen::Matrix4d cov4 = jac * cov3 * jac.transpose();
  r.cov = from_eigen<4>(Eigen::Matrix4d(0.5 * (cov4 + cov4.transpose())));
  for (int k = 0; k < 4; ++k) r.se[k] = std::sqrt(std::max(r.cov[k][k], 0.0));
  return r;
}

}  // namespace pairgibbs::host
