#include "host/exact_estimate.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "host/error.h"
#include "host/estimate.h"
#include "host/exact.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double chi2_1_95 = 3.841458820694124;
const char *const cell_words[4] = {"negative for both", "trait 1 only",
                                   "trait 2 only", "both traits"};

// --- impossible data -------------------------------------------------------

bool can_give(double sens, double spec, bool positive, int outcome) {
  return (positive ? (outcome ? sens : 1 - sens)
                   : (outcome ? 1 - spec : spec)) > 0;
}

// Why trait t (0 or 1) makes the pool's outcomes impossible; empty when it
// does not.
std::string trait_reason(const std::vector<const screening_row *> &members,
                         const model &m, int t) {
  const double se = m.sens[t], sp = m.spec[t];
  const int o = t == 0 ? members[0]->pooltest1 : members[0]->pooltest2;
  const bool pool_pos = can_give(se, sp, true, o),
             pool_neg = can_give(se, sp, false, o);
  const std::string pt = fmt::format("pooltest{} = {}", t + 1, o);
  const std::string acc =
      fmt::format("sens{} = {}, spec{} = {}", t + 1, se, t + 1, sp);
  const screening_row *forced_pos = nullptr;
  bool some_can_pos = false;
  for (const screening_row *r : members) {
    if (!r->retested()) {
      some_can_pos = true;
      continue;
    }
    const int own = t == 0 ? *r->indtest1 : *r->indtest2;
    const bool pos = can_give(se, sp, true, own),
               neg = can_give(se, sp, false, own);
    if (!pos && !neg)
      return fmt::format(
          "member \"{}\" has indtest{} = {}, which {} rules out for a positive "
          "and "
          "for a negative individual alike",
          r->id, t + 1, own, acc);
    some_can_pos = some_can_pos || pos;
    if (!neg && !forced_pos) forced_pos = r;
  }
  if (!pool_pos && !pool_neg)
    return fmt::format(
        "{} rules out {} for a positive and for a negative pool alike", acc,
        pt);
  if (!pool_pos && forced_pos)
    return fmt::format(
        "with {}, {} rules out a positive pool, yet member \"{}\" has "
        "indtest{} = {}, "
        "which rules out its being negative",
        acc, pt, forced_pos->id, t + 1,
        t == 0 ? *forced_pos->indtest1 : *forced_pos->indtest2);
  if (!pool_neg && !some_can_pos)
    return fmt::format(
        "with {}, {} rules out a negative pool, yet every member's own "
        "trait-{} outcome "
        "rules out its being positive",
        acc, pt, t + 1);
  return "";
}

std::vector<const screening_row *> members_of(const checked_screening &s,
                                              const std::string &pool) {
  std::vector<const screening_row *> v;
  for (const screening_row &r : s.rows())
    if (r.pool == pool) v.push_back(&r);
  return v;
}

[[noreturn]] void impossible(const checked_screening &s,
                             const screening_row &first,
                             const std::string &field, const std::string &why) {
  throw input_error(
      {s.data().source, first.line, first.pool, ""}, field,
      fmt::format("the outcomes (pooltest1 = {}, pooltest2 = {}) have "
                  "probability 0: {}",
                  first.pooltest1, first.pooltest2, why));
}

// The pattern of the first pool in file order whose log-likelihood at p is
// -inf, or null.
const pool_pattern *first_impossible(const exact_engine &e, const cell4 &p) {
  const pool_pattern *worst = nullptr;
  for (const pool_pattern &q : e.patterns())
    if (std::isinf(e.pattern_loglik(q, p)) &&
        (!worst || q.first_row < worst->first_row))
      worst = &q;
  return worst;
}

void check_possible(const exact_engine &e, const checked_screening &s,
                    const model &m, bool at_cellp) {
  // Every pool's likelihood is a polynomial in p with non-negative
  // coefficients: positive somewhere on the simplex iff at its centre.
  if (const pool_pattern *q = first_impossible(e, {0.25, 0.25, 0.25, 0.25})) {
    const screening_row &first = s.rows()[q->first_row];
    const auto members = members_of(s, first.pool);
    for (int t = 0; t < 2; ++t) {
      const std::string why = trait_reason(members, m, t);
      if (!why.empty())
        impossible(s, first, fmt::format("pooltest{}", t + 1),
                   "whatever the cell probabilities, " + why);
    }
    impossible(s, first, "pooltest1", "whatever the cell probabilities");
  }
  if (!at_cellp) return;
  if (const pool_pattern *q = first_impossible(e, m.cellp)) {
    std::string zeros;
    for (std::size_t k = 0; k < 4; ++k)
      if (m.cellp[k] == 0)
        zeros += fmt::format("{}{}", zeros.empty() ? "" : ", ", cell_names[k]);
    impossible(
        s, s.rows()[q->first_row], "cellp",
        fmt::format(
            "they are possible, but not at the given cellp = {}, {}, {}, {}, "
            "which puts cell{} {} at 0",
            m.cellp[0], m.cellp[1], m.cellp[2], m.cellp[3],
            zeros.find(',') == std::string::npos ? "" : "s", zeros));
  }
}

