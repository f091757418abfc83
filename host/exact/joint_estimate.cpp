// joint_estimate.cpp - the joint MLE of cells and accuracies by Newton steps
// on the face of the active constraints, its standard errors and profile
// intervals; see joint_estimate.h.
#include "host/exact/joint_estimate.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

#include "host/data/start.h"
#include "host/exact/accuracy_constraint.h"
#include "host/exact/possible.h"
#include "host/util/errors.h"
#include "host/util/profile_end.h"
#include "host/util/special_functions.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

struct point {
  cell4 p{};
  accuracy4 a{};
};

// The constraints of one maximisation: cells in at most two groups of
// fixed mass (the simplex, or a profile with a cell or prevalence held),
// and the accuracies that vary here with their bounds and the values of
// the others (fixed, or held by a profile).
struct problem : accuracy_box {
  std::array<int, 4> group{};
  std::array<double, 2> mass{1, 0};
};

bool pair_of_vars(const problem &q, int t) { return q.pair_varies(t); }

problem main_problem(const accuracy_flags &free, const accuracy4 &a) {
  problem q;
  static_cast<accuracy_box &>(q) = free_accuracies(free, a);
  return q;
}

// x made feasible: each cell group scaled to its mass, the accuracies as
// accuracy_box::project makes them.
point project(point x, const problem &q) {
  for (int g = 0; g < 2; ++g) {
    double sum = 0;
    int n = 0;
    for (std::size_t k = 0; k < 4; ++k)
      if (q.group[k] == g) sum += std::max(x.p[k], 0.0), ++n;
    for (std::size_t k = 0; k < 4; ++k)
      if (q.group[k] == g)
        x.p[k] =
            sum > 0 ? q.mass[g] * std::max(x.p[k], 0.0) / sum : q.mass[g] / n;
  }
  x.a = q.project(x.a);
  return x;
}

// --- the active set -----------------------------------------------------

enum class bound_kind { cell, lower, upper, pair };

// One inequality of the problem, c(x) >= 0 with gradient `normal`.
struct inequality {
  bound_kind kind;
  std::size_t index;  // cell, accuracy or trait
  VectorXd normal;
  double slack;
};

class geometry {
 public:
  geometry(const accuracy_engine &e, const problem &q) : e_(e), q_(q) {}

  int vars() const { return e_.vars(); }
  Index var(std::size_t j) const { return e_.var_of(j); }

  VectorXd unit(Index v) const {
    VectorXd u = VectorXd::Zero(vars());
    u(v) = 1;
    return u;
  }

  // Every inequality of the problem at x.
  std::vector<inequality> inequalities(const point &x) const {
    std::vector<inequality> r;
    for (std::size_t k = 0; k < 4; ++k)
      if (q_.mass[q_.group[k]] > 0)
        r.push_back({bound_kind::cell, k, unit(static_cast<Index>(k)), x.p[k]});
    for (std::size_t j = 0; j < 4; ++j) {
      if (!q_.var[j]) continue;
      r.push_back({bound_kind::lower, j, unit(var(j)), x.a[j] - q_.lo[j]});
      if (q_.hi[j] > q_.lo[j])
        r.push_back({bound_kind::upper, j, -unit(var(j)), q_.hi[j] - x.a[j]});
    }
    for (int t = 0; t < 2; ++t)
      if (pair_of_vars(q_, t)) {
        const std::size_t s = sens_index(t), sp = spec_index(t);
        r.push_back({bound_kind::pair, static_cast<std::size_t>(t),
                     unit(var(s)) + unit(var(sp)), x.a[s] + x.a[sp] - 1});
      }
    return r;
  }

  static bool active(const inequality &c) {
    return c.kind == bound_kind::pair ? c.slack <= pair_tol : c.slack <= 0;
  }

