// clustered_likelihood.cpp - adaptive Gauss-Hermite quadrature over each
// cluster's random intercepts; see clustered_likelihood.h.
#include "host/exact/clustered_likelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "host/util/errors.h"
#include "host/util/interrupt.h"
#include "host/util/parallel.h"

namespace pairgibbs::host {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Clusters per block: blocks are summed in turn, so that the sums do not
// depend on the threads.
constexpr std::size_t block_clusters = 16;
// Bytes of Hessian sums below which every block keeps its own.
constexpr double all_blocks_at_once = 0x1p28;

int workers(int threads) {
  if (threads > 0) return threads;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

}  // namespace

sigma_factor sigma_of(double log_s1, double log_s2, double atanh_rho) {
  sigma_factor f;
  f.s1 = std::exp(log_s1);
  f.s2 = std::exp(log_s2);
  f.rho = std::tanh(atanh_rho);
  // 1 / cosh keeps its digits where 1 - tanh^2 would lose them.
  f.r = 1 / std::cosh(atanh_rho);
  return f;
}

// A cluster's sums, and the scratch of its passes.
struct clustered_likelihood::work {
  regression_engine::cluster_scratch scratch;
  std::vector<double> beta;  // the engine's coefficients, shifts last
  // Over the nodes, scaled by exp(-top): the sum of weights, of weight
  // times gradient, and of weight times (Hessian + gradient gradient').
  double top = -inf, sum = 0;
  std::vector<double> g, q, node_g, node_h;
  // The members' residuals at a node, and their weighted sum; their
  // Hessian rows, and theirs; the Hessian's columns of the shifts.
  std::vector<double> residual, residual_sum, rows, rows_sum, shift_columns;
  // The cluster's result.
  double loglik = 0;
  std::vector<double> gradient, hessian;
};

clustered_likelihood::clustered_likelihood(const regression_engine &e, int nagq,
                                           int curvature_nagq)
    : e_(e),
      nagq_(nagq),
      curvature_nagq_(curvature_nagq < 0 ? nagq : curvature_nagq) {
  if (!e.clustered())
    throw internal_error("clustered_likelihood: the engine has no clusters");
  rule_ = gauss_hermite(nagq);
  if (curvature_nagq_ != nagq_)
    curvature_rule_ = gauss_hermite(curvature_nagq_);
  grid_.assign(e.clusters(), grid{});
}

void clustered_likelihood::cluster(std::size_t k,
                                   const std::vector<double> &theta, int order,
                                   bool frozen, work &w,
                                   cluster_mode *mode) const {
  const std::size_t p = e_.terms() - 1, p1 = p + 1, nb = 3 * p;
  const std::size_t d = nb + 3;
  const sigma_factor f = sigma_of(theta[nb], theta[nb + 1], theta[nb + 2]);
  // L u, and the engine's coefficients with the cells' shifts.
  const auto effects = [&](const std::array<double, 2> &u) {
    return std::array<double, 2>{f.s1 * u[0],
                                 f.s2 * (f.rho * u[0] + f.r * u[1])};
  };
  w.beta.resize(3 * p1);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t j = 0; j < p; ++j) w.beta[c * p1 + j] = theta[c * p + j];
  const auto shift = [&](const std::array<double, 2> &b) {
    w.beta[p] = b[0];
    w.beta[p1 + p] = b[1];
    w.beta[2 * p1 + p] = b[0] + b[1];
  };

