// mcem_error.cpp - the Monte-Carlo errors of MCEM's estimate and of
// Louis's standard errors; see mcem_error.h.
#include "host/gibbs/mcem_error.h"

#include <cmath>
#include <limits>

#include "host/gibbs/diagnostics.h"
#include "host/util/eigen_convert.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

void rescale_by_sweeps(
    estep_summary &e,
    const std::vector<std::vector<std::array<std::int64_t, 4>>> &sweeps,
    double nind) {
  const int m = static_cast<int>(sweeps.size());
  if (m < 1 || sweeps[0].size() < 4) return;
  const int n = static_cast<int>(sweeps[0].size());
  std::vector<double> x(static_cast<std::size_t>(m) * sweeps[0].size());
  std::vector<double> scratch;
  cell4 var{};
  for (int k = 0; k < 4; ++k) {
    double sum = 0;
    for (int c = 0; c < m; ++c)
      for (int t = 0; t < n; ++t) {
        const double v =
            static_cast<double>(sweeps[static_cast<std::size_t>(
                c)][static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]) /
            nind;
        x[static_cast<std::size_t>(c * n + t)] = v;
        sum += v;
      }
    const double mean = sum / (m * n);
    double ss = 0;
    for (double v : x) ss += (v - mean) * (v - mean);
    const double ess = effective_size(x.data(), m, n, scratch);
    var[k] = std::isnan(ess) ? 0.0 : ss / (m * n - 1) / ess;
  }
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l) {
      const double sk = e.mcse[k], sl = e.mcse[l];
      e.cov[k][l] = sk > 0 && sl > 0
                        ? e.cov[k][l] / (sk * sl) * std::sqrt(var[k] * var[l])
                        : (k == l ? var[k] : 0.0);
    }
  for (int k = 0; k < 4; ++k) e.mcse[k] = std::sqrt(e.cov[k][k]);
}

cell4 fixed_point_mcse(const louis_result &l,
                       const std::array<std::array<double, 4>, 4> &estep_cov) {
  const Eigen::Matrix3d ic = to_eigen(l.complete_info);
  const Eigen::Matrix3d miss = to_eigen(l.missing_info);
  if (!ic.allFinite() || !miss.allFinite() || !(l.missing_fraction < 1))
    return nan4();
  Eigen::LLT<Eigen::Matrix3d> lc(ic);
  if (lc.info() != Eigen::Success) return nan4();
  const Eigen::Matrix3d j = lc.solve(miss);
  Eigen::Matrix3d noise;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) noise(a, b) = estep_cov[a][b];
  // S = sum_k J^k noise J'^k; terms shrink as missing_fraction^(2k).
  Eigen::Matrix3d s = noise, term = noise;
  for (int k = 0; k < 10000; ++k) {
    term = j * term * j.transpose();
    s += term;
    if (term.cwiseAbs().maxCoeff() <= 1e-16 * s.cwiseAbs().maxCoeff()) break;
  }
  Eigen::Matrix<double, 4, 3> jac;
  jac.topRows<3>().setIdentity();
  jac.row(3).setConstant(-1.0);
  const Eigen::Matrix4d s4 = jac * s * jac.transpose();
  cell4 se{};
  for (int k = 0; k < 4; ++k) se[k] = std::sqrt(std::max(0.0, s4(k, k)));
  return se;
}

cell4 jackknife_se_mcse(const std::vector<score_moments> &groups,
                        const cell4 &p, double nind) {
  const std::size_t g = groups.size();
  if (g < 2) return nan4();
  std::vector<cell4> loo(g);
  for (std::size_t out = 0; out < g; ++out) {
    score_moments rest(p, nind);
    for (std::size_t i = 0; i < g; ++i)
      if (i != out) rest.merge(groups[i]);
    const louis_result l =
        louis_information(p, rest.mean_counts(), rest.covariance());
    if (!l.positive_definite) return nan4();
    loo[out] = l.se;
  }
  cell4 se{};
  for (int k = 0; k < 4; ++k) {
    double mean = 0;
    for (const cell4 &v : loo) mean += v[k];
    mean /= static_cast<double>(g);
    double ss = 0;
    for (const cell4 &v : loo) ss += (v[k] - mean) * (v[k] - mean);
    se[k] = std::sqrt(ss * static_cast<double>(g - 1) / static_cast<double>(g));
  }
  return se;
}

}  // namespace pairgibbs::host
