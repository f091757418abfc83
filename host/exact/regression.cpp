// regression.cpp - Newton's method on the regression likelihood, the
// checks that the maximum is finite, and the results; see regression.h.
#include "host/exact/regression.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>

#include "host/exact/accuracy_constraint.h"
#include "host/exact/estimate.h"
#include "host/exact/face_information.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/newton.h"
#include "host/exact/regression_accuracy.h"
#include "host/exact/regression_engine.h"
#include "host/exact/separation.h"
#include "host/util/cholesky.h"
#include "host/util/errors.h"
#include "host/util/memory.h"
#include "host/util/profile_end.h"
#include "host/util/progress.h"
#include "host/util/special_functions.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// With more coefficients than this a Newton step takes long enough to be
// shown as it goes.
constexpr std::size_t progress_parameters = 300;

std::vector<double> to_std(const vector &v) {
  return std::vector<double>(v.data(), v.data() + v.size());
}

}  // namespace

// --- the design -------------------------------------------------------------

// Refuses a design value that is not a finite number, naming its row.
void check_finite(const design_matrix &x) {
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
}

// Per column, the power of two that brings its largest |value| into
// [1/2, 1): the fit works on x / scale, so that a covariate on a scale of
// 1e-200 (or 1e200) keeps its information, whose entries would otherwise
// underflow (overflow) in double precision. Dividing by a power of two is
// exact, so the fitted log odds are those of x itself. A largest |value|
// of 2^1023 or more would need 2^1024, which no double holds (the scaled
// column would be 0 and NaN): such a column comes into [1/2, 2) instead. A
// column that is 0 for everyone is refused here.
std::vector<double> column_scale(const design_matrix &x) {
  std::vector<double> scale(x.cols());
  for (std::size_t j = 0; j < x.cols(); ++j) {
    double top = 0;
    for (std::size_t i = 0; i < x.rows(); ++i)
      top = std::max(top, std::fabs(x.row(i)[j]));
    if (top == 0)
      throw input_error({}, x.terms[j],
                        fmt::format("the covariate {} is 0 for every "
                                    "individual, so it carries no "
                                    "information; leave it out",
                                    x.terms[j]));
    int exponent = 0;
    std::frexp(top, &exponent);
    scale[j] = std::ldexp(1.0, std::min(exponent, 1023));
  }
  return scale;
}

design_matrix scaled(const design_matrix &x, const std::vector<double> &scale) {
  design_matrix s = x;
  for (std::size_t i = 0; i < x.rows(); ++i)
    for (std::size_t j = 0; j < x.cols(); ++j)
      s.values[i * x.cols() + j] /= scale[j];
  return s;
}

