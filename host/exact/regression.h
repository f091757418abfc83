// regression.h - exact maximum-likelihood regression of the status pair on
// covariates: a baseline-category logit with reference cell 00,
//   log(p_i,c / p_i,00) = x_i' beta_c   for c = 10, 01, 11,
// fitted by Newton's method with a line search on the exact likelihood of
// the pooled screening, with standard errors from the observed
// information, Wald and (on request) profile intervals, and the
// likelihood-ratio test against the intercept-only model, which is the
// exact estimate's.
//
// Data without a finite maximum are refused with the reason: a cell empty
// within some group (a coefficient runs off to infinity while the fitted
// probability of the cell falls to 0), an information matrix that is
// singular at the maximum, or covariates that are collinear.
#ifndef PAIRGIBBS_HOST_EXACT_REGRESSION_H
#define PAIRGIBBS_HOST_EXACT_REGRESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

struct regression_options {
  // Where Newton starts: the intercept-only fit (the exact estimate, when
  // the design holds the intercept), or beta = 0 (every cell 1/4).
  bool start_from_zero = false;
  // Converged when no coefficient's Newton step exceeds tol of its
  // standard error.
  double tol = 1e-10;
  int max_iter = 100;
  int threads = 0;       // 0: every core; results do not depend on it
  bool profile = false;  // profile likelihood-ratio intervals too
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
};

// Per individual, in row order: the fitted cells and traits given the
// covariates, and the posterior given them and the pool's outcomes.
struct regression_rows {
  std::vector<posterior_row> fitted, posterior;
};

// Checked data, accuracies and one design row per individual in; the MLE
// out, and the rows when `rows` is not null. input_error for bad
// accuracies, impossible data, collinear or non-finite covariates,
// separation and a singular information; usage_error for bad options.
regression_result fit_regression(const checked_screening &s,
                                 const model &accuracy, const design_matrix &x,
                                 const regression_options &o = {},
                                 regression_rows *rows = nullptr);

// usage_error unless tol > 0, max_iter >= 1 and threads >= 0.
void check(const regression_options &o);

// "11:sex=F": a coefficient as messages and tables name it.
std::string coefficient_name(int cell, const std::string &term);

}  // namespace pairgibbs::host

#endif