// --- maximisation on a face ------------------------------------------------

// Cells split into at most two groups whose total probabilities are fixed:
// the simplex (one group of mass 1), or a profile with a cell or a
// prevalence held at a value.
struct constraint {
  std::array<int, 4> group{};
  std::array<double, 2> mass{1, 0};
};

struct solution {
  cell4 p{};
  double loglik = 0;
  int iterations = 0;
  double kkt = nan;
  bool converged = false;
};

// p made feasible: each group scaled to its mass (spread evenly when the
// group has none).
cell4 project(cell4 p, const constraint &c) {
  for (int g = 0; g < 2; ++g) {
    double sum = 0;
    int n = 0;
    for (std::size_t k = 0; k < 4; ++k)
      if (c.group[k] == g) sum += std::max(p[k], 0.0), ++n;
    for (std::size_t k = 0; k < 4; ++k)
      if (c.group[k] == g)
        p[k] = sum > 0 ? c.mass[g] * std::max(p[k], 0.0) / sum : c.mass[g] / n;
  }
  return p;
}

// Each group's Lagrange multiplier: sum p g / mass (for the simplex, N).
std::array<double, 2> multipliers(const cell4 &p, const cell4 &g,
                                  const constraint &c) {
  std::array<double, 2> mu{0, 0}, m{0, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    mu[c.group[k]] += p[k] * g[k];
    m[c.group[k]] += p[k];
  }
  for (int j = 0; j < 2; ++j) mu[j] = m[j] > 0 ? mu[j] / m[j] : 0;
  return mu;
}

// Largest violation of the KKT conditions over N: within a group of mass
// > 0, g_k = mu for a cell above 0 and g_k <= mu for a cell at 0.
double kkt_residual(const cell4 &p, const cell4 &g, const constraint &c,
                    double n) {
  const auto mu = multipliers(p, g, c);
  double r = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (c.mass[c.group[k]] <= 0) continue;
    const double d = (g[k] - mu[c.group[k]]) / n;
    r = std::max(r, p[k] > 0 ? std::fabs(d) : std::max(d, 0.0));
  }
  return r;
}

// Directions that keep every group's mass and every cell at 0 there: within
// each group, e_f - e_last over its cells above 0.
std::vector<cell4> face_directions(const cell4 &p, const constraint &c) {
  std::vector<cell4> z;
  for (int g = 0; g < 2; ++g) {
    int last = -1;
    for (int k = 3; k >= 0 && last < 0; --k)
      if (c.group[k] == g && p[k] > 0) last = k;
    for (int k = 0; k < last; ++k)
      if (c.group[k] == g && p[k] > 0) {
        cell4 d{};
        d[k] = 1;
        d[last] = -1;
        z.push_back(d);
      }
  }
  return z;
}

// The Newton step on the face, or nothing when the curvature there is not
// negative definite.
bool newton_step(const exact_derivatives &d, const std::vector<cell4> &z,
                 cell4 &step) {
  const Eigen::Index m = static_cast<Eigen::Index>(z.size());
  Eigen::MatrixXd info(m, m);
  Eigen::VectorXd grad(m);
  for (Eigen::Index a = 0; a < m; ++a) {
    grad(a) = 0;
    for (std::size_t k = 0; k < 4; ++k) grad(a) += z[a][k] * d.gradient[k];
    for (Eigen::Index b = 0; b < m; ++b) {
      double h = 0;
      for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t l = 0; l < 4; ++l)
          h += z[a][k] * d.hessian[k][l] * z[b][l];
      info(a, b) = -h;
    }
  }
  const Eigen::LLT<Eigen::MatrixXd> llt(info);
  if (llt.info() != Eigen::Success) return false;
  const Eigen::VectorXd x = llt.solve(grad);
  step = {0, 0, 0, 0};
  for (Eigen::Index a = 0; a < m; ++a)
    for (std::size_t k = 0; k < 4; ++k) step[k] += x(a) * z[a][k];
  return x.allFinite();
}