// The columns of x (already scaled) one at a time against those before
// (modified Gram-Schmidt): a column that the earlier ones reproduce is
// collinear and named with the combination, in the units of the columns
// as given (`scale`). Also says whether the constant lies in the columns'
// span, and with which coefficients (of the scaled columns).
design_basis check_design(const design_matrix &x,
                          const std::vector<double> &scale) {
  const std::size_t n = x.rows(), p = x.cols();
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
    if (norm <= 1e-7 * norm0) {
      // term = sum_k a_k term_k over the earlier columns, scaled; in the
      // columns as given the coefficient is a_k scale_j / scale_k.
      const vector a =
          r.topLeftCorner(j, j).triangularView<Eigen::Upper>().solve(
              r.col(j).head(j));
      vector given(j);
      for (Eigen::Index k = 0; k < j; ++k)
        given(k) = a(k) * scale[static_cast<std::size_t>(j)] /
                   scale[static_cast<std::size_t>(k)];
      std::string combination;
      for (Eigen::Index k = 0; k < j; ++k) {
        if (std::fabs(given(k)) <= 1e-9 * given.cwiseAbs().maxCoeff()) continue;
        combination +=
            fmt::format("{}{:.6g} x {}",
                        combination.empty() ? ""
                        : given(k) < 0      ? " - "
                                            : " + ",
                        combination.empty() ? given(k) : std::fabs(given(k)),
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

coefficient wald_coefficient(int cell, const std::string &term, double estimate,
                             double se) {
  coefficient c;
  c.cell = cell;
  c.term = term;
  c.estimate = estimate;
  c.se = se;
  c.z = c.estimate / c.se;
  c.p = normal_two_sided(c.z);
  c.ci95 = {c.estimate - z975 * c.se, c.estimate + z975 * c.se};
  c.odds_ratio = std::exp(c.estimate);
  c.odds_ratio_ci95 = {std::exp(c.ci95[0]), std::exp(c.ci95[1])};
  c.ci95_profile = {nan, nan};
  return c;
}

regression_result result_of_data(const regression_engine &e,
                                 const model &accuracy,
                                 const design_matrix &x) {
  regression_result r;
  r.nind = e.nind();
  r.pools = e.pools();
  r.patterns = e.patterns();
  r.covariate_rows = e.covariate_rows();
  r.accuracy = accuracy;
  r.accuracy.cellp = nan4();
  r.terms = x.terms;
  for (std::size_t j = 0; j < 4; ++j)
    r.accuracy_ci95[j] = r.accuracy_ci95_profile[j] = {nan, nan};
  return r;
}

namespace {

// --- Newton's method (newton.h) over the regression likelihood -----------

// The likelihood at beta for Newton's method; with `prog`, a progress line
// over the pool patterns while each step's derivatives are summed.
newton_objective objective(const regression_engine &e, const newton_state &st,
                           int threads, const progress_factory *prog) {
  return [&e, &st, threads, prog](const std::vector<double> &beta, int order) {
    std::unique_ptr<progress> line;
    if (order >= 2 && prog && *prog)
      line = (*prog)(fmt::format("regress: Newton step {} ({} coefficients)",
                                 st.iterations, st.beta.size()),
                     static_cast<std::int64_t>(e.patterns()));
    if (line) line->set_units("pool patterns");
    return e.evaluate(beta, order, threads, line.get());
  };
}

// Each coefficient's name, CELL:TERM.
std::vector<std::string> coefficient_names(
    const std::vector<std::string> &terms) {
  std::vector<std::string> names;
  for (int c = 1; c < 4; ++c)
    for (const std::string &t : terms) names.push_back(coefficient_name(c, t));
  return names;
}

// Newton's method from st.beta over the coordinates not fixed; `prog`,
// when given, makes a progress line per step.
void maximise(const regression_engine &e, newton_state &st,
              const std::vector<char> &fixed, const regression_options &o,
              const progress_factory *prog = nullptr) {
  maximise(objective(e, st, o.threads, prog), st, fixed, o.tol, o.max_iter);
}

// --- data without a finite maximum ----------------------------------------

// --- starts, and data without a finite maximum ------------------------------

// One run of Newton's method, the direction of recession from where it
// stopped if there is one, and why its information gives no standard
// errors ("" when it does).
struct attempt {
  newton_state st;
  recession away;
  std::string singular;
  std::string start;
  // A finite maximum: converged, no rising direction, and standard errors.
  bool finite() const {
    return st.converged && st.pd && !away.rises && singular.empty();
  }
};

// Whether the point Newton's method reached might not be a finite
// maximum: it did not converge, the information is not positive definite,
// or some fitted cell probability is off the support. Only then is a
// direction of recession looked for; a finite maximum, however small its
// probabilities, is kept.
bool doubtful(const regression_engine &e, const newton_state &st) {
  if (!st.converged || !st.pd) return true;
  for (std::size_t r = 0; r < e.covariate_rows(); ++r)
    for (double v : log_fitted_cells(e.xrow(r), e.terms(), st.beta.data()))
      if (v < std::log(support_floor)) return true;
  return false;
}

attempt newton_from(const regression_engine &e, std::vector<double> beta,
                    const vector &reach, const regression_options &o,
                    const progress_factory *prog, std::string start,
                    const std::vector<std::string> &terms) {
  attempt a;
  a.st.beta = std::move(beta);
  a.st.reach = reach;
  a.start = std::move(start);
  maximise(e, a.st, std::vector<char>(a.st.beta.size(), 0), o, prog);
  if (doubtful(e, a.st)) a.away = find_recession(e, a.st.beta, o.threads);
  if (!a.away.rises)
    a.singular = information_problem(a.st, coefficient_names(terms));
  return a;
}

// Where a run that ran off stopped, brought back along its direction until
// the most probable of the cells it empties has probability 1e-2 again:
// a start from which Newton's method may find a maximum beside that face.
std::vector<double> brought_back(const regression_engine &e, const attempt &a) {
  const std::vector<double> &d = a.away.direction;
  const std::size_t p = e.terms();
  const double target = std::log(1e-2);
  double back = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < e.covariate_rows(); ++r) {
    const cell4 lp = log_fitted_cells(e.xrow(r), p, a.st.beta.data());
    cell4 s{};
    for (std::size_t c = 1; c < 4; ++c)
      for (std::size_t j = 0; j < p; ++j)
        s[c] += d[(c - 1) * p + j] * e.xrow(r)[j];
    const double top = *std::max_element(s.begin(), s.end());
    for (std::size_t c = 0; c < 4; ++c)
      if (top - s[c] > 1e-9 && lp[c] < target)
        back = std::min(back, (target - lp[c]) / (top - s[c]));
  }
  std::vector<double> b = a.st.beta;
  if (std::isfinite(back))
    for (std::size_t k = 0; k < b.size(); ++k) b[k] -= back * d[k];
  return b;
}

// Newton's method from `first`; unless it reached a finite maximum, again
// from the other fixed starts and, when it emptied some cells, from where
// it stopped brought back (brought_back). The likelihood of a mixture need
// not be concave, so a run can end on a face whose supremum is below a
// finite maximum that another reaches, or stall where the cells it emptied
// want to come back but their gradient has vanished with them. The
// highest finite maximum wins when it lies above every rising face found;
// else, if a face rises above every other run, the data are separated and
// the highest face is refused with its words; else the run that got
// highest stands, for its note or its refusal.
attempt fit_from_starts(const regression_engine &e, const attempt &first,
                        const std::vector<std::vector<double>> &others,
                        const std::vector<std::string> &other_names,
                        const vector &reach, const regression_options &o,
                        const progress_factory *prog, const design_matrix &x,
                        const screening &s, std::string &note) {
  if (first.finite()) return first;
  std::vector<attempt> runs;
  for (std::size_t k = 0; k < others.size(); ++k)
    runs.push_back(
        newton_from(e, others[k], reach, o, prog, other_names[k], x.terms));
  if (!first.away.direction.empty())
    runs.push_back(newton_from(e, brought_back(e, first), reach, o, prog,
                               "point where the run from the " + first.start +
                                   " stopped, its emptied cells brought back",
                               x.terms));
  const attempt *face = first.away.rises ? &first : nullptr, *finite = nullptr;
  for (const attempt &a : runs) {
    if (a.away.rises && (!face || a.away.loglik > face->away.loglik)) face = &a;
    if (a.finite() && (!finite || a.st.d.loglik > finite->st.d.loglik))
      finite = &a;
  }
  const double margin =
      face ? 1e-9 * std::max(1.0, std::fabs(face->away.loglik)) : 0;
  if (finite && (!face || finite->st.d.loglik > face->away.loglik + margin)) {
    // clang-format off
    note = face ? fmt::format("From the {} Newton's method ran off to infinity, along a ray whose log-likelihood rises to {:.6f} only there; from the {} it reached a finite maximum, higher at {:.6f}: that is the fit.", face->start, face->away.loglik, finite->start, finite->st.d.loglik)
                : fmt::format("From the {} Newton's method stopped short of a maximum; from the {} it reached one: that is the fit.", first.start, finite->start);
    // clang-format on
    return *finite;
  }
  // No finite maximum found: the run that got highest without rising off,
  // unless a rising face lies above it.
  const attempt *best = &first;
  for (const attempt &a : runs)
    if (!a.away.rises &&
        (best->away.rises || a.st.d.loglik > best->st.d.loglik))
      best = &a;
  if (face &&
      (best->away.rises || best->st.d.loglik <= face->away.loglik + margin))
    throw input_error({s.source, 0, "", ""}, "",
                      separation_message(e, face->away.direction, x));
  if (best != &first)
    // clang-format off
    note = fmt::format("From the {} Newton's method stopped short of a maximum; from the {} it got higher, to {:.6f}, but stopped short too.", first.start, best->start, best->st.d.loglik);
  // clang-format on
  return *best;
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
  // The 95% point of chi-square(1), as the exact routes take it at their
  // default level.
  search.critical = chi_square_quantile(0.95, 1);
  search.inside = mle.beta[k];
  search.outside = sign * std::numeric_limits<double>::infinity();
  search.step = z975 * mle.se(static_cast<Eigen::Index>(k));
  return profile_end(search, [&](double b) {
    warm.beta[k] = b;
    maximise(e, warm, fixed, refit);
    return warm.converged ? warm.d.loglik : nan;
  });
}

// The end of theta k's likelihood-ratio interval with accuracies free,
// toward `bound` (the coefficient's +-infinity, or the accuracy's end of
// its range): each point a joint refit with theta k held, warm-started
// from the one before; NaN where a refit does not converge.
double joint_profile_end(regression_engine &e, const model &accuracy,
                         const accuracy_flags &free, const accuracy_fit &mle,
                         std::size_t k, double bound, const vector &reach,
                         const regression_options &o) {
  regression_options refit = o;
  refit.max_iter = 50;
  std::vector<double> warm = mle.st.beta;
  const std::size_t n = warm.size();
  double se = std::sqrt(mle.covariance[k * n + k]);
  if (!(std::isfinite(se) && se > 0)) se = 0.01;
  profile_search search;
  search.loglik_max = mle.st.d.loglik;
  search.critical = chi_square_quantile(0.95, 1);
  search.inside = warm[k];
  search.outside = bound;
  search.step = z975 * se;
  return profile_end(search, [&](double v) {
    std::vector<double> theta = warm;
    theta[k] = v;
    const accuracy_fit f = fit_accuracies(e, accuracy, free, theta, reach,
                                          refit, static_cast<int>(k));
    if (!f.st.converged) return nan;
    warm = f.st.beta;
    return f.st.d.loglik;
  });
}

// --- results ----------------------------------------------------------------

// The start: beta = 0, or the intercept-only fit's log odds. A cell that
// fit puts at 0 (on its boundary) starts at 1e-4 instead, so that Newton's
// method can find whether the covariates give it a finite maximum, or
// whether it runs off to 0 for everyone (then the direction of recession
// says so).
std::vector<double> start_beta(const regression_options &o,
                               const design_basis &basis,
                               const exact_result &null_fit, std::size_t p) {
  std::vector<double> beta(3 * p, 0.0);
  if (o.start_from_zero || !basis.spans_constant) return beta;
  cell4 q = null_fit.p;
  for (double &v : q) v = std::max(v, 1e-4);
  for (std::size_t c = 1; c < 4; ++c) {
    const double logit = std::log(q[c] / q[0]);
    for (std::size_t j = 0; j < p; ++j)
      beta[(c - 1) * p + j] = logit * basis.constant[j];
  }
  return beta;
}

// The estimates and their covariance from the fit on the scaled columns:
// coefficient k of the columns as given is beta_k / scale_k.
// `covariance` is the scaled coefficients' (d x d, row-major).
void fill_coefficients(regression_result &r, const std::vector<double> &beta,
                       std::vector<double> covariance,
                       const std::vector<double> &scale) {
  const std::size_t p = r.terms.size(), d = beta.size();
  r.covariance = std::move(covariance);
  std::vector<double> se(d);
  for (std::size_t k = 0; k < d; ++k)
    se[k] = std::sqrt(std::max(0.0, r.covariance[k * d + k])) / scale[k % p];
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t b = 0; b < d; ++b)
      r.covariance[a * d + b] =
          r.covariance[a * d + b] / scale[a % p] / scale[b % p];
  r.beta.resize(d);
  for (std::size_t k = 0; k < d; ++k) {
    r.beta[k] = beta[k] / scale[k % p];
    r.coefficients.push_back(wald_coefficient(
        static_cast<int>(k / p) + 1, r.terms[k % p], r.beta[k], se[k]));
  }
}

void fill_coefficients(regression_result &r, const newton_state &st,
                       const std::vector<double> &scale) {
  const std::size_t d = st.beta.size();
  std::vector<double> l(d * d);
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t b = 0; b < d; ++b)
      l[a * d + b] =
          st.info(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  if (!cholesky(l, d))
    throw internal_error(
        "fit_regression: the information is not positive "
        "definite after its check");
  fill_coefficients(r, st.beta, cholesky_inverse(l, d), scale);
}

// The joint fit's results into r: the coefficients with their covariance
// from the joint information, the accuracies as the joint estimate gives
// them, and the note in its words.
void fill_joint(regression_result &r, const accuracy_fit &jf,
                const accuracy_flags &free, const std::vector<double> &scale) {
  const std::size_t n = jf.st.beta.size(), d = r.terms.size() * 3;
  const std::vector<double> beta(jf.st.beta.begin(),
                                 jf.st.beta.begin() + static_cast<long>(d));
  std::vector<double> cov(d * d);
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t b = 0; b < d; ++b)
      cov[a * d + b] = jf.covariance[a * n + b];
  fill_coefficients(r, beta, std::move(cov), scale);
  r.free = free;
  set_accuracies(r.accuracy, jf.accuracy);
  r.accuracy_boundary = jf.boundary;
  r.constraint_active = jf.constraint_active;
  r.min_eigenvalue = jf.min_eig;
  r.max_eigenvalue = jf.max_eig;
  r.kkt_residual = jf.kkt;
  std::size_t k = d;
  for (std::size_t j = 0; j < 4; ++j) {
    r.accuracy_ci95[j] = r.accuracy_ci95_profile[j] = {nan, nan};
    if (!free[j]) continue;
    const bool held = jf.boundary[j] || jf.constraint_active[j % 2];
    r.accuracy_se[j] =
        held ? nan : std::sqrt(std::max(0.0, jf.covariance[k * n + k]));
    if (std::isfinite(r.accuracy_se[j]))
      r.accuracy_ci95[j] = interval95(jf.accuracy[j], r.accuracy_se[j]);
    ++k;
  }
  std::vector<std::string> names;
  for (std::size_t p : jf.unidentified) {
    if (p < d) {
      names.push_back(coefficient_name(static_cast<int>(p / r.terms.size()) + 1,
                                       r.terms[p % r.terms.size()]));
      continue;
    }
    std::size_t left = p - d;
    for (std::size_t j = 0; j < 4; ++j)
      if (free[j] && left-- == 0) names.push_back(accuracy_names[j]);
  }
  r.unidentified = names;
  std::vector<std::string> parts = held_accuracy_sentences(
      {{"", "", jf.accuracy, jf.boundary, jf.constraint_active}});
  if (!parts.empty())
    parts.push_back(
        "The other standard errors come from the information on the face "
        "where these are held.");
  // The joint estimate's words on identification: for every parameter
  // without a standard error, and on the accuracies' weakest direction.
  face_analysis all = jf.verdict;
  all.unidentified.assign(names.size(), true);
  all.min_eig = jf.min_eig;
  all.max_eig = jf.max_eig;
  parts.push_back(identification_note(all, names));
  std::vector<std::string> free_names;
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j]) free_names.push_back(accuracy_names[j]);
  if (jf.unidentified.empty() && jf.verdict.dimension > 0)
    parts.push_back(weak_identification_note(jf.verdict, free_names));
  for (const std::string &part : parts)
    if (!part.empty()) r.note += (r.note.empty() ? "" : " ") + part;
}

