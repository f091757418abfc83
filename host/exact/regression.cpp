// regression.cpp - Newton's method on the regression likelihood, the
// checks that the maximum is finite, and the results; see regression.h.
#include "host/exact/regression.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "host/exact/estimate.h"
#include "host/exact/regression_engine.h"
#include "host/util/cholesky.h"
#include "host/util/errors.h"
#include "host/util/parallel.h"
#include "host/util/profile_end.h"
#include "host/util/special_functions.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double chi2_1_95 = 3.841458820694124;
// A fitted cell probability below this, still falling, is taken as running
// off to 0: no screening could tell it from 0.
constexpr double vanishing = 1e-10;

using matrix = Eigen::MatrixXd;
using vector = Eigen::VectorXd;

vector to_eigen(const std::vector<double> &v) {
  return Eigen::Map<const vector>(v.data(),
                                  static_cast<Eigen::Index>(v.size()));
}

std::vector<double> to_std(const vector &v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

std::string join_names(const std::vector<std::string> &names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// --- the design -------------------------------------------------------------

// The columns of x one at a time against those before (modified
// Gram-Schmidt): a column that the earlier ones reproduce is collinear and
// named with the combination. Also says whether the constant lies in the
// columns' span, and with which coefficients.
struct design_basis {
  bool spans_constant = false;
  std::vector<double> constant;  // x * constant = 1
};

design_basis check_design(const design_matrix &x) {
  const std::size_t n = x.rows(), p = x.cols();
  if (x.values.size() != n * p || n == 0)
    throw internal_error("fit_regression: a design without rows");
  std::unordered_set<std::string> seen;
  for (const std::string &t : x.terms)
    if (t.empty() || !seen.insert(t).second)
      throw usage_error(fmt::format(
          "the design's terms must be named, each once; \"{}\" is not", t));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j)
      if (!std::isfinite(x.row(i)[j]))
        throw input_error(
            {"", static_cast<long>(i) + 1, "", "", numbering::rows}, x.terms[j],
            fmt::format("the covariate {} is {}; covariates "
                        "must be finite numbers",
                        x.terms[j], x.row(i)[j]));
  matrix q(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
  matrix r =
      matrix::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j)
      q(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
          x.row(i)[j];
  for (Eigen::Index j = 0; j < q.cols(); ++j) {
    const double norm0 = q.col(j).norm();
    for (Eigen::Index k = 0; k < j; ++k) {
      r(k, j) = q.col(k).dot(q.col(j));
      q.col(j) -= r(k, j) * q.col(k);
    }
    const double norm = q.col(j).norm();
    const std::string &term = x.terms[static_cast<std::size_t>(j)];
    if (norm0 == 0)
      throw input_error({}, term,
                        fmt::format("the covariate {} is 0 for every "
                                    "individual, so it carries no "
                                    "information; leave it out",
                                    term));
    if (norm <= 1e-7 * norm0) {
      // term = sum_k a_k term_k over the earlier columns.
      const vector a =
          r.topLeftCorner(j, j).triangularView<Eigen::Upper>().solve(
              r.col(j).head(j));
      std::string combination;
      for (Eigen::Index k = 0; k < j; ++k) {
        if (std::fabs(a(k)) <= 1e-9 * a.cwiseAbs().maxCoeff()) continue;
        combination += fmt::format("{}{:.6g} x {}",
                                   combination.empty() ? ""
                                   : a(k) < 0          ? " - "
                                                       : " + ",
                                   combination.empty() ? a(k) : std::fabs(a(k)),
                                   x.terms[static_cast<std::size_t>(k)]);
      }
      throw input_error(
          {}, term,
          fmt::format("the covariates are collinear: {} = {} for every "
                      "individual, so their coefficients cannot be told "
                      "apart; leave one of them out",
                      term, combination));
    }
    q.col(j) /= norm;
    r(j, j) = norm;
  }
  design_basis b;
  const vector ones = vector::Ones(static_cast<Eigen::Index>(n));
  const vector qt1 = q.transpose() * ones;
  const double residual = (ones - q * qt1).norm();
  b.spans_constant = residual <= 1e-7 * std::sqrt(static_cast<double>(n));
  if (b.spans_constant)
    b.constant = to_std(r.triangularView<Eigen::Upper>().solve(qt1));
  return b;
}

// --- Newton's method --------------------------------------------------------

struct newton_state {
  std::vector<double> beta;
  vector reach;  // per coefficient, its term's largest |x| (trust region)
  regression_derivatives d;
  matrix info;      // -Hessian at beta
  bool pd = false;  // info positive definite
  vector se;        // from info^-1 when pd
  double step_se = 0;
  int iterations = 0;
  bool converged = false;
};

// Far from the maximum no individual's log odds moves by more than this in
// one step (a trust region), however far the quadratic model points.
constexpr double step_reach = 2;

// info^-1 g by a Cholesky factorisation of our own (cholesky.h), so that
// the path does not depend on Eigen's version; `se` from the inverse.
// Where info is not positive definite (far from the maximum), the step of
// info + lambda max|diag(info)| I instead, lambda the first of 1e-4, 1e-3,
// ... that makes it positive definite (a Levenberg-Marquardt step, which
// climbs). Either step is shortened to move no log odds by more than
// step_reach per term (reach_j = max |x_ij|).
vector newton_step(const matrix &info, const vector &g, const vector &reach,
                   bool &pd, vector &se) {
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
  for (double lambda = 1e-4; !pd && lambda < 1e30; lambda *= 10)
    if (factor(lambda * std::max(top, 1e-300))) break;
  for (std::size_t i = 0; i < n; ++i) x[i] = g(static_cast<Eigen::Index>(i));
  cholesky_solve(a, n, x.data());
  double moved = 0;
  for (std::size_t i = 0; i < n; ++i)
    moved =
        std::max(moved, std::fabs(x[i]) * reach(static_cast<Eigen::Index>(i)));
  if (moved > step_reach)
    for (double &v : x) v *= step_reach / moved;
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
  const vector s = newton_step(info, g, reach, st.pd, se_free);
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

void evaluate(const regression_engine &e, newton_state &st, int threads) {
  st.d = e.evaluate(st.beta, 2, threads);
  const Eigen::Index d = static_cast<Eigen::Index>(st.beta.size());
  st.info = -Eigen::Map<const matrix>(st.d.hessian.data(), d, d);
}

// A step along `step` that raises the log-likelihood: the full step, or
// halved until one does. Near the maximum the gain falls below the
// log-likelihood's rounding: a full step that loses no more than that is
// taken then, `flat` times at most.
bool line_search(const regression_engine &e, newton_state &st,
                 const vector &step, int threads, int &flat) {
  const vector beta0 = to_eigen(st.beta);
  const double l0 = st.d.loglik;
  double t = 1;
  for (int tries = 0; tries < 50; ++tries, t /= 2) {
    const std::vector<double> next = to_std(beta0 + t * step);
    const double l = e.evaluate(next, 0, threads).loglik;
    const bool within_rounding = tries == 0 && flat > 0 && st.step_se < 1e-3 &&
                                 l >= l0 - 1e-13 * std::fabs(l0);
    if (l > l0 || within_rounding) {
      if (!(l > l0)) --flat;
      st.beta = next;
      evaluate(e, st, threads);
      return true;
    }
  }
  return false;
}

// --- data without a finite maximum ----------------------------------------

std::string signed_infinity(double direction) {
  return direction < 0 ? "-infinity" : "+infinity";
}

// Throws when the step keeps driving a fitted cell probability that is
// already below `vanishing` further towards 0: the likelihood rises
// without bound in that direction, and no finite estimate exists.
void check_runaway(const regression_engine &e, const checked_screening &s,
                   const std::vector<std::string> &terms,
                   const std::vector<double> &beta, const vector &step,
                   int threads) {
  const std::size_t p = e.terms(), nx = e.covariate_rows();
  const std::vector<double> next = to_std(to_eigen(beta) + step);
  std::vector<char> running(nx, 0);
  constexpr std::size_t chunk = 16384;
  parallel_for(threads, (nx + chunk - 1) / chunk, [&](std::size_t b) {
    for (std::size_t r = b * chunk; r < std::min(nx, (b + 1) * chunk); ++r) {
      const cell4 now = fitted_cells(e.xrow(r), p, beta.data());
      if (*std::min_element(now.begin(), now.end()) >= vanishing) continue;
      const cell4 then = fitted_cells(e.xrow(r), p, next.data());
      for (std::size_t c = 0; c < 4; ++c)
        if (now[c] < vanishing &&
            std::log(then[c]) - std::log(now[c]) <= -0.5) {
          running[r] = static_cast<char>(1 + c);
          break;
        }
    }
  });
  std::array<std::size_t, 4> cell_count{};
  for (char c : running)
    if (c) ++cell_count[static_cast<std::size_t>(c - 1)];
  const auto worst = std::max_element(cell_count.begin(), cell_count.end());
  if (*worst == 0) return;
  const std::size_t cell = static_cast<std::size_t>(worst - cell_count.begin());
  // The coefficients that move these rows: mean |step x| over them.
  std::vector<double> pull(3 * p, 0.0);
  std::int64_t individuals = 0;
  std::size_t first_row = s.rows().size();
  for (std::size_t i = 0; i < s.rows().size(); ++i) {
    const std::uint32_t r = e.row_xrow()[i];
    if (running[r] != static_cast<char>(1 + cell)) continue;
    ++individuals;
    first_row = std::min(first_row, i);
    for (std::size_t c = 1; c < 4; ++c) {
      if (cell != 0 && c != cell) continue;
      for (std::size_t j = 0; j < p; ++j)
        pull[(c - 1) * p + j] += std::fabs(
            step(static_cast<Eigen::Index>((c - 1) * p + j)) * e.xrow(r)[j]);
    }
  }
  const double most = *std::max_element(pull.begin(), pull.end());
  std::vector<std::string> names;
  for (std::size_t k = 0; k < pull.size(); ++k)
    if (pull[k] >= 0.25 * most && most > 0)
      names.push_back(fmt::format(
          "{} (to {})",
          coefficient_name(static_cast<int>(k / p) + 1, terms[k % p]),
          signed_infinity(step(static_cast<Eigen::Index>(k)))));
  const screening_row &first = s.rows()[first_row];
  // clang-format off
  throw input_error({s.data().source, 0, "", ""}, "", fmt::format("no finite maximum-likelihood estimate (separation): the fitted probability of cell {} ({}) falls towards 0 for {} individuals (the first is \"{}\") and the likelihood keeps rising as it does, so {} {} off. A cell that is empty within a level or range of a covariate has no finite coefficient; merge levels, or leave the covariate out", cell_names[cell], cell_meanings[cell], individuals, first.id, names.size() == 1 ? "the coefficient" : "the coefficients", join_names(names) + (names.size() == 1 ? " runs" : " run")));
  // clang-format on
}

// Throws when the information is singular at the maximum, naming the
// coefficients of the direction the data do not determine.
void check_information(const newton_state &st,
                       const std::vector<std::string> &terms) {
  const std::size_t p = terms.size();
  const vector diag = st.info.diagonal();
  std::vector<std::string> none;
  for (Eigen::Index k = 0; k < diag.size(); ++k)
    if (!(diag(k) > 0))
      none.push_back(
          coefficient_name(static_cast<int>(k) / static_cast<int>(p) + 1,
                           terms[static_cast<std::size_t>(k) % p]));
  if (!none.empty())
    throw input_error({}, "",
                      fmt::format("the data carry no information on {}: the "
                                  "observed information is singular, so there "
                                  "is no unique estimate",
                                  join_names(none)));
  const vector scale = diag.cwiseSqrt().cwiseInverse();
  const matrix scaled = scale.asDiagonal() * st.info * scale.asDiagonal();
  const Eigen::SelfAdjointEigenSolver<matrix> eig(scaled);
  if (eig.eigenvalues()(0) > 1e-10 * eig.eigenvalues().maxCoeff() && st.pd)
    return;
  const vector v = eig.eigenvectors().col(0);
  const double most = v.cwiseAbs().maxCoeff();
  std::vector<std::string> names;
  for (Eigen::Index k = 0; k < v.size(); ++k)
    if (std::fabs(v(k)) >= 0.3 * most)
      names.push_back(
          coefficient_name(static_cast<int>(k) / static_cast<int>(p) + 1,
                           terms[static_cast<std::size_t>(k) % p]));
  // clang-format off
  throw input_error({}, "", fmt::format("the observed information is singular at the maximum: the data do not determine {} apart from each other, so there are no standard errors; the screening holds too little information on them (too few individuals in a group, or too few retested)", join_names(names)));
  // clang-format on
}

// Newton's method from st.beta over the coordinates not fixed; checks for
// separation along the way when `s` is given (the main fit).
void maximise(const regression_engine &e, newton_state &st,
              const std::vector<char> &fixed, const regression_options &o,
              const checked_screening *s,
              const std::vector<std::string> &terms) {
  evaluate(e, st, o.threads);
  int flat = 5;
  for (st.iterations = 0;; ++st.iterations) {
    const vector step = masked_step(st, fixed);
    if (st.pd && st.step_se <= o.tol) {
      st.converged = true;
      return;
    }
    if (st.iterations >= o.max_iter) return;
    if (s) check_runaway(e, *s, terms, st.beta, step, o.threads);
    if (!line_search(e, st, step, o.threads, flat)) {
      // The rounding floor of the log-likelihood, this close to the top.
      st.converged = st.pd && st.step_se <= 1e-6;
      return;
    }
  }
}

// --- profile intervals ------------------------------------------------------

// The end of coefficient k's likelihood-ratio interval on the side of
// `sign`: each point of the search a refit with the coefficient held,
// warm-started from the one before; NaN where a refit does not converge.
double profile_end(const regression_engine &e, const newton_state &mle,
                   std::size_t k, double sign, const regression_options &o) {
  std::vector<char> fixed(mle.beta.size(), 0);
  fixed[k] = 1;
  newton_state warm;
  warm.beta = mle.beta;
  warm.reach = mle.reach;
  regression_options refit = o;
  refit.max_iter = 50;
  profile_search search;
  search.loglik_max = mle.d.loglik;
  search.critical = chi2_1_95;
  search.inside = mle.beta[k];
  search.outside = sign * std::numeric_limits<double>::infinity();
  search.step = z975 * mle.se(static_cast<Eigen::Index>(k));
  return profile_end(search, [&](double b) {
    warm.beta[k] = b;
    maximise(e, warm, fixed, refit, nullptr, {});
    return warm.converged ? warm.d.loglik : nan;
  });
}

// --- results ----------------------------------------------------------------

std::vector<double> start_beta(const regression_options &o,
                               const design_basis &basis,
                               const exact_result &null_fit, std::size_t p) {
  std::vector<double> beta(3 * p, 0.0);
  if (o.start_from_zero || !basis.spans_constant) return beta;
  for (std::size_t c = 1; c < 4; ++c) {
    const double logit = std::log(null_fit.p[c] / null_fit.p[0]);
    for (std::size_t j = 0; j < p; ++j)
      beta[(c - 1) * p + j] = logit * basis.constant[j];
  }
  return beta;
}

// A cell at 0 in the fit without covariates is at 0 with them too.
void refuse_empty_cells(const exact_result &null_fit, const screening &s) {
  for (std::size_t c = 0; c < 4; ++c)
    if (null_fit.boundary[c])
      // clang-format off
      throw input_error({s.source, 0, "", ""}, "", fmt::format("no finite maximum-likelihood estimate: cell {} ({}) is estimated at exactly 0 even without covariates (it is on the boundary), so {} to infinity; the regression needs every cell above 0", cell_names[c], cell_meanings[c], c == 0 ? "the logits of the other cells against it run" : fmt::format("the coefficients of cell {} run", cell_names[c])));
  // clang-format on
}

void fill_coefficients(regression_result &r, const newton_state &st) {
  const std::size_t p = r.terms.size();
  const Eigen::Index d = static_cast<Eigen::Index>(st.beta.size());
  std::vector<double> l(static_cast<std::size_t>(d * d));
  for (Eigen::Index a = 0; a < d; ++a)
    for (Eigen::Index b = 0; b < d; ++b)
      l[static_cast<std::size_t>(a * d + b)] = st.info(a, b);
  if (!cholesky(l, static_cast<std::size_t>(d)))
    throw internal_error(
        "fit_regression: the information is not positive "
        "definite after its check");
  r.covariance = cholesky_inverse(l, static_cast<std::size_t>(d));
  for (std::size_t k = 0; k < st.beta.size(); ++k) {
    coefficient c;
    c.cell = static_cast<int>(k / p) + 1;
    c.term = r.terms[k % p];
    c.estimate = st.beta[k];
    c.se = std::sqrt(std::max(0.0, r.covariance[k * st.beta.size() + k]));
    c.z = c.estimate / c.se;
    c.p = normal_two_sided(c.z);
    c.ci95 = {c.estimate - z975 * c.se, c.estimate + z975 * c.se};
    c.odds_ratio = std::exp(c.estimate);
    c.odds_ratio_ci95 = {std::exp(c.ci95[0]), std::exp(c.ci95[1])};
    c.ci95_profile = {nan, nan};
    r.coefficients.push_back(c);
  }
}

std::string fit_note(const regression_result &r, int max_iter) {
  std::string s;
  if (!r.converged)
    s += fmt::format(
        "Newton's method stopped after {} iterations (at most {}) with the "
        "last step {:.3g} standard errors long, above the tolerance; the "
        "estimates are where it stopped.",
        r.iterations, max_iter, r.max_step_se);
  return s;
}

}  // namespace

std::string coefficient_name(int cell, const std::string &term) {
  return fmt::format("{}:{}", cell_names[cell], term);
}

void check(const regression_options &o) {
  if (!(o.tol > 0))
    throw usage_error(fmt::format("--tol must be above 0, not {}", o.tol));
  if (o.max_iter < 1)
    throw usage_error(
        fmt::format("--max-iter must be at least 1, not {}", o.max_iter));
  if (o.threads < 0)
    throw usage_error(
        fmt::format("--threads must be at least 0, not {}", o.threads));
}

regression_result fit_regression(const checked_screening &s,
                                 const model &accuracy, const design_matrix &x,
                                 const regression_options &o,
                                 regression_rows *rows) {
  check(o);
  check_accuracy(accuracy, "model");
  if (x.rows() != s.rows().size())
    throw usage_error(
        fmt::format("the design has {} rows but the screening {} individuals",
                    x.rows(), s.rows().size()));
  const design_basis basis = check_design(x);
  // The intercept-only model is the exact estimate's; it also refuses data
  // that are impossible under the accuracies.
  const exact_result null_fit = estimate_exact(s, accuracy);
  refuse_empty_cells(null_fit, s.data());
  const regression_engine e(s, accuracy, x);

  regression_result r;
  r.nind = e.nind();
  r.pools = e.pools();
  r.patterns = e.patterns();
  r.covariate_rows = e.covariate_rows();
  r.accuracy = accuracy;
  r.accuracy.cellp = nan4();
  r.terms = x.terms;
  r.start = o.start_from_zero || !basis.spans_constant ? "zero"
                                                       : "intercept-only fit";

  newton_state st;
  st.beta = start_beta(o, basis, null_fit, x.cols());
  st.reach = vector::Zero(static_cast<Eigen::Index>(st.beta.size()));
  for (std::size_t row = 0; row < e.covariate_rows(); ++row)
    for (std::size_t k = 0; k < st.beta.size(); ++k)
      st.reach(static_cast<Eigen::Index>(k)) =
          std::max(st.reach(static_cast<Eigen::Index>(k)),
                   std::fabs(e.xrow(row)[k % x.cols()]));
  maximise(e, st, std::vector<char>(st.beta.size(), 0), o, &s, x.terms);
  check_information(st, x.terms);

  r.beta = st.beta;
  r.converged = st.converged;
  r.iterations = st.iterations;
  r.max_step_se = st.step_se;
  r.tol = o.tol;
  fill_coefficients(r, st);
  r.loglik = st.d.loglik;
  r.nobs = r.nind;
  r.parameters = static_cast<int>(st.beta.size());
  r.deviance = -2 * r.loglik;
  r.aic = r.deviance + 2.0 * r.parameters;
  r.bic = r.deviance + r.parameters * std::log(static_cast<double>(r.nobs));
  r.loglik_null = null_fit.loglik;
  r.has_lr_test = basis.spans_constant && x.cols() > 1;
  if (r.has_lr_test) {
    r.lr_df = r.parameters - 3;
    r.lr_statistic = std::max(0.0, 2 * (r.loglik - r.loglik_null));
    r.lr_p = chi_square_upper_tail(r.lr_statistic, r.lr_df);
  }
  if (o.profile && st.converged)
    for (std::size_t k = 0; k < st.beta.size(); ++k)
      r.coefficients[k].ci95_profile = {profile_end(e, st, k, -1, o),
                                        profile_end(e, st, k, 1, o)};
  r.note = fit_note(r, o.max_iter);
  if (rows) {
    rows->fitted = e.fitted(r.beta);
    rows->posterior = e.posterior(r.beta, o.threads);
  }
  return r;
}

}  // namespace pairgibbs::host
