// regression_accuracy.cpp - the regression with accuracies estimated:
// Newton's method over (beta, the free accuracies) on the face of the
// active bounds, and the standard errors from the joint information; see
// regression.h.
#include "host/exact/regression_accuracy.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "host/exact/accuracy_constraint.h"
#include "host/exact/engine.h"
#include "host/exact/face_information.h"
#include "host/exact/regression_engine.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The differences' step in an accuracy: their error, about step^2 times
// the third derivative, is some 1e-10 of the curvature.
constexpr double diff_step = 1e-5;
// An accuracy's weight in the trust region: at the least radius (2) a
// step moves it by at most 0.1.
constexpr double accuracy_reach = 20;

using Eigen::Index;

// The log-likelihood over theta, with its derivatives.
class joint_objective {
 public:
  joint_objective(regression_engine &e, const model &start,
                  const accuracy_flags &free, int threads)
      : e_(e), base_(start), threads_(threads), d_(e.parameters()) {
    for (std::size_t j = 0; j < 4; ++j)
      if (free[j]) {
        acc_.push_back(j);
        trait_varies_[j % 2] = true;
      }
  }

  std::size_t beta_size() const { return d_; }
  const std::vector<std::size_t> &accuracies() const { return acc_; }
  // The Hessian's accuracy rows by central differences (else forward).
  bool central = false;
  // Near the maximum Newton's steps keep the accuracy rows of the last
  // differences taken: the exact gradient decides where the steps end, and
  // rows a step of a hundredth of a standard error old move them by far
  // less than the step.
  bool keep_rows = false;

  accuracy4 accuracies_at(const std::vector<double> &theta) const {
    accuracy4 a = accuracies_of(base_);
    for (std::size_t k = 0; k < acc_.size(); ++k) a[acc_[k]] = theta[d_ + k];
    return a;
  }

  model model_at(const accuracy4 &a) const {
    model m = base_;
    set_accuracies(m, a);
    return m;
  }

  // In [0, 1], with sens + spec >= 1 (to rounding) for a trait whose
  // accuracies vary.
  bool feasible(const accuracy4 &a) const {
    for (double v : a)
      if (!(v >= 0 && v <= 1)) return false;
    for (int t = 0; t < 2; ++t)
      if (trait_varies_[static_cast<std::size_t>(t)] &&
          a[sens_index(t)] + a[spec_index(t)] < 1 - 1e-12)
        return false;
    return true;
  }

