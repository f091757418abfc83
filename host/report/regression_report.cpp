// regression_report.cpp - the regression fit in tables and JSON; see
// regression_report.h.
#include "host/report/regression_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "host/data/csv_writer.h"
#include "host/data/model.h"
#include "host/report/accuracy_report.h"
#include "host/report/estimate_report.h"
#include "host/report/table_number.h"
#include "host/util/version.h"

namespace pairgibbs::host {

namespace {

using json = ordered_json;

// JSON has no NaN or infinity, so a figure that could not be computed is written as null.
json number_or_null(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

// One end that is not finite makes the whole interval null, so a reader finds either two numbers
// or none.
json pair_or_null(const interval &ci) {
  if (!std::isfinite(ci[0]) || !std::isfinite(ci[1])) return nullptr;
  return json::array({ci[0], ci[1]});
}

// Coefficients in fixed notation while both ends fit the interval's column
// of 22 (a slope on a covariate of scale 1e-200 is of order 1e200, which
// fixed notation writes in 200 digits, pushing every column after it out
// of line), odds ratios (which span magnitudes) in significant digits.
std::string interval_text(const interval &ci, bool odds = false) {
  // As in pair_or_null, half an interval is not shown. The limit of 9 for each end comes from the
  // column: 9 + 9 and the four characters of "[", ", " and "]" make 22.
  if (!std::isfinite(ci[0]) || !std::isfinite(ci[1])) return "n/a";
  return odds ? fmt::format("[{:.5g}, {:.5g}]", ci[0], ci[1])
              : fmt::format("[{}, {}]", column_number(ci[0], 5, 9),
                            column_number(ci[1], 5, 9));
}

// The model's line(s) first: the fixed effects' by default.
std::string method_lines(const regression_result &r, const design_notes &notes,
                         const std::string &model = "") {
  // clustered_table passes its own model text; the empty default selects the fixed-effects
  // wording.
  std::string s =
      !model.empty()
          ? model
          : "Baseline-category logit, reference cell 00: log(p_c / p_00) = "
            "x' beta_c for cells c = 10, 01, 11\n";
  // The start is worded by its name: "zero" gives "from beta = 0", and any other name is put after
  // "the". A fit that did not converge reports its last step in place of the tolerance.
  s += r.converged ? fmt::format(
                         "Newton's method converged after {} iterations "
                         "(last step below {:g} standard errors), from {}\n",
                         r.iterations, r.tol,
                         r.start == "zero" ? "beta = 0" : "the " + r.start)
                   : fmt::format(
                         "WARNING: Newton's method did not converge in {} "
                         "iterations (last step {:.3g} standard errors)\n",
                         r.iterations, r.max_step_se);
  s += "Standard errors from the observed information; Wald intervals are "
       "estimate +- 1.96 SE; odds ratios are exp(estimate), the odds of the "
       "cell against 00\n";
  // The first level is the reference and is read without a check, so a factor must have at least
  // one level. Levels a, b, c print as "levels a (reference), b, c".
  for (const factor_levels &f : notes.factors) {
    s += fmt::format("Factor {}: levels {} (reference)", f.name, f.levels[0]);
    for (std::size_t l = 1; l < f.levels.size(); ++l) s += ", " + f.levels[l];
    s += "\n";
  }
  if (notes.dropped > 0)
    s += fmt::format(
        "{} individuals in {} pools left out for a missing covariate\n",
        notes.dropped, notes.dropped_pools);
  return s;
}

// The last column is padded to its width like the rest, which would leave blanks at the end of the
// line. The argument is a copy, so the caller's string is untouched.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string cell_table(const regression_result &r, int cell, bool profile) {
  // At least 11 wide, and two more than the longest term: a term of 15 characters gives 17. It is
  // measured over r.terms, not over this cell's rows, so the tables of all three cells line up.
  std::size_t width = 11;
  for (const std::string &t : r.terms) width = std::max(width, t.size() + 2);
  std::string s = fmt::format("Cell {} ({}) against 00:\n", cell_names[cell],
                              cell_meanings[cell]);
  s += fmt::format("{:<{}}{:>11}{:>10}{:>9}{:>10}  {:<22}{:>11}  {:<22}",
                   "term", width, "estimate", "SE", "z", "Pr(>|z|)", "95% Wald",
                   "odds ratio", "95% interval");
  // The heading and the row value below hang on the same flag; they must change together or the
  // columns come apart.
  if (profile) s += "  95% profile";
  s = trimmed(s) + "\n";
  for (const coefficient &c : r.coefficients) {
    // The coefficients of all cells lie in one list, each marked with its cell, so each table
    // walks the whole list and takes its own.
    if (c.cell != cell) continue;
    // Each limit given to column_number is one less than its column (10 of 11, 9 of 10, 8 of 9),
    // which leaves a blank between neighbours. Odds ratios go by significant digits, as they can
    // span many magnitudes.
    s += fmt::format(
        "{:<{}}{:>11}{:>10}{:>9}{:>10}  {:<22}{:>11.5g}  "
        "{:<22}",
        c.term, width, column_number(c.estimate, 5, 10),
        column_number(c.se, 5, 9), column_number(c.z, 2, 8), p_value_text(c.p),
        interval_text(c.ci95), c.odds_ratio,
        interval_text(c.odds_ratio_ci95, true));
    if (profile) s += "  " + interval_text(c.ci95_profile);
    s = trimmed(s) + "\n";
  }
  return s;
}

// Whether the fit estimated accuracies.
bool any_free(const regression_result &r) {
  // One free accuracy is enough. The table and the JSON both ask this, so they agree on whether to
  // show the accuracies as estimates.
  return std::find(r.free.begin(), r.free.end(), true) != r.free.end();
}

}  // namespace

// The test for a finite value comes first because NaN < 2e-16 is false and would fall through to
// the number format. 1e-20 gives "<2e-16", 0.01234 gives "0.0123".
std::string p_value_text(double p) {
  if (!std::isfinite(p)) return "n/a";
  if (p < 2e-16) return "<2e-16";
  return fmt::format("{:.3g}", p);
}

// The method lines and each cell's table.
std::string coefficient_tables(const regression_result &r,
                               const design_notes &notes,
                               const std::string &model = "") {
  // Decided once over all coefficients, so the three tables have the same columns. One profile
  // interval is enough to show the column; coefficients without one read "n/a" there.
  const bool profile = std::any_of(
      r.coefficients.begin(), r.coefficients.end(),
      [](const coefficient &c) { return std::isfinite(c.ci95_profile[0]); });
  std::string s = method_lines(r, notes, model);
  // Starts at 1: cell 0 is the reference 00, which has no coefficients of its own.
  for (int cell = 1; cell < 4; ++cell) s += "\n" + cell_table(r, cell, profile);
  return s;
}

std::string regression_table(const regression_result &r,
                             const design_notes &notes) {
  std::string s = coefficient_tables(r, notes);
  // The accuracies get a table when the fit estimated at least one. A residual below 1e-12 is
  // given as a bound, since its digits at that size are rounding noise.
  if (any_free(r))
    s += fmt::format(
             "\nAccuracies estimated with the coefficients (constraint: sens "
             "+ spec >= 1 for each trait; KKT residual of their bounds {}):\n",
             r.kkt_residual < 1e-12 ? std::string("below 1e-12")
                                    : fmt::format("{:.2g}", r.kkt_residual)) +
         accuracy_header() +
         accuracy_rows(r.free, accuracies_of(r.accuracy), r.accuracy_se,
                       r.accuracy_ci95, r.accuracy_wald_unreliable,
                       r.accuracy_ci95_profile);
  s += fmt::format(
      "\nLog-likelihood {:.6f} with {} parameters; deviance {:.4f}; AIC "
      "{:.4f}; BIC {:.4f} (nobs {})\n",
      r.loglik, r.parameters, r.deviance, r.aic, r.bic, r.nobs);
  // The sign goes with the number, so the text reads "p = 0.0123" or "p < 2e-16". The small case
  // is caught here because p_value_text would give "<2e-16" after the "= ".
  if (r.has_lr_test)
    s += fmt::format(
        "Likelihood-ratio test against the intercept-only model "
        "(log-likelihood {:.6f}): chi-square {:.4f} on {} df, p {}\n",
        r.loglik_null, r.lr_statistic, r.lr_df,
        r.lr_p < 2e-16 ? "< 2e-16" : "= " + p_value_text(r.lr_p));
  return s;
}

// Empty when no individual was left out and the fit left no note, so callers can print or append
// it as it is.
std::string regression_note(const regression_result &r,
                            const design_notes &notes) {
  std::string s;
  if (notes.dropped > 0)
    s += fmt::format(
        "regress: left out {} individuals in {} pools with a missing "
        "covariate\n",
        notes.dropped, notes.dropped_pools);
  if (!r.note.empty()) s += "warning: " + r.note + "\n";
  return s;
}

// A fit that did not converge still gives a posterior, so the line says which it was, in capitals
// if not. The regression's own notes follow, as the posterior rests on that fit.
std::string regression_posterior_summary(const regression_result &r,
                                         const design_notes &notes) {
  std::string s = fmt::format(
      "posterior: exact, {} individuals, each at its fitted cells given its "
      "covariates ({}) from the regression's maximum-likelihood fit "
      "(log-likelihood {:.6f}, {})\n",
      r.nind, fmt::join(r.terms, ", "), r.loglik,
      r.converged ? "converged" : "NOT converged");
  return s + regression_note(r, notes);
}

json regression_json(const regression_result &r, const design_notes &notes) {
  // ordered_json writes keys in the order they are first set, so the order of the statements below
  // is the order in the output; clustered_json builds on it.
  json j = {{"version", version}, {"format", json_format}, {"method", "exact"}};
  j["model"] = "baseline-category logit";
  j["reference_cell"] = "00";
  j["individuals"] = r.nind;
  j["pools"] = r.pools;
  j["nobs"] = r.nobs;
  j["dropped"] = notes.dropped;
  j["dropped_pools"] = notes.dropped_pools;
  j["sens"] = r.accuracy.sens;
  j["spec"] = r.accuracy.spec;
  // "sens" and "spec" above are written for given and estimated accuracies alike; the keys on
  // their errors, bounds and identification come in when at least one was estimated.
  if (any_free(r)) {
    add_accuracy_keys(j, r.free, r.accuracy_se, r.accuracy_ci95,
                      r.accuracy_ci95_profile, r.accuracy_wald_unreliable,
                      r.accuracy_boundary, r.constraint_active);
    j["unidentified"] = r.unidentified;
  }
  j["terms"] = r.terms;
  // The reference is the first level, written under its own key as well so that a reader need not
  // know that convention.
  json factors = json::array();
  for (const factor_levels &f : notes.factors)
    factors.push_back(
        {{"name", f.name}, {"levels", f.levels}, {"reference", f.levels[0]}});
  j["factors"] = factors;
  json coefficients = json::array();
  for (const coefficient &c : r.coefficients)
    coefficients.push_back(
        {{"cell", cell_names[c.cell]},
         {"term", c.term},
         {"estimate", c.estimate},
         {"se", number_or_null(c.se)},
         {"z", number_or_null(c.z)},
         {"p", number_or_null(c.p)},
         {"ci95", pair_or_null(c.ci95)},
         {"odds_ratio", c.odds_ratio},
         {"odds_ratio_ci95", pair_or_null(c.odds_ratio_ci95)},
         {"ci95_profile", pair_or_null(c.ci95_profile)}});
  j["coefficients"] = coefficients;
  // The covariance is stored flat, row after row, and must hold d * d values in the order of
  // r.beta. Row a runs from a * d up to (a + 1) * d: with d = 6, row 1 is elements 6 to 11. It is
  // written as an array of d rows.
  const std::size_t d = r.beta.size();
  json cov = json::array();
  for (std::size_t a = 0; a < d; ++a)
    cov.push_back(std::vector<double>(r.covariance.begin() + a * d,
                                      r.covariance.begin() + (a + 1) * d));
  j["covariance"] = cov;
  j["loglik"] = r.loglik;
  j["deviance"] = r.deviance;
  j["aic"] = r.aic;
  j["bic"] = r.bic;
  j["parameters"] = r.parameters;
  // The key is written either way, as null when no test was made, so its absence never has to be
  // told from a missing test.
  j["lr_test"] = r.has_lr_test ? json{{"statistic", r.lr_statistic},
                                      {"df", r.lr_df},
                                      {"p", r.lr_p},
                                      {"loglik_null", r.loglik_null}}
                               : json(nullptr);
  j["converged"] = r.converged;
  j["iterations"] = r.iterations;
  j["max_step_se"] = r.max_step_se;
  j["start"] = r.start;
  j["patterns"] = r.patterns;
  j["note"] = r.note;
  return j;
}

std::string clustered_table(const clustered_result &r,
                            const design_notes &notes) {
  // The clustered result holds an ordinary regression result, so its coefficients go through the
  // same tables as a fit without clusters, under a different model text.
  const regression_result &f = r.fit;
  // clang-format off
  std::string model = "Baseline-category logit with random intercepts, reference cell 00: log(p_c / p_00) = x' beta_c + z_c' b_k for cells c = 10, 01, 11 and cluster k, z_10 = (1, 0), z_01 = (0, 1), z_11 = (1, 1): b_k1 shifts trait 1's log odds, b_k2 trait 2's; b_k ~ N(0, Sigma)\n";
  // Each cluster has two random intercepts, so the grid has nagq nodes in each of two directions:
  // nagq = 7 means 49 points per cluster. With a single node the quadrature is the Laplace
  // approximation, and the line says so.
  model += fmt::format("Marginal likelihood by adaptive Gauss-Hermite quadrature over each of the {} clusters, {} x {} nodes on its mode's grid{}\n", r.nclusters, r.nagq, r.nagq, r.nagq == 1 ? " (the Laplace approximation)" : "");
  // clang-format on
  std::string s = coefficient_tables(f, notes, model);
  s += fmt::format("\nRandom intercepts, {} clusters:\n", r.nclusters);
  s += fmt::format("{:<16}{:>11}{:>10}  {}\n", "component", "estimate", "SE",
                   "95% profile");
  // Estimate and standard error are tested apart, because a component on the boundary can have an
  // estimate but no Wald standard error; its row then shows "n/a" for the SE beside the profile
  // interval.
  const auto row = [&](const char *name, double est, double se,
                       const interval &ci) {
    std::string line = fmt::format(
        "{:<16}{:>11}{:>10}  {}", name,
        std::isfinite(est) ? column_number(est, 5, 10) : "n/a",
        std::isfinite(se) ? column_number(se, 5, 9) : "n/a", interval_text(ci));
    return trimmed(line) + "\n";
  };
  s += row("sd1 (trait 1)", r.sd[0], r.sd_se[0], r.sd_ci95_profile[0]);
  s += row("sd2 (trait 2)", r.sd[1], r.sd_se[1], r.sd_ci95_profile[1]);
  s += row("cor", r.cor, r.cor_se, r.cor_ci95_profile);
  if (!r.boundary.empty())
    s += fmt::format(
        "On the boundary: {} (no Wald SE; the profile interval "
        "stands)\n",
        fmt::join(r.boundary, ", "));
  // f.parameters counts Sigma's three (two standard deviations and the correlation) with the
  // coefficients, so they are taken off again for the split: 12 parameters are 9 coefficients and
  // 3.
  s += fmt::format(
      "\nLog-likelihood {:.6f} with {} parameters ({} coefficients and "
      "Sigma's 3); deviance {:.4f}; AIC {:.4f}; BIC {:.4f} (nobs {})\n",
      f.loglik, f.parameters, f.parameters - 3, f.deviance, f.aic, f.bic,
      f.nobs);
  s += fmt::format(
      "Likelihood-ratio test of no cluster variation (Sigma = 0: the fit "
      "without clusters, log-likelihood {:.6f}): chi-square {:.4f}, p {} "
      "(50:50 mixture of chi-square(2) and chi-square(3))\n",
      r.loglik_fixed, r.lr_statistic,
      r.lr_p < 2e-16 ? "< 2e-16" : "= " + p_value_text(r.lr_p));
  // A finite loglik_check is the sign that a second fit with another number of nodes was made. The
  // difference is that fit minus this one, so a positive figure means the refit's log-likelihood
  // is higher.
  if (std::isfinite(r.loglik_check))
    s += fmt::format(
        "Refitted with nagq {}: log-likelihood {:.6f}, {:.3g} from this fit\n",
        r.nagq_check, r.loglik_check, r.loglik_check - f.loglik);
  return s;
}

std::string clustered_note(const clustered_result &r,
                           const design_notes &notes) {
  return regression_note(r.fit, notes);
}

json clustered_json(const clustered_result &r, const design_notes &notes) {
  // Starts from the plain regression's JSON and changes it, so a key added there appears here too.
  json j = regression_json(r.fit, notes);
  // Setting a key that exists changes its value and leaves its place, so "model" stays near the
  // top.
  j["model"] = "baseline-category logit with random intercepts";
  // The test against the intercept-only model gives way to "lr_test_clusters", which compares this
  // fit with the one without clusters.
  j.erase("lr_test");
  // A braced list becomes a JSON object when each element is a pair that begins with a string, and
  // an array otherwise. So "sd" becomes [sd1, sd2], and "sd_ci95_profile" an array of two
  // intervals, either of which may be null.
  j["random_effects"] = {
      {"parameterisation",
       "one random intercept per trait: b_k1 on cells 10 and 11, b_k2 on "
       "cells 01 and 11"},
      {"sd", {r.sd[0], r.sd[1]}},
      {"cor", number_or_null(r.cor)},
      {"sd_se", {number_or_null(r.sd_se[0]), number_or_null(r.sd_se[1])}},
      {"cor_se", number_or_null(r.cor_se)},
      {"sd_ci95_profile",
       {pair_or_null(r.sd_ci95_profile[0]),
        pair_or_null(r.sd_ci95_profile[1])}},
      {"cor_ci95_profile", pair_or_null(r.cor_ci95_profile)},
      {"boundary", r.boundary}};
  j["nclusters"] = r.nclusters;
  j["nagq"] = r.nagq;
  j["lr_test_clusters"] = {{"statistic", r.lr_statistic},
                           {"p", r.lr_p},
                           {"loglik_fixed", r.loglik_fixed},
                           {"mixture", "50:50 chi-square(2), chi-square(3)"}};
  // Null when no refit was made, by the same test as in clustered_table, so that the table and the
  // JSON agree.
  j["check_nagq"] = std::isfinite(r.loglik_check)
                        ? json{{"nagq", r.nagq_check},
                               {"loglik", r.loglik_check},
                               {"difference", r.loglik_check - r.fit.loglik}}
                        : json(nullptr);
  // The keys every regress output ends with, after the new ones.
  for (const char *k : {"converged", "iterations", "max_step_se", "start",
                        "patterns", "note"}) {
    // Assigning to a key in place would not move it, so each is copied, erased and set again,
    // which appends it at the end. The copy must come before the erase. regression_json has set
    // all six, so the lookup finds them.
    json v = j[k];
    j.erase(k);
    j[k] = v;
  }
  return j;
}

void write_cluster_effects(std::ostream &out, const clustered_result &r) {
  csv_writer w(out);
  // The header is fixed text, so the order of the writes below must match it: the cluster, its
  // size, then mode and standard error for each trait.
  w.raw("cluster,individuals,b1,se1,b2,se2\n");
  for (const cluster_effect &e : r.effects) {
    w.field(e.cluster);
    w.put(',');
    w.raw(std::to_string(e.individuals));
    // The first pass fills b1 and se1, the second b2 and se2. Each value puts its own comma in
    // front, so none is left at the end of the row.
    for (std::size_t t = 0; t < 2; ++t) {
      w.put(',');
      w.number(e.mode[t]);
      w.put(',');
      w.number(e.se[t]);
    }
    w.end_row();
  }
  w.finish();
}

}  // namespace pairgibbs::host
