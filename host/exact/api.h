// api.h - the exact module's public part, installed with
// pairgibbs_host.h: the exact MLE of the cells and their exact posterior,
// the joint MLE of the cells and the accuracies, and regression on
// covariates.
#ifndef PAIRGIBBS_HOST_EXACT_API_H
#define PAIRGIBBS_HOST_EXACT_API_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/data/api.h"
#include "host/util/api.h"

namespace pairgibbs::host {

// --- the exact route -----------------------------------------------------
//
// The exact route's maximum-likelihood cell probabilities: Newton steps on
// the face of the simplex, with EM steps where Newton cannot climb,
// standard errors from the observed information on that face, Wald and
// profile likelihood-ratio intervals, and cells on the boundary reported as
// exactly 0.
//
// KKT residual: with g_k the log-likelihood's derivative in cell k and N
// the individuals, the largest of |g_k - N| / N over cells above 0 and
// max(0, g_k - N) / N over cells at 0 (at the maximum, g_k = N wherever
// p_k > 0). A cell is on the boundary when its MLE is 0 and g_k <= N.
//
// A Wald interval is unreliable when the profile interval reaches more than
// wald_unreliable_factor times as far from the estimate on either side: the
// curvature at the estimate, on the boundary's face above all, then says
// little about the likelihood a few SEs away.
inline constexpr double wald_unreliable_factor = 2;

// The exact routes' observed information at the MLE (on the face of the
// active constraints) identifies a direction where its eigenvalue there is
// at least 1 (a standard deviation at most 1, the whole range of a
// probability) and 1e-10 of the largest. Every direction identified, it is
// weak where the smallest eigenvalue is below weak_information: a standard
// deviation above 0.1 along it, over which the likelihood is seldom
// quadratic, so that Wald intervals mislead.
inline constexpr double weak_information = 100;

struct exact_options {
  double kkt_tol = 1e-9;  // largest KKT residual accepted at the MLE
  int max_iter = 10000;   // cap on steps of one maximisation
  // Level of the Wald and profile intervals (the ci95 fields), in (0, 1).
  double level = 0.95;
  // Where the maximisation starts; by default the cells of the own outcomes
  // (00 where not retested), one individual added to every cell.
  std::optional<cell4> start;
  // The joint MLE (estimate_joint) only: how many starts its maximisation
  // runs from, the given one first (see joint_result::starts).
  int starts = 8;
};

// Throws usage_error unless kkt_tol is finite and above 0, max_iter and
// starts are at least 1 and every cell of a given start is a probability in
// [0, 1] (a tolerance of infinity would report the start as the MLE).
void check(const exact_options &o);

struct exact_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;                  // sens, spec as given; cellp = p
  cell4 p{};                       // the MLE; boundary cells exactly 0
  std::array<bool, 4> boundary{};  // cell k's MLE is 0
  cell4 se = nan4();               // NaN for a boundary cell
  matrix4 cov = nan_matrix4();     // on the face; 0 in boundary rows
  std::array<interval, 4> ci95{};  // Wald, cut to [0, 1]; NaN without SE
  std::array<interval, 4> ci95_profile{};  // likelihood ratio, chi2(1) 95%
  std::array<bool, 4> wald_unreliable{};   // see wald_unreliable_factor
  std::array<double, 2> prevalence{};      // traits 1 and 2
  // NaN without SEs, and for a prevalence whose cells are all on the
  // boundary (its face SE would be 0).
  std::array<double, 2> prevalence_se{};
  std::array<interval, 2> prevalence_ci95{};
  std::array<interval, 2> prevalence_ci95_profile{};
  std::array<bool, 2> prevalence_wald_unreliable{};
  double loglik = 0;  // at the MLE
  // The free parameters: the directions of the face of the active
  // constraints at the MLE (the cells above 0 less one; on the joint route
  // also the free accuracies off their bounds, less one for a trait whose
  // sens + spec = 1 is active). AIC = -2 loglik + 2 df, BIC = -2 loglik +
  // df ln(nind).
  int df = 0;
  double aic = 0, bic = 0;
  int iterations = 0;  // of the MLE; the profiles' own are not counted
  double kkt_residual = 0;
  bool converged = false;
  // False when a parameter is not identified: it moves along a direction
  // that the observed information on the face does not identify (see
  // weak_information). The MLE is then one point of a ridge; that parameter
  // has no SE, and the table says "not identified" where it would say
  // "converged".
  bool identified = true;
  // The parameters not identified, as the JSON names them ("cell 00" ...
  // "cell 11", "prev1", "prev2", and on the joint route "sens1" ...);
  // empty exactly when identified.
  std::vector<std::string> unidentified;
  // Where identified: the information's largest eigenvalue over its
  // smallest, NaN at a corner. Its smallest eigenvalue
  // (min_information) below weak_information makes the note say which
  // parameters move along that weakest direction.
  double condition_number = std::numeric_limits<double>::quiet_NaN();
  double min_information = std::numeric_limits<double>::quiet_NaN();
  // In words: boundary cells and what follows for the other SEs, unreliable
  // Wald intervals, identification and weak identification, convergence.
  std::string note;
};