  regression_derivatives operator()(const std::vector<double> &theta,
                                    int order) {
    const accuracy4 a = accuracies_at(theta);
    if (!feasible(a)) {
      regression_derivatives r;
      r.loglik = -inf;
      if (order >= 1) r.gradient.assign(theta.size(), nan);
      if (order >= 2) r.hessian.assign(theta.size() * theta.size(), nan);
      return r;
    }
    regression_derivatives r = at(theta, a, order);
    if (order < 2 || !std::isfinite(r.loglik)) return r;
    const std::size_t n = theta.size();
    std::vector<double> h(n * n, 0.0);
    for (std::size_t i = 0; i < d_; ++i)
      for (std::size_t j = 0; j < d_; ++j) h[i * n + j] = r.hessian[i * d_ + j];
    if (keep_rows && !central && kept_.size() == n * n) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t v = d_; v < n; ++v)
          h[i * n + v] = h[v * n + i] = kept_[i * n + v];
      r.hessian = std::move(h);
      e_.set_accuracy(model_at(a));
      return r;
    }
    for (std::size_t k = 0; k < acc_.size(); ++k) {
      const std::size_t v = d_ + k;
      // Central differences (one-sided at a bound) for the standard
      // errors; forward ones, at half the cost, for Newton's steps, whose
      // point the exact gradient decides.
      std::vector<double> up = theta, down = theta;
      up[v] += diff_step;
      down[v] -= diff_step;
      const bool can_up = feasible(accuracies_at(up));
      const bool can_down =
          (central || !can_up) && feasible(accuracies_at(down));
      const double span = (can_up ? diff_step : 0) + (can_down ? diff_step : 0);
      if (span == 0) continue;  // a corner, where the bounds hold it
      const std::vector<double> gu =
          can_up ? at(up, accuracies_at(up), 1).gradient : r.gradient;
      const std::vector<double> gd =
          can_down ? at(down, accuracies_at(down), 1).gradient : r.gradient;
      for (std::size_t i = 0; i < n; ++i) {
        const double c = (gu[i] - gd[i]) / span;
        if (i < d_) h[v * n + i] = c;
        h[i * n + v] = c;
      }
    }
    for (std::size_t a1 = d_; a1 < n; ++a1)
      for (std::size_t a2 = a1 + 1; a2 < n; ++a2)
        h[a1 * n + a2] = h[a2 * n + a1] = (h[a1 * n + a2] + h[a2 * n + a1]) / 2;
    kept_ = h;
    r.hessian = std::move(h);
    e_.set_accuracy(model_at(a));
    return r;
  }

 private:
  // The engine's passes at theta; the accuracies' gradient from the
  // tables' derivatives. Each table entry is linear in each accuracy, so
  // its derivative in one is its value with that accuracy at 1 less its
  // value with it at 0.
  regression_derivatives at(const std::vector<double> &theta,
                            const accuracy4 &a, int order) {
    e_.set_accuracy(model_at(a));
    const std::vector<double> beta(theta.begin(),
                                   theta.begin() + static_cast<long>(d_));
    regression_derivatives r =
        e_.evaluate(beta, order, threads_, nullptr, order >= 1);
    if (order == 0) return r;
    for (const std::size_t j : acc_) {
      std::array<std::array<cell4, own_codes>, 2> own{};
      std::array<std::array<cell4, 4>, 2> pool{};
      for (int end = 0; end < 2; ++end) {
        accuracy4 b = a;
        b[j] = end;
        fill_tables(model_at(b), own[static_cast<std::size_t>(end)],
                    pool[static_cast<std::size_t>(end)]);
      }
      double g = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t k = 0; k < own_codes; ++k)
          g += r.own_table[k][c] * (own[1][k][c] - own[0][k][c]);
        for (std::size_t k = 0; k < 4; ++k)
          g += r.pool_table[k][c] * (pool[1][k][c] - pool[0][k][c]);
      }
      r.gradient.push_back(std::isfinite(r.loglik) ? g : nan);
    }
    return r;
  }

  regression_engine &e_;
  model base_;
  int threads_;
  std::size_t d_;
  std::vector<std::size_t> acc_;
  std::array<bool, 2> trait_varies_{};
  std::vector<double> kept_;  // the last differences' Hessian
};

enum class bound_kind { lower, upper, pair };

// One bound, c(theta) >= 0, with its normal over theta.
struct bound {
  bound_kind kind;
  std::size_t index;  // accuracy (lower, upper) or trait (pair)
  vector normal;
  double slack;
};

class faces {
 public:
  faces(const joint_objective &f, const accuracy_box &box, std::size_t n,
        int hold)
      : f_(f), box_(box), n_(n), hold_(hold) {}

  Index var(std::size_t j) const {
    const auto &acc = f_.accuracies();
    const auto it = std::find(acc.begin(), acc.end(), j);
    return it == acc.end()
               ? -1
               : static_cast<Index>(f_.beta_size() +
                                    static_cast<std::size_t>(it - acc.begin()));
  }

  vector unit(Index v) const {
    vector u = vector::Zero(static_cast<Index>(n_));
    u(v) = 1;
    return u;
  }

  // Every bound at theta.
  std::vector<bound> bounds(const std::vector<double> &theta) const {
    const accuracy4 a = f_.accuracies_at(theta);
    std::vector<bound> r;
    for (std::size_t j = 0; j < 4; ++j) {
      if (!box_.var[j]) continue;
      r.push_back({bound_kind::lower, j, unit(var(j)), a[j] - box_.lo[j]});
      if (box_.hi[j] > box_.lo[j])
        r.push_back({bound_kind::upper, j, -unit(var(j)), box_.hi[j] - a[j]});
    }
    for (int t = 0; t < 2; ++t)
      if (box_.pair_varies(0, t)) {
        const std::size_t s = sens_index(t), sp = spec_index(t);
        r.push_back({bound_kind::pair, static_cast<std::size_t>(t),
                     unit(var(s)) + unit(var(sp)), a[s] + a[sp] - 1});
      }
    return r;
  }

