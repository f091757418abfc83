// estimate_report.cpp - the estimate in words, tables and JSON; see
// estimate_report.h.
#include "host/report/estimate_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/util/small_matrix.h"
#include "host/util/version.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

namespace {

// JSON has no spelling for NaN or infinity, so both become an explicit null. A standard error that
// could not be computed travels as NaN through the helpers below and turns into null only here.
ordered_json number_or_null(double v) {
  return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

// An interval is written whole or not at all: one end that is not finite makes the entire value
// null, so a reader never meets a pair with a single usable end.
ordered_json interval_or_null(const interval &ci) {
  if (!std::isfinite(ci[0]) || !std::isfinite(ci[1])) return nullptr;
  return ordered_json::array({ci[0], ci[1]});
}

ordered_json matrix_json(const matrix4 &m) {
  ordered_json rows = ordered_json::array();
  // Each row converts to an array of its own, so the matrix comes out nested, row by row, in the
  // order of "cells".
  for (const auto &row : m) rows.push_back(row);
  return rows;
}

// The keys that both routes start with, up to the empty "se" and "ci95".
template <typename Result>
ordered_json head(const char *method, const Result &r) {
  // The braces hold pairs that start with a string, which nlohmann::json reads as an object.
  // ordered_json prints keys in the order they are first assigned, so the order of the statements
  // here and in the callers is the order of the output.
  ordered_json j = {
      {"version", version}, {"format", json_format}, {"method", method}};
  j["individuals"] = r.nind;
  j["pools"] = r.pools;
  j["sens"] = r.accuracy.sens;
  j["spec"] = r.accuracy.spec;
  // This order fixes the index used throughout: 0 is neither trait, 1 the first trait alone, 2 the
  // second alone, 3 both. Every loop over k < 4 relies on it.
  j["cells"] = ordered_json::array({"00", "10", "01", "11"});
  j["estimate"] = r.p;
  // Created empty to hold their place right after "estimate"; the caller must push four entries
  // into each, in the order of "cells".
  j["se"] = ordered_json::array();
  j["ci95"] = ordered_json::array();
  return j;
}

// A number of the table: 5 decimals, more below 0.001 so that a rare
// cell's figures keep 3 significant digits, and 3 significant digits in
// exponent form below 1e-6.
std::string num(double x) {
  const double a = std::fabs(x);
  // The negated comparison also catches NaN, which would fail a plain a >= 0.001. Zero has to
  // leave here as well, because log10(0) is minus infinity and converting that to int is
  // undefined.
  if (!(a < 0.001) || a == 0) return fmt::format("{:.5f}", x);
  if (a < 1e-6) return fmt::format("{:.2e}", x);
  // For 0.000123 the logarithm is about -3.91 and its floor -4, which gives 2 + 4 = 6 decimals and
  // prints 0.000123; for 0.000005 the floor is -6, which gives 8 decimals and prints 0.00000500.
  const int decimals = 2 - static_cast<int>(std::floor(std::log10(a)));
  return fmt::format("{:.{}f}", x, decimals);
}

std::string se_text(double se) { return std::isfinite(se) ? num(se) : "n/a"; }

// Only the lower end is tested, so an interval that could not be computed has to be marked there.
// The asterisk refers to the footnote under the exact table.
std::string ci_text(const interval &ci, bool unreliable = false) {
  if (!std::isfinite(ci[0])) return "n/a";
  return fmt::format("[{}, {}]{}", num(ci[0]), num(ci[1]),
                     unreliable ? "*" : "");
}

// The width of a column of intervals: the header's 21, or the widest text
// and three spaces.
std::size_t interval_width(const std::vector<std::string> &texts) {
  // Two numbers of the form 0.12345 make a text of 18 characters, which with three spaces fills
  // exactly 21. An asterisk or a rare cell's extra decimals push the width beyond that.
  std::size_t w = 21;
  for (const std::string &t : texts) w = std::max(w, t.size() + 3);
  return w;
}

// Both ends count as inside, so a true value of 0 is covered by an interval that starts at exactly
// 0.
std::string covers(const interval &ci, double t) {
  if (!std::isfinite(ci[0])) return "n/a";
  return ci[0] <= t && t <= ci[1] ? "yes" : "NO";
}

// A trait's prevalence is the cell with that trait alone plus the cell with both; t counts from 0.
// With cells 0.85, 0.05, 0.07, 0.03 the result is 0.08 for t = 0 and 0.10 for t = 1.
double truth_prevalence(const model &truth, int t) {
  return (t == 0 ? truth.cellp[1] : truth.cellp[2]) + truth.cellp[3];
}

// --- the Gibbs route ---------------------------------------------------------

bool have_se(const estimate_result &r) { return r.se_problem.empty(); }

// The same sum as truth_prevalence, taken over the estimated cells; the two must keep the same
// cell indices for the coverage column to compare like with like.
double trait_p(const estimate_result &r, int t) {
  return (t == 0 ? r.p[1] : r.p[2]) + r.p[3];
}

// The two cell estimates are correlated, so the error of their sum needs the covariance matrix and
// cannot be had from the two standard errors alone.
double trait_se(const estimate_result &r, int t) {
  return have_se(r) ? sum_se(r.louis.cov, t == 0 ? 1 : 2, 3) : std::nan("");
}

// The results of Louis's method are read only when no problem was recorded. The NaN returned
// otherwise becomes "n/a" in the tables and null in the JSON.
double cell_se(const estimate_result &r, std::size_t k) {
  return have_se(r) ? r.louis.se[k] : std::nan("");
}

// A missing standard error gives an interval with NaN at both ends, the form that ci_text, covers
// and interval_or_null all recognise as absent.
interval wald(double p, double se) {
  return std::isfinite(se) ? interval95(p, se)
                           : interval{std::nan(""), std::nan("")};
}

}  // namespace

// Gives two lines, each with its own newline: how the iterations ended, then either how the
// standard errors were obtained or why there are none.
std::string estimate_method(const estimate_result &r) {
  std::string s;
  if (r.converged)
    s += fmt::format("Monte-Carlo EM converged after {} iterations",
                     r.iterations);
  else
    s += fmt::format(
        "WARNING: Monte-Carlo EM did not converge within {} iterations",
        r.iterations);
  s += fmt::format(
      " ({} chains, {} counted sweeps per chain in the last E-step, seed {})\n",
      r.options.mcem.chains, r.sweeps, r.options.seed);
  if (!have_se(r))
    return s + fmt::format("No standard errors: {}\n", r.se_problem);
  // clang-format off
  return s + fmt::format("Standard errors by Louis's method from {} x {} score sweeps; missing information {:.1f}%\n",
                         r.options.mcem.chains, r.options.mcem.score_sweeps, 100 * r.louis.missing_fraction);
  // clang-format on
}

namespace {

// --- the exact route ---------------------------------------------------------

std::string method_lines(const exact_result &r) {
  // Below 1e-12 the residual is rounding, whose digits mean nothing.
  const std::string kkt = r.kkt_residual < 1e-12
                              ? std::string("below 1e-12")
                              : fmt::format("{:.2g}", r.kkt_residual);
  // Where the data do not identify the cells, the maximiser's stop says
  // nothing about the estimate: the note says why.
  const char *status = !r.identified ? "not identified"
                       : r.converged ? "converged"
                                     : "NOT converged";
  // clang-format off
  return fmt::format(
      "Exact maximum likelihood: {} after {} iterations (Newton steps on the simplex, EM where Newton cannot climb), KKT residual {}; log-likelihood {:.6f}\n"
      "Standard errors from the observed information; Wald intervals are estimate +- 1.96 SE, profile intervals where the likelihood ratio reaches the chi-square(1) 95% point\n",
      status, r.iterations, kkt, r.loglik);
  // clang-format on
}

// The exact table's rows: four cells, then the two prevalences.
struct exact_row {
  std::string label;
  // Without a known truth this field is NaN and covers is empty; the table then leaves both
  // columns out and reads neither. A NaN se is printed as "n/a".
  double truth, estimate, se;
  // The intervals are kept as finished text because the column width must be known before the
  // first row is printed.
  std::string wald, profile, covers;
};

// Callers depend on the order: indices 0 to 3 are the cells, 4 and 5 the prevalences. Coverage is
// judged by the profile interval, not the Wald one.
std::vector<exact_row> exact_rows(const exact_result &r, const model *truth) {
  std::vector<exact_row> rows;
  for (std::size_t k = 0; k < 4; ++k) {
    const double t = truth ? truth->cellp[k] : std::nan("");
    rows.push_back({fmt::format("{:<6}{}", cell_names[k], cell_meanings[k]), t,
                    r.p[k], r.se[k], ci_text(r.ci95[k], r.wald_unreliable[k]),
                    ci_text(r.ci95_profile[k]),
                    truth ? covers(r.ci95_profile[k], t) : ""});
  }
  for (std::size_t t = 0; t < 2; ++t) {
    const double tp =
        truth ? truth_prevalence(*truth, static_cast<int>(t)) : std::nan("");
    rows.push_back(
        {fmt::format("trait {} prevalence", t + 1), tp, r.prevalence[t],
         r.prevalence_se[t],
         ci_text(r.prevalence_ci95[t], r.prevalence_wald_unreliable[t]),
         ci_text(r.prevalence_ci95_profile[t]),
         truth ? covers(r.prevalence_ci95_profile[t], tp) : ""});
  }
  return rows;
}

}  // namespace

std::string estimate_table(const estimate_result &r, const model *truth) {
  // All six interval texts are built first, cells at 0 to 3 and traits at 4 and 5, so that one
  // width fits the header and every row.
  std::vector<std::string> cis;
  for (std::size_t k = 0; k < 4; ++k)
    cis.push_back(ci_text(wald(r.p[k], cell_se(r, k))));
  for (int t = 0; t < 2; ++t)
    cis.push_back(ci_text(wald(trait_p(r, t), trait_se(r, t))));
  const std::size_t w = interval_width(cis);
  std::string s = estimate_method(r) + "\n";
  // In {:<{}} the inner braces take the width from the argument list, so w must directly follow
  // the text it pads. Header and rows share the same widths and have to be changed together.
  if (truth)
    s += fmt::format("{:<25}{:>9}{:>10}{:>10}  {:<{}}{:>7}{:>11}\n",
                     "cell  status pair", "truth", "estimate", "SE",
                     "95% interval", w, "covers", "MC SE");
  else
    s += fmt::format("{:<25}{:>10}{:>10}  {:<{}}{:>10}\n", "cell  status pair",
                     "estimate", "SE", "95% interval", w, "MC SE");
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string label =
        fmt::format("{:<6}{}", cell_names[k], cell_meanings[k]);
    const double p = r.p[k];
    // The numeric interval is computed again because cis holds only rounded text, and covers must
    // compare the unrounded ends.
    const interval ci = wald(p, cell_se(r, k));
    if (truth)
      s += fmt::format("{:<25}{:>9}{:>10}{:>10}  {:<{}}{:>7}{:>11}\n", label,
                       num(truth->cellp[k]), num(p), se_text(cell_se(r, k)),
                       cis[k], w, covers(ci, truth->cellp[k]), num(r.mcse[k]));
    else
      s += fmt::format("{:<25}{:>10}{:>10}  {:<{}}{:>10}\n", label, num(p),
                       se_text(cell_se(r, k)), cis[k], w, num(r.mcse[k]));
  }
  s += "\n";
  // The prevalence rows stop before the "MC SE" column, since that error is reported for single
  // cells only.
  for (int t = 0; t < 2; ++t) {
    const double p = trait_p(r, t), se = trait_se(r, t);
    const std::string label = fmt::format("trait {} prevalence", t + 1);
    const std::string &ci = cis[static_cast<std::size_t>(4 + t)];
    if (truth)
      s += fmt::format("{:<25}{:>9}{:>10}{:>10}  {:<{}}{:>7}\n", label,
                       num(truth_prevalence(*truth, t)), num(p), se_text(se),
                       ci, w, covers(wald(p, se), truth_prevalence(*truth, t)));
    else
      s += fmt::format("{:<25}{:>10}{:>10}  {}\n", label, num(p), se_text(se),
                       ci);
  }
  return s;
}

