// simulate_covariates.cpp - screenings from the regression model; see
// simulate_covariates.h.
#include "host/data/simulate_covariates.h"

#include <fmt/format.h>

#include <array>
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
// Keeps the cluster effects' draws apart from both the covariates' and the cells', though all
// three start from one seed.
constexpr std::uint64_t effect_stream = simulate_stream - 2;

// Without a precision, fmt writes the shortest decimal that reads back as the same double, so the
// text column and the design agree.
std::string shortest(double v) { return fmt::format("{}", v); }

// The text of x1, longer than a short string holds, and of x2; held twice,
// by the table and by the screening it is written from.
constexpr std::size_t standard_text = 2 * (2 * (sizeof(std::string) + 1) + 32);

}  // namespace

// p counts the intercept and so must be at least 1; the message reports p - 1 covariates. The
// caller keeps the returned note alive across its allocations.
allocation_note check_simulation_memory(std::int64_t n, std::size_t p,
                                        std::size_t text) {
  // A row, its true cell, its design row and its covariates' text.
  const double each = static_cast<double>(sizeof(screening_row) + sizeof(int) +
                                          p * sizeof(double) + text);
  // Multiplied as doubles, since an integer product could wrap for a huge n and look small enough
  // to pass.
  const double need = each * static_cast<double>(n);
  const std::string what = fmt::format(
      "a simulation of {} individuals with {} covariates", n, p - 1);
  check_memory(what, need,
               fmt::format(" ({} each: the screening row, the true cell and "
                           "the covariates)",
                           human_bytes(each)),
               "ask for fewer individuals");
  return allocation_note(fmt::format("{} ({})", what, human_bytes(need)));
}

// Each individual takes three uniforms in turn, two for x1 and one for x2, so a larger n with the
// same seed begins with the same individuals.
covariate_table standard_covariates(std::int64_t n, std::uint64_t seed) {
  if (n < 1)
    throw usage_error(fmt::format("individuals must be at least 1, not {}", n));
  const allocation_note allocating =
      check_simulation_memory(n, 3, standard_text);
  engine rng(seed, covariate_stream);
  covariate_table t;
  t.design.terms = {intercept_term, "x1", "x2"};
  t.columns = {{"x1", {}, {}}, {"x2", {}, {}}};
  for (std::int64_t i = 0; i < n; ++i) {
    // Box-Muller, one normal per pair of uniforms, so that the draws are
    // the same on every platform; 1 - u keeps the logarithm finite.
    const double u1 = 1 - to_unit(rng()), u2 = to_unit(rng());
    // For example, u1 = 0.1353 (about exp(-2)) and u2 = 0 give sqrt(4) * cos(0), so z is about 2.
    const double z = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    const double b = to_unit(rng()) < 0.5 ? 0 : 1;
    // The design is stored row by row, in the order of design.terms: intercept, x1, x2.
    t.design.values.insert(t.design.values.end(), {1.0, z, b});
    t.columns[0].values.push_back(shortest(z));
    t.columns[1].values.push_back(b == 0 ? "0" : "1");
  }
  // One flag per value, all 0, because a drawn covariate is never missing.
  for (text_column &c : t.columns) c.missing.assign(c.values.size(), 0);
  return t;
}