// Checked data and accuracies in (input_error for bad accuracies or data
// impossible under them, usage_error for bad options), the exact MLE out.
// Deterministic.
exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o = {});

// Each individual's exact posterior at m.cellp by a forward and a backward
// pass over its pool, in row order (input_error for a bad model or data
// impossible under it).
std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m);

// --- accuracies not known --------------------------------------------------
//
// sens(t) + spec(t) > 1 for every trait with an accuracy estimated: a test
// better than chance (without it a mirrored mode can arise). Two routes:
// the exact joint maximum-likelihood estimate of the cells and any subset
// of the accuracies, and the Bayesian route, which draws the cells and the
// free accuracies by data augmentation over the samplers' own sweeps.

// The accuracies in one array, in the order of --estimate-accuracy's names.
using accuracy4 = std::array<double, 4>;  // sens1, sens2, spec1, spec2
using accuracy_flags = std::array<bool, 4>;
extern const char *const accuracy_names[4];  // "sens1", "sens2", ...

inline accuracy4 accuracies_of(const model &m) {
  return {m.sens[0], m.sens[1], m.spec[0], m.spec[1]};
}
inline void set_accuracies(model &m, const accuracy4 &a) {
  m.sens = {a[0], a[1]};
  m.spec = {a[2], a[3]};
}

// Sensitivity of trait t is accuracy t, its specificity accuracy t + 2.
inline constexpr std::size_t sens_index(int t) {
  return static_cast<std::size_t>(t);
}
inline constexpr std::size_t spec_index(int t) {
  return static_cast<std::size_t>(t) + 2;
}

// "all" or a comma list of accuracy names into flags; usage_error naming
// the bad word otherwise.
accuracy_flags parse_accuracy_list(const std::string &list);

// The exact joint MLE: over the simplex of cells times the box of
// accuracies with sens(t) + spec(t) >= 1; parameters on a boundary or that
// the observed information does not identify get no standard error.
struct joint_result {
  // Cells and prevalences as on the known-accuracy route; its `accuracy`
  // holds the estimated accuracies (and the fixed ones), its note the
  // joint one.
  exact_result cells;
  accuracy_flags free{};
  accuracy4 accuracy{};            // estimate where free, else as given
  accuracy4 accuracy_se = nan4();  // NaN: fixed, on the boundary or not
                                   // identified
  std::array<interval, 4> accuracy_ci95{};          // Wald, cut to [0, 1]
  std::array<interval, 4> accuracy_ci95_profile{};  // NaN where fixed
  std::array<bool, 4> accuracy_boundary{};          // at a bound of its box
  std::array<bool, 2> constraint_active{};          // sens(t) + spec(t) = 1
  // Covariance of (cells 00, 10, 01, 11, then sens1, sens2, spec1, spec2,
  // then those of each entry of `pooled` in turn) on the face; rows of
  // fixed or boundary parameters 0, NaN when there are no standard errors
  // at all.
  std::vector<std::vector<double>> covariance;
  std::array<bool, 4> accuracy_wald_unreliable{};  // as for the cells
  // On screenings whose pooled tests keep accuracies of their own (by
  // stage, or by the rows of a dilution table), each such accuracy class
  // after the individual one that the fields above describe, with the
  // same figures. Empty where one pair serves every test.
  struct accuracy_class {
    std::string name;    // "stage 1", "pool size 4"
    bool tested = true;  // some test takes its accuracy from this class
    accuracy_flags free{};
    accuracy4 accuracy{};
    accuracy4 se = nan4();
    std::array<interval, 4> ci95{}, ci95_profile{};
    std::array<bool, 4> boundary{}, wald_unreliable{};
    std::array<bool, 2> constraint_active{};
  };
  std::vector<accuracy_class> pooled;
  // The same list as cells.unidentified (cell and accuracy names,
  // "prev1", "prev2"; a pooled class's accuracies as "stage 1 sens1").
  std::vector<std::string> unidentified;
  double min_eigenvalue = 0, max_eigenvalue = 0;  // of the face information