  // The equality rows: group sums, cells of an empty group, and the
  // accuracies that are variables of the engine but not of this problem.
  std::vector<VectorXd> equalities() const {
    std::vector<VectorXd> r;
    for (int g = 0; g < 2; ++g) {
      VectorXd n = VectorXd::Zero(vars());
      for (std::size_t k = 0; k < 4; ++k)
        if (q_.group[k] == g) n(static_cast<Index>(k)) = 1;
      if (q_.mass[g] > 0) {
        if (n.sum() > 0) r.push_back(n);
      } else {
        for (std::size_t k = 0; k < 4; ++k)
          if (q_.group[k] == g) r.push_back(unit(static_cast<Index>(k)));
      }
    }
    for (std::size_t j = 0; j < 4; ++j)
      if (var(j) >= 0 && !q_.var[j]) r.push_back(unit(var(j)));
    return r;
  }

  // The active inequalities at x, without the lower bound that a corner
  // (sens or spec at 1 with the pair active) makes redundant.
  std::vector<inequality> active_set(const point &x) const {
    std::vector<inequality> all = inequalities(x), r;
    for (const inequality &c : all) {
      if (!active(c)) continue;
      if (c.kind == bound_kind::lower && q_.lo[c.index] == 0) {
        const int t = static_cast<int>(c.index % 2);
        const std::size_t other =
            c.index == sens_index(t) ? spec_index(t) : sens_index(t);
        if (pair_of_vars(q_, t) && x.a[c.index] + x.a[other] - 1 <= pair_tol &&
            x.a[other] >= q_.hi[other])
          continue;
      }
      r.push_back(c);
    }
    return r;
  }

  VectorXd coordinates(const point &x) const {
    VectorXd v = VectorXd::Zero(vars());
    for (std::size_t k = 0; k < 4; ++k) v(static_cast<Index>(k)) = x.p[k];
    for (std::size_t j = 0; j < 4; ++j)
      if (var(j) >= 0) v(var(j)) = x.a[j];
    return v;
  }

  point moved(const point &x, const VectorXd &d, double t) const {
    point y = x;
    for (std::size_t k = 0; k < 4; ++k)
      y.p[k] = std::max(0.0, x.p[k] + t * d(static_cast<Index>(k)));
    for (std::size_t j = 0; j < 4; ++j)
      if (q_.var[j]) y.a[j] += t * d(var(j));
    return project(y, q_);
  }

  // y with constraint c made exactly active.
  point settle(point y, const inequality &c) const {
    switch (c.kind) {
      case bound_kind::cell:
        y.p[c.index] = 0;
        break;
      case bound_kind::lower:
        y.a[c.index] = q_.lo[c.index];
        break;
      case bound_kind::upper:
        y.a[c.index] = q_.hi[c.index];
        break;
      case bound_kind::pair: {
        const int t = static_cast<int>(c.index);
        y.a[spec_index(t)] = 1 - y.a[sens_index(t)];
        break;
      }
    }
    return project(y, q_);
  }

  const problem &constraints() const { return q_; }

 private:
  const accuracy_engine &e_;
  const problem &q_;
};

// Orthonormal directions that keep every row of A (one constraint normal
// per row) at 0.
MatrixXd null_space(const std::vector<VectorXd> &rows, int n) {
  if (rows.empty()) return MatrixXd::Identity(n, n);
  MatrixXd a(static_cast<Index>(rows.size()), n);
  for (std::size_t i = 0; i < rows.size(); ++i)
    a.row(static_cast<Index>(i)) = rows[i].transpose();
  Eigen::JacobiSVD<MatrixXd> svd(a, Eigen::ComputeFullV);
  const VectorXd &sv = svd.singularValues();
  Index rank = 0;
  for (Index i = 0; i < sv.size(); ++i)
    if (sv(i) > 1e-12 * sv(0)) ++rank;
  return svd.matrixV().rightCols(n - rank);
}

