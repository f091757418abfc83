// covariates.cpp - the design matrix from covariate columns; see
// covariates.h.
#include "host/data/covariates.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/data/csv_reader.h"
#include "host/data/number_format.h"
#include "host/data/screening_csv.h"
#include "host/data/text.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// The pool and id are input text, so they go through printable() before they can reach a message.
// s.counts travels along to tell how the line number is to be read.
location row_location(const screening &s, std::size_t i) {
  const screening_row &r = s.rows[i];
  return {s.source, r.line, printable(r.pool), printable(r.id), s.counts};
}

// A column not listed as a factor is treated as numeric by build_design().
bool is_factor(const covariate_options &o, const std::string &name) {
  return std::find(o.factors.begin(), o.factors.end(), name) != o.factors.end();
}

// The first missing value, as the error says it.
[[noreturn]] void refuse_missing(const screening &s, std::size_t i,
                                 const std::string &column) {
  throw input_error(
      row_location(s, i), column,
      fmt::format("the covariate {} is missing; give every individual a "
                  "value, or --drop-missing to leave out the pools of "
                  "individuals with a missing covariate",
                  printable(column)));
}

// With drop_missing: the rows of every pool that has a missing value go,
// and a pool may not lose only some of its members. Returns the pools
// dropped.
std::int64_t drop_missing_pools(screening &s) {
  const std::size_t n = s.rows.size();
  std::vector<char> missing(n, 0);
  // The keys are views of the pool strings inside s.rows, so the lookups must be finished before
  // any row is moved; after that only the map's size is used.
  std::unordered_map<std::string_view, std::size_t> pools;  // a missing row
  for (std::size_t i = 0; i < n; ++i) {
    // Covers every kept column, including the cluster column when there is one, so a missing label
    // drops the pool as well.
    for (const text_column &c : s.extra) missing[i] |= c.missing[i];
    // emplace leaves an existing key alone, so each pool keeps its first row with a missing value,
    // the one an error will name.
    if (missing[i]) pools.emplace(s.rows[i].pool, i);
  }
  if (pools.empty()) return 0;
  // Needs a pass of its own, since a complete member may stand before the missing one. It ends
  // before anything is moved, so a refusal leaves s as it was.
  for (std::size_t i = 0; i < n; ++i) {
    if (missing[i]) continue;
    const auto it = pools.find(s.rows[i].pool);
    if (it == pools.end()) continue;
    // This row was marked missing, so at least one of its columns is, and the first such column is
    // the one reported.
    const std::size_t gone = it->second;
    std::string column;
    for (const text_column &c : s.extra)
      if (c.missing[gone] && column.empty()) column = c.name;
    // clang-format off
    throw input_error(row_location(s, gone), column, fmt::format("the covariate {} is missing, but individual \"{}\" of the same pool has all its covariates; --drop-missing leaves out whole pools only, since a pool's outcome is that of all its members: fill in the value, or remove the pool from the file", printable(column), printable(s.rows[i].id)));
    // clang-format on
  }
  // Moves the kept rows forward in place, in their order, with each column's values in step. With
  // missing = 0, 1, 1, 0, row 3 moves to row 1 and kept ends at 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (missing[i]) continue;
    if (kept != i) {  // a string moved onto itself would be emptied
      s.rows[kept] = std::move(s.rows[i]);
      for (text_column &c : s.extra) {
        c.values[kept] = std::move(c.values[i]);
        // A kept row has no missing value in any column, so the flag can be cleared without
        // reading the old one.
        c.missing[kept] = 0;
      }
    }
    ++kept;
  }
  // Cuts off the tail, which holds dropped rows and strings already moved from. Rows and columns
  // must end with the same length, because they share one index.
  s.rows.resize(kept);
  for (text_column &c : s.extra) {
    c.values.resize(kept);
    c.missing.resize(kept);
  }
  // The map has one key per pool, so this counts pools, not rows.
  return static_cast<std::int64_t>(pools.size());
}

// Levels in order: as numbers when every one is a number, else as text.
std::vector<std::string> sorted_levels(const text_column &c) {
  // The views point into c.values, which does not change here; levels gets copies, in order of
  // first appearance.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> levels;
  for (const std::string &v : c.values)
    if (seen.insert(v).second) levels.push_back(v);
  std::vector<double> number(levels.size());
  // The loop stops at the first level that is not a number. The rest of number then stays 0, which
  // does no harm because the sort ignores it.
  bool numeric = true;
  for (std::size_t k = 0; k < levels.size() && numeric; ++k)
    numeric = parse_finite_number(levels[k], number[k]);
  std::vector<std::size_t> order(levels.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // Levels 10, 9, 2 sort as 2, 9, 10, but with a level "x" among them as "10", "2", "9", "x".
    // Equal numbers written differently, such as "1" and "1.0", stay two levels and are ordered by
    // their text, which keeps the order definite.
    if (numeric && number[a] != number[b]) return number[a] < number[b];
    return levels[a] < levels[b];
  });
  std::vector<std::string> out;
  for (std::size_t k : order) out.push_back(levels[k]);
  return out;
}

