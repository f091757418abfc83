// covariates.h - the design matrix of a regression: covariate columns of
// the screening CSV as numbers, or as factors coded by treatment contrasts,
// with missing values refused, or dropped a whole pool at a time.
//
// The design matrix, the covariate options and build_design are declared
// in host/data/api.h; here what the regression uses besides.
#ifndef PAIRGIBBS_HOST_DATA_COVARIATES_H
#define PAIRGIBBS_HOST_DATA_COVARIATES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/api.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"

namespace pairgibbs::host {

// build_design with the levels of factors as an earlier fit coded them,
// so that new individuals are coded the same way: a value that is none of
// them is an input_error naming it. A factor not in fit_levels takes its
// levels from the data.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::vector<factor_levels> &fit_levels);
// Both: the cluster column (as the public build_design) and the fit's
// levels.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::string &cluster,
                              const std::vector<factor_levels> &fit_levels);

// A CSV of individuals to plan for, one row each: the covariates in the
// named columns (read as text into s.extra, in that order, for
// build_design), the id in the column "id" when there is one, else the row
// number (1, 2, ...); other columns are not read. Syntax as csv_reader.h.
// io_error when the file cannot be read; input_error for a missing column
// (naming every one needed), a row of another length, an empty or repeated
// id, and no rows.
screening read_individuals(const std::string &path,
                           const std::vector<std::string> &columns);

// The whole text as a finite number ("1e3", "+2" and "-0.5" are numbers;
// "inf", "NaN" and "2 " are not).
bool parse_finite_number(std::string_view text, double &v);

// The four cells' probabilities of covariate row x (p values) under the
// baseline-category logit: log(p_c / p_00) = x' beta_c for c = 1, 2, 3,
// with beta[(c - 1) * p + j] term j's coefficient for cell c.
cell4 fitted_cells(const double *x, std::size_t p, const double *beta);
// The same in two steps: the linear predictors x' beta_c (0 for cell 00),
// then the cells they give.
cell4 linear_predictors(const double *x, std::size_t p, const double *beta);
cell4 cells_of_predictors(cell4 eta);
// Throws input_error at `where` when a linear predictor is not finite
// (coefficients times covariates beyond what a double holds), whose cells
// would be NaN and drawn or reported as if they were numbers.
void check_predictors(const cell4 &eta, const location &where);

// Their logarithms, exact where the probabilities themselves underflow to
// 0 (a cell whose log odds lie more than about 745 below the largest).
cell4 log_fitted_cells(const double *x, std::size_t p, const double *beta);

// The delta-method standard errors of the four cells of row x and of the
// two trait probabilities (p10 + p11, p01 + p11), in that order, given the
// coefficients' 3p x 3p covariance cov (symmetric, laid out as beta). The
// cells' gradient is exact: dp_c / d beta_dj = p_c (1[c = d] - p_d) x_j.
std::array<double, 6> fitted_cells_se(const double *x, std::size_t p,
                                      const double *beta, const double *cov);

}  // namespace pairgibbs::host

#endif