// Multipliers of the active rows (equalities first) for g + A' lambda = 0
// by least squares, and the KKT residual over N.
struct kkt_state {
  double residual = 0;
  int release = -1;  // the active inequality whose multiplier is the most
                     // negative, when beyond the tolerance
};

kkt_state kkt(const VectorXd &g, const std::vector<VectorXd> &eq,
              const std::vector<inequality> &act, double n, double tol) {
  const Index m = static_cast<Index>(eq.size() + act.size());
  kkt_state s;
  VectorXd resid = g;
  VectorXd lambda;
  if (m > 0) {
    MatrixXd at(g.size(), m);
    for (std::size_t i = 0; i < eq.size(); ++i)
      at.col(static_cast<Index>(i)) = eq[i];
    for (std::size_t i = 0; i < act.size(); ++i)
      at.col(static_cast<Index>(eq.size() + i)) = act[i].normal;
    lambda = at.colPivHouseholderQr().solve(-g);
    resid = g + at * lambda;
  }
  s.residual = resid.cwiseAbs().maxCoeff() / n;
  double worst = -tol;
  for (std::size_t i = 0; i < act.size(); ++i) {
    const double l = lambda(static_cast<Index>(eq.size() + i)) / n;
    s.residual = std::max(s.residual, -l);
    if (l < worst) {
      worst = l;
      s.release = static_cast<int>(i);
    }
  }
  return s;
}

VectorXd gradient_of(const joint_derivatives &d, int n) {
  VectorXd g(n);
  for (Index i = 0; i < n; ++i) g(i) = d.gradient[static_cast<std::size_t>(i)];
  return g;
}

MatrixXd hessian_of(const joint_derivatives &d, int n) {
  MatrixXd h(n, n);
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j < n; ++j)
      h(i, j) =
          d.hessian[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return h;
}

// The Newton step on the face spanned by z; where the curvature there is
// not negative definite, eigenvalues are taken by their size (at least
// 1e-8 of the largest), which still climbs.
VectorXd newton_direction(const MatrixXd &z, const VectorXd &g,
                          const MatrixXd &h) {
  const MatrixXd info = -z.transpose() * h * z;
  const VectorXd gz = z.transpose() * g;
  const Eigen::LLT<MatrixXd> llt(info);
  if (llt.info() == Eigen::Success) return z * llt.solve(gz);
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(info);
  VectorXd ev = eig.eigenvalues().cwiseAbs();
  const double floor = std::max(1e-8 * ev.maxCoeff(), 1e-300);
  for (Index i = 0; i < ev.size(); ++i) ev(i) = std::max(ev(i), floor);
  const MatrixXd &v = eig.eigenvectors();
  return z * (v * (v.transpose() * gz).cwiseQuotient(ev));
}

struct solution {
  point x;
  double loglik = 0;
  int iterations = 0;
  double kkt = nan;
  bool converged = false;
};

// Along d from x: the largest t <= t_max keeping every inactive
// inequality, and the one that stops it (or -1).
double edge(const geometry &geo, const point &x, const VectorXd &d,
            double t_max, int &blocking) {
  blocking = -1;
  const std::vector<inequality> all = geo.inequalities(x);
  double t = t_max;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const double rate = all[i].normal.dot(d);
    if (!(rate < 0)) continue;
    const double reach = std::max(all[i].slack, 0.0) / -rate;
    if (reach < t) {
      t = reach;
      blocking = static_cast<int>(i);
    }
  }
  return t;
}

