// estimate.cpp - the exact MLE: Newton steps on the face of the simplex
// with EM and boundary steps, standard errors on that face, Wald and
// profile likelihood-ratio intervals; see estimate.h.
#include "host/exact/estimate.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/data/start.h"
#include "host/exact/engine.h"
#include "host/exact/face_information.h"
#include "host/exact/possible.h"
#include "host/exact/profile_path.h"
#include "host/util/errors.h"
#include "host/util/profile_end.h"
#include "host/util/small_matrix.h"
#include "host/util/special_functions.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// --- maximisation on a face ------------------------------------------------

// Cells split into at most two groups whose total probabilities are fixed
// (profile_path.h).
using constraint = cell_groups;

struct solution {
  cell4 x{};
  double loglik = 0;
  int iterations = 0;
  double kkt = nan;
  bool converged = false;
};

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
  return project_cells(n, c);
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
    q = project_cells(q, c);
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
    q = project_cells(q, c);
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
    s.x = p;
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
      p = project_cells(p, c);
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

// The route's maximisations for the profile intervals (profile_path.h):
// a cell (0..3) or a prevalence (4, 5) held.
struct cells_route {
  using point = cell4;
  using problem = constraint;
  using solution = host::solution;
  const exact_engine &e;
  const exact_options &o;

  problem at(int what, double v) const { return hold_cells(what, v); }
  solution maximise(const problem &c, const point &start) const {
    return host::maximise(e, c, project_cells(start, c), o);
  }
};

// The likelihood-ratio interval's ends, each searched from the MLE towards
// the bound 0 or 1 with the Wald half-width as the first step.
interval profile_interval(const exact_engine &e, const exact_options &o,
                          int what, const exact_result &r) {
  const double v =
      what < 4 ? r.p[static_cast<std::size_t>(what)] : r.prevalence[what - 4];
  const double se = what < 4 ? r.se[static_cast<std::size_t>(what)]
                             : r.prevalence_se[what - 4];
  profile_ask<cells_route> a;
  a.what = what;
  a.value = v;
  a.loglik_max = r.loglik;
  // Twice the log-likelihood ratio at the ends: chi-square(1) at o.level.
  a.critical = chi_square_quantile(o.level, 1);
  // A boundary cell has no SE: start from the rule of three's 3 / N.
  a.step = std::isfinite(se) && se > 0 ? z975 * se : 3.0 / r.nind;
  a.mle = r.p;
  // One start: nothing to check the ends from.
  static const std::vector<cell4> none;
  return host::profile_interval(cells_route{e, o}, a, none,
                                [](const interval &) { return false; });
}

// Cells on the boundary, and what follows for the other cells' SEs and for
// prevalences made of boundary cells alone.
std::string boundary_note(const exact_result &r, bool have_se) {
  std::vector<std::string> cells;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.boundary[k])
      cells.push_back(fmt::format("{} ({})", cell_names[k], cell_meanings[k]));
  if (cells.empty()) return "";
  const bool one = cells.size() == 1;
  // clang-format off
  std::string s = fmt::format("Cell{0} {1} {2} on the boundary: {3} maximum-likelihood estimate is exactly 0, and the log-likelihood does not increase when moving into {4}. {5} no standard error or Wald interval; {6} profile interval is [0, upper].",
      one ? "" : "s", word_list(cells), one ? "is" : "are", one ? "its" : "their", one ? "it" : "them", one ? "It has" : "They have", one ? "its" : "each");
  if (have_se)
    s += fmt::format(" The other cells' standard errors come from the information on the face where {0} 0: they are conditional on {1} being exactly 0, and understate the uncertainty if {2} true value is above 0; the profile intervals make no such assumption.",
        one ? "it is" : "they are", one ? "that cell" : "those cells", one ? "its" : "their");
  for (std::size_t t = 0; t < 2; ++t)
    if (r.boundary[t + 1] && r.boundary[3])
      s += fmt::format(" The prevalence of trait {0} (cells {1} + 11) is on the boundary with them: it has no standard error or Wald interval either, and its profile interval is [0, upper].",
          t + 1, cell_names[t + 1]);
  // clang-format on
  return s;
}

