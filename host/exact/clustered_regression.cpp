// clustered_regression.cpp - the regression with random intercepts per
// cluster: Newton's method (newton.h) on the marginal likelihood of
// clustered_likelihood.h over theta = (beta, log sd1, log sd2, atanh cor),
// Sigma's boundary, the checks that the maximum is finite, profile
// intervals, the test of no cluster variation and the conditional modes.
//
// Sigma's boundary (sd = 0, |cor| = 1) lies at infinity in theta, where
// Newton's method only creeps (the log-likelihood flattens as e^(2 log sd)
// there). A run whose sd falls below 1e-3, or whose |cor| rises above
// 1 - 1e-5, is therefore compared with the fit on that boundary (the
// coordinate held at +-infinity, which the likelihood takes as it is), and
// the boundary fit is kept when it is at least as high.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_map>

#include "host/exact/clustered_likelihood.h"
#include "host/exact/newton.h"
#include "host/exact/regression.h"
#include "host/exact/separation.h"
#include "host/util/cholesky.h"
#include "host/util/errors.h"
#include "host/util/memory.h"
#include "host/util/profile_end.h"
#include "host/util/special_functions.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double chi2_1_95 = 3.841458820694124;
// Where a run is compared with Sigma's boundary.
constexpr double small_sd = 1e-3, near_one = 1 - 1e-5;
// Where Newton's method starts Sigma: both sds 0.5, uncorrelated.
constexpr double start_sd = 0.5;
// The log-likelihood moves by more than this at 2 nagq: a warning.
constexpr double nagq_tolerance = 1e-4;

// Newton's method over the free coordinates of theta, with Sigma's
// boundary tried as the run nears it. `boundary_tried` holds, per Sigma
// coordinate, whether its boundary was tried and found lower.
struct run {
  newton_state st;
  std::vector<char> fixed;
};

class clustered_fit {
 public:
  // With `steps` (given when l's rule has fewer than 5 nodes a
  // dimension), the gradient is by differences of l's value and the
  // Hessian is steps's.
  clustered_fit(const clustered_likelihood &l, const regression_options &o,
                vector reach, const clustered_likelihood *steps = nullptr)
      : l_(l), o_(o), reach_(std::move(reach)), steps_(steps) {}

  // The likelihood for Newton's method from st: its line search climbs on
  // the rule's value while the steps are long, and on the value over the
  // grids of where the step starts (whose gradient the step follows
  // exactly) once they are below a standard error, where the modes move
  // by a fraction of their spread.
  //
  // With a Hessian held (the information at the maximum, for the profile
  // refits that start near it) the steps take that one, and each costs a
  // gradient alone.
  //
  // Below 5 nodes a dimension the rule's error is too large for that: the
  // root of the gradient under the integral would not be the rule's
  // maximum (at 1 node, the Laplace approximation, it is the joint mode
  // of beta and the effects). There the gradient is by central
  // differences of the rule's value, its modes found to full precision,
  // and the steps take the Hessian of a 5-node rule: Newton's method then
  // reaches the rule's own maximum.
  newton_objective objective(const newton_state &st) const {
    return [this, &st](const std::vector<double> &theta, int order) {
      if (steps_ && order >= 1) {
        regression_derivatives r = l_.evaluate(theta, 0, o_.threads);
        r.gradient.assign(theta.size(), 0.0);
        std::vector<double> t = theta;
        for (std::size_t k = 0; k < theta.size(); ++k) {
          if (!std::isfinite(theta[k])) continue;  // held on a boundary
          const double h = 1e-4;
          t[k] = theta[k] + h;
          const double up = l_.evaluate(t, 0, o_.threads).loglik;
          t[k] = theta[k] - h;
          const double down = l_.evaluate(t, 0, o_.threads).loglik;
          t[k] = theta[k];
          r.gradient[k] = (up - down) / (2 * h);
        }
        if (order >= 2)
          r.hessian =
              held_ ? *held_ : steps_->evaluate(theta, 2, o_.threads).hessian;
        return r;
      }
      if (order >= 2 && held_) {
        regression_derivatives r = l_.evaluate(theta, 1, o_.threads);
        r.hessian = *held_;
        return r;
      }
      return l_.evaluate(theta, order, o_.threads,
                         !steps_ && order == 0 && st.step_se < 1);
    };
  }
  void hold_hessian(const std::vector<double> *h) { held_ = h; }

