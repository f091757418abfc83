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

#endif