  // The mode of G(u) = log f(L u) - |u|^2 / 2 by Newton's method, with the
  // negative Hessian N = I - L' H_b L there.
  std::array<double, 2> u = grid_[k].u, from = u;
  if (!std::isfinite(u[0]) || !std::isfinite(u[1])) u = from = {0, 0};
  double n00 = 1, n01 = 0, n11 = 1, value = -inf;
  bool found = frozen;
  for (int it = 0, halvings = 0, restarts = 0; it < 200 && !frozen; ++it) {
    shift(effects(u));
    const regression_derivatives r =
        e_.evaluate_cluster(k, w.beta.data(), 2, true, w.scratch);
    const double here = r.loglik - (u[0] * u[0] + u[1] * u[1]) / 2;
    if (std::isfinite(value) && !(here >= value - 1e-12 * std::fabs(value))) {
      // The step went too far: halve it.
      if (++halvings > 60) break;
      u = {(u[0] + from[0]) / 2, (u[1] + from[1]) / 2};
      continue;
    }
    if (!std::isfinite(r.loglik)) {
      if (restarts++ > 0 || (u[0] == 0 && u[1] == 0)) break;
      u = from = {0, 0};
      continue;
    }
    value = here;
    halvings = 0;
    // Gradient and Hessian in b from those in the shifts (b1, b2, b1 + b2).
    const std::vector<double> &g = r.gradient, &h = r.hessian;
    const double gb[2] = {g[0] + g[2], g[1] + g[2]};
    const auto hd = [&](std::size_t a, std::size_t c) { return h[a * 3 + c]; };
    const double h00 = hd(0, 0) + 2 * hd(0, 2) + hd(2, 2);
    const double h11 = hd(1, 1) + 2 * hd(1, 2) + hd(2, 2);
    const double h01 = hd(0, 1) + hd(0, 2) + hd(1, 2) + hd(2, 2);
    // In u: L' g_b - u and N = I - L' H_b L, L = [[l00, 0], [l10, l11]].
    const double l00 = f.s1, l10 = f.s2 * f.rho, l11 = f.s2 * f.r;
    const std::array<double, 2> gu = {l00 * gb[0] + l10 * gb[1] - u[0],
                                      l11 * gb[1] - u[1]};
    n00 = 1 - (l00 * l00 * h00 + 2 * l00 * l10 * h01 + l10 * l10 * h11);
    n01 = -(l00 * l11 * h01 + l10 * l11 * h11);
    n11 = 1 - l11 * l11 * h11;
    // The step N^-1 gu, shifted to climb where N is not positive definite.
    double lift = 0;
    for (int tries = 0; tries < 60; ++tries) {
      const double m00 = n00 + lift, m11 = n11 + lift;
      if (m00 > 0 && m00 * m11 - n01 * n01 > 0) break;
      lift = lift == 0 ? 1e-3 : lift * 4;
    }
    const double m00 = n00 + lift, m11 = n11 + lift;
    const double det = m00 * m11 - n01 * n01;
    const std::array<double, 2> step = {(m11 * gu[0] - n01 * gu[1]) / det,
                                        (m00 * gu[1] - n01 * gu[0]) / det};
    // To full precision: the rule's value moves with the mode, and
    // differences of it (clustered_regression.cpp) must not see the
    // search's tolerance.
    if (lift == 0 &&
        std::max(std::fabs(step[0]), std::fabs(step[1])) <= 1e-13) {
      found = true;
      break;
    }
    from = u;
    u = {u[0] + step[0], u[1] + step[1]};
  }
  w.loglik = -inf;
  if (!found) {
    if (mode) mode->found = false;
    grid_[k] = grid{};
    return;
  }
  // C = Lambda^-T for N = Lambda Lambda'.
  if (!frozen) {
    const double c00 = 1 / std::sqrt(n00);
    const double l21 = n01 * c00, l22 = std::sqrt(n11 - l21 * l21);
    grid_[k] = {u, c00, -l21 * c00 / l22, 1 / l22};
  }
  const double c00 = grid_[k].c00, c01 = grid_[k].c01, c11 = grid_[k].c11;
  const double log_c = std::log(c00) + std::log(c11);
  if (mode) {
    const std::array<double, 2> b = effects(u);
    // L (C C') L', C C' = N^-1.
    const double v00 = c00 * c00 + c01 * c01, v01 = c01 * c11, v11 = c11 * c11;
    const double l00 = f.s1, l10 = f.s2 * f.rho, l11 = f.s2 * f.r;
    mode->b = b;
    mode->cov = {l00 * l00 * v00, l00 * (l10 * v00 + l11 * v01),
                 l10 * l10 * v00 + 2 * l10 * l11 * v01 + l11 * l11 * v11};
    mode->found = true;
  }