  static bool active(const bound &b) {
    return b.kind == bound_kind::pair ? b.slack <= pair_tol : b.slack <= 0;
  }

  // The active bounds, without the lower one that a corner (sens or spec
  // at 1 with the pair active) makes redundant, as the joint estimate
  // takes them.
  std::vector<bound> active_set(const std::vector<double> &theta) const {
    const accuracy4 a = f_.accuracies_at(theta);
    std::vector<bound> r;
    for (const bound &b : bounds(theta)) {
      if (!active(b)) continue;
      if (b.kind == bound_kind::lower && box_.lo[b.index] == 0) {
        const int t = static_cast<int>(b.index % 2);
        const std::size_t other =
            b.index == sens_index(t) ? spec_index(t) : sens_index(t);
        if (box_.pair_varies(0, t) && a[b.index] + a[other] - 1 <= pair_tol &&
            a[other] >= box_.hi[other])
          continue;
      }
      r.push_back(b);
    }
    return r;
  }

  // Orthonormal directions keeping the held coordinate and every bound of
  // `act` at 0.
  matrix basis(const std::vector<bound> &act) const {
    std::vector<vector> rows;
    for (const bound &b : act) rows.push_back(b.normal);
    if (hold_ >= 0) rows.push_back(unit(hold_));
    // An accuracy the box pins (its bounds met) is held too.
    for (const std::size_t j : f_.accuracies())
      if (!box_.var[j] && static_cast<int>(var(j)) != hold_)
        rows.push_back(unit(var(j)));
    const Index n = static_cast<Index>(n_);
    if (rows.empty()) return matrix::Identity(n, n);
    matrix m(static_cast<Index>(rows.size()), n);
    for (std::size_t i = 0; i < rows.size(); ++i)
      m.row(static_cast<Index>(i)) = rows[i].transpose();
    // The normals touch the accuracies only: the coefficients' directions
    // stay units, the accuracies' come from the normals' null space there.
    const Index d = static_cast<Index>(f_.beta_size());
    std::vector<Index> beta_free;
    for (Index i = 0; i < d; ++i)
      if (!(m.col(i).cwiseAbs().maxCoeff() > 0)) beta_free.push_back(i);
    const matrix tail = m.rightCols(n - d);
    matrix acc;
    if (n - d > 0) {
      Eigen::JacobiSVD<matrix> svd(tail, Eigen::ComputeFullV);
      const vector &sv = svd.singularValues();
      Index rank = 0;
      for (Index i = 0; i < sv.size(); ++i)
        if (sv(i) > 1e-12 * sv(0)) ++rank;
      acc = svd.matrixV().rightCols(n - d - rank);
    }
    matrix z = matrix::Zero(
        n, static_cast<Index>(beta_free.size()) + (n - d > 0 ? acc.cols() : 0));
    for (std::size_t i = 0; i < beta_free.size(); ++i)
      z(beta_free[i], static_cast<Index>(i)) = 1;
    if (n - d > 0)
      z.block(d, static_cast<Index>(beta_free.size()), n - d, acc.cols()) = acc;
    return z;
  }

  // theta made feasible: the accuracies as the box projects them.
  std::vector<double> projected(std::vector<double> theta) const {
    const accuracy4 a = box_.project(f_.accuracies_at(theta));
    for (const std::size_t j : f_.accuracies())
      if (box_.var[j] || static_cast<int>(var(j)) != hold_)
        theta[static_cast<std::size_t>(var(j))] = a[j];
    return theta;
  }

