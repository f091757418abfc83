// regression.h - exact maximum-likelihood regression of the status pair on
// covariates: a baseline-category logit with reference cell 00,
//   log(p_i,c / p_i,00) = x_i' beta_c   for c = 10, 01, 11,
// fitted by Newton's method with a line search on the exact likelihood of
// the pooled screening, with standard errors from the observed
// information, Wald and (on request) profile intervals, and the
// likelihood-ratio test against the intercept-only model, which is the
// exact estimate's.
//
// Every dataset with a finite maximum is fitted, however small some fitted
// probabilities are: the columns are scaled by powers of two, and Newton's
// steps are bounded by a trust radius that grows while they climb. Data
// without one are refused with the reason: separation, decided by the
// likelihood (separation.h: a direction along which it keeps rising as
// coefficients run off, confirmed far along it, after other starts found
// no higher finite maximum), an information matrix that is singular at the
// maximum, or covariates that are collinear.
//
// Its options, results, fit_regression and coefficient_name are declared
// in host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_REGRESSION_H
#define PAIRGIBBS_HOST_EXACT_REGRESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/exact/api.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

// The checks and scaling of a design that every regression fit makes.

// Refuses a design value that is not a finite number, naming its row, and
// terms unnamed or named twice.
void check_finite(const design_matrix &x);

// Per column, the power of two that brings its largest |value| into
// [1/2, 1): fits work on x / scale, exactly, so that a covariate on any
// scale keeps its information. A column that is 0 for everyone is refused.
std::vector<double> column_scale(const design_matrix &x);
design_matrix scaled(const design_matrix &x, const std::vector<double> &scale);

// Collinear columns refused, naming the combination; whether the constant
// lies in the columns' span, and with which coefficients.
struct design_basis {
  bool spans_constant = false;
  std::vector<double> constant;  // x * constant = 1
};
design_basis check_design(const design_matrix &x,
                          const std::vector<double> &scale);

// A coefficient's row from its estimate and standard error: z, p, the
// Wald interval and the odds ratio; no profile interval yet.
coefficient wald_coefficient(int cell, const std::string &term, double estimate,
                             double se);

class regression_engine;
// A fit's result with what it says of its data before any fitting: the
// engine's counts, the accuracies and the terms.
regression_result result_of_data(const regression_engine &e,
                                 const model &accuracy, const design_matrix &x);

}  // namespace pairgibbs::host

#endif
