// newton.cpp - Newton's method with a trust region and a line search; see
// newton.h.
#include "host/exact/newton.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/exact/separation.h"
#include "host/util/cholesky.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

vector to_eigen(const std::vector<double> &v) {
  return Eigen::Map<const vector>(v.data(),
                                  static_cast<Eigen::Index>(v.size()));
}

std::vector<double> to_std(const vector &v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

}  // namespace

// info^-1 g by a Cholesky factorisation of our own (cholesky.h), so that
// the path does not depend on Eigen's version; `se` from the inverse.
// Where info is not positive definite (far from the maximum), the step of
// info + lambda max|diag(info)| I instead, lambda the first of 1e-4, 1e-3,
// ... that makes it positive definite (a Levenberg-Marquardt step, which
// climbs). Either step is shortened to move no log odds by more than
// `radius` per term (reach_j = max |x_ij|); `capped` says whether it was.
vector newton_step(const matrix &info, const vector &g, const vector &reach,
                   double radius, bool &pd, bool &capped, vector &se) {
  const std::size_t n = static_cast<std::size_t>(info.rows());
  std::vector<double> a(n * n), x(n);
  double top = 0;
  for (std::size_t i = 0; i < n; ++i)
    top = std::max(top, std::fabs(info(static_cast<Eigen::Index>(i),
                                       static_cast<Eigen::Index>(i))));
  const auto factor = [&](double shift) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        a[i * n + j] =
            info(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) +
            (i == j ? shift : 0.0);
    return cholesky(a, n);
  };
  pd = factor(0);
  if (pd) {
    const std::vector<double> inv = cholesky_inverse(a, n);
    se = vector(static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i)
      se(static_cast<Eigen::Index>(i)) =
          std::sqrt(std::max(inv[i * n + i], 0.0));
    pd = se.allFinite() && (se.array() > 0).all();
  }
  if (!pd) {
    // The smallest shift found that makes it positive definite, to within
    // a factor of 10^(1/32): a larger one would make the step needlessly
    // short where the surface is flat or curves up (the trust radius
    // bounds it instead, and the line search checks that it climbs).
    const double unit = std::max(top, 1e-300);
    double hi = 1e-4;
    while (hi < 1e30 && !factor(hi * unit)) hi *= 10;
    double lo = hi / 1e4;
    if (factor(lo * unit)) {
      hi = lo;
    } else {
      for (int k = 0; k < 7; ++k) {
        const double mid = std::sqrt(lo * hi);
        (factor(mid * unit) ? hi : lo) = mid;
      }
      factor(hi * unit);
    }
  }
  for (std::size_t i = 0; i < n; ++i) x[i] = g(static_cast<Eigen::Index>(i));
  cholesky_solve(a, n, x.data());
  double moved = 0;
  for (std::size_t i = 0; i < n; ++i)
    moved =
        std::max(moved, std::fabs(x[i]) * reach(static_cast<Eigen::Index>(i)));
  capped = moved > radius;
  if (capped)
    for (double &v : x) v *= radius / moved;
  return to_eigen(x);
}

matrix free_block(const matrix &m, const std::vector<char> &fixed) {
  std::vector<Eigen::Index> keep;
  for (std::size_t j = 0; j < fixed.size(); ++j)
    if (!fixed[j]) keep.push_back(static_cast<Eigen::Index>(j));
  matrix b(keep.size(), keep.size());
  for (std::size_t a = 0; a < keep.size(); ++a)
    for (std::size_t c = 0; c < keep.size(); ++c)
      b(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(c)) =
          m(keep[a], keep[c]);
  return b;
}

// The Newton step over the coordinates not fixed.
vector masked_step(newton_state &st, const std::vector<char> &fixed) {
  const Eigen::Index d = static_cast<Eigen::Index>(st.beta.size());
  std::vector<Eigen::Index> keep;
  for (Eigen::Index j = 0; j < d; ++j)
    if (!fixed[static_cast<std::size_t>(j)]) keep.push_back(j);
  const matrix info = free_block(st.info, fixed);
  vector g(static_cast<Eigen::Index>(keep.size())),
      reach(static_cast<Eigen::Index>(keep.size()));
  for (std::size_t a = 0; a < keep.size(); ++a)
    g(static_cast<Eigen::Index>(a)) =
        st.d.gradient[static_cast<std::size_t>(keep[a])];
  for (std::size_t a = 0; a < keep.size(); ++a)
    reach(static_cast<Eigen::Index>(a)) = st.reach(keep[a]);
  vector se_free;
  const vector s =
      newton_step(info, g, reach, st.radius, st.pd, st.capped, se_free);
  vector step = vector::Zero(d);
  st.se = vector::Constant(d, nan);
  for (std::size_t a = 0; a < keep.size(); ++a) {
    step(keep[a]) = s(static_cast<Eigen::Index>(a));
    if (st.pd) st.se(keep[a]) = se_free(static_cast<Eigen::Index>(a));
  }
  st.step_se = 0;
  for (Eigen::Index a : keep)
    st.step_se =
        std::max(st.step_se, st.pd ? std::fabs(step(a)) / st.se(a)
                                   : std::numeric_limits<double>::infinity());
  return step;
}