// A backtracking search from t0 along d that stops at the face's edge,
// setting the blocking constraint exactly there. Near the maximum a full
// Newton step's gain can fall below the rounding of the log-likelihood
// while the gradient is still above the tolerance: such a step, inside the
// face and losing no more than that rounding, is taken `flat` times at most.
bool climb(const accuracy_engine &e, const geometry &geo, const point &x,
           double loglik, const VectorXd &d, double t0, solution &out,
           int &flat) {
  int blocking = -1;
  const double t_edge = edge(geo, x, d, t0, blocking);
  if (!(t_edge > 0)) return false;
  const std::vector<inequality> all = geo.inequalities(x);
  double t = t_edge;
  for (int tries = 0; tries < 40; ++tries, t /= 2) {
    point y = geo.moved(x, d, t);
    if (tries == 0 && blocking >= 0)
      y = geo.settle(y, all[static_cast<std::size_t>(blocking)]);
    const double l = e.loglik(y.p, y.a);
    const bool level = tries == 0 && blocking < 0 && flat > 0 &&
                       l >= loglik - 1e-14 * std::fabs(loglik);
    if (l > loglik || level) {
      if (!(l > loglik)) --flat;
      out.x = y;
      out.loglik = l;
      return true;
    }
  }
  return false;
}

// Coordinates that have crept within 1e-12 of a bound and that the
// gradient pushes further out are put on it.
bool snap(const geometry &geo, point &x, const VectorXd &g) {
  const problem &q = geo.constraints();
  bool moved = false;
  double mu[2] = {0, 0};
  for (std::size_t k = 0; k < 4; ++k)
    mu[q.group[k]] += x.p[k] * g(static_cast<Index>(k));
  for (int k = 0; k < 2; ++k) mu[k] = q.mass[k] > 0 ? mu[k] / q.mass[k] : 0;
  for (std::size_t k = 0; k < 4; ++k)
    if (x.p[k] > 0 && x.p[k] < 1e-12 * q.mass[q.group[k]] &&
        g(static_cast<Index>(k)) < mu[q.group[k]]) {
      x.p[k] = 0;
      moved = true;
    }
  for (std::size_t j = 0; j < 4; ++j) {
    if (!q.var[j]) continue;
    const double gj = g(geo.var(j));
    if (x.a[j] > q.lo[j] && x.a[j] < q.lo[j] + 1e-12 && gj < 0) {
      x.a[j] = q.lo[j];
      moved = true;
    }
    if (x.a[j] < q.hi[j] && x.a[j] > q.hi[j] - 1e-12 && gj > 0) {
      x.a[j] = q.hi[j];
      moved = true;
    }
  }
  for (int t = 0; t < 2; ++t) {
    const std::size_t s = sens_index(t), sp = spec_index(t);
    const double slack = x.a[s] + x.a[sp] - 1;
    if (pair_of_vars(q, t) && slack > pair_tol && slack < 1e-12 &&
        g(geo.var(s)) + g(geo.var(sp)) < 0) {
      x.a[sp] = 1 - x.a[s];
      moved = true;
    }
  }
  if (moved) x = project(x, q);
  return moved;
}

// EM's M-step for the cells with the accuracies held: p_k in proportion to
// its expected count p_k g_k within each group.
point em_cells(const point &x, const VectorXd &g, const problem &q) {
  point y = x;
  for (std::size_t k = 0; k < 4; ++k)
    y.p[k] = x.p[k] * g(static_cast<Index>(k));
  return project(y, q);
}

