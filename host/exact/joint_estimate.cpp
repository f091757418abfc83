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
#include "host/exact/face_information.h"
#include "host/exact/possible.h"
#include "host/exact/profile_path.h"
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
  std::vector<double> a;  // by slot
};

// The constraints of one maximisation: cells in at most two groups of
// fixed mass (the simplex, or a profile with a cell or prevalence held),
// and the accuracies that vary here with their bounds and the values of
// the others (fixed, or held by a profile).
struct problem : cell_groups, accuracy_box {};

bool pair_of_vars(const problem &q, std::size_t k, int t) {
  return q.pair_varies(k, t);
}

problem main_problem(const std::vector<char> &free,
                     const std::vector<double> &a) {
  problem q;
  static_cast<accuracy_box &>(q) = free_accuracies(free, a);
  return q;
}

// x made feasible: each cell group scaled to its mass, the accuracies as
// accuracy_box::project makes them.
point project(point x, const problem &q) {
  x.p = project_cells(x.p, q);
  x.a = q.project(x.a);
  return x;
}

// --- the active set -----------------------------------------------------

enum class bound_kind { cell, lower, upper, pair };

// One inequality of the problem, c(x) >= 0 with gradient `normal`.
struct inequality {
  bound_kind kind;
  std::size_t index;  // cell, slot, or 2 class + trait
  VectorXd normal;
  double slack;
};

class geometry {
 public:
  geometry(const accuracy_engine &e, const problem &q) : e_(e), q_(q) {}