// The quantities whose Wald interval is unreliable, by name.
std::string unreliable_note(const exact_result &r) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.wald_unreliable[k])
      names.push_back(
          fmt::format("cell {} ({})", cell_names[k], cell_meanings[k]));
  for (std::size_t t = 0; t < 2; ++t)
    if (r.prevalence_wald_unreliable[t])
      names.push_back(fmt::format("the prevalence of trait {}", t + 1));
  if (names.empty()) return "";
  const bool one = names.size() == 1;
  // clang-format off
  return fmt::format("The Wald interval{0} of {1} {2} unreliable: {3} profile interval{0} reach{4} more than twice as far from the estimate on one side; use the profile interval{0}.",
      one ? "" : "s", word_list(names), one ? "is" : "are", one ? "its" : "their", one ? "es" : "");
  // clang-format on
}

// The cells and prevalences as directions in the cells' coordinates, and
// their names in the note.
std::vector<Eigen::VectorXd> parameters() {
  std::vector<Eigen::VectorXd> r;
  for (int what = 0; what < 6; ++what) {
    Eigen::VectorXd c = Eigen::VectorXd::Zero(4);
    if (what < 4) c(what) = 1;
    if (what == 4) c(1) = c(3) = 1;
    if (what == 5) c(2) = c(3) = 1;
    r.push_back(c);
  }
  return r;
}

std::vector<std::string> parameter_names() {
  std::vector<std::string> r;
  for (std::size_t k = 0; k < 4; ++k)
    r.push_back(fmt::format("cell {} ({})", cell_names[k], cell_meanings[k]));
  for (int t = 0; t < 2; ++t)
    r.push_back(fmt::format("the prevalence of trait {}", t + 1));
  return r;
}