// Fills column `at` onwards of every row with c's treatment contrasts.
void code_factor(const screening &s, const text_column &c,
                 const std::vector<std::string> &levels, covariate_design &d,
                 std::size_t at) {
  // levels must hold at least one entry here, which build_design() ensures for levels taken from
  // the data by refusing a screening without rows first.
  if (levels.size() < 2)
    throw input_error(
        {s.source, 0, "", "", s.counts}, c.name,
        fmt::format("the factor {} has a single level, \"{}\", for every "
                    "individual, so it carries no information; leave it out",
                    printable(c.name), printable(levels.at(0))));
  // Maps a level to its position, 0 for the reference; the keys are views of levels, which
  // outlives the map.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t k = 0; k < levels.size(); ++k) index.emplace(levels[k], k);
  const std::size_t p = d.design.cols();
  // A reference row writes nothing and relies on the matrix being zero beforehand. With levels F,
  // M, X and at = 2, M sets column 2 + 1 - 1 = 2 and X sets column 3.
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    const auto k = index.find(c.values[i]);
    // Only levels fixed by an earlier fit can miss a value.
    // clang-format off
    if (k == index.end())
      throw input_error(row_location(s, i), c.name, fmt::format("the factor {} is \"{}\", which is none of the fit's levels ({})", printable(c.name), printable(c.values[i]), printable(fmt::format("{}", fmt::join(levels, ", ")))));
    // clang-format on
    if (k->second > 0) d.design.values[i * p + at + k->second - 1] = 1;
  }
  // Records the levels in coded order, in the form build_design() accepts as fit_levels, so that
  // another screening can be coded the same way.
  d.factors.push_back({c.name, levels});
}

// A numeric covariate takes the single column at, and each value is parsed straight into its cell
// of the matrix.
void fill_numeric(const screening &s, const text_column &c, covariate_design &d,
                  std::size_t at) {
  const std::size_t p = d.design.cols();
  for (std::size_t i = 0; i < c.values.size(); ++i)
    if (!parse_finite_number(c.values[i], d.design.values[i * p + at]))
      throw input_error(
          row_location(s, i), c.name,
          fmt::format("the covariate {} must be a finite number, not \"{}\" "
                      "(name the column with --factor to read it as "
                      "categories)",
                      printable(c.name), printable(c.values[i])));
}

}  // namespace