  int vars() const { return e_.vars(); }
  Index var(std::size_t j) const {
    return e_.var_of(static_cast<std::int32_t>(j / 4), j % 4);
  }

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
    for (std::size_t j = 0; j < q_.var.size(); ++j) {
      if (!q_.var[j]) continue;
      r.push_back({bound_kind::lower, j, unit(var(j)), x.a[j] - q_.lo[j]});
      if (q_.hi[j] > q_.lo[j])
        r.push_back({bound_kind::upper, j, -unit(var(j)), q_.hi[j] - x.a[j]});
    }
    for (std::size_t k = 0; k < q_.classes(); ++k)
      for (int t = 0; t < 2; ++t)
        if (pair_of_vars(q_, k, t)) {
          const std::size_t s = sens_slot(k, t), sp = spec_slot(k, t);
          r.push_back({bound_kind::pair, 2 * k + static_cast<std::size_t>(t),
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
    for (std::size_t j = 0; j < q_.var.size(); ++j)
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
        const int t = static_cast<int>(c.index % 4 % 2);
        const std::size_t other = partner(c.index);
        if (pair_of_vars(q_, c.index / 4, t) &&
            x.a[c.index] + x.a[other] - 1 <= pair_tol &&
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
    for (std::size_t j = 0; j < x.a.size(); ++j)
      if (var(j) >= 0) v(var(j)) = x.a[j];
    return v;
  }

  point moved(const point &x, const VectorXd &d, double t) const {
    point y = x;
    for (std::size_t k = 0; k < 4; ++k)
      y.p[k] = std::max(0.0, x.p[k] + t * d(static_cast<Index>(k)));
    for (std::size_t j = 0; j < y.a.size(); ++j)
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
        const std::size_t k = c.index / 2;
        const int t = static_cast<int>(c.index % 2);
        y.a[spec_slot(k, t)] = 1 - y.a[sens_slot(k, t)];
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
    // A direction on the face of an active constraint leaves it at a rate
    // that is the null space's rounding, not a real one.
    const double rate = all[i].normal.dot(d);
    if (!(rate < -1e-12 * d.norm() * all[i].normal.norm())) continue;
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
  for (std::size_t j = 0; j < q.var.size(); ++j) {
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
  for (std::size_t k = 0; k < q.classes(); ++k)
    for (int t = 0; t < 2; ++t) {
      const std::size_t s = sens_slot(k, t), sp = spec_slot(k, t);
      const double slack = x.a[s] + x.a[sp] - 1;
      if (pair_of_vars(q, k, t) && slack > pair_tol && slack < 1e-12 &&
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

// The route's maximisations for the profile intervals (profile_path.h):
// what holds cell k (0..3), the prevalence of trait t (4 + t), or the
// accuracy in slot j (6 + j), the others as in `base`.
struct joint_route {
  using point = host::point;
  using problem = host::problem;
  using solution = host::solution;
  const accuracy_engine &e;
  const exact_options &o;
  const problem &base;

  problem at(int what, double v) const {
    problem q = base;
    if (what < 6) {
      static_cast<cell_groups &>(q) = hold_cells(what, v);
    } else {
      q.hold(static_cast<std::size_t>(what - 6), v);
    }
    return q;
  }
  solution maximise(const problem &q, const point &start) const {
    return host::maximise(e, q, project(start, q), o);
  }
};

// --- standard errors ------------------------------------------------------

// The parameters as directions in the engine's coordinates: cells 0..3,
// prevalences 4, 5, the accuracies' slots 6.. (zero for a fixed one).
std::vector<VectorXd> parameters(const accuracy_engine &e) {
  std::vector<VectorXd> r;
  const int slots = 4 * e.classes();
  for (int what = 0; what < 6 + slots; ++what) {
    VectorXd c = VectorXd::Zero(e.vars());
    if (what < 4) c(what) = 1;
    if (what == 4) c(1) = c(3) = 1;
    if (what == 5) c(2) = c(3) = 1;
    if (what >= 6) {
      const auto j = static_cast<std::size_t>(what - 6);
      const int v = e.var_of(static_cast<std::int32_t>(j / 4), j % 4);
      if (v >= 0) c(v) = 1;
    }
    r.push_back(c);
  }
  return r;
}

// An accuracy's name: "sens1" for the individual (or only) class,
// "stage 1 sens1" for another.
std::string slot_name(const std::vector<std::string> &classes, std::size_t j) {
  const std::string a = accuracy_names[j % 4];
  return j < 4 ? a : classes[j / 4] + " " + a;
}

std::vector<std::string> parameter_names(
    const std::vector<std::string> &classes) {
  std::vector<std::string> r;
  for (std::size_t what = 0; what < 6 + 4 * classes.size(); ++what)
    r.push_back(what < 4   ? fmt::format("cell {}", cell_names[what])
                : what < 6 ? fmt::format("prev{}", what - 3)
                           : slot_name(classes, what - 6));
  return r;
}

face_analysis face_se(const accuracy_engine &e, const problem &q,
                      const point &x) {
  const geometry geo(e, q);
  std::vector<VectorXd> rows = geo.equalities();
  for (const inequality &c : geo.active_set(x)) rows.push_back(c.normal);
  // The weakest direction is told in the cells and the free accuracies.
  std::vector<std::size_t> named{0, 1, 2, 3};
  for (std::size_t j = 0; j < q.var.size(); ++j)
    if (q.var[j]) named.push_back(6 + j);
  const joint_derivatives d = e.derivatives(x.p, x.a, true);
  return analyse_face(hessian_of(d, e.vars()), null_space(rows, e.vars()),
                      parameters(e), named);
}

// --- starts -----------------------------------------------------------------

// The radical inverse of i in base b: the Halton sequence's i-th point.
double halton(int i, int b) {
  double f = 1, r = 0;
  for (; i > 0; i /= b) {
    f /= b;
    r += f * (i % b);
  }
  return r;
}

// The first n primes.
std::vector<int> primes(std::size_t n) {
  std::vector<int> r;
  for (int c = 2; r.size() < n; ++c) {
    bool prime = true;
    for (int q : r)
      if (c % q == 0) prime = false;
    if (prime) r.push_back(c);
  }
  return r;
}

// Start k + 1 (k from 1; the given one is start 1), as host/exact/api.h
// describes the starts at estimate_joint. The Halton bases: 2, 3, 5, 7 for
// the first class's accuracies, 11, 13, 17 for the cells, then the next
// primes for each further class's four.
point start_point(const point &given, const std::vector<char> &free, int k) {
  const std::vector<int> p = primes(3 + free.size());
  const auto base = [&](std::size_t slot) {
    return p[slot < 4 ? slot : slot + 3];
  };
  point x = given;
  for (std::size_t cls = 0; cls < free.size() / 4; ++cls)
    for (int t = 0; t < 2; ++t) {
      const std::size_t s = sens_slot(cls, t), sp = spec_slot(cls, t);
      const double u = halton(k, base(s)), v = halton(k, base(sp));
      if (free[s] && free[sp]) {
        const bool reflect = u + v < 1;
        const double c = 2.0 / 3;
        x.a[s] = c + 0.96 * ((reflect ? 1 - u : u) - c);
        x.a[sp] = c + 0.96 * ((reflect ? 1 - v : v) - c);
      } else if (free[s] || free[sp]) {
        const std::size_t j = free[s] ? s : sp, other = free[s] ? sp : s;
        const double a = given.a[other];
        x.a[j] = 1 - a + a * (0.02 + 0.96 * (free[s] ? u : v));
      }
    }
  std::array<double, 3> c{halton(k, p[4]), halton(k, p[5]), halton(k, p[6])};
  std::sort(c.begin(), c.end());
  const cell4 simplex{c[0], c[1] - c[0], c[2] - c[1], 1 - c[2]};
  for (std::size_t j = 0; j < 4; ++j) x.p[j] = (given.p[j] + simplex[j]) / 2;
  return x;
}

constexpr double same_maximum = 1e-6;
constexpr double near_maximum = 2;

// The run with the highest log-likelihood: of those within same_maximum of
// it the first that converged, else the first (so that where the given
// start reaches the maximum the estimate is its own). A start that stopped
// short of the KKT tolerance above every converged one still marks the
// highest point found, and the estimate reports it as not converged.
std::size_t best_run(const std::vector<solution> &runs) {
  double top = -std::numeric_limits<double>::infinity();
  for (const solution &s : runs) top = std::max(top, s.loglik);
  std::size_t best = runs.size();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!(runs[i].loglik >= top - same_maximum)) continue;
    if (best == runs.size()) best = i;
    if (runs[i].converged) return i;
  }
  return best == runs.size() ? 0 : best;
}

// A run's end as the result keeps it: class 0's accuracies, then each
// further class's.
joint_result::local_maximum maximum_of(const solution &s) {
  joint_result::local_maximum m;
  m.loglik = s.loglik;
  m.p = s.x.p;
  std::copy_n(s.x.a.begin(), 4, m.accuracy.begin());
  for (std::size_t k = 1; k < s.x.a.size() / 4; ++k) {
    accuracy4 a;
    std::copy_n(s.x.a.begin() + static_cast<std::ptrdiff_t>(4 * k), 4,
                a.begin());
    m.pooled.push_back(a);
  }
  return m;
}

joint_result::start_summary summarise_starts(const std::vector<solution> &runs,
                                             const solution &best) {
  joint_result::start_summary r;
  r.count = static_cast<int>(runs.size());
  std::vector<const solution *> others;
  for (const solution &s : runs) {
    if (s.converged) ++r.converged;
    const double below = best.loglik - s.loglik;
    if (below <= same_maximum) {
      ++r.reached_best;
    } else if (s.converged && below <= near_maximum) {
      others.push_back(&s);
    }
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const solution *a, const solution *b) {
                     return a->loglik > b->loglik;
                   });
  for (const solution *s : others)
    if (r.other_maxima.empty() ||
        r.other_maxima.back().loglik - s->loglik > same_maximum)
      r.other_maxima.push_back(maximum_of(*s));
  return r;
}

// --- the note ---------------------------------------------------------------

// The accuracies of every class as the note and the result read them:
// class 0 from the result's own fields, the others from `pooled`.
struct class_view {
  std::string prefix;        // "" for class 0, else "stage 1 "
  std::string trait_suffix;  // "" for class 0, else " (stage 1)"
  const accuracy_flags *free;
  const accuracy4 *accuracy;
  const std::array<bool, 4> *boundary, *wald_unreliable;
  const std::array<bool, 2> *constraint_active;
  const std::array<interval, 4> *ci95_profile;
};

std::vector<class_view> classes_of(const joint_result &r) {
  std::vector<class_view> v{{"", "", &r.free, &r.accuracy, &r.accuracy_boundary,
                             &r.accuracy_wald_unreliable, &r.constraint_active,
                             &r.accuracy_ci95_profile}};
  for (const joint_result::accuracy_class &c : r.pooled)
    v.push_back({c.name + " ", " (" + c.name + ")", &c.free, &c.accuracy,
                 &c.boundary, &c.wald_unreliable, &c.constraint_active,
                 &c.ci95_profile});
  return v;
}

std::string starts_note(const joint_result &r) {
  const joint_result::start_summary &s = r.starts;
  if (s.count <= 1) return "";
  std::string note;
  if (s.reached_best == s.count)
    note = fmt::format(
        "All {} starts of the maximisation reached this maximum.", s.count);
  else
    note = fmt::format(
        "{} of the {} starts of the maximisation reached this maximum",
        s.reached_best, s.count);
  const int lower = s.converged - s.reached_best;
  const int unconverged = s.count - s.converged;
  if (lower > 0)
    note += fmt::format("; {} stopped at {}", lower,
                        lower > 1 ? "lower maxima" : "a lower maximum");
  if (unconverged > 0)
    note += fmt::format("; {} did not converge", unconverged);
  if (s.reached_best != s.count) note += ".";
  const std::vector<class_view> classes = classes_of(r);
  for (const joint_result::local_maximum &m : s.other_maxima) {
    std::vector<std::string> free;
    for (std::size_t k = 0; k < classes.size(); ++k)
      for (std::size_t j = 0; j < 4; ++j)
        if ((*classes[k].free)[j])
          free.push_back(
              fmt::format("{}{} {:.4f}", classes[k].prefix, accuracy_names[j],
                          k == 0 ? m.accuracy[j] : m.pooled[k - 1][j]));
    note += fmt::format(
        " Another local maximum lies within 2 log-likelihood units: "
        "log-likelihood {:.6f} (cells {:.4f}, {:.4f}, {:.4f}, {:.4f}; {}).",
        m.loglik, m.p[0], m.p[1], m.p[2], m.p[3], word_list(free));
  }
  return note;
}

std::string joint_note(const joint_result &r, const face_analysis &f,
                       const std::vector<std::string> &names) {
  std::vector<std::string> parts;
  std::vector<std::string> cells;
  const std::vector<class_view> classes = classes_of(r);
  for (std::size_t k = 0; k < 4; ++k)
    if (r.cells.boundary[k]) cells.push_back(cell_names[k]);
  if (!cells.empty())
    parts.push_back(fmt::format(
        "Cell{} {} {} on the boundary: estimate exactly 0, into which the "
        "log-likelihood does not rise; no standard error, profile interval "
        "[0, upper].",
        cells.size() > 1 ? "s" : "", word_list(cells),
        cells.size() > 1 ? "are" : "is"));
  std::vector<held_class> held_classes;
  for (const class_view &c : classes)
    held_classes.push_back({c.prefix, c.trait_suffix, *c.accuracy, *c.boundary,
                            *c.constraint_active});
  const std::vector<std::string> held = held_accuracy_sentences(held_classes);
  parts.insert(parts.end(), held.begin(), held.end());
  if (!cells.empty() || !held.empty())
    parts.push_back(
        "The other standard errors come from the information on the face "
        "where these are held.");
  if (f.dimension == 0)
    parts.push_back(
        "Every parameter is held by a constraint at the estimate, so there "
        "are no standard errors; the profile intervals are given.");
  for (const joint_result::accuracy_class &c : r.pooled)
    if (!c.tested && (c.free[0] || c.free[1] || c.free[2] || c.free[3]))
      parts.push_back(fmt::format(
          "No test takes its accuracy from {}: its accuracies are not "
          "identified and stay at their starting values.",
          c.name));
  parts.push_back(identification_note(f, names));
  parts.push_back(weak_identification_note(f, names));
  std::vector<std::string> unreliable;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.cells.wald_unreliable[k])
      unreliable.push_back(fmt::format("cell {}", cell_names[k]));
  for (std::size_t t = 0; t < 2; ++t)
    if (r.cells.prevalence_wald_unreliable[t])
      unreliable.push_back(fmt::format("prev{}", t + 1));
  for (const class_view &c : classes)
    for (std::size_t j = 0; j < 4; ++j)
      if ((*c.wald_unreliable)[j])
        unreliable.push_back(c.prefix + accuracy_names[j]);
  if (!unreliable.empty())
    parts.push_back(fmt::format(
        "The Wald interval{0} of {1} {2} unreliable: {3} profile interval{0} "
        "reach{4} more than twice as far from the estimate on one side; use "
        "the profile interval{0}.",
        unreliable.size() > 1 ? "s" : "", word_list(unreliable),
        unreliable.size() > 1 ? "are" : "is",
        unreliable.size() > 1 ? "their" : "its",
        unreliable.size() > 1 ? "" : "es"));
  std::vector<std::string> missing;
  const auto check = [&](std::size_t what, const interval &ci) {
    if (std::isnan(ci[0]) || std::isnan(ci[1])) missing.push_back(names[what]);
  };
  for (std::size_t k = 0; k < 4; ++k) check(k, r.cells.ci95_profile[k]);
  for (std::size_t t = 0; t < 2; ++t)
    check(4 + t, r.cells.prevalence_ci95_profile[t]);
  for (std::size_t k = 0; k < classes.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j)
      if ((*classes[k].free)[j])
        check(6 + 4 * k + j, (*classes[k].ci95_profile)[j]);
  parts.push_back(missing_profiles_note(missing));
  parts.push_back(starts_note(r));
  if (!r.cells.converged)
    parts.push_back(fmt::format(
        "The maximisation stopped after {} iterations with KKT residual "
        "{:.3g}, above the tolerance.",
        r.cells.iterations, r.cells.kkt_residual));
  std::string s;
  for (const std::string &p : parts)
    if (!p.empty()) s += (s.empty() ? "" : " ") + p;
  return s;
}

// The checks of check_joint_start, for any class: `name` before the
// accuracy's name in the messages ("" or "stage 1 ").
void check_start(const accuracy4 &a, const accuracy_flags &free,
                 const std::string &name) {
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j] && !(a[j] > 0 && a[j] < 1))
      throw usage_error(fmt::format(
          "the starting {}{} = {} of an estimated accuracy must lie strictly "
          "between 0 and 1",
          name, accuracy_names[j], a[j]));
  for (int t = 0; t < 2; ++t) {
    const std::size_t s = sens_index(t), sp = spec_index(t);
    if ((free[s] || free[sp]) && !(a[s] + a[sp] > 1))
      throw usage_error(fmt::format(
          "{0}sens{1} + {0}spec{1} = {2} + {3} must be above 1 (a test better "
          "than chance) when either is estimated",
          name, t + 1, a[s], a[sp]));
  }
}

// The joint MLE on an engine built over data that are possible: `a0` the
// starting accuracies by slot (and the fixed ones), `names` the classes'
// names, `start` the model whose accuracies class 0's estimates replace
// in the result.
joint_result joint_on(const accuracy_engine &e, const std::vector<double> &a0,
                      const std::vector<std::string> &class_names,
                      const model &start, const cell4 &default_p,
                      const exact_options &o) {
  const std::size_t nslots = a0.size();
  std::vector<char> free(nslots, 0);
  for (std::size_t j = 0; j < nslots; ++j)
    free[j] = e.free(static_cast<std::int32_t>(j / 4))[j % 4];
  joint_result r;
  r.free = e.free(0);
  exact_result &c = r.cells;
  c.nind = e.nind();
  c.pools = e.pools();

  const problem q = main_problem(free, a0);
  point x0;
  x0.p = o.start.value_or(default_p);
  x0.a = a0;
  x0 = project(x0, q);
  if (std::isinf(e.loglik(x0.p, x0.a)))
    throw usage_error(fmt::format(
        "the starting cellp = {}, {}, {}, {} gives the data probability 0: "
        "start where every cell the data need is above 0",
        x0.p[0], x0.p[1], x0.p[2], x0.p[3]));
  std::vector<point> starts{x0};
  for (int k = 1; k < o.starts; ++k)
    starts.push_back(project(start_point(x0, free, k), q));
  std::vector<solution> runs;
  for (const point &p : starts) runs.push_back(maximise(e, q, p, o));
  const solution &mle = runs[best_run(runs)];
  r.starts = summarise_starts(runs, mle);
  const point &x = mle.x;
  c.p = x.p;
  c.loglik = mle.loglik;
  c.iterations = mle.iterations;
  c.kkt_residual = mle.kkt;
  c.converged = mle.converged;
  c.accuracy = start;
  accuracy4 first;
  std::copy_n(x.a.begin(), 4, first.begin());
  set_accuracies(c.accuracy, first);
  c.accuracy.cellp = x.p;
  for (std::size_t k = 0; k < 4; ++k) c.boundary[k] = x.p[k] == 0;
  c.prevalence = {x.p[1] + x.p[3], x.p[2] + x.p[3]};
  std::vector<char> boundary(nslots, 0), active(nslots / 2, 0);
  for (std::size_t j = 0; j < nslots; ++j)
    boundary[j] = free[j] && (x.a[j] <= q.lo[j] || x.a[j] >= q.hi[j]);
  for (std::size_t k = 0; k < nslots / 4; ++k)
    for (int t = 0; t < 2; ++t)
      active[2 * k + static_cast<std::size_t>(t)] =
          (free[sens_slot(k, t)] || free[spec_slot(k, t)]) &&
          x.a[sens_slot(k, t)] + x.a[spec_slot(k, t)] - 1 <= pair_tol;

  const face_analysis f = face_se(e, q, x);
  const std::vector<std::string> names = parameter_names(class_names);
  for (std::size_t what = 0; what < names.size(); ++what)
    if (f.unidentified[what]) r.unidentified.push_back(names[what]);
  record_verdict(f, c);
  c.unidentified = r.unidentified;
  r.min_eigenvalue = f.min_eig;
  r.max_eigenvalue = f.max_eig;
  const auto wald = [](double v, double se) {
    return std::isfinite(se) ? interval95(v, se) : interval{nan, nan};
  };
  for (std::size_t k = 0; k < 4; ++k) {
    c.se[k] = f.se[k];
    c.ci95[k] = wald(c.p[k], c.se[k]);
  }
  for (std::size_t t = 0; t < 2; ++t) {
    c.prevalence_se[t] = f.se[4 + t];
    c.prevalence_ci95[t] = wald(c.prevalence[t], c.prevalence_se[t]);
  }
  std::vector<double> se(nslots, nan);
  std::vector<interval> ci(nslots), ci_profile(nslots, interval{nan, nan});
  std::vector<char> unreliable(nslots, 0);
  for (std::size_t j = 0; j < nslots; ++j) {
    // On the face sens + spec = 1 either accuracy is the chance of a
    // positive test alone, not an accuracy: no SE, as on a bound.
    se[j] = free[j] && !active[j / 4 * 2 + j % 4 % 2] ? f.se[6 + j] : nan;
    ci[j] = wald(x.a[j], se[j]);
  }
  // Covariance in the order cells, then each class's accuracies.
  const bool have_cov = f.dimension > 0 && f.identified();
  const std::size_t nc = 4 + nslots;
  r.covariance.assign(nc, std::vector<double>(nc, nan));
  for (std::size_t i = 0; i < nc; ++i)
    for (std::size_t j = 0; j < nc; ++j) {
      const auto var = [&](std::size_t m) -> Index {
        return m < 4 ? static_cast<Index>(m)
                     : e.var_of(static_cast<std::int32_t>((m - 4) / 4),
                                (m - 4) % 4);
      };
      const Index vi = var(i), vj = var(j);
      r.covariance[i][j] = !have_cov            ? nan
                           : (vi < 0 || vj < 0) ? 0.0
                                                : f.cov(vi, vj);
    }
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) c.cov[i][j] = r.covariance[i][j];

  // Profile intervals, each search warm-started from the estimate. Its
  // ends are checked from every start (each check is a maximisation per
  // start) where the likelihood may have other branches: some start ended
  // elsewhere, a parameter is not identified or only weakly, or the path's
  // interval makes the Wald interval unreliable. Where none of these
  // holds the likelihood is close to quadratic over the interval, with
  // one maximum.
  const bool hard = r.starts.reached_best < r.starts.count || !c.identified ||
                    c.min_information < weak_information;
  for (std::size_t what = 0; what < 6 + nslots; ++what) {
    if (what >= 6 && !free[what - 6]) continue;
    const double v = what < 4   ? x.p[what]
                     : what < 6 ? c.prevalence[what - 4]
                                : x.a[what - 6];
    double step = f.se[what];
    if (!(std::isfinite(step) && step > 0))
      step = what < 6 ? 1.0 / c.nind : 0.01;
    double low = 0;
    if (what >= 6) {
      const std::size_t other = partner(what - 6);
      if (!free[other]) low = std::max(0.0, 1 - x.a[other]);
    }
    profile_ask<joint_route> a;
    a.what = static_cast<int>(what);
    a.value = v;
    a.bounds = {low, 1.0};
    a.step = z975 * step;
    a.loglik_max = c.loglik;
    a.critical = chi_square_quantile(o.level, 1);
    a.mle = x;
    const interval wald_ci = what < 4   ? c.ci95[what]
                             : what < 6 ? c.prevalence_ci95[what - 4]
                                        : ci[what - 6];
    const interval ends = profile_interval(
        joint_route{e, o, q}, a, starts, [&](const interval &found) {
          return hard || wald_unreliable(v, wald_ci, found);
        });
    if (what < 4) {
      c.ci95_profile[what] = ends;
      c.wald_unreliable[what] = wald_unreliable(v, c.ci95[what], ends);
    } else if (what < 6) {
      const std::size_t t = what - 4;
      c.prevalence_ci95_profile[t] = ends;
      c.prevalence_wald_unreliable[t] =
          wald_unreliable(v, c.prevalence_ci95[t], ends);
    } else {
      ci_profile[what - 6] = ends;
      unreliable[what - 6] = wald_unreliable(v, ci[what - 6], ends);
    }
  }

  // Class 0 into the result's own fields, the others into `pooled`.
  const auto fill = [&](std::size_t k, accuracy_flags &fr, accuracy4 &acc,
                        accuracy4 &s_e, std::array<interval, 4> &w,
                        std::array<interval, 4> &pr, std::array<bool, 4> &bd,
                        std::array<bool, 4> &un, std::array<bool, 2> &act) {
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t a = 4 * k + j;
      fr[j] = free[a] != 0;
      acc[j] = x.a[a];
      s_e[j] = se[a];
      w[j] = ci[a];
      pr[j] = ci_profile[a];
      bd[j] = boundary[a] != 0;
      un[j] = unreliable[a] != 0;
    }
    for (std::size_t t = 0; t < 2; ++t) act[t] = active[2 * k + t] != 0;
  };
  fill(0, r.free, r.accuracy, r.accuracy_se, r.accuracy_ci95,
       r.accuracy_ci95_profile, r.accuracy_boundary, r.accuracy_wald_unreliable,
       r.constraint_active);
  for (std::size_t k = 1; k < nslots / 4; ++k) {
    joint_result::accuracy_class one;
    one.name = class_names[k];
    one.tested = e.tested(static_cast<std::int32_t>(k));
    fill(k, one.free, one.accuracy, one.se, one.ci95, one.ci95_profile,
         one.boundary, one.wald_unreliable, one.constraint_active);
    r.pooled.push_back(one);
  }
  c.note = joint_note(r, f, names);
  return r;
}

}  // namespace