  std::size_t nb() const { return l_.fixed_parameters(); }

  // Maximises from r.st.beta over the coordinates r.fixed leaves free.
  void maximise_run(run &r, int max_iter, double tol = 0) const {
    if (tol == 0) tol = o_.tol;
    r.st.reach = reach_;
    std::array<bool, 3> tried{};
    int used = 0;
    while (true) {
      const int chunk = std::min(8, max_iter - used);
      maximise(objective(r.st), r.st, r.fixed, tol, chunk);
      const int steps = r.st.iterations;
      used += steps;
      r.st.iterations = used;  // the run's, not the chunk's
      const std::vector<double> &t = r.st.beta;
      // A coordinate nearing its boundary: the fit there, kept if higher.
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t k = nb() + c;
        if (r.fixed[k] || tried[c]) continue;
        const bool near = c < 2 ? std::exp(t[k]) < small_sd
                                : std::fabs(std::tanh(t[k])) > near_one;
        if (!near) continue;
        tried[c] = true;
        run b = r;
        b.st.converged = false;
        b.st.beta[k] = c < 2 ? -inf : (t[k] > 0 ? inf : -inf);
        b.fixed[k] = 1;
        // With an sd at 0 the correlation means nothing: held at 0.
        if (c < 2 && !b.fixed[nb() + 2]) {
          b.st.beta[nb() + 2] = 0;
          b.fixed[nb() + 2] = 1;
        }
        maximise_run(b, max_iter, tol);
        if (b.st.converged &&
            b.st.d.loglik >=
                r.st.d.loglik -
                    1e-9 * std::max(1.0, std::fabs(r.st.d.loglik))) {
          b.st.iterations += used;
          r = std::move(b);
          return;
        }
      }
      if (r.st.converged || used >= max_iter) return;
      if (steps < chunk) return;  // stopped short of the chunk
    }
  }

  // The profile log-likelihood with coordinate k held at `value`, warm
  // started from `warm` (updated); NaN where the refit does not converge.
  // Refits stop at 1e-3 standard errors from their maximum, where the
  // profile log-likelihood is within about 1e-6 of it: an end then moves
  // by about 1e-7 standard errors.
  double profile(run &warm, std::size_t k, double value) const {
    run r = warm;
    r.st.beta[k] = value;
    r.fixed[k] = 1;
    if (k >= nb() && k < nb() + 2 && value == -inf && !r.fixed[nb() + 2]) {
      r.st.beta[nb() + 2] = 0;
      r.fixed[nb() + 2] = 1;
    }
    r.st.converged = false;
    maximise_run(r, 50, 1e-3);
    if (!r.st.converged) return nan;
    if (std::isfinite(value)) {
      warm.st.beta = r.st.beta;
      warm.st.beta[k] = value;
    }
    return r.st.d.loglik;
  }

 private:
  const clustered_likelihood &l_;
  const regression_options &o_;
  vector reach_;
  const clustered_likelihood *steps_ = nullptr;
  const std::vector<double> *held_ = nullptr;
};

// The information of the free coordinates, for the standard errors, and
// the state information_problem reads.
struct free_info {
  std::vector<std::size_t> index;  // theta's coordinate of each free one
  newton_state st;
};

free_info free_part(const run &r) {
  free_info f;
  for (std::size_t k = 0; k < r.fixed.size(); ++k)
    if (!r.fixed[k]) f.index.push_back(k);
  const Eigen::Index n = static_cast<Eigen::Index>(f.index.size());
  f.st = r.st;
  f.st.info = matrix(n, n);
  for (Eigen::Index a = 0; a < n; ++a)
    for (Eigen::Index b = 0; b < n; ++b)
      f.st.info(a, b) = r.st.info(static_cast<Eigen::Index>(f.index[a]),
                                  static_cast<Eigen::Index>(f.index[b]));
  return f;
}

// Refuses a pool whose members lie in two clusters, naming both.
void check_nested(const checked_screening &s,
                  const std::vector<std::uint32_t> &index,
                  const std::vector<std::string> &cluster) {
  const auto &rows = s.rows();
  const std::vector<std::int32_t> &head = s.pool_first();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t h = static_cast<std::size_t>(head[i]);
    if (index[i] == index[h]) continue;
    // clang-format off
    throw input_error({s.data().source, rows[i].line, rows[i].pool, rows[i].id, s.data().counts}, "", fmt::format("pool \"{}\" spans two clusters: individual \"{}\" is in cluster \"{}\" but \"{}\" in cluster \"{}\"; pools must be nested in clusters, their members all of one cluster", rows[i].pool, rows[h].id, cluster[h], rows[i].id, cluster[i]));
    // clang-format on
  }
}