// Reads the whole file, takes the first record as the header, then turns each later record into
// one design row and one text entry per column. The first bad name, field count or value stops the
// reading, so no partial table is returned.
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
  t.design.terms = {intercept_term};
  for (const csv_value &f : fields) {
    // Written beside the screening's own columns, under these names: a
    // name of theirs, or one twice, would make a file no reader takes.
    const location header{path, records.line(), "", ""};
    const std::string name(f.text);
    // t.columns holds just the columns accepted so far, so its size plus 1 is this column's
    // position counted from 1.
    if (name.empty())
      throw input_error(
          header, "",
          fmt::format("covariate column {} has no name", t.columns.size() + 1));
    for (const char *own : screening_columns)
      // clang-format off
      if (name == own)
        throw input_error(header, name, fmt::format("the covariate \"{}\" has the name of one of the screening's own columns (id, pool, pooltest1, pooltest2, indtest1, indtest2), beside which it is written; rename it", name));
    // clang-format on
    for (const text_column &c : t.columns)
      if (c.name == name)
        throw input_error(header, name,
                          fmt::format("the covariate \"{}\" is named twice",
                                      printable(name)));
    // The intercept is already in terms, so column k of the text is term k + 1 of the design.
    t.design.terms.push_back(name);
    t.columns.push_back({name, {}, {}});
  }
  while (records.next(fields)) {
    // Has to come before the fields are read, since the loop below uses the same k to index
    // t.columns.
    if (fields.size() != t.columns.size())
      throw input_error({path, records.line(), "", ""}, "",
                        fmt::format("{} fields, but the header has {}",
                                    fields.size(), t.columns.size()));
    // The file has no intercept column; this leading 1 gives each row as many values as there are
    // terms.
    t.design.values.push_back(1);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      double v = 0;
      if (!parse_finite_number(fields[k].text, v))
        throw input_error({path, records.line(), "", ""}, t.columns[k].name,
                          fmt::format("{} must be a finite number, not \"{}\"",
                                      printable(t.columns[k].name),
                                      printable(fields[k].text)));
      t.design.values.push_back(v);
      // The field's own text is kept beside the number, so a value such as 1.50 is not rewritten
      // as 1.5.
      t.columns[k].values.emplace_back(fields[k].text);
      t.columns[k].missing.push_back(0);
    }
  }
  // A header alone passes the loop above without a single record, so it is refused here.
  if (t.design.rows() == 0)
    throw input_error({path, 0, "", ""}, "", "no rows after the header");
  return t;
}

namespace {

// simulate_regression's draws, each individual's log odds shifted by its
// cluster's effects when there are clusters.
simulation draw_regression(const model &accuracy, const covariate_table &x,
                           const std::vector<double> &beta, int pool_size,
                           std::uint64_t seed,
                           const std::vector<std::int64_t> &cluster_sizes,
                           const std::vector<std::array<double, 2>> &effects) {
  // The model serves for its accuracies here; the cell probabilities come from beta and each
  // individual's covariates.
  check_accuracy(accuracy, "model");
  const std::size_t p = x.design.cols();
  // One block of p coefficients for each cell except the baseline 00, so an intercept with two
  // covariates needs 9.
  if (beta.size() != 3 * p)
    throw usage_error(fmt::format(
        "each cell needs {} coefficients (the intercept and {} covariates)", p,
        p - 1));
  for (double b : beta)
    if (!std::isfinite(b))
      throw usage_error("the coefficients must be finite numbers");
  const std::size_t n = x.design.rows();
  const allocation_note allocating =
      check_simulation_memory(static_cast<std::int64_t>(n), p, 0);
  // A value that is not finite, or a predictor that overflows, would
  // give cells of NaN, which draw_cell reads as the last cell.
  engine rng(seed, simulate_stream);
  std::vector<int> cells(n);
  // Each individual takes one uniform, in order, from the stream simulate() uses. With the same
  // seed, individual i's cell is therefore decided by the same uniform in both.
  for (std::size_t i = 0; i < n; ++i) {
    const double *row = x.design.row(i);
    // Errors point to the individual by row number and id, since the covariates may have been
    // drawn and not read from a file.
    const location where{"", static_cast<long>(i) + 1, "",
                         fmt::format("I{}", i + 1), numbering::rows};
    for (std::size_t j = 0; j < p; ++j)
      if (!std::isfinite(row[j]))
        throw input_error(where, x.design.terms[j],
                          fmt::format("the covariate {} is {}; covariates "
                                      "must be finite numbers",
                                      printable(x.design.terms[j]), row[j]));
    cell4 eta = linear_predictors(row, p, beta.data());
    if (!effects.empty()) {
      const std::array<double, 2> &b = effects[i];
      // Cell 1 has trait 1, cell 2 trait 2 and cell 3 both, so effects of 0.5 and -0.2 add 0.5,
      // -0.2 and 0.3. The baseline eta[0] is not shifted, and eta[3] - eta[1] - eta[2] stays as it
      // was.
      eta[1] += b[0], eta[2] += b[1], eta[3] += b[0] + b[1];
    }
    // Checked after the shift, so that a predictor made too large by a cluster's effects is caught
    // as well, and before the uniform is drawn.
    check_predictors(eta, where);
    cells[i] = draw_cell(rng, cells_of_predictors(eta));
  }
  // The tests continue on the same engine, after the n uniforms of the cells.
  simulation sim =
      screen_cells(accuracy, std::move(cells), pool_size, rng, cluster_sizes);
  sim.data.extra = x.columns;
  return sim;
}

}  // namespace