// Maximises from a feasible start: Newton steps on the face of the active
// constraints, with a constraint whose multiplier has the wrong sign let
// go one at a time; a step along the projected gradient where Newton's
// does not climb, and EM for the cells where neither does.
solution maximise(const accuracy_engine &e, const problem &q, point x,
                  const exact_options &o) {
  const geometry geo(e, q);
  const int nv = e.vars();
  const double n = e.nind();
  const std::vector<VectorXd> eq = geo.equalities();
  solution s;
  int flat = 5;
  for (s.iterations = 0; s.iterations < o.max_iter; ++s.iterations) {
    const joint_derivatives d = e.derivatives(x.p, x.a, true);
    s.x = x;
    s.loglik = d.loglik;
    if (std::isinf(d.loglik)) break;
    const VectorXd g = gradient_of(d, nv);
    std::vector<inequality> act = geo.active_set(x);
    const kkt_state k = kkt(g, eq, act, n, o.kkt_tol);
    s.kkt = k.residual;
    if (s.kkt <= o.kkt_tol) {
      s.converged = true;
      break;
    }
    if (snap(geo, x, g)) continue;
    if (k.release >= 0) act.erase(act.begin() + k.release);
    std::vector<VectorXd> rows = eq;
    for (const inequality &c : act) rows.push_back(c.normal);
    const MatrixXd z = null_space(rows, nv);
    solution next;
    if (z.cols() > 0) {
      const MatrixXd h = hessian_of(d, nv);
      const VectorXd step = newton_direction(z, g, h);
      if (step.allFinite() &&
          climb(e, geo, x, d.loglik, step, 1.0, next, flat)) {
        x = next.x;
        continue;
      }
      const VectorXd up = z * (z.transpose() * g);
      const double curve = -up.dot(h * up);
      const double t0 = curve > 0 ? up.dot(g) / curve : 1.0 / n;
      if (climb(e, geo, x, d.loglik, up, t0, next, flat)) {
        x = next.x;
        continue;
      }
    }
    const point y = em_cells(x, g, q);
    if (!(e.loglik(y.p, y.a) > d.loglik)) break;  // the rounding floor
    x = y;
  }
  return s;
}

// --- profiles -----------------------------------------------------------

// What a profile holds: cell k (0..3), the prevalence of trait t (4 + t),
// or accuracy j (6 + j).
struct profile {
  const accuracy_engine &e;
  const exact_options &o;
  const problem &base;
  int what;
  point warm;

  problem at(double v) const {
    problem q = base;
    if (what < 6) {
      for (std::size_t k = 0; k < 4; ++k)
        q.group[k] = what < 4 ? (static_cast<int>(k) == what ? 1 : 0)
                              : ((k & (what == 4 ? 1u : 2u)) ? 1 : 0);
      q.mass = {1 - v, v};
    } else {
      const std::size_t j = static_cast<std::size_t>(what - 6);
      q.var[j] = false;
      q.value[j] = v;
      for (std::size_t i = 0; i < 4; ++i)
        if (q.var[i]) q.lo[i] = 0;
      q.pair_bounds();
    }
    return q;
  }

  double loglik(double v) {
    const problem q = at(v);
    const solution s = maximise(e, q, project(warm, q), o);
    if (!std::isinf(s.loglik)) warm = s.x;
    return s.loglik;
  }
};

// --- standard errors ------------------------------------------------------

// The parameters as directions in the engine's coordinates: cells 0..3,
// prevalences 4, 5, accuracies 6..9 (zero for a fixed one).
VectorXd parameter(const accuracy_engine &e, int what) {
  VectorXd c = VectorXd::Zero(e.vars());
  if (what < 4) c(what) = 1;
  if (what == 4) c(1) = c(3) = 1;
  if (what == 5) c(2) = c(3) = 1;
  if (what >= 6 && e.var_of(static_cast<std::size_t>(what - 6)) >= 0)
    c(e.var_of(static_cast<std::size_t>(what - 6))) = 1;
  return c;
}

std::string parameter_name(int what) {
  if (what < 4) return fmt::format("cell {}", cell_names[what]);
  if (what < 6) return fmt::format("prev{}", what - 3);
  return accuracy_names[what - 6];
}

struct face_errors {
  std::array<double, 10> se;  // by parameter as above; NaN when not given
  MatrixXd cov;               // engine coordinates, from the good directions
  std::vector<int> unidentified;
  double min_eig = nan, max_eig = nan;
  bool any = false;  // the face has directions at all
};