// Refuses, before any work, a fit whose sums would not fit in memory, and
// gives the threads (fewer than asked when the memory holds fewer).
int threads_within_memory(const checked_screening &s, const design_matrix &x,
                          std::size_t nclusters, double largest_cluster,
                          int threads) {
  const double n = static_cast<double>(x.rows());
  const double p = static_cast<double>(x.cols());
  const double d = 3 * p + 3, de = 3 * (p + 1);
  const double blocks = std::ceil(static_cast<double>(nclusters) / 16);
  const double block_sums =
      blocks * 8 * d * d <= 0x1p28 ? blocks * 8 * d * d : 0;
  const double fixed = 10 * 8 * d * d + block_sums + 4 * 8 * n * (p + 1) +
                       64 * n + 16 * 8 * static_cast<double>(nclusters);
  const double per_thread =
      8 * d * d * 3 + 8 * de * de + 2 * 8 * (s.largest_pool() + 1.0) * 4 * de +
      // a thread's cluster: its members' residuals and Hessian rows, a
      // node's and their sum over the nodes
      2 * 8 * largest_cluster * (3 + 3 * de);
  const double have = static_cast<double>(usable_memory());
  if (have == 0) return threads;
  const unsigned hw = std::thread::hardware_concurrency();
  const double want = threads > 0 ? threads : (hw > 0 ? hw : 1);
  const double fit = std::floor((have - fixed) / per_thread);
  if (fit >= want) return threads;
  if (fit >= 1) return static_cast<int>(fit);
  // clang-format off
  throw memory_error(fmt::format("the clustered regression's {} parameters over {} individuals in {} clusters need {}, more than the {} of memory here. Fit fewer covariates", static_cast<int>(d), x.rows(), nclusters, human_bytes(fixed + per_thread), human_bytes(have)));
  // clang-format on
}

// 50:50 chi-square(2) and chi-square(3): see docs/tool.md. The null
// Sigma = 0 lies at the vertex of the cone of covariance matrices, where
// the statistic is asymptotically a chi-bar-square over 0 to 3 degrees of
// freedom whose weights depend on the information; the even and the odd
// weights each add up to 1/2, so its tail is at most this mixture's
// whatever they are: the p-value never overstates the evidence.
double no_variation_p(double statistic) {
  if (!(statistic > 0)) return 1;
  return 0.5 * chi_square_upper_tail(statistic, 2) +
         0.5 * chi_square_upper_tail(statistic, 3);
}

}  // namespace

void check(const clustered_options &o, const char *nagq_name,
           const regression_option_names &names) {
  check(o.fit, names);
  for (const bool free : o.fit.estimate_accuracy)
    if (free)
      throw usage_error(
          "accuracies estimated with the coefficients are not available "
          "with clusters yet: give them as known, or fit without clusters");
  if (o.nagq < 1 || o.nagq > max_nagq)
    throw usage_error(
        fmt::format("{} must be a whole number from 1 to {}, "
                    "not {}",
                    nagq_name, max_nagq, o.nagq));
}