std::string estimate_table(const exact_result &r, const model *truth) {
  const std::vector<exact_row> rows = exact_rows(r, truth);
  std::vector<std::string> intervals;
  for (const exact_row &row : rows) {
    intervals.push_back(row.wald);
    intervals.push_back(row.profile);
  }
  // Both interval columns share one width, the widest text of either kind.
  const std::size_t w = interval_width(intervals);
  std::string s = method_lines(r) + "\n";
  if (truth)
    s += fmt::format("{:<25}{:>9}{:>10}{:>10}  {:<{}}{:<{}}{}\n",
                     "cell  status pair", "truth", "estimate", "SE", "95% Wald",
                     w, "95% profile", w, "covers");
  else
    s += fmt::format("{:<25}{:>10}{:>10}  {:<{}}{}\n", "cell  status pair",
                     "estimate", "SE", "95% Wald", w, "95% profile");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const exact_row &row = rows[i];
    // Row 4 is the first prevalence; the empty line sets it apart from the cells.
    if (i == 4) s += "\n";
    if (truth)
      s += fmt::format("{:<25}{:>9}{:>10}{:>10}  {:<{}}{:<{}}{}\n", row.label,
                       num(row.truth), num(row.estimate), se_text(row.se),
                       row.wald, w, row.profile, w, row.covers);
    else
      s += fmt::format("{:<25}{:>10}{:>10}  {:<{}}{}\n", row.label,
                       num(row.estimate), se_text(row.se), row.wald, w,
                       row.profile);
  }
  // These are the flags exact_rows passed to ci_text, so the footnote is tied to the same source
  // as the asterisks.
  const auto &u = r.wald_unreliable;
  const auto &pu = r.prevalence_wald_unreliable;
  const bool marked = std::count(u.begin(), u.end(), true) +
                          std::count(pu.begin(), pu.end(), true) >
                      0;
  // clang-format off
  if (marked) s += "\n* unreliable: the profile interval reaches more than twice as far from the estimate\n";
  // clang-format on
  if (!r.note.empty()) s += "\n" + r.note + "\n";
  return s;
}