  // A node's log-likelihood and derivatives in theta at u: into
  // node_g, and with order 2 the Hessian under the integral into node_h.
  // With `residuals` (order 1), the coefficients' part of node_g is left
  // out: the members' residuals in w.residual stand for it.
  const auto node = [&](const std::array<double, 2> &un, int node_order,
                        double &loglik, bool residuals = false) {
    const std::array<double, 2> b = effects(un);
    shift(b);
    const regression_derivatives r = e_.evaluate_cluster(
        k, w.beta.data(), node_order, false, w.scratch,
        residuals ? &w.residual : nullptr, node_order >= 2 ? &w.rows : nullptr);
    loglik = r.loglik;
    if (node_order == 0 || !std::isfinite(r.loglik)) return;
    double gd[3] = {0, 0, 0};
    if (residuals) {
      for (std::size_t m = 0; m < w.residual.size(); m += 3)
        for (std::size_t c = 0; c < 3; ++c) gd[c] += w.residual[m + c];
    } else {
      const std::vector<double> &g = r.gradient;
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t jj = 0; jj < p; ++jj)
          w.node_g[c * p + jj] = g[c * p1 + jj];
      gd[0] = g[p], gd[1] = g[p1 + p], gd[2] = g[2 * p1 + p];
    }
    const double gb[2] = {gd[0] + gd[2], gd[1] + gd[2]};
    // J = db / d(log s1, log s2, atanh rho).
    const double j00 = f.s1 * un[0], j11 = b[1],
                 j12 = f.s2 * (f.r * f.r * un[0] - f.rho * f.r * un[1]);
    w.node_g[nb] = gb[0] * j00;
    w.node_g[nb + 1] = gb[1] * j11;
    w.node_g[nb + 2] = gb[1] * j12;
    if (node_order < 2) return;
    // The Hessian's columns of the shifts, H[a][delta_c'] for every row a
    // of the engine's coefficients, from the members' rows: the rest of
    // it, the coefficients' block, the caller sums over the nodes as rows
    // and forms once (cluster_hessian).
    const std::size_t dd = 3 * p1;
    const std::size_t sd[3] = {p, p1 + p, 2 * p1 + p};
    std::vector<double> &col = w.shift_columns;
    col.assign(dd * 3, 0.0);
    const std::size_t slots = e_.cluster_slots(k);
    for (std::size_t m = 0; m < slots; ++m) {
      const double *x = e_.slot_xrow(k, m);
      const double *row = w.rows.data() + 3 * dd * m;
      for (std::size_t c = 0; c < 3; ++c) {
        const double r0 = row[c * dd + sd[0]], r1 = row[c * dd + sd[1]],
                     r2 = row[c * dd + sd[2]];
        double *out = col.data() + c * p1 * 3;
        for (std::size_t jj = 0; jj < p1; ++jj) {
          out[jj * 3] += x[jj] * r0;
          out[jj * 3 + 1] += x[jj] * r1;
          out[jj * 3 + 2] += x[jj] * r2;
        }
      }
    }
    const auto ext = [&](std::size_t a) {  // theta's beta index -> engine's
      return (a / p) * p1 + a % p;
    };
    std::vector<double> &kh = w.node_h;
    for (std::size_t a = 0; a < nb; ++a)
      for (std::size_t c = 0; c < nb; ++c) kh[a * d + c] = 0;
    // Columns of the shifts: H_beta,delta A, then times J.
    for (std::size_t a = 0; a < nb; ++a) {
      const double *row = &col[ext(a) * 3];
      const double hb0 = row[0] + row[2];
      const double hb1 = row[1] + row[2];
      kh[a * d + nb] = kh[nb * d + a] = hb0 * j00;
      kh[a * d + nb + 1] = kh[(nb + 1) * d + a] = hb1 * j11;
      kh[a * d + nb + 2] = kh[(nb + 2) * d + a] = hb1 * j12;
    }
    const auto hd = [&](std::size_t a, std::size_t c) {
      return col[sd[a] * 3 + c];
    };
    const double h00 = hd(0, 0) + 2 * hd(0, 2) + hd(2, 2);
    const double h11 = hd(1, 1) + 2 * hd(1, 2) + hd(2, 2);
    const double h01 = hd(0, 1) + hd(0, 2) + hd(1, 2) + hd(2, 2);
    const double jac[2][3] = {{j00, 0, 0}, {0, j11, j12}};
    const double hb[2][2] = {{h00, h01}, {h01, h11}};
    // d2 b / d theta_a d theta_c, per effect.
    const double j22 = f.s2 * (-2 * f.rho * f.r * f.r * un[0] -
                               f.r * (f.r * f.r - f.rho * f.rho) * un[1]);
    const double second[2][3][3] = {{{j00, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                                    {{0, 0, 0}, {0, j11, j12}, {0, j12, j22}}};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::size_t c = 0; c < 3; ++c) {
        double sum = 0;
        for (std::size_t t = 0; t < 2; ++t) {
          for (std::size_t t2 = 0; t2 < 2; ++t2)
            sum += jac[t][a] * hb[t][t2] * jac[t2][c];
          sum += gb[t] * second[t][a][c];
        }
        kh[(nb + a) * d + nb + c] = sum;
      }
  };