// EM's M-step within the groups: p_k proportional to its expected count
// p_k g_k.
cell4 em_step(const cell4 &p, const cell4 &g, const constraint &c) {
  cell4 n;
  for (std::size_t k = 0; k < 4; ++k) n[k] = p[k] * g[k];
  return project(n, c);
}

// A line search along `step` that stops at the face's edge: a cell that
// the full step would take below 0 is set to exactly 0 there.
// Near the maximum the gain of a Newton step falls below the rounding of
// the log-likelihood while the gradient is still above the tolerance; a
// full step inside the face that loses no more than that rounding is taken
// then, `flat_steps` times at most.
bool line_search(const exact_engine &e, const constraint &c, const cell4 &p,
                 double loglik, const cell4 &step, cell4 &out,
                 double &out_loglik, int &flat_steps) {
  double t_edge = 1;
  int blocking = -1;
  for (std::size_t k = 0; k < 4; ++k)
    if (p[k] > 0 && p[k] + step[k] < 0 && p[k] / -step[k] < t_edge) {
      t_edge = p[k] / -step[k];
      blocking = static_cast<int>(k);
    }
  double t = t_edge;
  for (int tries = 0; tries < 40; ++tries, t /= 2) {
    cell4 q;
    for (std::size_t k = 0; k < 4; ++k)
      q[k] = std::max(p[k] + t * step[k], 0.0);
    if (tries == 0 && blocking >= 0) q[static_cast<std::size_t>(blocking)] = 0;
    q = project(q, c);
    const double l = e.loglik(q);
    const bool flat = tries == 0 && blocking < 0 && flat_steps > 0 &&
                      l >= loglik - 1e-14 * std::fabs(loglik);
    if (l > loglik || flat) {
      if (!(l > loglik)) --flat_steps;
      out = q;
      out_loglik = l;
      return true;
    }
  }
  return false;
}

// Where Newton cannot bring in a cell at 0 that the gradient calls in (and
// EM never moves a 0), move mass into it directly: the largest of 0.1,
// 0.05, ... of its group's mass that raises the log-likelihood.
bool enter_cell(const exact_engine &e, const constraint &c, const cell4 &p,
                const exact_derivatives &d, const std::array<double, 2> &mu,
                double tol, cell4 &out) {
  const double n = e.nind();
  int best = -1;
  for (std::size_t k = 0; k < 4; ++k)
    if (p[k] == 0 && c.mass[c.group[k]] > 0 &&
        (d.gradient[k] - mu[c.group[k]]) / n > tol &&
        (best < 0 ||
         d.gradient[k] > d.gradient[static_cast<std::size_t>(best)]))
      best = static_cast<int>(k);
  if (best < 0) return false;
  const std::size_t k = static_cast<std::size_t>(best);
  for (double f = 0.1; f > 1e-12; f /= 2) {
    cell4 q = p;
    for (std::size_t j = 0; j < 4; ++j)
      if (c.group[j] == c.group[k]) q[j] *= 1 - f;
    q[k] = f * c.mass[c.group[k]];
    q = project(q, c);
    if (e.loglik(q) > d.loglik) {
      out = q;
      return true;
    }
  }
  return false;
}

// Maximises the log-likelihood under the constraint from a feasible start:
// Newton steps on the current face with EM steps where Newton cannot go
// uphill. A cell that a step would take below 0 stops at 0; a cell at 0
// whose gradient calls it in joins the face of the next Newton step.
solution maximise(const exact_engine &e, const constraint &c, cell4 p,
                  const exact_options &o) {
  const double n = e.nind();
  solution s;
  int flat_steps = 5;
  for (s.iterations = 0; s.iterations < o.max_iter; ++s.iterations) {
    const exact_derivatives d = e.derivatives(p, true);
    s.p = p;
    s.loglik = d.loglik;
    if (std::isinf(d.loglik)) break;
    s.kkt = kkt_residual(p, d.gradient, c, n);
    if (s.kkt <= o.kkt_tol) {
      s.converged = true;
      break;
    }
    // A cell that EM has shrunk below any weight it could carry, and that
    // the gradient pushes further out, is on the boundary: set it to 0.
    const auto mu = multipliers(p, d.gradient, c);
    bool snapped = false;
    for (std::size_t k = 0; k < 4; ++k)
      if (p[k] > 0 && p[k] < 1e-12 * c.mass[c.group[k]] &&
          d.gradient[k] < mu[c.group[k]]) {
        p[k] = 0;
        snapped = true;
      }
    if (snapped) {
      p = project(p, c);
      continue;
    }
    cell4 step, next;
    double next_loglik = d.loglik;
    // The face: cells above 0, and cells at 0 whose gradient calls them in.
    cell4 support = p;
    for (std::size_t k = 0; k < 4; ++k)
      if (p[k] == 0 && c.mass[c.group[k]] > 0 &&
          (d.gradient[k] - mu[c.group[k]]) / n > o.kkt_tol)
        support[k] = 1;
    const std::vector<cell4> z = face_directions(support, c);
    if (!z.empty() && newton_step(d, z, step) &&
        line_search(e, c, p, d.loglik, step, next, next_loglik, flat_steps)) {
      p = next;
      continue;
    }
    if (enter_cell(e, c, p, d, mu, o.kkt_tol, next)) {
      p = next;
      continue;
    }
    next = em_step(p, d.gradient, c);
    if (!(e.loglik(next) > d.loglik)) break;  // the rounding floor
    p = next;
  }
  return s;
}