  // The maximisation runs from exact_options::starts starts: the given one
  // (start's accuracies, o.start or the default cells), then start k = 2, 3,
  // ... with each free accuracy and the cells from the (k - 1)-th point of a
  // Halton sequence (see estimate_joint). The estimate is where the highest
  // log-likelihood was reached, the first converged one within 1e-6 of it
  // where there is one (cells.converged says whether it did).
  struct local_maximum {
    double loglik = 0;
    cell4 p{};
    accuracy4 accuracy{};
    std::vector<accuracy4> pooled;  // by entry of `pooled`
  };
  struct start_summary {
    int count = 0;         // starts run
    int converged = 0;     // of them, those whose maximisation converged
    int reached_best = 0;  // that ended within 1e-6 of the best loglik
    // Converged maxima other than the best within 2 of its log-likelihood,
    // one per log-likelihood (within 1e-6), best first.
    std::vector<local_maximum> other_maxima;
  } starts;
};

// Checked data in; `start` holds the starting accuracies (and the fixed
// ones) and o.start the starting cells. usage_error for a free accuracy
// outside (0, 1) or a start with sens + spec <= 1 for a trait with a free
// accuracy, or bad options; input_error for fixed accuracies out of range
// or data impossible under them. Deterministic.
//
// The starts: the first is the given one. Start k >= 2 takes h_b, the
// radical inverse of k - 1 in base b (the Halton sequence), with bases 2,
// 3, 5, 7 for sens1, sens2, spec1, spec2 and 11, 13, 17 for the cells. A
// trait with both accuracies free starts at (u, v) = (h of its sens, h of
// its spec), replaced by (1 - u, 1 - v) where u + v < 1, then moved 4% of
// the way to (2/3, 2/3): inside sens + spec > 1 and the unit square. A
// free accuracy whose partner a is fixed starts at 1 - a + a (0.02 + 0.96
// h). The cells start halfway between the given cells and the point of the
// simplex whose spacings the three sorted cell coordinates make. Where a
// start ended elsewhere, a parameter is not identified or only weakly, or
// a profile interval makes its Wald interval unreliable, each end of that
// interval is checked from the same starts and moved outwards along a
// higher branch of the likelihood found there.
joint_result estimate_joint(const checked_screening &s, const model &start,
                            const accuracy_flags &free,
                            const exact_options &o = {});

// The usage checks above alone, for front ends that check before reading.
void check_joint_start(const model &start, const accuracy_flags &free);

// --- regression on covariates ------------------------------------------------
//
// The baseline-category logit log(p_i,c / p_i,00) = x_i' beta_c for cells
// c = 10, 01, 11, fitted by exact maximum likelihood over the pooled
// screening.

// The largest Newton tolerance accepted: a step of a tenth of a standard
// error is as far from the maximum as a fit may stop.
inline constexpr double max_regression_tol = 0.1;

struct regression_options {
  // Where Newton starts: the intercept-only fit (the exact estimate, when
  // the design holds the intercept), or beta = 0 (every cell 1/4).
  bool start_from_zero = false;
  // Converged when no coefficient's Newton step exceeds tol of its
  // standard error; a finite number in (0, max_regression_tol].
  double tol = 1e-10;
  int max_iter = 100;
  int threads = 0;       // 0: every core; results do not depend on it
  bool profile = false;  // profile likelihood-ratio intervals too
  // Accuracies estimated with the coefficients (the others known): the
  // joint MLE over the accuracies' box with sens(t) + spec(t) >= 1, as
  // estimate_joint has it; the accuracy given for one is its start.
  accuracy_flags estimate_accuracy{};
};