// Empty when there is nothing to warn about; both warnings can appear together, each on its own
// line.
std::string estimate_note(const estimate_result &r) {
  std::string s;
  // clang-format off
  if (!r.converged)
    s += fmt::format("warning: Monte-Carlo EM did not converge within {} iterations (raise --max-iter or --max-sweeps)\n", r.iterations);
  // clang-format on
  if (!have_se(r)) s += "warning: no standard errors: " + r.se_problem + "\n";
  return s;
}

// Without identification the convergence warning is left out, because the maximiser's stop then
// says nothing about the estimate. The cell notes follow in either case.
std::string estimate_note(const exact_result &r) {
  // clang-format off
  if (!r.identified)
    return "warning: the data do not identify the cell probabilities (the observed information is flat along a direction they move): the estimate is one of many with the same likelihood\n" + cell_note_lines(r);
  // clang-format on
  return convergence_note_line(r) + cell_note_lines(r);
}

std::string convergence_note_line(const exact_result &r) {
  if (r.converged) return "";
  // clang-format off
  return fmt::format("warning: the exact maximisation stopped after {} iterations with KKT residual {:.3g}, above the tolerance\n", r.iterations, r.kkt_residual);
  // clang-format on
}

std::string cell_note_lines(const exact_result &r) {
  std::string s;
  // clang-format off
  bool boundary = false;
  for (std::size_t k = 0; k < 4; ++k)
    if (r.boundary[k]) {
      boundary = true;
      s += fmt::format("note: cell {} ({}) is on the boundary: estimate exactly 0, no SE\n", cell_names[k], cell_meanings[k]);
    }
  // A covariance that is not finite means there are no standard errors for the other cells, so the
  // remark about them would have no subject.
  if (boundary && std::isfinite(r.cov[0][0]))
    s += "note: the other cells' SEs are conditional on the boundary cells being exactly 0; the profile intervals are not\n";
  for (std::size_t k = 0; k < 4; ++k)
    if (r.wald_unreliable[k])
      s += fmt::format("warning: the Wald interval of cell {} ({}) is unreliable: its profile interval reaches more than twice as far from the estimate\n", cell_names[k], cell_meanings[k]);
  for (std::size_t t = 0; t < 2; ++t)
    if (r.prevalence_wald_unreliable[t])
      s += fmt::format("warning: the Wald interval of the prevalence of trait {} is unreliable: its profile interval reaches more than twice as far from the estimate\n", t + 1);
  // Data that do not identify the cells get their own, stronger warning in estimate_note, so this
  // one is kept for estimates that are identified but only weakly.
  if (r.identified && r.min_information < weak_information)
    s += fmt::format("warning: the information is weak along one direction (smallest eigenvalue {:.3g}, condition number {:.3g}): the note names the parameters that move along it; prefer the profile intervals\n", r.min_information, r.condition_number);
  // clang-format on
  return s;
}