face_errors face_se(const accuracy_engine &e, const problem &q,
                    const point &x) {
  const geometry geo(e, q);
  const int nv = e.vars();
  std::vector<VectorXd> rows = geo.equalities();
  for (const inequality &c : geo.active_set(x)) rows.push_back(c.normal);
  const MatrixXd z = null_space(rows, nv);
  face_errors f;
  f.se.fill(nan);
  f.cov = MatrixXd::Zero(nv, nv);
  if (z.cols() == 0) return f;
  f.any = true;
  const joint_derivatives d = e.derivatives(x.p, x.a, true);
  const MatrixXd info = -z.transpose() * hessian_of(d, nv) * z;
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(info);
  const VectorXd &lam = eig.eigenvalues();
  const MatrixXd &v = eig.eigenvectors();
  f.min_eig = lam.minCoeff();
  f.max_eig = lam.maxCoeff();
  std::vector<bool> bad(static_cast<std::size_t>(lam.size()));
  for (Index i = 0; i < lam.size(); ++i)
    bad[static_cast<std::size_t>(i)] =
        !(lam(i) >= 1) || !(lam(i) > 1e-10 * f.max_eig);
  for (Index i = 0; i < lam.size(); ++i)
    if (!bad[static_cast<std::size_t>(i)])
      f.cov += (z * v.col(i)) * (z * v.col(i)).transpose() / lam(i);
  for (int what = 0; what < 10; ++what) {
    const VectorXd c = parameter(e, what);
    const VectorXd cz = z.transpose() * c;
    if (!(cz.norm() > 0)) continue;  // fixed, or held by the active set
    bool concerned = false;
    for (Index i = 0; i < lam.size(); ++i)
      if (bad[static_cast<std::size_t>(i)] &&
          std::fabs(cz.dot(v.col(i))) > 1e-6 * cz.norm())
        concerned = true;
    if (concerned) {
      f.unidentified.push_back(what);
      continue;
    }
    f.se[static_cast<std::size_t>(what)] =
        std::sqrt(std::max(0.0, c.dot(f.cov * c)));
  }
  return f;
}

// --- the note ---------------------------------------------------------------

std::string list_words(const std::vector<std::string> &w) {
  std::string s;
  for (std::size_t i = 0; i < w.size(); ++i)
    s += (i == 0 ? "" : i + 1 == w.size() ? " and " : ", ") + w[i];
  return s;
}

std::string joint_note(const joint_result &r, const face_errors &f) {
  std::vector<std::string> parts;
  std::vector<std::string> cells;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.cells.boundary[k]) cells.push_back(cell_names[k]);
  if (!cells.empty())
    parts.push_back(fmt::format(
        "Cell{} {} {} on the boundary: estimate exactly 0, into which the "
        "log-likelihood does not rise; no standard error, profile interval "
        "[0, upper].",
        cells.size() > 1 ? "s" : "", list_words(cells),
        cells.size() > 1 ? "are" : "is"));
  const std::vector<std::string> held = held_accuracy_sentences(
      r.accuracy, r.accuracy_boundary, r.constraint_active);
  parts.insert(parts.end(), held.begin(), held.end());
  if (!cells.empty() || !held.empty())
    parts.push_back(
        "The other standard errors come from the information on the face "
        "where these are held.");
  if (!f.any)
    parts.push_back(
        "Every parameter is held by a constraint at the estimate, so there "
        "are no standard errors; the profile intervals are given.");
  if (!r.unidentified.empty())
    parts.push_back(
        unidentified_sentence(r.unidentified, f.min_eig, f.max_eig));
  if (!r.cells.converged)
    parts.push_back(fmt::format(
        "The maximisation stopped after {} iterations with KKT residual "
        "{:.3g}, above the tolerance.",
        r.cells.iterations, r.cells.kkt_residual));
  std::string s;
  for (const std::string &p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

}  // namespace