std::vector<std::string> held_accuracy_sentences(
    const std::vector<held_class> &classes) {
  std::vector<std::string> parts, bounds, traits;
  for (const held_class &c : classes)
    for (std::size_t j = 0; j < 4; ++j)
      if (c.boundary[j])
        bounds.push_back(fmt::format("{}{} = {}", c.prefix, accuracy_names[j],
                                     c.accuracy[j]));
  if (!bounds.empty())
    parts.push_back(fmt::format(
        "{} {} on the boundary of {} range, where the log-likelihood does "
        "not rise into it: no standard error.",
        word_list(bounds), bounds.size() > 1 ? "are" : "is",
        bounds.size() > 1 ? "their" : "its"));
  for (const held_class &c : classes)
    for (int t = 0; t < 2; ++t)
      if (c.constraint_active[static_cast<std::size_t>(t)])
        traits.push_back(fmt::format("trait {}{}", t + 1, c.trait_suffix));
  if (!traits.empty())
    parts.push_back(fmt::format(
        "The constraint sens + spec >= 1 is active for {}: the maximum lies "
        "where that test is no better than chance, so the data carry no "
        "information on that trait's statuses at the estimate; its "
        "accuracies have no standard error.",
        word_list(traits)));
  return parts;
}

void check_joint_start(const model &start, const accuracy_flags &free) {
  check_start(accuracies_of(start), free, "");
}