ordered_json estimate_json(const estimate_result &r) {
  ordered_json j = head("gibbs", r);
  for (std::size_t k = 0; k < 4; ++k) {
    // Fills the arrays that head left empty, one entry per cell even when the standard errors are
    // missing, so that positions still match "cells".
    j["se"].push_back(number_or_null(cell_se(r, k)));
    j["ci95"].push_back(interval_or_null(wald(r.p[k], cell_se(r, k))));
  }
  j["mc_se"] = r.mcse;
  j["estep_mc_se"] = r.estep_mcse;
  // The key does not exist yet: operator[] creates it as null and the first push_back turns it
  // into an array. Without standard errors it holds four nulls, not one.
  for (std::size_t k = 0; k < 4; ++k)
    j["mc_se_of_se"].push_back(have_se(r) ? number_or_null(r.se_mcse[k])
                                          : ordered_json(nullptr));
  j["covariance"] =
      have_se(r) ? matrix_json(r.louis.cov) : ordered_json(nullptr);
  ordered_json prev = ordered_json::object();
  for (int t = 0; t < 2; ++t)
    prev[fmt::format("trait{}", t + 1)] = {
        {"estimate", trait_p(r, t)},
        {"se", number_or_null(trait_se(r, t))},
        {"ci95", interval_or_null(wald(trait_p(r, t), trait_se(r, t)))}};
  j["prevalence"] = prev;
  // Null here means that standard errors exist; otherwise the text gives the reason they do not.
  j["se_problem"] =
      have_se(r) ? ordered_json(nullptr) : ordered_json(r.se_problem);
  j["missing_information"] = number_or_null(r.louis.missing_fraction);
  j["converged"] = r.converged;
  j["iterations"] = r.iterations;
  j["sweeps"] = r.sweeps;
  j["total_sweeps"] = r.total_sweeps;
  j["score_sweeps"] = r.options.mcem.score_sweeps;
  j["chains"] = r.options.mcem.chains;
  j["seed"] = r.options.seed;
  j["tol"] = r.options.mcem.tol;
  j["start"] = r.start;
  // Starting from an array makes an empty history print as [] and not as null.
  ordered_json hist = ordered_json::array();
  for (const auto &h : r.history)
    hist.push_back({{"estimate", h.p},
                    {"mc_se", h.mcse},
                    {"sweeps", h.sweeps},
                    {"to_fixed_point", h.to_fixed_point}});
  j["history"] = hist;
  return j;
}

