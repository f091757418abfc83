// api.h - the data module's public part, installed with pairgibbs_host.h:
// the model, screenings and their CSV, simulation, the covariates' design
// and the posterior CSV.
#ifndef PAIRGIBBS_HOST_DATA_API_H
#define PAIRGIBBS_HOST_DATA_API_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/util/api.h"

namespace pairgibbs::host {

// --- simulation --------------------------------------------------------------

struct simulation {
  screening data;
  std::vector<int> cell;  // each individual's true cell, 0..3
};

// n individuals "I1".."In" in consecutive pools "P1", "P2", ... of
// pool_size (the last one smaller when pool_size does not divide n). True
// cells are drawn from m.cellp; a pool is truly positive for a trait when a
// member is; each test errs with m.sens / m.spec; members of a pool with a
// positive outcome for either trait are tested on their own. Depends on the
// seed alone (pcg64 on a stream of its own). Throws usage_error for n < 1
// or pool_size < 1, input_error for a bad model, and memory_error (naming
// -n) when the rows would not fit in the machine's memory.
simulation simulate(const model &m, std::int64_t n, int pool_size,
                    std::uint64_t seed);

// --- covariates --------------------------------------------------------------
//
// The columns of a regression on covariates (see fit_regression), one row
// per individual.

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

// The intercept alone, for n individuals.
design_matrix intercept_only(std::size_t n);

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
  // Per individual, its cluster's label, when a cluster column is named.
  std::vector<std::string> cluster;
};

// usage_error for an empty, repeated or reserved column name, a factor
// that is not one of the columns, or a cluster column (when not "") that
// is one of them or of the screening's own.
void check(const covariate_options &o, const std::string &cluster = "");

// The design from s.extra, read with read_options::keep_columns =
// o.columns, then `cluster` when it is not "". A number enters as it is;
// a factor's levels sort as numbers when every level is one, else as text,
// and the first is the reference. The cluster column is not a covariate:
// its text goes to d.cluster. A missing value (empty, or an unquoted NA)
// is an input_error naming its row and column, unless o.drop_missing: then
// the rows of every pool with a missing value are removed from s, and a
// pool that would lose only some of its members is an input_error, since
// its test was of all of them. A value that is not a finite number in a
// numeric column, and a factor with a single level, are input_errors too.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::string &cluster = "");

// A screening CSV read with its covariate columns (ro.keep_columns is set
// to o.columns and `cluster`), the design built from them, then the rows
// checked.
struct screening_with_design {
  checked_screening screening;
  covariate_design design;
};
screening_with_design read_with_covariates(const std::string &path,
                                           read_options ro,
                                           const covariate_options &o,
                                           const check_options &c = {},
                                           const std::string &cluster = "");

// --- the posterior CSV -------------------------------------------------------

// Writes id,pool,p00,p10,p01,p11,p1,p2, one line per row of s in order,
// with 9 significant digits, and se00,se10,se01,se11,se1,se2, the
// Monte-Carlo standard errors, when `mcse` is not null (there are none on
// the exact route, or with one chain).
void write_posterior_csv(std::ostream &out, const screening &s,
                         const std::vector<posterior_row> &p,
                         const std::vector<posterior_row> *mcse);

}  // namespace pairgibbs::host

#endif