// With no effects the log odds are not shifted, and with no cluster sizes only pool_size and the
// last individual end a pool.
simulation simulate_regression(const model &accuracy, const covariate_table &x,
                               const std::vector<double> &beta, int pool_size,
                               std::uint64_t seed) {
  return draw_regression(accuracy, x, beta, pool_size, seed, {}, {});
}

void check(const random_intercepts &r) {
  // Written as !(sd >= 0) so that NaN, which fails every comparison, is refused too; isfinite then
  // catches infinity. The correlation's test below is negated for the same reason.
  for (const double sd : {r.sd1, r.sd2})
    if (!(sd >= 0) || !std::isfinite(sd))
      throw usage_error(fmt::format(
          "the random intercepts' standard deviations must be finite "
          "numbers at least 0, not {}",
          sd));
  if (!(r.cor >= -1 && r.cor <= 1))
    throw usage_error(fmt::format(
        "the random intercepts' correlation must be in [-1, 1], not {}",
        r.cor));
}

// Draws one pair of effects per cluster, repeats it for each member, and lets draw_regression do
// the rest. The sizes are checked first because both the effects and the pools are laid out by
// them.
simulation simulate_clustered_regression(
    const model &accuracy, const covariate_table &x,
    const std::vector<double> &beta,
    const std::vector<std::int64_t> &cluster_sizes,
    const random_intercepts &sigma, int pool_size, std::uint64_t seed) {
  check(sigma);
  std::int64_t total = 0;
  for (const std::int64_t k : cluster_sizes) {
    if (k < 1)
      throw usage_error(
          fmt::format("a cluster has at least 1 individual, not {}", k));
    total += k;
  }
  // Empty sizes need a test of their own: against a design without rows their total of 0 would
  // match.
  if (cluster_sizes.empty() ||
      total != static_cast<std::int64_t>(x.design.rows()))
    throw usage_error(fmt::format(
        "the cluster sizes add up to {}, but there are {} individuals", total,
        x.design.rows()));
  // The effects from a stream of their own, so that each individual's cell
  // uses the same uniform with any Sigma.
  engine rng(seed, effect_stream);
  // Weight of the independent part of the second effect. With cor = 0.6, r = 0.8, and 0.6 * z[0] +
  // 0.8 * z[1] has variance 0.36 + 0.64 = 1 and correlation 0.6 with z[0]. At cor = 1 or -1, r is
  // 0 and z[1] no longer matters.
  const double r = std::sqrt(std::max(0.0, 1 - sigma.cor * sigma.cor));
  std::vector<std::array<double, 2>> effects;
  effects.reserve(x.design.rows());
  std::vector<std::string> names;
  for (std::size_t k = 0; k < cluster_sizes.size(); ++k) {
    // Every cluster takes four uniforms whatever its size or Sigma, so cluster k's z depends only
    // on the seed and k.
    std::array<double, 2> z{};
    for (double &v : z) {
      const double u1 = 1 - to_unit(rng()), u2 = to_unit(rng());
      v = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
    // Sigma enters only here, after the draws; a standard deviation of 0 gives that trait no
    // effect yet uses up the same uniforms.
    const std::array<double, 2> b = {sigma.sd1 * z[0],
                                     sigma.sd2 * (sigma.cor * z[0] + r * z[1])};
    const std::string name = fmt::format("C{}", k + 1);
    // draw_regression looks effects up by individual, not by cluster, so the pair is repeated;
    // names grows in step to fill the cluster column.
    for (std::int64_t i = 0; i < cluster_sizes[k]; ++i) {
      effects.push_back(b);
      names.push_back(name);
    }
  }
  simulation sim = draw_regression(accuracy, x, beta, pool_size, seed,
                                   cluster_sizes, effects);
  // Must follow draw_regression, which assigns extra from the covariates and would overwrite a
  // column added earlier. The cluster is thus the last extra column, with no value missing.
  sim.data.extra.push_back(
      {"cluster", std::move(names), std::vector<char>(effects.size(), 0)});
  return sim;
}

}  // namespace pairgibbs::host
