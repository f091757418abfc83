// covariates.h - the design matrix of a regression: covariate columns of
// the screening CSV as numbers, or as factors coded by treatment contrasts,
// with missing values refused, or dropped a whole pool at a time.
#ifndef PAIRGIBBS_HOST_DATA_COVARIATES_H
#define PAIRGIBBS_HOST_DATA_COVARIATES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"

namespace pairgibbs::host {

// One row per individual, in the screening's row order; the intercept, when
// there is one, is a column of ones like any other.
struct design_matrix {
  std::vector<std::string> terms;  // "(Intercept)", "age", "sex=F", ...
  std::vector<double> values;      // row-major, rows() x cols()

  std::size_t cols() const { return terms.size(); }
  std::size_t rows() const { return cols() ? values.size() / cols() : 0; }
  const double *row(std::size_t i) const { return values.data() + i * cols(); }
};

inline const char *const intercept_term = "(Intercept)";

// The whole text as a finite number ("1e3", "+2" and "-0.5" are numbers;
// "inf", "NaN" and "2 " are not).
bool parse_finite_number(std::string_view text, double &v);

// The intercept alone, for n individuals.
design_matrix intercept_only(std::size_t n);

// The four cells' probabilities of covariate row x (p values) under the
// baseline-category logit: log(p_c / p_00) = x' beta_c for c = 1, 2, 3,
// with beta[(c - 1) * p + j] term j's coefficient for cell c.
cell4 fitted_cells(const double *x, std::size_t p, const double *beta);

// A factor's levels as coded: levels[0] is the reference, and every other
// level has the column "name=level".
struct factor_levels {
  std::string name;
  std::vector<std::string> levels;
};

struct covariate_options {
  std::vector<std::string> columns;  // covariate columns, in model order
  std::vector<std::string> factors;  // those of them coded as factors
  bool drop_missing = false;         // leave out pools with a missing value
};

struct covariate_design {
  design_matrix design;  // the intercept first, then each covariate's columns
  std::vector<factor_levels> factors;
  std::int64_t dropped = 0;  // individuals left out for a missing value
  std::int64_t dropped_pools = 0;
};

// usage_error for an empty, repeated or reserved column name, or a factor
// that is not one of the columns.
void check(const covariate_options &o);

// The design from s.extra, read with read_options::keep_columns =
// o.columns. A number enters as it is; a factor's levels sort as numbers
// when every level is one, else as text, and the first is the reference.
// A missing value (empty, or an unquoted NA) is an input_error naming its
// row and column, unless o.drop_missing: then the rows of every pool with a
// missing value are removed from s, and a pool that would lose only some
// of its members is an input_error, since its test was of all of them.
// A value that is not a finite number in a numeric column, and a factor
// with a single level, are input_errors too.
covariate_design build_design(screening &s, const covariate_options &o);

// A screening CSV read with its covariate columns (ro.keep_columns is set
// to o.columns), the design built from them, then the rows checked.
struct screening_with_design {
  checked_screening screening;
  covariate_design design;
};
screening_with_design read_with_covariates(const std::string &path,
                                           read_options ro,
                                           const covariate_options &o,
                                           const check_options &c = {});

}  // namespace pairgibbs::host

#endif