  // The rule on the grid u^ + sqrt(2) C z, n x n nodes: the value and the
  // gradient, the second moment of the gradient and, when the curvature is
  // taken on the same rule, the Hessian under the integral.
  const bool curvature_here = order >= 2 && curvature_nagq_ == nagq_;
  w.node_g.resize(d);
  if (order >= 2) w.node_h.resize(d * d);
  w.top = -inf;
  w.sum = 0;
  if (order >= 1) w.g.assign(d, 0.0);
  if (order >= 2) w.q.assign(d * d, 0.0);
  const double root2 = std::sqrt(2.0);
  const auto on_grid = [&](double z0, double z1) {
    return std::array<double, 2>{u[0] + root2 * (c00 * z0 + c01 * z1),
                                 u[1] + root2 * c11 * z1};
  };
  // The gradient alone sums the members' residuals over the nodes and
  // forms the coefficients' part once.
  const bool residuals = order == 1;
  if (residuals) w.residual_sum.assign(3 * e_.cluster_slots(k), 0.0);
  w.rows_sum.assign(curvature_here ? 9 * p1 * e_.cluster_slots(k) : 0, 0.0);
  // The coefficients' block of the Hessian under the integral, from the
  // members' rows summed over the nodes as `sum` is: added to `out` (d x d,
  // theta's layout) divided by `total`.
  const auto add_coefficient_block = [&](const std::vector<double> &rows,
                                         double total,
                                         std::vector<double> &out) {
    const std::size_t dd = 3 * p1;
    std::vector<double> h(dd * dd, 0.0);
    e_.cluster_hessian(k, rows, h.data());
    for (std::size_t a = 0; a < nb; ++a)
      for (std::size_t c = 0; c < nb; ++c)
        out[a * d + c] +=
            h[((a / p) * p1 + a % p) * dd + (c / p) * p1 + c % p] / total;
  };
  const std::size_t n = rule_.node.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double z0 = rule_.node[i], z1 = rule_.node[j];
      const std::array<double, 2> un = on_grid(z0, z1);
      double loglik = 0;
      node(un, curvature_here ? 2 : std::min(order, 1), loglik, residuals);
      if (!std::isfinite(loglik)) continue;
      const double v = rule_.log_weight[i] + rule_.log_weight[j] + z0 * z0 +
                       z1 * z1 + loglik - (un[0] * un[0] + un[1] * un[1]) / 2;
      if (v > w.top) {
        const double scale = std::isfinite(w.top) ? std::exp(w.top - v) : 0;
        w.sum *= scale;
        for (double &x : w.g) x *= scale;
        for (double &x : w.q) x *= scale;
        for (double &x : w.residual_sum) x *= scale;
        for (double &x : w.rows_sum) x *= scale;
        w.top = v;
      }
      const double weight = std::exp(v - w.top);
      w.sum += weight;
      if (order == 0) continue;
      if (residuals) {
        for (std::size_t a = 0; a < w.residual.size(); ++a)
          w.residual_sum[a] += weight * w.residual[a];
        for (std::size_t a = nb; a < d; ++a) w.g[a] += weight * w.node_g[a];
        continue;
      }
      for (std::size_t a = 0; a < d; ++a) w.g[a] += weight * w.node_g[a];
      if (order < 2) continue;
      for (std::size_t a = 0; a < d; ++a)
        for (std::size_t c = 0; c < d; ++c)
          w.q[a * d + c] +=
              weight * ((curvature_here ? w.node_h[a * d + c] : 0) +
                        w.node_g[a] * w.node_g[c]);
      if (curvature_here)
        for (std::size_t a = 0; a < w.rows.size(); ++a)
          w.rows_sum[a] += weight * w.rows[a];
    }
  if (!(w.sum > 0)) return;
  w.loglik = log_c - std::log(M_PI) + w.top + std::log(w.sum);
  if (residuals) {
    std::vector<double> ge(3 * p1, 0.0);
    e_.cluster_gradient(k, w.residual_sum, ge.data());
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t jj = 0; jj < p; ++jj) w.g[c * p + jj] = ge[c * p1 + jj];
  }
  if (order >= 1) {
    w.gradient.resize(d);
    for (std::size_t a = 0; a < d; ++a) w.gradient[a] = w.g[a] / w.sum;
  }
  if (order < 2) return;
  w.hessian.resize(d * d);
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t c = 0; c < d; ++c)
      w.hessian[a * d + c] =
          w.q[a * d + c] / w.sum - w.gradient[a] * w.gradient[c];
  if (curvature_here) {
    add_coefficient_block(w.rows_sum, w.sum, w.hessian);
    return;
  }
  // The Hessian under the integral, its posterior mean, on the curvature
  // rule of its own.
  std::vector<double> mean(d * d, 0.0);
  {
    double top = -inf, sum = 0;
    std::vector<double> rows_sum(9 * p1 * e_.cluster_slots(k), 0.0);
    const std::size_t m = curvature_rule_.node.size();
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < m; ++j) {
        const double z0 = curvature_rule_.node[i], z1 = curvature_rule_.node[j];
        const std::array<double, 2> un = on_grid(z0, z1);
        double loglik = 0;
        node(un, 2, loglik);
        if (!std::isfinite(loglik)) continue;
        const double v = curvature_rule_.log_weight[i] +
                         curvature_rule_.log_weight[j] + z0 * z0 + z1 * z1 +
                         loglik - (un[0] * un[0] + un[1] * un[1]) / 2;
        if (v > top) {
          const double scale = std::isfinite(top) ? std::exp(top - v) : 0;
          sum *= scale;
          for (double &x : mean) x *= scale;
          for (double &x : rows_sum) x *= scale;
          top = v;
        }
        const double weight = std::exp(v - top);
        sum += weight;
        for (std::size_t a = 0; a < d * d; ++a) mean[a] += weight * w.node_h[a];
        for (std::size_t a = 0; a < rows_sum.size(); ++a)
          rows_sum[a] += weight * w.rows[a];
      }
    for (double &x : mean) x /= sum;
    add_coefficient_block(rows_sum, sum, mean);
  }
  for (std::size_t a = 0; a < d * d; ++a) w.hessian[a] += mean[a];
}