  // theta with bound b made exactly active.
  std::vector<double> settled(std::vector<double> theta, const bound &b) const {
    switch (b.kind) {
      case bound_kind::lower:
        theta[static_cast<std::size_t>(var(b.index))] = box_.lo[b.index];
        break;
      case bound_kind::upper:
        theta[static_cast<std::size_t>(var(b.index))] = box_.hi[b.index];
        break;
      case bound_kind::pair: {
        const int t = static_cast<int>(b.index);
        theta[static_cast<std::size_t>(var(spec_index(t)))] =
            1 - theta[static_cast<std::size_t>(var(sens_index(t)))];
        break;
      }
    }
    return projected(theta);
  }

 private:
  const joint_objective &f_;
  const accuracy_box &box_;
  std::size_t n_;
  int hold_;
};

vector gradient_of(const newton_state &st) {
  return Eigen::Map<const vector>(st.d.gradient.data(),
                                  static_cast<Index>(st.d.gradient.size()));
}

// Least-squares multipliers of the active bounds for g + A' lambda = 0 over
// the accuracies, divided by N: the index of the most negative below
// -tol (or -1), and the largest violation.
int release_of(const vector &g, const std::vector<bound> &act, double n,
               double tol, double &residual) {
  residual = 0;
  if (act.empty()) return -1;
  matrix at(g.size(), static_cast<Index>(act.size()));
  for (std::size_t i = 0; i < act.size(); ++i)
    at.col(static_cast<Index>(i)) = act[i].normal;
  const vector lambda = at.colPivHouseholderQr().solve(-g);
  int release = -1;
  double worst = -tol;
  for (std::size_t i = 0; i < act.size(); ++i) {
    const double l = lambda(static_cast<Index>(i)) / n;
    residual = std::max(residual, -l);
    if (l < worst) {
      worst = l;
      release = static_cast<int>(i);
    }
  }
  return release;
}

}  // namespace