// --- intervals --------------------------------------------------------------

// The profile log-likelihood with a cell (k = 0..3) or a prevalence (k = 4,
// 5) held at v, warm-started from `start`.
struct profile {
  const exact_engine &e;
  const exact_options &o;
  int what;
  int iterations = 0;

  constraint at(double v) const {
    constraint c;
    for (std::size_t k = 0; k < 4; ++k)
      c.group[k] = what < 4 ? (static_cast<int>(k) == what ? 1 : 0)
                            : ((k & (what == 4 ? 1u : 2u)) ? 1 : 0);
    c.mass = {1 - v, v};
    return c;
  }
  double loglik(double v, cell4 &start) {
    const constraint c = at(v);
    const solution s = maximise(e, c, project(start, c), o);
    iterations += s.iterations;
    if (!std::isinf(s.loglik)) start = s.p;
    return s.loglik;
  }
};

// The end of the likelihood-ratio interval between the MLE value `inside`
// and the bound `outside` (0 or 1).
double profile_end(profile &pr, double loglik_max, const cell4 &mle,
                   double inside, double outside) {
  cell4 warm = mle;
  auto deficit = [&](double v) {
    return 2 * (loglik_max - pr.loglik(v, warm)) - chi2_1_95;
  };
  if (inside == outside) return outside;
  double fo = deficit(outside);
  if (fo <= 0) return outside;
  warm = mle;
  // Bracket [in, out] with deficit(in) < 0 < deficit(out); Illinois steps
  // where both ends are finite, bisection otherwise.
  double a = inside, b = outside, fa = -chi2_1_95, fb = fo;
  int side = 0;
  for (int it = 0; it < 100 && std::fabs(b - a) > 1e-12; ++it) {
    double v = std::isfinite(fb) ? b - fb * (b - a) / (fb - fa) : (a + b) / 2;
    if (!(v > std::min(a, b) && v < std::max(a, b))) v = (a + b) / 2;
    const double fv = deficit(v);
    if (std::fabs(fv) < 1e-10) return v;
    if (fv < 0) {
      a = v;
      fa = fv;
      if (side == -1) fb /= 2;
      side = -1;
    } else {
      b = v;
      fb = fv;
      if (side == 1) fa /= 2;
      side = 1;
    }
  }
  return (a + b) / 2;
}

interval profile_interval(const exact_engine &e, const exact_options &o,
                          int what, const exact_result &r, int &iterations) {
  profile pr{e, o, what};
  const double v =
      what < 4 ? r.p[static_cast<std::size_t>(what)] : r.prevalence[what - 4];
  const interval ci{profile_end(pr, r.loglik, r.p, v, 0.0),
                    profile_end(pr, r.loglik, r.p, v, 1.0)};
  iterations += pr.iterations;
  return ci;
}