// Makes a screening from covariates alone: each row gets a line and an id, and s.extra holds the
// named columns in the order of columns, whatever their order in the file. Other columns are
// ignored, and missing values are only flagged, for build_design() to refuse or drop.
screening read_individuals(const std::string &path,
                           const std::vector<std::string> &columns) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw io_error(fmt::format("{}: cannot open the file for reading", path));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw io_error(fmt::format("{}: cannot read the file", path));
  csv_records records(text.str(), path);
  std::vector<csv_value> fields;
  const std::string needed =
      printable(fmt::format("{}", fmt::join(columns, ", ")));
  // clang-format off
  if (!records.next(fields))
    throw input_error({path, 0, "", ""}, "", fmt::format("the file is empty; it needs a header line naming the covariates {}", needed));
  // clang-format on
  const location header{path, records.line(), "", ""};
  const std::size_t width = fields.size();
  // The width stands for "absent", since no field has that index. An absent id column is allowed,
  // an absent covariate is not.
  std::size_t id = width;
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < width; ++k)
    if (fields[k].text == "id") id = k;
  for (const std::string &want : columns) {
    std::size_t found = width;
    for (std::size_t k = 0; k < width; ++k)
      if (fields[k].text == want) found = k;
    // clang-format off
    if (found == width)
      throw input_error(header, want, fmt::format("missing column \"{}\"; the fit's covariates are {}", printable(want), needed));
    // clang-format on
    at.push_back(found);
  }
  screening s;
  s.source = path;
  for (const std::string &name : columns) s.extra.push_back({name, {}, {}});
  std::unordered_set<std::string> ids;
  while (records.next(fields)) {
    if (fields.size() != width)
      throw input_error({path, records.line(), "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), width));
    // The row is added before its id is formed, so rows.size() already counts it and the first
    // individual without an id column becomes "1".
    screening_row &r = s.rows.emplace_back();
    r.line = records.line();
    r.id = id < width ? std::string(fields[id].text)
                      : std::to_string(s.rows.size());
    // clang-format off
    if (r.id.empty())
      throw input_error({path, r.line, "", ""}, "id", "the id is empty");
    // Ids made from the row count differ by construction, so this can fail only for ids read from
    // the file.
    if (!ids.insert(r.id).second)
      throw input_error({path, r.line, "", printable(r.id)}, "id", "this id is given twice");
    // clang-format on
    for (std::size_t c = 0; c < at.size(); ++c) {
      const csv_value &f = fields[at[c]];
      s.extra[c].values.emplace_back(f.text);
      // A quoted "NA" is ordinary text, so a factor may have a level of that name; an empty field
      // is missing whether quoted or not. Each row adds one value and one flag, which keeps both
      // lists as long as s.rows.
      s.extra[c].missing.push_back(f.text.empty() ||
                                   (!f.quoted && f.text == "NA"));
    }
  }
  if (s.rows.empty())
    throw input_error({path, 0, "", ""}, "", "no individuals after the header");
  return s;
}

// Returns false instead of throwing, because sorted_levels() uses it to ask whether a level is a
// number while fill_numeric() turns the false into an error.
bool parse_finite_number(std::string_view text, double &v) {
  const char *end = text.data() + text.size();
  const char *begin = text.data();
  if (begin != end && *begin == '+') ++begin;  // as R and pandas may write
  const auto [stop, ec] = read_double(begin, end, v);
  // The number must reach the end of the text, so "12kg" is refused, and so is one that is
  // infinite or NaN.
  return ec == std::errc() && stop == end && std::isfinite(v);
}

// Probabilities of the four cells for one row x of the design, summing to 1 up to rounding.
cell4 fitted_cells(const double *x, std::size_t p, const double *beta) {
  return cells_of_predictors(linear_predictors(x, p, beta));
}

// Cell 0 is the reference with predictor 0. beta holds 3p coefficients, a block of p for each of
// cells 1, 2 and 3, so with p = 2 cell 3 uses beta[4] and beta[5].
cell4 linear_predictors(const double *x, std::size_t p, const double *beta) {
  cell4 eta{0, 0, 0, 0};
  for (std::size_t c = 1; c < 4; ++c)
    for (std::size_t j = 0; j < p; ++j) eta[c] += x[j] * beta[(c - 1) * p + j];
  return eta;
}

// An infinite predictor would make cells_of_predictors() subtract infinity from infinity and
// return NaN. Cell 0 is skipped, as linear_predictors() leaves it at 0.
void check_predictors(const cell4 &eta, const location &where) {
  for (std::size_t c = 1; c < 4; ++c)
    // clang-format off
    if (!std::isfinite(eta[c]))
      throw input_error(where, "", fmt::format("the linear predictor of cell {}, its coefficients times the covariates, is {}, which no double holds; give smaller coefficients or covariates", cell_names[c], eta[c]));
  // clang-format on
}

// Takes eta by value and reuses the copy for the result.
cell4 cells_of_predictors(cell4 eta) {
  // Subtracting the largest predictor makes the largest exponent 0, so for finite predictors exp
  // cannot overflow and the sum is at least 1. Predictors 0, 1000, 0, 0 become -1000, 0, -1000,
  // -1000 and give 0, 1, 0, 0.
  const double top = std::max({eta[0], eta[1], eta[2], eta[3]});
  double sum = 0;
  for (double &e : eta) sum += (e = std::exp(e - top));
  for (double &e : eta) e /= sum;
  return eta;
}

// Stays on the log scale to the end, so a cell whose probability is too small for a double still
// has a finite log. With predictors 0, 1000, 0, 0 the first cell is -1000 here, where the log of
// fitted_cells() would be minus infinity.
cell4 log_fitted_cells(const double *x, std::size_t p, const double *beta) {
  cell4 eta{0, 0, 0, 0};
  for (std::size_t c = 1; c < 4; ++c)
    for (std::size_t j = 0; j < p; ++j) eta[c] += x[j] * beta[(c - 1) * p + j];
  const double top = std::max({eta[0], eta[1], eta[2], eta[3]});
  double sum = 0;
  for (const double e : eta) sum += std::exp(e - top);
  // The log of the sum of exp(eta), with top taken out before the exponentials and added back
  // after the log.
  const double log_sum = top + std::log(sum);
  for (double &e : eta) e -= log_sum;
  return eta;
}

// Standard errors by the delta method, for the four cells and then the two traits' marginal
// probabilities. cov is the 3p x 3p covariance of beta, row-major and in beta's order of blocks.
std::array<double, 6> fitted_cells_se(const double *x, std::size_t p,
                                      const double *beta, const double *cov) {
  const cell4 c = fitted_cells(x, p, beta);
  // q[d][e] = x' cov_de x, cov_de the block of cells d and e (10, 01, 11):
  // every gradient is a combination of the three x's, so the variances are
  // quadratic forms in this 3 x 3 matrix.
  const std::size_t n = 3 * p;
  double q[3][3];
  for (std::size_t d = 0; d < 3; ++d)
    for (std::size_t e = 0; e < 3; ++e) {
      // The row is d * p + i and the column e * p + j. With p = 2, d = 1, i = 0, e = 2, j = 1 that
      // is row 2, column 5 of 6, or element 17.
      double sum = 0;
      for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j)
          sum += x[i] * cov[(d * p + i) * n + e * p + j] * x[j];
      q[d][e] = sum;
    }
  // a[k][d]: d output k / d eta_d for the cells d = 10, 01, 11.
  double a[6][3];
  // The derivative of a softmax; d + 1 is the cell, since cell 0 has no predictor of its own. For
  // cells 0.7, 0.1, 0.1, 0.1, a[1][0] is 0.1 * (1 - 0.1) = 0.09 and a[0][0] is 0.7 * -0.1 = -0.07.
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t d = 0; d < 3; ++d)
      a[k][d] = c[k] * ((k == d + 1 ? 1.0 : 0.0) - c[d + 1]);
  for (std::size_t d = 0; d < 3; ++d) {
    // A marginal is the sum of two cells: 10 and 11 for trait 1, 01 and 11 for trait 2. Adding the
    // gradients, not the variances, keeps the covariance between the two cells in the result.
    a[4][d] = a[1][d] + a[3][d];
    a[5][d] = a[2][d] + a[3][d];
  }
  std::array<double, 6> se{};
  for (std::size_t k = 0; k < 6; ++k) {
    double v = 0;
    for (std::size_t d = 0; d < 3; ++d)
      for (std::size_t e = 0; e < 3; ++e) v += a[k][d] * q[d][e] * a[k][e];
    // A positive semi-definite form; rounding may leave a few ulps below 0
    // where the gradient vanishes. A NaN (no covariance) stays NaN.
    se[k] = v < 0 ? 0.0 : std::sqrt(v);
  }
  return se;
}