accuracy_fit fit_accuracies(regression_engine &e, const model &start,
                            const accuracy_flags &free,
                            const std::vector<double> &theta0,
                            const vector &reach, const regression_options &o,
                            int hold) {
  joint_objective f(e, start, free, o.threads);
  const std::size_t d = f.beta_size(), n = theta0.size();
  if (n != d + f.accuracies().size())
    throw internal_error("fit_accuracies: theta has the wrong size");
  accuracy_box box = free_accuracies(free, f.accuracies_at(theta0));
  if (hold >= static_cast<int>(d)) {
    const std::size_t j = f.accuracies()[static_cast<std::size_t>(hold) - d];
    box.hold(j, box.value[j]);
  }
  const faces geo(f, box, n, hold);
  const newton_objective objective = [&f](const std::vector<double> &t,
                                          int order) { return f(t, order); };
  const double nind = e.nind();
  const double kkt_tol = exact_options{}.kkt_tol;

  accuracy_fit r;
  newton_state &st = r.st;
  st.beta = geo.projected(theta0);
  st.reach = vector::Constant(static_cast<Index>(n), accuracy_reach);
  st.reach.head(static_cast<Index>(d)) = reach;
  newton_evaluate(objective, st);
  int flat = 5;
  for (st.iterations = 0;; ++st.iterations) {
    if (!std::isfinite(st.d.loglik)) break;
    const vector g = gradient_of(st);
    std::vector<bound> act = geo.active_set(st.beta);
    // Newton's step on the face of `act`.
    matrix z;
    vector gz, u, se_z;
    bool pd = false, capped = false;
    const auto face_step = [&] {
      z = geo.basis(act);
      gz = z.transpose() * g;
      const matrix info_z = z.transpose() * st.info * z;
      vector reach_z(z.cols());
      for (Index c = 0; c < z.cols(); ++c)
        reach_z(c) = z.col(c).cwiseAbs().dot(st.reach);
      pd = capped = false;
      u = z.cols() > 0
              ? newton_step(info_z, gz, reach_z, st.radius, pd, capped, se_z)
              : vector();
      st.pd = pd || z.cols() == 0;
      st.capped = capped;
      st.step_se = 0;
      for (Index c = 0; c < u.size(); ++c)
        st.step_se = std::max(st.step_se, pd ? std::fabs(u(c)) / se_z(c) : inf);
    };
    face_step();
    // A bound is let go only once the face's maximum is near: before, the
    // multipliers reflect coefficients not yet fitted.
    double violation = 0;
    const int release = release_of(g, act, nind, kkt_tol, violation);
    const double gradient_left =
        gz.size() > 0 ? gz.cwiseAbs().maxCoeff() / nind : 0;
    const bool face_done =
        (st.pd && st.step_se <= 1e-2) || gradient_left <= kkt_tol;
    r.kkt = std::max(violation, gradient_left);
    if (release >= 0 && face_done) {
      act.erase(act.begin() + release);
      face_step();
    } else if (release < 0 &&
               ((st.pd && st.step_se <= o.tol) || r.kkt <= kkt_tol)) {
      st.converged = true;
      break;
    }
    if (st.iterations >= o.max_iter) break;
    f.keep_rows = st.pd && st.step_se < 1e-2;
    // Along `step` from t0, stopping at the edge of the bounds not held
    // (the one reached there made exactly active) and halving until the
    // log-likelihood rises.
    const auto climb = [&](const vector &step, double t0, bool newton) {
      const std::vector<bound> all = geo.bounds(st.beta);
      double t_edge = t0;
      int blocking = -1;
      for (std::size_t i = 0; i < all.size(); ++i) {
        const double rate = all[i].normal.dot(step);
        if (!(rate < 0)) continue;
        const double edge = std::max(all[i].slack, 0.0) / -rate;
        if (edge < t_edge) {
          t_edge = edge;
          blocking = static_cast<int>(i);
        }
      }
      const double l0 = st.d.loglik;
      double t = t_edge;
      for (int tries = 0; tries < 50 && t > 0; ++tries, t /= 2) {
        std::vector<double> next(n);
        for (std::size_t i = 0; i < n; ++i)
          next[i] = st.beta[i] + t * step(static_cast<Index>(i));
        next = tries == 0 && blocking >= 0
                   ? geo.settled(next, all[static_cast<std::size_t>(blocking)])
                   : geo.projected(next);
        const double l = objective(next, 0).loglik;
        const bool level = newton && tries == 0 && flat > 0 &&
                           st.step_se < 1e-3 && l >= l0 - 1e-13 * std::fabs(l0);
        if (l > l0 || level) {
          if (!(l > l0)) --flat;
          if (newton && tries == 0 && capped && blocking < 0)
            st.radius = std::min(4 * st.radius, largest_reach);
          else if (tries > 0)
            st.radius = std::max(st.radius / 2, step_reach);
          st.beta = next;
          newton_evaluate(objective, st);
          return true;
        }
      }
      return false;
    };
    if (climb(z * u, 1.0, true)) continue;
    // Where Newton's step does not climb within the bounds (the face's
    // curvature far from the model, or a bound just let go that the step
    // leaves the wrong way), a step along the gradient on the face, to the
    // quadratic model's maximum along it.
    const vector up = z * gz;
    const double curve = up.dot(st.info * up);
    const double t0 = curve > 0 ? up.dot(g) / curve : 1.0 / nind;
    if (up.norm() > 0 && climb(up, t0, false)) continue;
    // The rounding floor of the log-likelihood, this close to the top.
    st.converged = release < 0 && st.pd && st.step_se <= 1e-6;
    break;
  }
  // The information for the standard errors by central differences; a
  // profile's refit needs the log-likelihood alone.
  f.central = true;
  if (hold < 0 && std::isfinite(st.d.loglik)) newton_evaluate(objective, st);
  // Leave the engine at the estimate.
  const accuracy4 a = f.accuracies_at(st.beta);
  e.set_accuracy(f.model_at(a));
  r.accuracy = a;
  for (std::size_t j = 0; j < 4; ++j)
    r.boundary[j] = box.var[j] && (a[j] <= box.lo[j] || a[j] >= box.hi[j]);
  for (int t = 0; t < 2; ++t)
    r.constraint_active[static_cast<std::size_t>(t)] =
        (free[sens_index(t)] || free[spec_index(t)]) &&
        a[sens_index(t)] + a[spec_index(t)] - 1 <= pair_tol;

  // Standard errors on the face of every active bound. A direction is not
  // identified where the information along it vanishes against its
  // largest, or where it lies mostly in the accuracies and its standard
  // deviation exceeds 1, more than an accuracy's whole range; the
  // coefficients' covariance comes from the others.
  r.covariance.assign(n * n, 0.0);
  if (hold >= 0 || !std::isfinite(st.d.loglik)) return r;
  const matrix z = geo.basis(geo.active_set(st.beta));
  r.dimension = static_cast<int>(z.cols());
  if (z.cols() == 0) return r;
  const matrix info_z = z.transpose() * st.info * z;
  const Eigen::SelfAdjointEigenSolver<matrix> eig(
      (info_z + info_z.transpose()) / 2);
  const vector &lam = eig.eigenvalues();
  const matrix v = z * eig.eigenvectors();
  r.min_eig = lam.minCoeff();
  r.max_eig = lam.maxCoeff();
  std::vector<bool> bad(static_cast<std::size_t>(lam.size()));
  matrix cov = matrix::Zero(static_cast<Index>(n), static_cast<Index>(n));
  for (Index i = 0; i < lam.size(); ++i) {
    const double in_accuracies =
        v.col(i).tail(static_cast<Index>(n - d)).squaredNorm();
    bad[static_cast<std::size_t>(i)] = !(lam(i) > 1e-10 * r.max_eig) ||
                                       (in_accuracies > 0.5 && !(lam(i) >= 1));
    if (!bad[static_cast<std::size_t>(i)])
      cov += v.col(i) * v.col(i).transpose() / lam(i);
  }
  std::vector<bool> unknown(n, false);
  for (std::size_t p = 0; p < n; ++p) {
    const vector cz = z.row(static_cast<Index>(p)).transpose();
    if (!(cz.norm() > 0)) continue;  // held
    for (Index i = 0; i < lam.size(); ++i)
      if (bad[static_cast<std::size_t>(i)] &&
          std::fabs(v(static_cast<Index>(p), i)) > 1e-6 * cz.norm())
        unknown[p] = true;
  }
  // The accuracies' verdict is the joint estimate's (face_information.h),
  // on their information with the coefficients maximised over: the Schur
  // complement of the coefficients' block of the face's information.
  Index kb = 0;
  while (kb < z.cols() &&
         z.col(kb).head(static_cast<Index>(d)).cwiseAbs().maxCoeff() > 0)
    ++kb;
  const Index ka = z.cols() - kb;
  const Eigen::LLT<matrix> coefficients(info_z.topLeftCorner(kb, kb));
  // Every accuracy held (ka = 0): nothing to judge.
  if (ka > 0 && coefficients.info() == Eigen::Success) {
    const matrix cross = info_z.bottomLeftCorner(ka, kb);
    const matrix schur = info_z.bottomRightCorner(ka, ka) -
                         cross * coefficients.solve(cross.transpose());
    std::vector<vector> parameters;
    std::vector<std::size_t> named;
    for (std::size_t k = 0; k < n - d; ++k) {
      parameters.push_back(z.row(static_cast<Index>(d + k)).tail(ka));
      named.push_back(k);
    }
    r.verdict =
        analyse_face(-schur, matrix::Identity(ka, ka), parameters, named);
    for (std::size_t k = 0; k < n - d; ++k)
      if (r.verdict.unidentified[k]) unknown[d + k] = true;
  }
  for (std::size_t p = 0; p < n; ++p)
    if (unknown[p]) r.unidentified.push_back(p);
  for (std::size_t a1 = 0; a1 < n; ++a1)
    for (std::size_t a2 = 0; a2 < n; ++a2)
      r.covariance[a1 * n + a2] =
          unknown[a1] || unknown[a2]
              ? nan
              : (cov(static_cast<Index>(a1), static_cast<Index>(a2)) +
                 cov(static_cast<Index>(a2), static_cast<Index>(a1))) /
                    2;
  return r;
}

}  // namespace pairgibbs::host
