// bayes_report.cpp - the Bayesian route in words, tables, JSON and CSV; see
// bayes_report.h.
#include "host/report/bayes_report.h"

#include <fmt/format.h>

#include <cmath>

#include "host/report/table_number.h"
#include "host/util/version.h"

namespace pairgibbs::host {

namespace {

// Formats a finished bayes_result as a table, stderr warnings, JSON and a CSV of draws, without
// changing it or computing new statistics. The table and the warning lines draw on the same lists,
// r.warnings for the chains and r.unidentified for parameters the data say nothing about, and keep
// the two apart because more sweeps help only the first. bayes_summary_lines() joins both texts,
// so its output mentions these problems twice, once in each form. Each free accuracy is shown with
// its Beta prior and each fixed one with its value.
ordered_json or_null(double v) {
  return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

// Effective sample sizes are shown without decimals, and the 9 passed on is the width of the two
// ESS columns in bayes_table().
std::string size_text(double v) {
  return std::isfinite(v) ? column_number(v, 0, 9) : "n/a";
}

// A fixed accuracy has no prior, so its start value is shown as the constant it is held at. A free
// sens1 with parameters 2 and 1 adds "; sens1 ~ Beta(2, 1)".
std::string priors_line(const bayes_result &r) {
  const cell4 &a = r.prior.cellp;
  std::string s = fmt::format("Priors: cellp ~ Dirichlet({}, {}, {}, {})", a[0],
                              a[1], a[2], a[3]);
  for (const accuracy_parameter &q : r.accuracies) {
    if (q.free)
      s += fmt::format("; {} ~ Beta({}, {})", q.name, q.prior.a, q.prior.b);
    else
      s += fmt::format("; {} = {} (fixed)", q.name, q.start);
  }
  return s + "\n";
}

// The free parameters the data do not identify, with why, for a sentence.
std::string unidentified_text(const bayes_result &r) {
  std::string s;
  for (const unidentified_parameter &u : r.unidentified)
    s += fmt::format("{}{} ({})", s.empty() ? "" : "; ", u.name, u.why);
  return s;
}

}  // namespace

std::string bayes_table(const bayes_result &r) {
  const bayes_options &o = r.options;
  // r.general selects both the sweep's name and the unit the blocks are made of: linked groups for
  // the general sweep, pools for the library.
  std::string s = fmt::format(
      "Bayesian estimate by data augmentation: {} chains x {} iterations ({} "
      "burn-in, {} kept each), seed {}; each iteration one sweep of the "
      "{} over {} block{} of {}, then the cells from their Dirichlet "
      "and the free accuracies from their Beta full conditionals, with sens "
      "+ spec > 1\n",
      o.chains, o.sweeps, o.burn, r.kept, o.seed,
      r.general ? "general sweep" : "library", r.blocks,
      r.blocks == 1 ? "" : "s", r.general ? "linked groups" : "pools");
  s += priors_line(r) + "\n";
  s += fmt::format("{:<10}{:>10}{:>10}{:>10}  {:<21}{:>10}{:>9}{:>9}{:>8}\n",
                   "parameter", "mean", "SD", "median", "95% interval", "MC SE",
                   "ESS bulk", "ESS tail", "R-hat");
  for (const parameter_summary &p : r.summary)
    s += fmt::format(
        "{:<10}{:>10.5f}{:>10.5f}{:>10.5f}  [{:.5f}, {:.5f}]  "
        "{:>10.6f}{:>9}{:>9}"
        "{:>8}\n",
        p.name, p.mean, p.sd, p.median, p.ci95[0], p.ci95[1], p.mc_se,
        size_text(p.ess_bulk), size_text(p.ess_tail),
        column_number(p.rhat, 3, 8));
  if (!r.unidentified.empty())
    s += "\nNot identified by these data, so their posterior is their "
         "prior's: " +
         unidentified_text(r) + "\n";
  // The individual warnings are listed beneath the general advice. The limits 1.01 and 400 are
  // plain text here, so a change to the checks that fill r.warnings has to be repeated in this
  // sentence.
  if (!r.warnings.empty()) {
    s += "\nWARNING: the chains may not have converged or mixed enough "
         "(R-hat above 1.01 or ESS below 400); run more --sweeps:\n";
    for (const std::string &w : r.warnings) s += "  " + w + "\n";
  }
  return s;
}

std::string bayes_warning_lines(const bayes_result &r) {
  std::string s;
  for (const std::string &w : r.warnings) s += "warning: " + w + "\n";
  // This test must come before the unidentified parameters are added to s. Otherwise an
  // identification warning alone would also trigger the advice to run more sweeps, which cannot
  // cure it.
  if (!s.empty())
    s += "warning: the chains may not have converged or mixed enough; run "
         "more --sweeps\n";
  if (!r.unidentified.empty())
    s += "warning: the data do not identify " + unidentified_text(r) +
         "; their posterior is their prior's\n";
  // The warnings about the accuracies come first in the output, although they are fetched last, so
  // that they do not affect the emptiness test above.
  return known_accuracy_warnings(r.start, r.free) + s;
}

std::string bayes_summary_lines(const bayes_result &r) {
  return fmt::format(
             "posterior (bayes) of {} individuals, averaged over the "
             "parameters' posterior\n",
             r.nind) +
         bayes_table(r) + bayes_warning_lines(r);
}

ordered_json bayes_json(const bayes_result &r) {
  ordered_json j = {
      {"version", version}, {"format", json_format}, {"method", "bayes"}};
  j["individuals"] = r.nind;
  j["pools"] = r.pools;
  // The individual tests' accuracies (the first four): posterior means
  // where free, the fixed values elsewhere.
  accuracy4 a = accuracies_of(r.start);
  // Matches by name, since the summary and the accuracies are separate lists. An accuracy without
  // a summary entry keeps its start value, and the second bound on k covers a list shorter than
  // four.
  for (const parameter_summary &p : r.summary)
    for (std::size_t k = 0; k < 4 && k < r.accuracies.size(); ++k)
      if (p.name == r.accuracies[k].name) a[k] = p.mean;
  j["sens"] = {a[0], a[1]};
  j["spec"] = {a[2], a[3]};
  ordered_json free = ordered_json::array();
  for (const accuracy_parameter &q : r.accuracies)
    if (q.free) free.push_back(q.name);
  j["free"] = free;
  ordered_json prior = {{"cellp", r.prior.cellp}};
  // Each accuracy gets a key here: [a, b] when free and null when fixed, so null means "held
  // constant" and not "unknown".
  for (const accuracy_parameter &q : r.accuracies)
    prior[q.name] = q.free ? ordered_json::array({q.prior.a, q.prior.b})
                           : ordered_json(nullptr);
  j["prior"] = prior;
  ordered_json params = ordered_json::object();
  // Spread, error and diagnostics can be undefined and then become null; mean, median and interval
  // ends are written directly.
  for (const parameter_summary &p : r.summary)
    params[p.name] = {{"mean", p.mean},
                      {"sd", or_null(p.sd)},
                      {"median", p.median},
                      {"ci95", {p.ci95[0], p.ci95[1]}},
                      {"mc_se", or_null(p.mc_se)},
                      {"ess_bulk", or_null(p.ess_bulk)},
                      {"ess_tail", or_null(p.ess_tail)},
                      {"rhat", or_null(p.rhat)}};
  j["parameters"] = params;
  j["warnings"] = r.warnings;
  // Only the names go into the JSON; the reasons appear in the table and the warnings.
  ordered_json unidentified = ordered_json::array();
  for (const unidentified_parameter &u : r.unidentified)
    unidentified.push_back(u.name);
  j["unidentified"] = unidentified;
  j["chains"] = r.options.chains;
  j["sweeps"] = r.options.sweeps;
  j["burn"] = r.options.burn;
  j["kept"] = r.kept;
  j["seed"] = r.options.seed;
  j["blocks"] = r.blocks;
  return j;
}

void write_draws_csv(std::ostream &out, const bayes_result &r) {
  std::string line = "chain,iteration";
  for (const std::string &n : r.names) line += "," + n;
  out << line << '\n';
  const std::size_t ncol = r.names.size();
  for (std::size_t c = 0; c < r.draws.size(); ++c)
    for (std::int64_t i = 0; i < r.kept; ++i) {
      // Burn-in sweeps are not in the draws but still count in the numbering: with burn = 500 the
      // first line of each chain is iteration 501.
      line = fmt::format("{},{}", c + 1, r.options.burn + i + 1);
      // A chain's draws lie in one flat array, one iteration after another with ncol values each.
      // With 6 columns, i = 2 and k = 1 read element 13. The columns follow r.names, as in the
      // header line.
      for (std::size_t k = 0; k < ncol; ++k)
        line += fmt::format(",{}",
                            r.draws[c][static_cast<std::size_t>(i) * ncol + k]);
      out << line << '\n';
    }
}

}  // namespace pairgibbs::host