std::vector<std::string> held_accuracy_sentences(
    const accuracy4 &a, const std::array<bool, 4> &boundary,
    const std::array<bool, 2> &constraint_active) {
  std::vector<std::string> parts, bounds, traits;
  for (std::size_t j = 0; j < 4; ++j)
    if (boundary[j])
      bounds.push_back(fmt::format("{} = {}", accuracy_names[j], a[j]));
  if (!bounds.empty())
    parts.push_back(fmt::format(
        "{} {} on the boundary of {} range, where the log-likelihood does "
        "not rise into it: no standard error.",
        list_words(bounds), bounds.size() > 1 ? "are" : "is",
        bounds.size() > 1 ? "their" : "its"));
  for (int t = 0; t < 2; ++t)
    if (constraint_active[static_cast<std::size_t>(t)])
      traits.push_back(fmt::format("trait {}", t + 1));
  if (!traits.empty())
    parts.push_back(fmt::format(
        "The constraint sens + spec >= 1 is active for {}: the maximum lies "
        "where that test is no better than chance, so the data carry no "
        "information on that trait's statuses at the estimate; its "
        "accuracies have no standard error.",
        list_words(traits)));
  return parts;
}

std::string unidentified_sentence(const std::vector<std::string> &names,
                                  double min_eig, double max_eig) {
  return fmt::format(
      "The observed information is {} (eigenvalues from {:.3g} to {:.3g}): "
      "the data do not identify {} (too few retests, or sens + spec near "
      "1, can do this), so {} no standard error; the profile intervals "
      "are given.",
      min_eig > 0 ? "badly conditioned" : "singular", min_eig, max_eig,
      list_words(names), names.size() > 1 ? "they have" : "it has");
}

void check_joint_start(const model &start, const accuracy_flags &free) {
  const accuracy4 a = accuracies_of(start);
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j] && !(a[j] > 0 && a[j] < 1))
      throw usage_error(fmt::format(
          "the starting {} = {} of an estimated accuracy must lie strictly "
          "between 0 and 1",
          accuracy_names[j], a[j]));
  for (int t = 0; t < 2; ++t) {
    const std::size_t s = sens_index(t), sp = spec_index(t);
    if ((free[s] || free[sp]) && !(a[s] + a[sp] > 1))
      throw usage_error(fmt::format(
          "sens{0} + spec{0} = {1} + {2} must be above 1 (a test better than "
          "chance) when either is estimated",
          t + 1, a[s], a[sp]));
  }
}