// The information on the MLE's face: the simplex with the boundary cells
// held at 0.
face_analysis face_of(const exact_engine &e, const exact_result &r) {
  std::vector<Eigen::VectorXd> rows{Eigen::VectorXd::Ones(4)};
  for (Eigen::Index k = 0; k < 4; ++k)
    if (r.boundary[static_cast<std::size_t>(k)]) {
      rows.push_back(Eigen::VectorXd::Unit(4, k));
    }
  const exact_derivatives d = e.derivatives(r.p, true);
  Eigen::MatrixXd h(4, 4);
  for (Eigen::Index k = 0; k < 4; ++k)
    for (Eigen::Index l = 0; l < 4; ++l)
      h(k, l) =
          d.hessian[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
  return analyse_face(h, null_space(rows, 4), parameters(), {0, 1, 2, 3});
}

std::string note_of(const exact_result &r, const face_analysis &f) {
  const bool have_se = f.dimension > 0 && f.identified();
  const std::vector<std::string> names = parameter_names();
  std::vector<std::string> missing;
  for (std::size_t k = 0; k < 4; ++k)
    if (std::isnan(r.ci95_profile[k][0]) || std::isnan(r.ci95_profile[k][1]))
      missing.push_back(names[k]);
  for (std::size_t t = 0; t < 2; ++t)
    if (std::isnan(r.prevalence_ci95_profile[t][0]) ||
        std::isnan(r.prevalence_ci95_profile[t][1]))
      missing.push_back(names[4 + t]);
  std::vector<std::string> parts{boundary_note(r, have_se), unreliable_note(r),
                                 identification_note(f, names),
                                 weak_identification_note(f, names),
                                 missing_profiles_note(missing)};
  // clang-format off
  if (f.dimension == 0)
    parts.push_back("With a single cell above 0 the estimate is a corner of the simplex, where standard errors do not apply; the profile intervals do.");
  if (!r.converged)
    parts.push_back(fmt::format("The maximisation stopped after {} iterations with KKT residual {:.3g}, above the tolerance.", r.iterations, r.kkt_residual));
  // clang-format on
  std::string s;
  for (const std::string &part : parts)
    if (!part.empty()) s += (s.empty() ? "" : " ") + part;
  return s;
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

// Standard errors, covariance and Wald intervals from the information on
// the MLE's face, for the parameters it identifies: where it identifies
// them all, from the inverse on the face by Cholesky, whose rows of
// boundary cells are exactly 0.
void face_standard_errors(const exact_engine &e, const face_analysis &f,
                          const exact_options &o, exact_result &r) {
  matrix4 cov;
  const bool have_cov =
      f.dimension > 0 && f.identified() && face_covariance(e, r.p, cov);
  if (have_cov) r.cov = cov;
  for (std::size_t k = 0; k < 4; ++k) {
    r.se[k] = have_cov && !r.boundary[k] ? std::sqrt(std::max(cov[k][k], 0.0))
                                         : f.se[k];
    r.ci95[k] = std::isfinite(r.se[k]) ? wald_interval(r.p[k], r.se[k], o.level)
                                       : interval{nan, nan};
  }
  for (std::size_t t = 0; t < 2; ++t) {
    // Cells 10 + 11 or 01 + 11: when both are at 0 on the face, so is the
    // prevalence, and an SE of 0 would claim a certainty the profile
    // interval denies.
    const bool on_face = !(r.boundary[t + 1] && r.boundary[3]);
    r.prevalence_se[t] =
        have_cov ? (on_face ? sum_se(r.cov, static_cast<int>(t) + 1, 3) : nan)
                 : f.se[4 + t];
    r.prevalence_ci95[t] =
        std::isfinite(r.prevalence_se[t])
            ? wald_interval(r.prevalence[t], r.prevalence_se[t], o.level)
            : interval{nan, nan};
  }
}

// The estimate on an engine built over data that are possible.
exact_result estimate_on(const exact_engine &e, const model &accuracy,
                         const cell4 &default_p, const exact_options &o) {
  exact_result r;
  r.nind = e.nind();
  r.pools = e.pools();
  r.accuracy = accuracy;

  const cell4 start = project_cells(o.start.value_or(default_p), constraint{});
  if (std::isinf(e.loglik(start))) {
    // clang-format off
    throw usage_error(fmt::format("the starting cellp = {}, {}, {}, {} gives the data probability 0: start where every cell the data need is above 0", start[0], start[1], start[2], start[3]));
    // clang-format on
  }
  const solution mle = maximise(e, constraint{}, start, o);
  r.p = mle.x;
  r.loglik = mle.loglik;
  r.iterations = mle.iterations;
  r.kkt_residual = mle.kkt;
  r.converged = mle.converged;
  r.accuracy.cellp = r.p;
  for (std::size_t k = 0; k < 4; ++k) r.boundary[k] = r.p[k] == 0;
  r.prevalence = {r.p[1] + r.p[3], r.p[2] + r.p[3]};

  const face_analysis f = face_of(e, r);
  face_standard_errors(e, f, o, r);
  record_verdict(f, r);
  const char *const short_names[6] = {"cell 00", "cell 10", "cell 01",
                                      "cell 11", "prev1",   "prev2"};
  for (std::size_t what = 0; what < 6; ++what)
    if (f.unidentified[what]) r.unidentified.push_back(short_names[what]);
  for (std::size_t k = 0; k < 4; ++k) {
    r.ci95_profile[k] = profile_interval(e, o, static_cast<int>(k), r);
    r.wald_unreliable[k] =
        wald_unreliable(r.p[k], r.ci95[k], r.ci95_profile[k]);
  }
  for (std::size_t t = 0; t < 2; ++t) {
    r.prevalence_ci95_profile[t] =
        profile_interval(e, o, 4 + static_cast<int>(t), r);
    r.prevalence_wald_unreliable[t] = wald_unreliable(
        r.prevalence[t], r.prevalence_ci95[t], r.prevalence_ci95_profile[t]);
  }
  r.note = note_of(r, f);
  return r;
}

}  // namespace

exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o) {
  check(o);
  const exact_engine e(s, accuracy);
  check_possible(e, s, accuracy, false);
  return estimate_on(e, accuracy, default_start(s.data()), o);
}

exact_result estimate_exact(const screening_tests &s,
                            const accuracy_model &accuracy,
                            const exact_options &o) {
  check(o);
  const exact_engine e(s, accuracy);
  check_possible(e, s, accuracy);
  model m;
  m.sens = accuracy.individual.sens;
  m.spec = accuracy.individual.spec;
  return estimate_on(e, m, default_start(s), o);
}

}  // namespace pairgibbs::host