void check_joint_start(const accuracy_model &start,
                       const std::vector<accuracy_flags> &free) {
  for (std::size_t k = 0; k < free.size(); ++k) {
    const test_accuracy a = class_accuracy(start, static_cast<std::int32_t>(k));
    check_start(
        {a.sens[0], a.sens[1], a.spec[0], a.spec[1]}, free[k],
        k == 0 ? "" : class_name(start, static_cast<std::int32_t>(k)) + " ");
  }
}

joint_result estimate_joint(const checked_screening &s, const model &start,
                            const accuracy_flags &free,
                            const exact_options &o) {
  check(o);
  check_accuracy(start, "model");
  check_joint_start(start, free);
  const accuracy_engine e(s, start, free);
  check_possible(s, start, false);
  const accuracy4 a = accuracies_of(start);
  return joint_on(e, {a.begin(), a.end()}, {""}, start, default_start(s.data()),
                  o);
}

joint_result estimate_joint(const screening_tests &s,
                            const accuracy_model &start,
                            const std::vector<accuracy_flags> &free,
                            const exact_options &o) {
  check(o);
  check(start, "model");
  const auto nclasses = static_cast<std::size_t>(accuracy_classes(start));
  if (free.size() > nclasses)
    throw usage_error(fmt::format(
        "accuracies to estimate are given for {} accuracy classes, but the "
        "model has {}",
        free.size(), nclasses));
  check_joint_start(start, free);
  const accuracy_engine e(s, start, free);
  check_possible(e.base(), s, start);
  std::vector<double> a0;
  std::vector<std::string> names;
  for (std::int32_t k = 0; k < accuracy_classes(start); ++k) {
    const test_accuracy a = class_accuracy(start, k);
    a0.insert(a0.end(), {a.sens[0], a.sens[1], a.spec[0], a.spec[1]});
    names.push_back(k == 0 ? "" : class_name(start, k));
  }
  model m;
  m.sens = start.individual.sens;
  m.spec = start.individual.spec;
  return joint_on(e, a0, names, m, default_start(s), o);
}

accuracy_model estimated_accuracy(const joint_result &r, accuracy_model start) {
  test_accuracy a;
  a.sens = {r.accuracy[0], r.accuracy[1]};
  a.spec = {r.accuracy[2], r.accuracy[3]};
  set_class_accuracy(start, 0, a);
  for (std::size_t k = 0; k < r.pooled.size(); ++k) {
    const accuracy4 &v = r.pooled[k].accuracy;
    a.sens = {v[0], v[1]};
    a.spec = {v[2], v[3]};
    set_class_accuracy(start, static_cast<std::int32_t>(k + 1), a);
  }
  return start;
}

}  // namespace pairgibbs::host