// One term and n values make rows() come out as n.
design_matrix intercept_only(std::size_t n) {
  design_matrix d;
  d.terms = {intercept_term};
  d.values.assign(n, 1.0);
  return d;
}

// Looks at names alone, so it needs no data and can run before a file is read. An empty cluster
// means that none is wanted.
void check(const covariate_options &o, const std::string &cluster) {
  for (std::size_t k = 0; k < o.columns.size(); ++k) {
    const std::string &c = o.columns[k];
    if (c.empty()) throw usage_error("--covariates names an empty column");
    for (const char *own : screening_columns)
      if (c == own)
        throw usage_error(fmt::format(
            "--covariates: \"{}\" is one of the screening's own columns", c));
    // Searches only the names before position k, so a repeated name is caught at its second
    // mention.
    if (std::find(o.columns.begin(), o.columns.begin() + k, c) !=
        o.columns.begin() + k)
      throw usage_error(
          fmt::format("--covariates names the column \"{}\" twice", c));
  }
  for (const std::string &f : o.factors)
    if (std::find(o.columns.begin(), o.columns.end(), f) == o.columns.end())
      throw usage_error(
          fmt::format("--factor {} is not one of the --covariates columns", f));
  if (cluster.empty()) return;
  for (const char *own : screening_columns)
    if (cluster == own)
      throw usage_error(fmt::format(
          "--cluster: \"{}\" is one of the screening's own columns", cluster));
  if (std::find(o.columns.begin(), o.columns.end(), cluster) != o.columns.end())
    throw usage_error(fmt::format(
        "--cluster {} is also one of the --covariates; a cluster is a random "
        "effect, not a covariate",
        cluster));
}

covariate_design build_design(screening &s, const covariate_options &o,
                              const std::string &cluster) {
  // With no levels given, each factor's levels are taken from the data.
  return build_design(s, o, cluster, {});
}

// For coding data against an earlier fit: with its levels the columns match the fit's coefficients
// even when some level does not occur in s.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::vector<factor_levels> &fit_levels) {
  return build_design(s, o, "", fit_levels);
}