// The threads parallel_for runs with `threads` (0: every core).
int workers(int threads) {
  if (threads > 0) return threads;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

// Refuses, before any work, a fit whose matrices would not fit in memory,
// and gives the threads whose Hessian sums do (fewer than asked when the
// memory holds fewer; the result does not depend on them). Newton's method
// holds the D x D information about eight times over (the Hessian, its
// negative, the factor, the inverse, information_problem's scaled copy and
// eigenvectors, the covariance), beside the Hessian sums (every block's
// while they take at most 256 MB, else one per thread), one pool's forward
// and backward moments per thread, the design's check (n x p, twice) and
// the engine's copy of the covariate rows.
int threads_within_memory(const checked_screening &s, const design_matrix &x,
                          int threads) {
  const double n = static_cast<double>(x.rows());
  const double p = static_cast<double>(x.cols()), d = 3 * p;
  const double matrix_bytes = 8 * d * d;
  // Every block's Hessian sum at once while they take at most 256 MB
  // (regression_engine::evaluate); blocks hold about 4096 members.
  const double blocks = std::ceil(n / 4096);
  const double block_sums =
      blocks * matrix_bytes <= 0x1p28 ? blocks * matrix_bytes : 0;
  const double fixed = 8 * matrix_bytes + block_sums + 3 * 8 * n * p + 64 * n;
  const double per_thread =
      matrix_bytes + 2 * 8 * (s.largest_pool() + 1.0) * 4 * d;
  const double have = static_cast<double>(usable_memory());
  if (have == 0) return threads;
  const double fit = std::floor((have - fixed) / per_thread);
  if (fit >= workers(threads)) return threads;
  if (fit >= 1) return static_cast<int>(fit);
  // clang-format off
  throw memory_error(fmt::format("the regression's {} coefficients (3 cells x {} terms) need {}: their information matrix, {} x {} doubles ({}), is held about nine times over while Newton's method runs, beside the design's {} x {} values; that is more than the {} of memory here. Fit fewer covariates, or merge the levels of a factor", 3 * x.cols(), x.cols(), human_bytes(fixed + per_thread), 3 * x.cols(), 3 * x.cols(), human_bytes(matrix_bytes), x.rows(), x.cols(), human_bytes(have)));
  // clang-format on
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

void check(const regression_options &o, const regression_option_names &n) {
  if (!(o.tol > 0 && o.tol <= max_regression_tol))
    throw usage_error(
        fmt::format("{} must be a finite number in (0, {}], not {}", n.tol,
                    max_regression_tol, o.tol));
  if (o.max_iter < 1)
    throw usage_error(
        fmt::format("{} must be at least 1, not {}", n.max_iter, o.max_iter));
  if (o.threads < 0)
    throw usage_error(
        fmt::format("{} must be at least 0, not {}", n.threads, o.threads));
}

namespace {

// The fit of a design already checked and scaled (see fit_regression).
regression_result fit_checked(const checked_screening &s, const model &accuracy,
                              const design_matrix &x, const design_matrix &xs,
                              const std::vector<double> &scale,
                              const design_basis &basis,
                              const regression_options &o,
                              regression_rows *rows,
                              const progress_factory &prog) {
  const accuracy_flags &free = o.estimate_accuracy;
  const bool joint = std::find(free.begin(), free.end(), true) != free.end();
  // The intercept-only model is the exact estimate's; it also refuses data
  // that are impossible under the accuracies.
  const exact_result null_fit = estimate_exact(s, accuracy);
  regression_engine e(s, accuracy, xs);

  regression_result r = result_of_data(e, accuracy, x);
  r.start = o.start_from_zero || !basis.spans_constant ? "zero"
                                                       : "intercept-only fit";

  vector reach = vector::Zero(static_cast<Eigen::Index>(e.parameters()));
  for (std::size_t row = 0; row < e.covariate_rows(); ++row)
    for (std::size_t k = 0; k < e.parameters(); ++k)
      reach(static_cast<Eigen::Index>(k)) =
          std::max(reach(static_cast<Eigen::Index>(k)),
                   std::fabs(e.xrow(row)[k % x.cols()]));
  const progress_factory *shown =
      prog && e.parameters() > progress_parameters ? &prog : nullptr;
  // The other fixed start, where there is one: zero after the
  // intercept-only fit, and the other way round.
  std::vector<std::vector<double>> others;
  std::vector<std::string> other_names;
  if (basis.spans_constant) {
    regression_options other = o;
    other.start_from_zero = !o.start_from_zero;
    others.push_back(start_beta(other, basis, null_fit, x.cols()));
    other_names.push_back(other.start_from_zero ? "zero start"
                                                : "intercept-only fit");
  }
  // With accuracies free, the known-accuracy fit at their starts is the
  // joint fit's start. It runs to the full tolerance all the same: a run
  // stopped early can look like a finite maximum where the cells it is
  // emptying would have shown separation.
  const attempt first =
      newton_from(e, start_beta(o, basis, null_fit, x.cols()), reach, o, shown,
                  r.start == "zero" ? "zero start" : r.start, x.terms);
  std::string start_note;
  const attempt fit = fit_from_starts(e, first, others, other_names, reach, o,
                                      shown, x, s.data(), start_note);
  const newton_state &st = fit.st;
  if (!start_note.empty())
    r.start = fit.start == "zero start" ? "zero" : fit.start;
  if (!fit.singular.empty()) throw input_error({}, "", fit.singular);

  // With accuracies free: on from the known-accuracy fit at their starts.
  std::optional<accuracy_fit> jf;
  if (joint) {
    std::vector<double> theta0 = st.beta;
    const accuracy4 a0 = accuracies_of(accuracy);
    for (std::size_t j = 0; j < 4; ++j)
      if (free[j]) theta0.push_back(a0[j]);
    jf = fit_accuracies(e, accuracy, free, theta0, reach, o);
  }
  const newton_state &top = jf ? jf->st : st;
  r.converged = top.converged;
  r.iterations = top.iterations;
  r.max_step_se = top.step_se;
  r.tol = o.tol;
  if (jf)
    fill_joint(r, *jf, free, scale);
  else
    fill_coefficients(r, st, scale);
  r.loglik = top.d.loglik;
  r.nobs = r.nind;
  // As the joint estimate counts them: the directions of the face, so an
  // accuracy held at a bound, or a trait held at sens + spec = 1, loses one.
  r.parameters = jf ? jf->dimension : static_cast<int>(top.beta.size());
  r.deviance = -2 * r.loglik;
  r.aic = r.deviance + 2.0 * r.parameters;
  r.bic = r.deviance + r.parameters * std::log(static_cast<double>(r.nobs));
  r.loglik_null = null_fit.loglik;
  r.has_lr_test = basis.spans_constant && x.cols() > 1;
  // The intercept-only model with the same accuracies free is the joint
  // estimate's.
  if (joint && r.has_lr_test)
    r.loglik_null = estimate_joint(s, accuracy, free).cells.loglik;
  if (r.has_lr_test) {
    r.lr_df = 3 * (static_cast<int>(x.cols()) - 1);
    r.lr_statistic = std::max(0.0, 2 * (r.loglik - r.loglik_null));
    r.lr_p = chi_square_upper_tail(r.lr_statistic, r.lr_df);
  }
  if (o.profile && jf && jf->st.converged) {
    const std::size_t d = st.beta.size();
    for (std::size_t k = 0; k < d; ++k) {
      const double m = scale[k % x.cols()];
      r.coefficients[k].ci95_profile = {
          joint_profile_end(e, accuracy, free, *jf, k, -inf, reach, o) / m,
          joint_profile_end(e, accuracy, free, *jf, k, inf, reach, o) / m};
    }
    const accuracy4 a0 = accuracies_of(accuracy);
    for (std::size_t j = 0, k = d; j < 4; ++j) {
      if (!free[j]) continue;
      // The lower end of the range: 1 - the other of the trait when that
      // one is known, as for the joint estimate.
      const int t = static_cast<int>(j % 2);
      const std::size_t other =
          j == sens_index(t) ? spec_index(t) : sens_index(t);
      const double low = free[other] ? 0.0 : std::max(0.0, 1 - a0[other]);
      r.accuracy_ci95_profile[j] = {
          joint_profile_end(e, accuracy, free, *jf, k, low, reach, o),
          joint_profile_end(e, accuracy, free, *jf, k, 1.0, reach, o)};
      r.accuracy_wald_unreliable[j] = wald_unreliable(
          jf->accuracy[j], r.accuracy_ci95[j], r.accuracy_ci95_profile[j]);
      ++k;
    }
    e.set_accuracy(r.accuracy);
  }
  if (o.profile && st.converged && !joint)
    for (std::size_t k = 0; k < st.beta.size(); ++k) {
      const double m = scale[k % x.cols()];
      r.coefficients[k].ci95_profile = {profile_end(e, st, k, -1, o) / m,
                                        profile_end(e, st, k, 1, o) / m};
    }
  const std::string joint_note = r.note;
  r.note = fit_note(r, o.max_iter);
  if (!joint_note.empty()) r.note += (r.note.empty() ? "" : " ") + joint_note;
  if (!start_note.empty()) r.note += (r.note.empty() ? "" : " ") + start_note;
  if (rows) {
    rows->fitted = e.fitted(st.beta);
    rows->posterior = e.posterior(st.beta, o.threads);
  }
  return r;
}

}  // namespace

regression_result fit_regression(const checked_screening &s,
                                 const model &accuracy, const design_matrix &x,
                                 const regression_options &options,
                                 regression_rows *rows,
                                 const progress_factory &prog) {
  check(options);
  check_accuracy(accuracy, "model");
  const accuracy_flags &free = options.estimate_accuracy;
  if (std::find(free.begin(), free.end(), true) != free.end())
    check_joint_start(accuracy, free);
  if (x.rows() != s.rows().size())
    throw usage_error(
        fmt::format("the design has {} rows but the screening {} individuals",
                    x.rows(), s.rows().size()));
  check_finite(x);
  regression_options o = options;
  o.threads = threads_within_memory(s, x, o.threads);
  const std::vector<double> scale = column_scale(x);
  const design_matrix xs = scaled(x, scale);
  const design_basis basis = check_design(xs, scale);
  try {
    return fit_checked(s, accuracy, x, xs, scale, basis, o, rows, prog);
  } catch (const input_error &e) {
    // Accuracies worse than chance taken as known (a swapped typo) make the
    // data look like the wrong cells, which often ends in a refusal
    // (separation, say) whose words never mention them; the warning a fit
    // would print goes with the refusal instead.
    std::string warnings = known_accuracy_warnings(accuracy);
    if (warnings.empty()) throw;
    for (std::size_t at;
         (at = warnings.find("warning: ")) != std::string::npos;)
      warnings.erase(at, 9);
    while (!warnings.empty() && warnings.back() == '\n') warnings.pop_back();
    for (char &c : warnings)
      if (c == '\n') c = ' ';
    throw input_error(
        {}, e.field(),
        fmt::format("{}. The accuracies may be why: {}", e.what(), warnings));
  }
}

}  // namespace pairgibbs::host