// Cells 10, 01 and 11 are 1, 2 and 3; each has a coefficient per term.
struct coefficient {
  int cell = 1;
  std::string term;
  double estimate = 0, se = 0, z = 0, p = 0;
  interval ci95{};             // Wald: estimate +- 1.96 SE
  double odds_ratio = 0;       // exp(estimate): odds of cell c against 00
  interval odds_ratio_ci95{};  // exp of ci95
  interval ci95_profile{};     // NaN unless asked for
};

struct regression_result {
  std::int32_t nind = 0;
  std::size_t pools = 0, patterns = 0, covariate_rows = 0;
  model accuracy;
  std::vector<std::string> terms;
  // Cell by cell (10, 01, 11), each with the terms in order: the layout of
  // beta (beta[(c - 1) * P + j]) and of the covariance (row-major).
  std::vector<coefficient> coefficients;
  std::vector<double> beta, covariance;
  double loglik = 0, deviance = 0, aic = 0, bic = 0;
  std::int64_t nobs = 0;
  int parameters = 0;
  // Against the intercept-only model, when the design holds it (the
  // constant lies in the span of its columns) and has more.
  bool has_lr_test = false;
  double loglik_null = 0, lr_statistic = 0, lr_p = 0;
  int lr_df = 0;
  bool converged = false;
  int iterations = 0;
  double max_step_se = 0;  // the last Newton step, in standard errors
  double tol = 0;          // the options' tol
  std::string start;       // "intercept-only fit" or "zero"
  std::string note;        // in words; "" when there is nothing to say
  // With accuracies estimated, as joint_result gives them (accuracy holds
  // the estimates); parameters, aic and bic count them, the covariance is
  // the coefficients' from the joint information, and the test against
  // the intercept-only model is against the joint estimate's. A coefficient
  // the information does not identify has NaN for its SE and is named in
  // unidentified with the accuracies ("sens1", "10:age").
  accuracy_flags free{};
  accuracy4 accuracy_se = nan4();
  std::array<interval, 4> accuracy_ci95{};
  std::array<interval, 4> accuracy_ci95_profile{};  // NaN unless profile
  std::array<bool, 4> accuracy_wald_unreliable{};   // as joint_result's
  std::array<bool, 4> accuracy_boundary{};
  std::array<bool, 2> constraint_active{};
  std::vector<std::string> unidentified;
  double min_eigenvalue = 0, max_eigenvalue = 0;
  double kkt_residual = 0;  // of the free accuracies' bounds, over N
};

// Per individual, in row order: the fitted cells and traits given the
// covariates, and the posterior given them and the pool's outcomes.
struct regression_rows {
  std::vector<posterior_row> fitted, posterior;
};

// Checked data, accuracies and one design row per individual in; the MLE
// out, and the rows when `rows` is not null. The fit has a finite maximum
// however small some fitted probabilities are; it is refused only when the
// log-likelihood keeps rising as coefficients run off to infinity
// (separation), with every such coefficient named "CELL:TERM" and the
// individuals whose cells are empty described. input_error for bad
// accuracies, impossible data, collinear, all-zero or non-finite
// covariates, separation and a singular information; usage_error for bad
// options; memory_error, before the work, when the information matrices
// (D x D for D = 3 x terms) would not fit in memory. With more than 300
// coefficients, `prog` gets a progress line per Newton step, over the pool
// patterns.
regression_result fit_regression(const checked_screening &s,
                                 const model &accuracy, const design_matrix &x,
                                 const regression_options &o = {},
                                 regression_rows *rows = nullptr,
                                 const progress_factory &prog = {});

// How check() names the options: by default as the C API, R and Python do;
// the tool gives its own spellings.
struct regression_option_names {
  const char *tol = "tol";
  const char *max_iter = "max_iter";
  const char *threads = "threads";
};