joint_result estimate_joint(const checked_screening &s, const model &start,
                            const accuracy_flags &free,
                            const exact_options &o) {
  check_accuracy(start, "model");
  check_joint_start(start, free);
  const accuracy_engine e(s, start, free);
  check_possible(s, start, false);
  joint_result r;
  r.free = free;
  exact_result &c = r.cells;
  c.nind = e.nind();
  c.pools = e.pools();

  const problem q = main_problem(free, accuracies_of(start));
  point x0;
  x0.p = o.start.value_or(default_start(s.data()));
  x0.a = accuracies_of(start);
  x0 = project(x0, q);
  if (std::isinf(e.loglik(x0.p, x0.a)))
    throw usage_error(fmt::format(
        "the starting cellp = {}, {}, {}, {} gives the data probability 0: "
        "start where every cell the data need is above 0",
        x0.p[0], x0.p[1], x0.p[2], x0.p[3]));
  const solution mle = maximise(e, q, x0, o);
  const point &x = mle.x;
  c.p = x.p;
  c.loglik = mle.loglik;
  c.iterations = mle.iterations;
  c.kkt_residual = mle.kkt;
  c.converged = mle.converged;
  c.accuracy = start;
  set_accuracies(c.accuracy, x.a);
  c.accuracy.cellp = x.p;
  r.accuracy = x.a;
  for (std::size_t k = 0; k < 4; ++k) c.boundary[k] = x.p[k] == 0;
  c.prevalence = {x.p[1] + x.p[3], x.p[2] + x.p[3]};
  for (std::size_t j = 0; j < 4; ++j)
    r.accuracy_boundary[j] =
        free[j] && (x.a[j] <= q.lo[j] || x.a[j] >= q.hi[j]);
  for (int t = 0; t < 2; ++t)
    r.constraint_active[static_cast<std::size_t>(t)] =
        (free[sens_index(t)] || free[spec_index(t)]) &&
        x.a[sens_index(t)] + x.a[spec_index(t)] - 1 <= pair_tol;

  const face_errors f = face_se(e, q, x);
  for (int what : f.unidentified)
    r.unidentified.push_back(parameter_name(what));
  r.min_eigenvalue = f.min_eig;
  r.max_eigenvalue = f.max_eig;
  for (std::size_t k = 0; k < 4; ++k) {
    c.se[k] = c.boundary[k] ? nan : f.se[k];
    c.ci95[k] = std::isfinite(c.se[k]) ? interval95(c.p[k], c.se[k])
                                       : interval{nan, nan};
  }
  for (std::size_t t = 0; t < 2; ++t) {
    c.prevalence_se[t] = f.se[4 + t];
    c.prevalence_ci95[t] = std::isfinite(c.prevalence_se[t])
                               ? interval95(c.prevalence[t], c.prevalence_se[t])
                               : interval{nan, nan};
  }
  for (std::size_t j = 0; j < 4; ++j) {
    const bool held = r.accuracy_boundary[j] || r.constraint_active[j % 2];
    r.accuracy_se[j] = free[j] && !held ? f.se[6 + j] : nan;
    r.accuracy_ci95[j] = std::isfinite(r.accuracy_se[j])
                             ? interval95(x.a[j], r.accuracy_se[j])
                             : interval{nan, nan};
    r.accuracy_ci95_profile[j] = {nan, nan};
  }
  // Covariance in the order cells, sens1, sens2, spec1, spec2.
  const bool have_cov = f.any && f.unidentified.empty();
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j) {
      const Index vi = i < 4 ? static_cast<Index>(i) : e.var_of(i - 4);
      const Index vj = j < 4 ? static_cast<Index>(j) : e.var_of(j - 4);
      r.covariance[i][j] = !have_cov ? nan
                           : (vi < 0 || vj < 0)
                               ? 0.0
                               : (f.cov(vi, vj) + f.cov(vj, vi)) / 2;
    }
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) c.cov[i][j] = r.covariance[i][j];

  // Profile intervals, each search warm-started from the estimate.
  for (int what = 0; what < 10; ++what) {
    if (what >= 6 && !free[static_cast<std::size_t>(what - 6)]) continue;
    const double v = what < 4 ? x.p[static_cast<std::size_t>(what)]
                     : what < 6
                         ? c.prevalence[static_cast<std::size_t>(what - 4)]
                         : x.a[static_cast<std::size_t>(what - 6)];
    double se = f.se[static_cast<std::size_t>(what)];
    if (!(std::isfinite(se) && se > 0)) se = what < 6 ? 1.0 / c.nind : 0.01;
    double low = 0;
    if (what >= 6) {
      const std::size_t j = static_cast<std::size_t>(what - 6);
      const int t = static_cast<int>(j % 2);
      const std::size_t other =
          j == sens_index(t) ? spec_index(t) : sens_index(t);
      if (!free[other]) low = std::max(0.0, 1 - x.a[other]);
    }
    profile_search search;
    search.loglik_max = c.loglik;
    search.critical = chi_square_quantile(o.level, 1);
    search.inside = v;
    search.step = z975 * se;
    const auto end = [&](double bound) {
      profile pr{e, o, q, what, x};
      search.outside = bound;
      return profile_end(search, [&](double u) { return pr.loglik(u); });
    };
    const interval ci{end(low), end(1.0)};
    if (what < 4)
      c.ci95_profile[static_cast<std::size_t>(what)] = ci;
    else if (what < 6)
      c.prevalence_ci95_profile[static_cast<std::size_t>(what - 4)] = ci;
    else
      r.accuracy_ci95_profile[static_cast<std::size_t>(what - 6)] = ci;
  }
  c.note = joint_note(r, f);
  return r;
}

}  // namespace pairgibbs::host