clustered_result fit_clustered_regression(
    const checked_screening &s, const model &accuracy, const design_matrix &x,
    const std::vector<std::string> &cluster, const clustered_options &options,
    regression_rows *rows, const progress_factory &prog) {
  check(options);
  check_accuracy(accuracy, "model");
  if (x.rows() != s.rows().size() || cluster.size() != s.rows().size())
    throw usage_error(fmt::format(
        "the design has {} rows and the clusters {} labels, but the "
        "screening {} individuals",
        x.rows(), cluster.size(), s.rows().size()));
  check_finite(x);
  // Clusters numbered in order of first appearance.
  std::vector<std::uint32_t> index(cluster.size());
  std::vector<std::string> names;
  {
    std::unordered_map<std::string, std::uint32_t> seen;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      if (cluster[i].empty())
        throw input_error({s.data().source, s.rows()[i].line, s.rows()[i].pool,
                           s.rows()[i].id, s.data().counts},
                          "",
                          "the cluster is empty; every individual needs one");
      const auto [at, added] =
          seen.emplace(cluster[i], static_cast<std::uint32_t>(names.size()));
      if (added) names.push_back(cluster[i]);
      index[i] = at->second;
    }
  }
  check_nested(s, index, cluster);
  clustered_options o = options;
  {
    std::vector<double> size(names.size(), 0.0);
    for (const std::uint32_t k : index) size[k] += 1;
    o.fit.threads = threads_within_memory(
        s, x, names.size(), *std::max_element(size.begin(), size.end()),
        options.fit.threads);
  }

  // The fit without clusters: the start, and the null of the test.
  regression_options fixed_options = o.fit;
  fixed_options.profile = false;
  clustered_result out;
  const regression_result fixed =
      fit_regression(s, accuracy, x, fixed_options, nullptr, prog);
  out.loglik_fixed = fixed.loglik;

  const std::vector<double> scale = column_scale(x);
  const design_matrix xs = scaled(x, scale);
  const regression_engine e(s, accuracy, xs, &index);
  // Newton's steps take the Hessian's costly part on 3 x 3 nodes: within a
  // few per cent, which slows them little; the standard errors take it on
  // the whole rule (below).
  const clustered_likelihood l(e, o.nagq, std::min(o.nagq, 3));
  // Below 5 nodes, the steps' Hessian from a rule of 5 (see objective()).
  constexpr int coarse = 5;
  std::optional<clustered_likelihood> steps;
  if (o.nagq < coarse) steps.emplace(e, coarse, 3);
  const std::size_t p = x.cols(), nb = 3 * p, d = nb + 3;

  // The trust region's reach: a coefficient's term's largest |x|; Sigma's
  // coordinates move the effects by about their own size.
  vector reach = vector::Ones(static_cast<Eigen::Index>(d));
  reach.head(static_cast<Eigen::Index>(nb)).setZero();
  for (std::size_t row = 0; row < e.covariate_rows(); ++row)
    for (std::size_t k = 0; k < nb; ++k)
      reach(static_cast<Eigen::Index>(k)) = std::max(
          reach(static_cast<Eigen::Index>(k)), std::fabs(e.xrow(row)[k % p]));
  clustered_fit fit(l, o.fit, reach, steps ? &*steps : nullptr);

  run best;
  best.st.beta.resize(d);
  for (std::size_t k = 0; k < nb; ++k)
    best.st.beta[k] = fixed.beta[k] * scale[k % p];
  best.st.beta[nb] = best.st.beta[nb + 1] = std::log(start_sd);
  best.st.beta[nb + 2] = 0;
  best.fixed.assign(d, 0);
  fit.maximise_run(best, o.fit.max_iter);
  const newton_state &st = best.st;
  if (!std::isfinite(st.d.loglik))
    throw internal_error("fit_clustered_regression: no finite log-likelihood");

  // A point that might not be a finite maximum: the direction of
  // recession of the coefficients from there, confirmed or not by the
  // marginal likelihood along it.
  const free_info info = free_part(best);
  bool off_support = false;
  for (std::size_t r = 0; r < e.covariate_rows() && !off_support; ++r) {
    std::vector<double> b(3 * (p + 1), 0.0);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t j = 0; j < p; ++j)
        b[c * (p + 1) + j] = st.beta[c * p + j];
    for (double v : log_fitted_cells(e.xrow(r), p + 1, b.data()))
      off_support = off_support || v < std::log(support_floor);
  }
  if (!st.converged || !info.st.pd || off_support) {
    const regression_engine plain(s, accuracy, xs);
    const std::vector<double> beta(st.beta.begin(), st.beta.begin() + nb);
    const recession away = find_recession(plain, beta, o.fit.threads);
    if (!away.direction.empty()) {
      // The marginal log-likelihood along theta + t d, Sigma held: it must
      // not fall, and rise at each doubling until it stops changing.
      std::vector<double> theta = st.beta;
      double previous = st.d.loglik;
      bool rises = true;
      for (double t = 0.25; t <= 0x1p20; t *= 2) {
        for (std::size_t k = 0; k < nb; ++k)
          theta[k] = st.beta[k] + t * away.direction[k];
        const regression_derivatives g = l.evaluate(theta, 1, o.fit.threads);
        double slope = 0;
        for (std::size_t k = 0; k < nb; ++k)
          slope += g.gradient[k] * away.direction[k];
        if (!std::isfinite(g.loglik) ||
            g.loglik < previous - 1e-12 * std::fabs(previous)) {
          rises = false;
          break;
        }
        // Far out: the pushed cells have fallen by e^-50 and more.
        if (t > 50) break;
        if (!(slope > 0)) {
          rises = false;
          break;
        }
        previous = g.loglik;
      }
      if (rises)
        throw input_error({s.data().source, 0, "", ""}, "",
                          separation_message(plain, away.direction, x));
    }
  }
  std::vector<std::string> coordinate_names;
  for (int c = 1; c < 4; ++c)
    for (const std::string &t : x.terms)
      coordinate_names.push_back(coefficient_name(c, t));
  for (const char *n : {"sd1", "sd2", "cor"}) coordinate_names.push_back(n);
  {
    std::vector<std::string> free_names;
    for (std::size_t k : info.index) free_names.push_back(coordinate_names[k]);
    const std::string singular = information_problem(info.st, free_names);
    if (!singular.empty()) throw input_error({}, "", singular);
  }

  // The covariance of the free coordinates, from the Hessian under the
  // integral taken by a rule of nagq + 4 nodes: at nagq nodes it is within
  // the rule's error of the Hessian of the likelihood, about 1e-3 of it at
  // 7 nodes on clusters of 30 in pools of 5, while at 11 the two agree to
  // 2e-5 (clustered_regression_test.cpp).
  const std::size_t nf = info.index.size();
  const clustered_likelihood fine(e, std::min(o.nagq + 4, max_hermite_nodes));
  const regression_derivatives at = fine.evaluate(st.beta, 2, o.fit.threads);
  std::vector<double> cov(nf * nf);
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = 0; b < nf; ++b)
      cov[a * nf + b] = -at.hessian[info.index[a] * d + info.index[b]];
  if (!cholesky(cov, nf))
    throw internal_error(
        "fit_clustered_regression: the information is not "
        "positive definite after its check");
  cov = cholesky_inverse(cov, nf);
  std::vector<double> var(d, nan);
  for (std::size_t a = 0; a < nf; ++a) var[info.index[a]] = cov[a * nf + a];

  regression_result &r = out.fit;
  r = result_of_data(e, accuracy, x);
  r.start = "fit without clusters";
  r.converged = st.converged;
  r.iterations = st.iterations;
  r.max_step_se = st.step_se;
  r.tol = o.fit.tol;
  r.beta.resize(nb);
  r.covariance.assign(nb * nb, nan);
  for (std::size_t a = 0; a < nf; ++a)
    for (std::size_t b = 0; b < nf; ++b)
      if (info.index[a] < nb && info.index[b] < nb)
        r.covariance[info.index[a] * nb + info.index[b]] =
            cov[a * nf + b] / scale[info.index[a] % p] /
            scale[info.index[b] % p];
  for (std::size_t k = 0; k < nb; ++k) {
    r.beta[k] = st.beta[k] / scale[k % p];
    r.coefficients.push_back(
        wald_coefficient(static_cast<int>(k / p) + 1, x.terms[k % p], r.beta[k],
                         std::sqrt(std::max(0.0, var[k])) / scale[k % p]));
  }
  r.loglik = st.d.loglik;
  r.nobs = r.nind;
  r.parameters = static_cast<int>(d);
  r.deviance = -2 * r.loglik;
  r.aic = r.deviance + 2.0 * r.parameters;
  r.bic = r.deviance + r.parameters * std::log(static_cast<double>(r.nobs));
  r.has_lr_test = false;

  // Sigma.
  out.nagq = o.nagq;
  out.nclusters = names.size();
  const sigma_factor f =
      sigma_of(st.beta[nb], st.beta[nb + 1], st.beta[nb + 2]);
  out.sd = {f.s1, f.s2};
  const bool cor_defined = f.s1 > 0 && f.s2 > 0;
  out.cor = cor_defined ? f.rho : nan;
  for (std::size_t t = 0; t < 2; ++t) {
    out.sd_se[t] =
        best.fixed[nb + t] ? nan : out.sd[t] * std::sqrt(var[nb + t]);
    if (best.fixed[nb + t]) out.boundary.push_back(t == 0 ? "sd1" : "sd2");
  }
  out.cor_se = cor_defined && !best.fixed[nb + 2]
                   ? f.r * f.r * std::sqrt(var[nb + 2])
                   : nan;
  if (cor_defined && best.fixed[nb + 2]) out.boundary.push_back("cor");
  // Both sds at 0 is the fixed-effects model itself.
  out.lr_statistic = best.fixed[nb] && best.fixed[nb + 1]
                         ? 0
                         : std::max(0.0, 2 * (r.loglik - out.loglik_fixed));
  out.lr_p = no_variation_p(out.lr_statistic);

  // The refits of the profiles step with the information at the maximum.
  const std::vector<double> held = at.hessian;
  fit.hold_hessian(&held);
  // Profile intervals: Sigma's always, the coefficients' on request. Each
  // end is searched in theta's own coordinate (log sd, atanh cor), where
  // the profile is nearly quadratic, from a start that the covariance
  // predicts for the other coordinates, toward the boundary (sd 0, cor
  // +-1) as far as 12 units and then the boundary itself; the ends then
  // map back. A component on its
  // boundary at the estimate is searched on its own scale from there.
  //
  // Ends are in theta's coordinate: -infinity is sd = 0, +-infinity is
  // cor = +-1. `bounded` says on which sides the coordinate has such a
  // boundary, and own / back map it to and from the component's scale.
  const auto profile_ends = [&](std::size_t k, std::array<bool, 2> bounded,
                                double (*own)(double), double (*back)(double),
                                double tol) {
    interval ci{nan, nan};
    if (!st.converged) return ci;
    const bool at_bound = best.fixed[k] != 0;
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? -1 : 1;
      double &end = ci[static_cast<std::size_t>(side)];
      if (at_bound && st.beta[k] == sign * inf) {
        end = st.beta[k];
        continue;
      }
      run warm = best;
      profile_search search;
      search.loglik_max = st.d.loglik;
      search.critical = chi2_1_95;
      search.tol = tol;
      if (at_bound) {
        // From the boundary, on the component's own scale, to the other
        // side's end of it.
        search.inside = own(st.beta[k]);
        search.outside = own(sign * inf);
        search.step =
            0.25 * std::min(1.0, std::fabs(search.outside - search.inside));
        const double v = profile_end(search, [&](double value) {
          return fit.profile(warm, k, back(value));
        });
        end = back(v);
        continue;
      }
      const double se = std::sqrt(var[k]);
      // theta_-k + cov_-k,k / cov_kk (v - theta_k): the start the
      // covariance predicts for the others at the Wald end.
      std::size_t fk = nf;
      for (std::size_t c = 0; c < nf; ++c)
        if (info.index[c] == k) fk = c;
      for (std::size_t c = 0; c < nf && fk < nf; ++c)
        if (c != fk)
          warm.st.beta[info.index[c]] =
              st.beta[info.index[c]] +
              cov[c * nf + fk] / cov[fk * nf + fk] * sign * z975 * se;
      // Toward a boundary the search stops 12 units out (sd e^-12 of its
      // estimate, |cor| within 1e-10 of 1); an end there is the boundary
      // itself when the profile there is still within the interval.
      const bool toward = bounded[static_cast<std::size_t>(side)];
      const double cap = st.beta[k] + sign * 12;
      search.inside = st.beta[k];
      search.outside = toward ? cap : sign * inf;
      search.step = z975 * se;
      end = profile_end(search,
                        [&](double v) { return fit.profile(warm, k, v); });
      if (toward && end == cap) {
        run there = best;
        const double lb = fit.profile(there, k, sign * inf);
        if (std::isfinite(lb) && 2 * (st.d.loglik - lb) <= chi2_1_95)
          end = sign * inf;
      }
    }
    return ci;
  };
  const auto exp_of = [](double v) { return std::exp(v); };
  const auto log_of = [](double v) {
    // 0 is the boundary; NaN (an end not found) stays NaN.
    return v == 0 ? -std::numeric_limits<double>::infinity() : std::log(v);
  };
  const auto tanh_of = [](double v) { return std::tanh(v); };
  const auto atanh_of = [](double v) { return std::atanh(v); };
  for (std::size_t t = 0; t < 2; ++t) {
    const interval ci =
        profile_ends(nb + t, {true, false}, exp_of, log_of, 1e-4);
    out.sd_ci95_profile[t] = {std::exp(ci[0]), std::exp(ci[1])};
  }
  out.cor_ci95_profile = {nan, nan};
  if (cor_defined) {
    const interval ci =
        profile_ends(nb + 2, {true, true}, tanh_of, atanh_of, 1e-4);
    out.cor_ci95_profile = {std::tanh(ci[0]), std::tanh(ci[1])};
  }
  if (o.fit.profile)
    for (std::size_t k = 0; k < nb; ++k) {
      const double m = scale[k % p];
      const interval ci = profile_ends(k, {false, false}, nullptr, nullptr,
                                       1e-8 * std::sqrt(var[k]));
      r.coefficients[k].ci95_profile = {ci[0] / m, ci[1] / m};
    }

  // The quadrature checked at twice the nodes.
  out.loglik_check = nan;
  if (o.check_nagq) {
    const clustered_likelihood finer(e,
                                     std::min(2 * o.nagq, max_hermite_nodes));
    // Below 5 nodes the refit, like the fit, climbs on the rule's value.
    const clustered_fit refit(finer, o.fit, reach,
                              finer.nagq() < coarse ? &*steps : nullptr);
    run again = best;
    again.st.converged = false;
    refit.maximise_run(again, o.fit.max_iter);
    out.loglik_check = again.st.d.loglik;
    out.nagq_check = std::min(2 * o.nagq, max_hermite_nodes);
    const double moved = std::fabs(out.loglik_check - r.loglik);
    if (moved > nagq_tolerance)
      // clang-format off
      out.warnings.push_back(fmt::format("the quadrature is not accurate enough: refitted with --nagq {} the log-likelihood moves by {:.3g} (from {:.6f} to {:.6f}), more than {:g}; fit with a larger --nagq", std::min(2 * o.nagq, max_hermite_nodes), moved, r.loglik, out.loglik_check, nagq_tolerance));
    // clang-format on
  }

  // The conditional modes.
  const std::vector<cluster_mode> modes = l.modes(st.beta, o.fit.threads);
  for (std::size_t k = 0; k < names.size(); ++k) {
    cluster_effect c;
    c.cluster = names[k];
    c.individuals = static_cast<std::int64_t>(e.cluster_rows_first(k + 1) -
                                              e.cluster_rows_first(k));
    c.mode = modes[k].b;
    c.se = {std::sqrt(std::max(0.0, modes[k].cov[0])),
            std::sqrt(std::max(0.0, modes[k].cov[2]))};
    out.effects.push_back(c);
  }
  if (rows) {
    rows->fitted.resize(s.rows().size());
    rows->posterior.resize(s.rows().size());
    regression_engine::cluster_scratch scratch;
    std::vector<double> b(3 * (p + 1));
    for (std::size_t k = 0; k < names.size(); ++k) {
      for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t j = 0; j < p; ++j)
          b[c * (p + 1) + j] = st.beta[c * p + j];
      b[p] = modes[k].b[0];
      b[2 * p + 1] = modes[k].b[1];
      b[3 * p + 2] = modes[k].b[0] + modes[k].b[1];
      const std::vector<cell4> post = e.cluster_posterior(k, b.data(), scratch);
      for (std::size_t m = e.cluster_rows_first(k);
           m < e.cluster_rows_first(k + 1); ++m) {
        const std::uint32_t i = e.cluster_rows()[m];
        const cell4 c = fitted_cells(e.xrow(e.row_xrow()[i]), p + 1, b.data());
        rows->fitted[i] = {c[0], c[1], c[2], c[3], c[1] + c[3], c[2] + c[3]};
        const cell4 &q = post[e.row_slot(i) - e.cluster_slot(k)];
        rows->posterior[i] = {q[0], q[1], q[2], q[3], q[1] + q[3], q[2] + q[3]};
      }
    }
  }
  if (!r.converged)
    out.warnings.push_back(fmt::format(
        "Newton's method stopped after {} iterations (at most {}) with the "
        "last step {:.3g} standard errors long, above the tolerance; the "
        "estimates are where it stopped.",
        r.iterations, o.fit.max_iter, r.max_step_se));
  for (const std::string &b : out.boundary)
    out.warnings.push_back(
        b == "cor" ? fmt::format("the correlation of the random intercepts "
                                 "is on its boundary, {}: the fit is there, "
                                 "with no Wald standard error for it; its "
                                 "profile interval stands.",
                                 out.cor)
                   : fmt::format("{} is on its boundary, 0: the clusters show "
                                 "no variation in trait {}'s log odds beyond "
                                 "the covariates; the fit is there, with no "
                                 "Wald standard error for it, and its profile "
                                 "interval stands.",
                                 b, b == "sd1" ? 1 : 2));
  for (const std::string &w : out.warnings)
    r.note += (r.note.empty() ? "" : " ") + w;
  return out;
}

}  // namespace pairgibbs::host