regression_derivatives clustered_likelihood::evaluate(
    const std::vector<double> &theta, int order, int threads,
    bool frozen) const {
  stop_if_interrupted();
  const std::size_t d = parameters();
  if (theta.size() != d)
    throw internal_error("clustered_likelihood: theta has the wrong size");
  const std::size_t nk = e_.clusters();
  const std::size_t nblocks = (nk + block_clusters - 1) / block_clusters;
  struct block_sum {
    double loglik = 0;
    std::vector<double> g, h;
  };
  regression_derivatives r;
  if (order >= 1) r.gradient.assign(d, 0.0);
  if (order >= 2) r.hessian.assign(d * d, 0.0);
  const std::size_t wave =
      order < 2 || double(nblocks) * double(d * d) * 8 <= all_blocks_at_once
          ? nblocks
          : static_cast<std::size_t>(workers(threads));
  std::vector<block_sum> sums(std::min(wave, nblocks));
  for (std::size_t first = 0; first < nblocks; first += wave) {
    const std::size_t nw = std::min(wave, nblocks - first);
    parallel_for(threads, nw, [&](std::size_t b) {
      block_sum &sum = sums[b];
      sum.loglik = 0;
      if (order >= 1) sum.g.assign(d, 0.0);
      if (order >= 2) sum.h.assign(d * d, 0.0);
      work w;
      const std::size_t k0 = (first + b) * block_clusters;
      for (std::size_t k = k0; k < std::min(nk, k0 + block_clusters); ++k) {
        cluster(k, theta, order, frozen, w, nullptr);
        sum.loglik += w.loglik;
        if (!std::isfinite(w.loglik)) return;
        for (std::size_t a = 0; a < sum.g.size(); ++a)
          sum.g[a] += w.gradient[a];
        for (std::size_t a = 0; a < sum.h.size(); ++a) sum.h[a] += w.hessian[a];
      }
    });
    for (std::size_t b = 0; b < nw; ++b) {
      r.loglik += sums[b].loglik;
      for (std::size_t a = 0; a < sums[b].g.size(); ++a)
        r.gradient[a] += sums[b].g[a];
      for (std::size_t a = 0; a < sums[b].h.size(); ++a)
        r.hessian[a] += sums[b].h[a];
    }
  }
  if (!std::isfinite(r.loglik)) {
    r.loglik = -inf;
    std::fill(r.gradient.begin(), r.gradient.end(), std::nan(""));
    std::fill(r.hessian.begin(), r.hessian.end(), std::nan(""));
    return r;
  }
  if (order >= 2) symmetrise(r.hessian, d);
  return r;
}

double clustered_likelihood::cluster_loglik(
    std::size_t k, const std::vector<double> &theta) const {
  work w;
  cluster(k, theta, 0, false, w, nullptr);
  return w.loglik;
}

std::vector<cluster_mode> clustered_likelihood::modes(
    const std::vector<double> &theta, int threads) const {
  std::vector<cluster_mode> m(e_.clusters());
  parallel_for(threads, m.size(), [&](std::size_t k) {
    work w;
    cluster(k, theta, 0, false, w, &m[k]);
  });
  return m;
}

}  // namespace pairgibbs::host