// The order of the steps matters: missing values are settled first, then the cluster column is
// taken out, then the columns are laid out, and only then is the matrix sized and filled. s itself
// changes: it can lose rows, and it gives up the cluster column.
covariate_design build_design(screening &s, const covariate_options &o,
                              const std::string &cluster,
                              const std::vector<factor_levels> &fit_levels) {
  // Compares the number of columns, not their names; the cluster column, if any, is expected last.
  if (s.extra.size() != o.columns.size() + (cluster.empty() ? 0 : 1))
    throw internal_error(
        "build_design: the screening was read without "
        "the covariate columns");
  covariate_design d;
  const std::size_t n_before = s.rows.size();
  // Done before any levels are collected, so a level found only in dropped pools gets no column.
  if (o.drop_missing) {
    d.dropped_pools = drop_missing_pools(s);
    d.dropped = static_cast<std::int64_t>(n_before - s.rows.size());
  } else {
    // Goes row by row, so the error names the earliest row with a missing value and, within it,
    // the first such column.
    for (std::size_t i = 0; i < s.rows.size(); ++i)
      for (const text_column &c : s.extra)
        if (c.missing[i]) refuse_missing(s, i, c.name);
  }
  // The cluster column, read last, is the clusters' labels, not a
  // covariate; missing, it was refused or dropped above like one.
  if (!cluster.empty()) {
    // Taken after the drop, so the labels line up with the remaining rows. Removing the column
    // leaves the loops below with covariates only.
    d.cluster = std::move(s.extra.back().values);
    s.extra.pop_back();
  }
  // Before any factor is coded: with no rows it has no level at all.
  // clang-format off
  if (s.rows.empty())
    throw input_error({s.source, 0, "", "", s.counts}, "", n_before == 0 ? (s.counts == numbering::rows ? "no individuals" : "no individuals after the header") : fmt::format("every pool has an individual with a missing covariate, so --drop-missing leaves none of the {} individuals", n_before));
  // clang-format on
  // The columns: the intercept, then each covariate's own in order.
  d.design.terms = {intercept_term};
  // first[k] is the design column where covariate k starts. Numeric age, then sex with levels F,
  // M, X, gives (Intercept), age, sex=M, sex=X and first = 1, 2.
  std::vector<std::size_t> first(s.extra.size());
  std::vector<std::vector<std::string>> levels(s.extra.size());
  for (std::size_t k = 0; k < s.extra.size(); ++k) {
    first[k] = d.design.terms.size();
    const text_column &c = s.extra[k];
    if (!is_factor(o, c.name)) {
      d.design.terms.push_back(c.name);
      continue;
    }
    const auto fixed =
        std::find_if(fit_levels.begin(), fit_levels.end(),
                     [&](const factor_levels &f) { return f.name == c.name; });
    // Levels from a fit are used as they are, absent ones included, and the first of them stays
    // the reference.
    levels[k] = fixed != fit_levels.end() ? fixed->levels : sorted_levels(c);
    // Starts at 1 because the reference level has no column; its effect is part of the intercept.
    for (std::size_t l = 1; l < levels[k].size(); ++l)
      d.design.terms.push_back(c.name + "=" + levels[k][l]);
  }
  // The number of columns is also the stride between rows, so it is read only after the last term
  // has been added.
  const std::size_t p = d.design.cols();
  // The zeros matter: code_factor() writes just the ones.
  d.design.values.assign(s.rows.size() * p, 0.0);
  for (std::size_t i = 0; i < s.rows.size(); ++i) d.design.values[i * p] = 1;
  // A second pass over the covariates, since no cell can be placed until the full row width is
  // known.
  for (std::size_t k = 0; k < s.extra.size(); ++k) {
    if (is_factor(o, s.extra[k].name))
      code_factor(s, s.extra[k], levels[k], d, first[k]);
    else
      fill_numeric(s, s.extra[k], d, first[k]);
  }
  return d;
}

screening_with_design read_with_covariates(const std::string &path,
                                           read_options ro,
                                           const covariate_options &o,
                                           const check_options &c,
                                           const std::string &cluster) {
  // Replaces whatever ro.keep_columns held. The cluster goes last, where build_design() looks for
  // it.
  ro.keep_columns = o.columns;
  if (!cluster.empty()) ro.keep_columns.push_back(cluster);
  screening s = read_screening(path, ro);
  // Runs before the rows are checked, because it may remove rows from s, so check() sees just the
  // pools that remain. The design keeps its own copies, so s can be moved away afterwards.
  covariate_design d = build_design(s, o, cluster);
  return {check(std::move(s), c), std::move(d)};
}

}  // namespace pairgibbs::host
