// mcem_error.cpp - the Monte-Carlo errors of MCEM's estimate and of
// Louis's standard errors; see mcem_error.h.
#include "host/gibbs/mcem_error.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "host/gibbs/diagnostics.h"
#include "host/util/eigen_convert.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

namespace {

// Geyer's variance of the mean of w . (the four cell shares) over every
// sweep of every chain, sweeps[c][t] the cell totals of chain c's sweep t;
// 0 when the series is constant. x and scratch are reused.
double geyer_variance(const sweep_totals &sweeps, const cell4 &w, double nind,
                      std::vector<double> &x, std::vector<double> &scratch) {
  // Every chain must have as many sweeps as the first, and there must be at least one chain: n is
  // read from chain 0 and used for all.
  const int m = static_cast<int>(sweeps.size());
  const int n = static_cast<int>(sweeps[0].size());
  x.resize(static_cast<std::size_t>(m) * sweeps[0].size());
  double sum = 0;
  for (int c = 0; c < m; ++c)
    for (int t = 0; t < n; ++t) {
      const auto &totals =
          sweeps[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
      double v = 0;
      for (std::size_t k = 0; k < 4; ++k)
        if (w[k] != 0) v += w[k] * (static_cast<double>(totals[k]) / nind);
      // Stored chain after chain, the layout handed to effective_size together with m and n.
      x[static_cast<std::size_t>(c * n + t)] = v;
      sum += v;
    }
  // One mean over all chains, so chains sitting at different levels add to the sum of squares.
  const double mean = sum / (m * n);
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  const double ess = effective_size(x.data(), m, n, scratch);
  // The sample variance divided by the effective rather than the actual number of sweeps. A
  // variance of 0.04 with an effective size of 25 gives 0.0016, a standard error of 0.04.
  return std::isnan(ess) ? 0.0 : ss / (m * n - 1) / ess;
}

}  // namespace

void rescale_by_sweeps(estep_summary &e, const sweep_totals &sweeps,
                       double nind) {
  const int m = static_cast<int>(sweeps.size());
  // Shorter series leave e unchanged, with its batch-means errors.
  if (m < 1 || sweeps[0].size() < 4) return;
  std::vector<double> x, scratch;
  cell4 var{};
  for (std::size_t k = 0; k < 4; ++k) {
    // A unit weight picks out the share of a single cell.
    cell4 unit{};
    unit[k] = 1;
    var[k] = geyer_variance(sweeps, unit, nind, x, scratch);
  }
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l) {
      const double sk = e.mcse[k], sl = e.mcse[l];
      // Dividing by the old errors leaves a correlation, which the new variances scale up again:
      // covariance 0.00002 with errors 0.01 and 0.004 is a correlation of 0.5, and new variances
      // 0.0004 and 0.0001 make it 0.0001. Where an old error is 0 there is no correlation to keep,
      // so only the diagonal is filled.
      e.cov[k][l] = sk > 0 && sl > 0
                        ? e.cov[k][l] / (sk * sl) * std::sqrt(var[k] * var[l])
                        : (k == l ? var[k] : 0.0);
    }
  // Done after the loop, which still needs the old errors as divisors.
  for (int k = 0; k < 4; ++k) e.mcse[k] = std::sqrt(e.cov[k][k]);
}

std::optional<matrix3> fixed_point_map(const louis_result &l) {
  const Eigen::Matrix3d ic = to_eigen(l.complete_info);
  const Eigen::Matrix3d obs = to_eigen(l.observed_info);
  // The negated comparison also turns away a NaN missing fraction.
  if (!ic.allFinite() || !obs.allFinite() || !l.positive_definite ||
      !(l.missing_fraction < 1))
    return std::nullopt;
  const Eigen::LLT<Eigen::Matrix3d> lo(obs);
  if (lo.info() != Eigen::Success) return std::nullopt;
  // Solves I_obs a = I_c through the Cholesky factor, without forming an inverse.
  const Eigen::Matrix3d a = lo.solve(ic);
  if (!a.allFinite()) return std::nullopt;
  matrix3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a(i, j);
  return out;
}

fixed_point_step step_to_fixed_point(const matrix3 &a, const cell4 &p,
                                     const estep_summary &e,
                                     const sweep_totals &sweeps, double nind) {
  const Eigen::Matrix3d am = to_eigen(a);
  Eigen::Vector3d d;
  for (int i = 0; i < 3; ++i) d(i) = e.mean[i] - p[i];
  // The four cells' steps as combinations of the three free cells' shares.
  Eigen::Matrix<double, 4, 3> jac;
  jac.topRows<3>().setIdentity();
  // The fourth cell moves by minus the sum of the others, so the steps add to 0: 0.02, -0.01 and
  // 0.005 give -0.015.
  jac.row(3).setConstant(-1.0);
  const Eigen::Matrix<double, 4, 3> b = jac * am;
  const Eigen::Vector4d step = b * d;
  fixed_point_step s;
  std::vector<double> x, scratch;
  for (int k = 0; k < 4; ++k) {
    s.step[static_cast<std::size_t>(k)] = step(k);
    // Row k of b holds the weights of the three free shares. Cell 4 gets weight 0 since its share
    // is already implied by them, and subtracting the constant p does not alter the variance.
    const cell4 w{b(k, 0), b(k, 1), b(k, 2), 0.0};
    const bool have = !sweeps.empty() && sweeps[0].size() >= 4;
    // Without enough sweeps the error is NaN, while the step itself is still returned.
    s.mcse[static_cast<std::size_t>(k)] =
        have ? std::sqrt(geyer_variance(sweeps, w, nind, x, scratch))
             : std::nan("");
  }
  return s;
}

// Each pass rebuilds the moments from all groups but one and repeats Louis's calculation, so the
// merges grow with the square of the group count: 40 groups take 1560.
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
    // A single failure voids the whole result, because the spread needs all g values.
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
    // Leave-one-out values share most of their data and differ little, so the sum of squares is
    // scaled by (g - 1) / g and not averaged down. Two values 0.10 and 0.12 give 0.01.
    se[k] = std::sqrt(ss * static_cast<double>(g - 1) / static_cast<double>(g));
  }
  return se;
}

}  // namespace pairgibbs::host