// usage_error unless tol is a finite number in (0, max_regression_tol],
// max_iter >= 1 and threads >= 0.
void check(const regression_options &o,
           const regression_option_names &names = {});

// "11:sex=F": a coefficient as messages and tables name it.
std::string coefficient_name(int cell, const std::string &term);

// --- regression with random intercepts per cluster --------------------------
//
// log(p_ic / p_i00) = x_i' beta_c + z_c' b_k for individual i of cluster k
// (a clinic), with one random intercept per trait: z_10 = (1, 0), z_01 =
// (0, 1), z_11 = (1, 1), so that b_k1 shifts trait 1's log odds and b_k2
// trait 2's, and b_k = (b_k1, b_k2) ~ N(0, Sigma), Sigma holding sd1, sd2
// and their correlation cor. Pools are nested in clusters. The marginal
// likelihood (a two-dimensional integral per cluster) is taken by adaptive
// Gauss-Hermite quadrature and maximised over (beta, log sd1, log sd2,
// atanh cor).

// The most nodes per dimension of the quadrature (nagq^2 per cluster).
inline constexpr int max_nagq = 25;

struct clustered_options {
  // tol, max_iter, threads and start as for regress; profile adds the
  // fixed effects' profile intervals (Sigma's are always given).
  regression_options fit;
  int nagq = 7;             // nodes per dimension; 1: the Laplace approximation
  bool check_nagq = false;  // refit at 2 nagq and compare the log-likelihoods
};

// A cluster's conditional modes b^_k (the mode of its effects given its
// data and the fit) with their standard errors from the curvature there.
struct cluster_effect {
  std::string cluster;
  std::int64_t individuals = 0;
  std::array<double, 2> mode{}, se{};
};

struct clustered_result {
  // The fixed effects as regress gives them (Wald SEs and intervals from
  // the observed information of the whole fit, profile intervals on
  // request); loglik, aic, bic and parameters count every free parameter,
  // the variance components included; no test against the intercept-only
  // model (has_lr_test false).
  regression_result fit;
  int nagq = 0;
  std::size_t nclusters = 0;
  // sd1, sd2 and cor with Wald SEs (NaN on the boundary) and profile
  // likelihood-ratio intervals; cor is NaN when an sd is 0.
  std::array<double, 2> sd{}, sd_se{};
  double cor = 0, cor_se = 0;
  std::array<interval, 2> sd_ci95_profile{};
  interval cor_ci95_profile{};
  // The components on their boundary ("sd1", "sd2", "cor"), in that order.
  std::vector<std::string> boundary;
  // The test of no cluster variation (Sigma = 0) against the fit: the
  // fixed-effects fit's log-likelihood, 2 (loglik - that), and its p-value
  // from the 50:50 mixture of chi-square(2) and chi-square(3).
  double loglik_fixed = 0, lr_statistic = 0, lr_p = 1;
  // With check_nagq: the log-likelihood refitted at nagq_check = 2 nagq
  // (else NaN).
  double loglik_check = 0;
  int nagq_check = 0;
  std::vector<cluster_effect> effects;
  std::vector<std::string> warnings;  // in words, each a sentence
};

// Checked data, accuracies, one design row and one cluster label per
// individual in. input_error as fit_regression, and for a pool whose
// members lie in two clusters (named with both), a cluster label that is
// empty, and data without a finite maximum (separation, named as regress
// names it, decided by the marginal likelihood); usage_error for bad
// options (nagq outside 1 to max_nagq); memory_error before the work.
// `rows` gets each individual's fitted cells and posterior (given its
// pool's outcomes) at its cluster's conditional modes.
clustered_result fit_clustered_regression(
    const checked_screening &s, const model &accuracy, const design_matrix &x,
    const std::vector<std::string> &cluster, const clustered_options &o = {},
    regression_rows *rows = nullptr, const progress_factory &prog = {});

// usage_error for nagq outside 1 to max_nagq and for accuracies to
// estimate (o.fit.estimate_accuracy: not with clusters yet), besides
// check(o.fit, names).
void check(const clustered_options &o, const char *nagq_name = "nagq",
           const regression_option_names &names = {});

}  // namespace pairgibbs::host

#endif