// Covariance of the four cells from the information on the MLE's face; the
// rows and columns of cells at 0 are 0. False when not positive definite.
bool face_covariance(const exact_engine &e, const cell4 &p, matrix4 &cov) {
  constraint simplex;
  const std::vector<cell4> z = face_directions(p, simplex);
  const exact_derivatives d = e.derivatives(p, true);
  const Eigen::Index m = static_cast<Eigen::Index>(z.size());
  Eigen::MatrixXd info(m, m), zm(4, m);
  for (Eigen::Index a = 0; a < m; ++a) {
    for (Eigen::Index k = 0; k < 4; ++k)
      zm(k, a) = z[a][static_cast<std::size_t>(k)];
  }
  Eigen::Matrix4d h;
  for (Eigen::Index k = 0; k < 4; ++k)
    for (Eigen::Index l = 0; l < 4; ++l)
      h(k, l) =
          d.hessian[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
  info = -zm.transpose() * h * zm;
  const Eigen::LLT<Eigen::MatrixXd> llt(info);
  if (m > 0 && llt.info() != Eigen::Success) return false;
  const Eigen::MatrixXd c =
      m > 0 ? Eigen::MatrixXd(zm * llt.solve(zm.transpose()))
            : Eigen::MatrixXd::Zero(4, 4);
  for (Eigen::Index k = 0; k < 4; ++k)
    for (Eigen::Index l = 0; l < 4; ++l)
      cov[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] =
          (c(k, l) + c(l, k)) / 2;  // exactly symmetric
  return c.allFinite();
}

std::string boundary_note(const exact_result &r, bool have_se) {
  std::string s;
  std::vector<std::string> cells;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.boundary[k])
      cells.push_back(fmt::format("{} ({})", cell_names[k], cell_words[k]));
  if (!cells.empty()) {
    std::string list = cells[0];
    for (std::size_t i = 1; i < cells.size(); ++i)
      list += (i + 1 == cells.size() ? " and " : ", ") + cells[i];
    const bool one = cells.size() == 1;
    s += fmt::format(
        "Cell{0} {1} {2} on the boundary: {3} maximum-likelihood estimate is "
        "exactly 0, and "
        "the log-likelihood does not increase when moving into {4}. {5} no "
        "standard error "
        "or Wald interval; {6} profile interval is [0, upper]. The other "
        "cells' standard "
        "errors come from the information on the face where {7} 0.",
        one ? "" : "s", list, one ? "is" : "are", one ? "its" : "their",
        one ? "it" : "them", one ? "It has" : "They have", one ? "its" : "each",
        one ? "it is" : "they are");
  }
  if (!have_se) {
    if (!s.empty()) s += " ";
    s += "The observed information on the face is not positive definite, so "
         "there are no "
         "standard errors: the data do not identify the cell probabilities.";
  }
  if (!r.converged) {
    if (!s.empty()) s += " ";
    s += fmt::format(
        "The maximisation stopped after {} iterations with KKT residual "
        "{:.3g}, above the "
        "tolerance.",
        r.iterations, r.kkt_residual);
  }
  return s;
}

}  // namespace

void check_possible(const checked_screening &s, const model &m, bool at_cellp) {
  if (at_cellp)
    check(m, "model");
  else
    check_accuracy(m, "model");
  check_possible(exact_engine(s, m), s, m, at_cellp);
}

std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m) {
  check(m, "model");
  const exact_engine e(s, m);
  check_possible(e, s, m, true);
  return e.posterior(m.cellp);
}

exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o) {
  const exact_engine e(s, accuracy);
  check_possible(e, s, accuracy, false);
  exact_result r;
  r.nind = e.nind();
  r.pools = e.pools();
  r.accuracy = accuracy;

  const solution mle = maximise(
      e, constraint{},
      project(o.start.value_or(default_start(s.data())), constraint{}), o);
  r.p = mle.p;
  r.loglik = mle.loglik;
  r.iterations = mle.iterations;
  r.kkt_residual = mle.kkt;
  r.converged = mle.converged;
  r.accuracy.cellp = r.p;
  for (std::size_t k = 0; k < 4; ++k) r.boundary[k] = r.p[k] == 0;
  r.prevalence = {r.p[1] + r.p[3], r.p[2] + r.p[3]};

  matrix4 cov;
  const bool have_se = face_covariance(e, r.p, cov);
  if (have_se) r.cov = cov;
  for (std::size_t k = 0; k < 4; ++k) {
    r.se[k] =
        have_se && !r.boundary[k] ? std::sqrt(std::max(cov[k][k], 0.0)) : nan;
    r.ci95[k] = std::isfinite(r.se[k]) ? interval95(r.p[k], r.se[k])
                                       : interval{nan, nan};
  }
  for (int t = 0; t < 2; ++t) {
    const std::size_t ts = static_cast<std::size_t>(t);
    r.prevalence_se[ts] = have_se ? sum_se(r.cov, t == 0 ? 1 : 2, 3) : nan;
    r.prevalence_ci95[ts] =
        std::isfinite(r.prevalence_se[ts])
            ? interval95(r.prevalence[ts], r.prevalence_se[ts])
            : interval{nan, nan};
  }
  int profile_iterations = 0;
  for (int k = 0; k < 4; ++k)
    r.ci95_profile[static_cast<std::size_t>(k)] =
        profile_interval(e, o, k, r, profile_iterations);
  for (int t = 0; t < 2; ++t)
    r.prevalence_ci95_profile[static_cast<std::size_t>(t)] =
        profile_interval(e, o, 4 + t, r, profile_iterations);
  r.note = boundary_note(r, have_se);
  return r;
}

}  // namespace pairgibbs::host
