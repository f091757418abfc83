// simulate_covariates.cpp - screenings from the regression model; see
// simulate_covariates.h.
#include "host/data/simulate_covariates.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/data/csv_reader.h"
#include "host/data/text.h"
#include "host/util/errors.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

namespace {

// Apart from simulate()'s stream and every chain's.
constexpr std::uint64_t covariate_stream = simulate_stream - 1;

// The default format of a double is the shortest decimal that reads back as the same double, so
// the text column and the design hold the same number.
std::string shortest(double v) { return fmt::format("{}", v); }

}  // namespace

// Each individual takes three uniforms in a fixed order, two for x1 and one for x2, so a larger n
// with the same seed begins with the same individuals.
covariate_table standard_covariates(std::int64_t n, std::uint64_t seed) {
  if (n < 1)
    throw usage_error(fmt::format("individuals must be at least 1, not {}", n));
  engine rng(seed, covariate_stream);
  covariate_table t;
  t.design.terms = {intercept_term, "x1", "x2"};
  t.columns = {{"x1", {}, {}}, {"x2", {}, {}}};
  for (std::int64_t i = 0; i < n; ++i) {
    // Box-Muller, one normal per pair of uniforms, so that the draws are
    // the same on every platform; 1 - u keeps the logarithm finite.
    const double u1 = 1 - to_unit(rng()), u2 = to_unit(rng());
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    const double b = to_unit(rng()) < 0.5 ? 0 : 1;
    // Values are appended row by row in the order of the terms, so an individual with z = 0.5 and
    // b = 1 adds 1, 0.5, 1.
    t.design.values.insert(t.design.values.end(), {1.0, z, b});
    t.columns[0].values.push_back(shortest(z));
    t.columns[1].values.push_back(b == 0 ? "0" : "1");
  }
  // Nothing drawn is missing, so each column gets one zero flag per value, set once the number of
  // values is known.
  for (text_column &c : t.columns) c.missing.assign(c.values.size(), 0);
  return t;
}

covariate_table read_covariate_table(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw io_error(fmt::format("{}: cannot open the file for reading", path));
  std::stringstream text;
  text << in.rdbuf();
  csv_records records(text.str(), path);
  std::vector<csv_value> fields;
  if (!records.next(fields))
    throw input_error({path, 0, "", ""}, "",
                      "the file is empty; it needs a header line naming the "
                      "covariates");
  covariate_table t;
  // The design has one term more than the file has columns. Every row therefore starts with a 1
  // for the intercept, and field k of the file becomes term k + 1.
  t.design.terms = {intercept_term};
  for (const csv_value &f : fields) {
    t.design.terms.emplace_back(f.text);
    t.columns.push_back({std::string(f.text), {}, {}});
  }
  while (records.next(fields)) {
    // A row must match the header before its fields are read, since k indexes the columns too and
    // a short row would shift all later values of the design.
    if (fields.size() != t.columns.size())
      throw input_error({path, records.line(), "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), t.columns.size()));
    t.design.values.push_back(1);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      double v = 0;
      if (!parse_finite_number(fields[k].text, v))
        throw input_error({path, records.line(), "", ""}, t.columns[k].name,
                          fmt::format("{} must be a finite number, not \"{}\"",
                                      printable(t.columns[k].name),
                                      printable(fields[k].text)));
      t.design.values.push_back(v);
      // The field's own text is kept beside the parsed number, so a value given as 1.50 stays 1.50
      // in the column.
      t.columns[k].values.emplace_back(fields[k].text);
      t.columns[k].missing.push_back(0);
    }
  }
  if (t.design.rows() == 0)
    throw input_error({path, 0, "", ""}, "", "no rows after the header");
  return t;
}

// The true cells come from beta and the covariates, not from the cell probabilities in accuracy.
simulation simulate_regression(const model &accuracy, const covariate_table &x,
                               const std::vector<double> &beta, int pool_size,
                               std::uint64_t seed) {
  check_accuracy(accuracy, "model");
  const std::size_t p = x.design.cols();
  // p counts the intercept, and three of the four cells have coefficients of their own, the fourth
  // being the baseline. With x1 and x2, p is 3 and beta must hold 9 numbers.
  if (beta.size() != 3 * p)
    throw usage_error(fmt::format(
        "each cell needs {} coefficients (the intercept and {} covariates)", p,
        p - 1));
  for (double b : beta)
    if (!std::isfinite(b))
      throw usage_error("the coefficients must be finite numbers");
  // One engine serves both steps: all cells are drawn first, then screen_cells goes on from where
  // the stream stands. Changing that order changes the screening that a seed gives.
  engine rng(seed, simulate_stream);
  std::vector<int> cells(x.design.rows());
  for (std::size_t i = 0; i < cells.size(); ++i)
    cells[i] = draw_cell(rng, fitted_cells(x.design.row(i), p, beta.data()));
  simulation sim = screen_cells(accuracy, std::move(cells), pool_size, rng);
  sim.data.extra = x.columns;
  return sim;
}

}  // namespace pairgibbs::host