ordered_json estimate_json(const exact_result &r) {
  ordered_json j = head("exact", r);
  // Added before the loop so that the key follows "ci95" directly and is an array like it.
  j["ci95_profile"] = ordered_json::array();
  for (std::size_t k = 0; k < 4; ++k) {
    j["se"].push_back(number_or_null(r.se[k]));
    j["ci95"].push_back(interval_or_null(r.ci95[k]));
    j["ci95_profile"].push_back(interval_or_null(r.ci95_profile[k]));
  }
  // The first entry stands for the whole matrix: if it is not finite, the key is null instead of a
  // matrix with gaps.
  const bool have_cov = std::isfinite(r.cov[0][0]);
  j["covariance"] = have_cov ? matrix_json(r.cov) : ordered_json(nullptr);
  j["wald_unreliable"] = r.wald_unreliable;
  j["prevalence_wald_unreliable"] = r.prevalence_wald_unreliable;
  ordered_json prev = ordered_json::object();
  for (std::size_t t = 0; t < 2; ++t)
    prev[fmt::format("trait{}", t + 1)] = {
        {"estimate", r.prevalence[t]},
        {"se", number_or_null(r.prevalence_se[t])},
        {"ci95", interval_or_null(r.prevalence_ci95[t])},
        {"ci95_profile", interval_or_null(r.prevalence_ci95_profile[t])}};
  j["prevalence"] = prev;
  j["boundary"] = r.boundary;
  j["loglik"] = r.loglik;
  j["df"] = r.df;
  j["aic"] = r.aic;
  j["bic"] = r.bic;
  j["converged"] = r.converged;
  j["identified"] = r.identified;
  j["unidentified"] = r.unidentified;
  j["condition_number"] = number_or_null(r.condition_number);
  j["min_information"] = number_or_null(r.min_information);
  j["iterations"] = r.iterations;
  j["kkt_residual"] = number_or_null(r.kkt_residual);
  j["note"] = r.note;
  return j;
}