void newton_evaluate(const newton_objective &f, newton_state &st) {
  st.d = f(st.beta, 2);
  const Eigen::Index d = static_cast<Eigen::Index>(st.beta.size());
  st.info = -Eigen::Map<const matrix>(st.d.hessian.data(), d, d);
}

bool line_search(const newton_objective &f, newton_state &st,
                 const vector &step, int &flat) {
  const vector beta0 = to_eigen(st.beta);
  const double l0 = st.d.loglik;
  double t = 1;
  for (int tries = 0; tries < 50; ++tries, t /= 2) {
    const std::vector<double> next = to_std(beta0 + t * step);
    const double l = f(next, 0).loglik;
    const bool within_rounding = tries == 0 && flat > 0 && st.step_se < 1e-3 &&
                                 l >= l0 - 1e-13 * std::fabs(l0);
    if (l > l0 || within_rounding) {
      if (!(l > l0)) --flat;
      if (tries == 0 && st.capped)
        st.radius = std::min(4 * st.radius, largest_reach);
      else if (tries > 0)
        st.radius = std::max(st.radius / 2, step_reach);
      st.beta = next;
      ++st.iterations;  // the step now taken, for a progress line
      newton_evaluate(f, st);
      --st.iterations;
      return true;
    }
  }
  return false;
}

void maximise(const newton_objective &f, newton_state &st,
              const std::vector<char> &fixed, double tol, int max_iter) {
  newton_evaluate(f, st);
  int flat = 5;
  for (st.iterations = 0;; ++st.iterations) {
    const vector step = masked_step(st, fixed);
    if (st.pd && st.step_se <= tol) {
      st.converged = true;
      return;
    }
    if (st.iterations >= max_iter) return;
    if (!line_search(f, st, step, flat)) {
      // The rounding floor of the log-likelihood, this close to the top.
      st.converged = st.pd && st.step_se <= 1e-6;
      return;
    }
  }
}

// Why the information where Newton's method stopped gives no standard
// errors, naming the coefficients of the direction the data do not
// determine; "" when it does give them.
std::string information_problem(const newton_state &st,
                                const std::vector<std::string> &names) {
  const vector diag = st.info.diagonal();
  std::vector<std::string> none;
  for (Eigen::Index k = 0; k < diag.size(); ++k)
    if (!(diag(k) > 0)) none.push_back(names[static_cast<std::size_t>(k)]);
  if (!none.empty())
    return fmt::format(
        "the data carry no information on {}: the observed information is "
        "singular, so there is no unique estimate",
        join_words(none));
  const vector scale = diag.cwiseSqrt().cwiseInverse();
  const matrix scaled = scale.asDiagonal() * st.info * scale.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<matrix> eig(scaled);
  if (eig.eigenvalues()(0) > 1e-10 * eig.eigenvalues().maxCoeff() && st.pd)
    return "";
  const vector v = eig.eigenvectors().col(0);
  const double most = v.cwiseAbs().maxCoeff();
  std::vector<std::string> moving;
  for (Eigen::Index k = 0; k < v.size(); ++k)
    if (std::fabs(v(k)) >= 0.3 * most)
      moving.push_back(names[static_cast<std::size_t>(k)]);
  const std::string where = st.converged
                                ? "at the maximum"
                                : fmt::format(
                                      "where Newton's method stopped, not "
                                      "converged after {} iterations,",
                                      st.iterations);
  // clang-format off
  return fmt::format("the observed information is singular {}: the data do not determine {} apart from each other, so there are no standard errors; the screening holds too little information on them (too few individuals in a group, or too few retested)", where, join_words(moving));
  // clang-format on
}

}  // namespace pairgibbs::host