std::string comparison_table(const exact_result &exact,
                             const estimate_result &gibbs, const model &truth) {
  std::string s = fmt::format("{:<25}{:>9}{:>10}{:>10}{:>12}{:>10}{:>12}\n",
                              "cell  status pair", "truth", "exact", "SE",
                              "Gibbs", "SE", "MC SE");
  // The label is split into 6 and 19 characters, which add up to the 25 of the header and of the
  // prevalence rows.
  for (std::size_t k = 0; k < 4; ++k)
    s += fmt::format("{:<6}{:<19}{:>9}{:>10}{:>10}{:>12}{:>10}{:>12}\n",
                     cell_names[k], cell_meanings[k], num(truth.cellp[k]),
                     num(exact.p[k]), se_text(exact.se[k]), num(gibbs.p[k]),
                     se_text(cell_se(gibbs, k)), num(gibbs.mcse[k]));
  s += "\n";
  // The trait rows have no MC SE, as in the Gibbs table, so they end one column early.
  for (std::size_t t = 0; t < 2; ++t)
    s += fmt::format("{:<25}{:>9}{:>10}{:>10}{:>12}{:>10}\n",
                     fmt::format("trait {} prevalence", t + 1),
                     num(truth_prevalence(truth, static_cast<int>(t))),
                     num(exact.prevalence[t]), se_text(exact.prevalence_se[t]),
                     num(trait_p(gibbs, static_cast<int>(t))),
                     se_text(trait_se(gibbs, static_cast<int>(t))));
  return s;
}

}  // namespace pairgibbs::host
