// design_report.cpp - a design in words, a table and JSON; see
// design_report.h.
#include "host/report/design_report.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "host/data/csv_writer.h"
#include "host/report/pooled_accuracy.h"
#include "host/report/table_number.h"
#include "host/util/version.h"

namespace pairgibbs::host {

namespace {

using json = nlohmann::ordered_json;

// Presents three kinds of finished design result as text and JSON: one row per pool size, a
// comparison of testing protocols, and pools formed by risk, the last also as a CSV of who goes
// into which pool. The choices and figures are read from the results; only savings, the mean risk
// and the grouping into strata are worked out here. Table rows and their headers are built by
// separate functions that must agree on column order and width. A cost column appears only when a
// unit cost differs from 1. Absent choices, marked by 0 or an empty optional, become words in the
// tables and null in the JSON.
bool default_costs(const test_costs &c) {
  return c.pool == 1.0 && c.individual == 1.0;
}

// NaN marks a figure that does not exist and prints as "n/a"; an infinite value still goes to the
// formatter.
std::string fixed(double v, int digits) {
  return std::isnan(v) ? std::string("n/a") : fmt::format("{:.{}f}", v, digits);
}

// The two traits' values of one figure, each in 7 characters.
std::string pair(const std::array<double, 2> &v, int digits) {
  // The block is 2 + 7 + 1 + 7 = 17 characters, the same as a centred heading (2 + 15) and as "
  // trait 1 trait 2" in the headers. Changing one width means changing all three.
  return fmt::format("  {:>7} {:>7}", fixed(v[0], digits), fixed(v[1], digits));
}

// Builds the two header lines side by side so that each column adds the same width to both. The
// order of the columns has to follow row_line().
std::string header(bool with_cost) {
  std::string top = fmt::format("{:>9}  {:>10}", "", "tests per");
  std::string bottom = fmt::format("{:>9}  {:>10}", "pool size", "individual");
  if (with_cost) {
    top += fmt::format("  {:>10}", "cost per");
    bottom += fmt::format("  {:>10}", "individual");
  }
  top += fmt::format("  {:>9}", "P(pool");
  bottom += fmt::format("  {:>9}", "retested)");
  for (const char *figure : {"sensitivity", "specificity", "PPV", "NPV",
                             "false + per 10^4", "false - per 10^4"})
    top += fmt::format("  {:^15}", figure);
  for (int block = 0; block < 6; ++block) bottom += "  trait 1 trait 2";
  return top + "\n" + bottom + "\n";
}

// `cost` is passed separately because it is kept in r.cost, parallel to r.rows, and not in the
// operating point.
std::string row_line(const operating_point &o, double cost, bool with_cost) {
  std::string s =
      fmt::format("{:>9}  {:>10.5f}", o.pool_size, o.tests_per_individual);
  if (with_cost) s += fmt::format("  {:>10}", column_number(cost, 5, 10));
  s += fmt::format("  {:>9.5f}", o.retest_probability);
  s += pair(o.sensitivity, 4) + pair(o.specificity, 4) + pair(o.ppv, 4) +
       pair(o.npv, 4) + pair(o.false_positives_per_10000, 1) +
       pair(o.false_negatives_per_10000, 1);
  return s + "\n";
}

// pool_size must be one of the rows, because the search has no end test. A choice that can be 0
// for "none" has to be checked before the call, as level_lines() does.
std::size_t row_of(const design_result &r, int pool_size) {
  std::size_t i = 0;
  while (r.rows[i].pool_size != pool_size) ++i;
  return i;
}

std::string best_line(const design_result &r) {
  const std::size_t i = row_of(r, r.choice.best);
  const double tests = r.rows[i].tests_per_individual;
  // The baseline is one test per individual. An expectation of 0.25 gives "75.0% fewer", 1.1 gives
  // "10.0% more", and exactly 1 gives "0.0% fewer".
  const std::string saving =
      tests <= 1.0 ? fmt::format("{:.1f}% fewer", 100 * (1.0 - tests))
                   : fmt::format("{:.1f}% more", 100 * (tests - 1.0));
  // At unit costs the sentence speaks of tests. Otherwise the choice was a matter of cost, so the
  // sentence gives the cost with the prices behind it and adds the number of tests.
  if (default_costs(r.options.costs))
    return fmt::format(
        "Fewest expected tests per individual: pool size {} ({:.5f}, {} than "
        "testing every individual on their own).\n",
        r.choice.best, tests, saving);
  return fmt::format(
      "Lowest expected cost per individual: pool size {} ({:.5f}, at {} per "
      "pool test and {} per individual test; {:.5f} tests per "
      "individual).\n",
      r.choice.best, r.cost[i], r.options.costs.pool,
      r.options.costs.individual, tests);
}

// No pool has size 0, so 0 is free to mean that no size qualifies.
std::string size_or_none(int k) {
  return k ? fmt::format("pool size {}", k) : std::string("no pool size");
}

// Called only when a minimum sensitivity was set. The first sentence says from which size on the
// level holds for each trait and for both; the second names the cheapest size that reaches it for
// both traits.
std::string level_lines(const design_result &r) {
  const pool_choice &c = r.choice;
  std::string s = fmt::format(
      "Pooling sensitivity at least {} at every pool size asked for from "
      "{} (trait 1), {} (trait 2), {} (both traits).\n",
      r.options.min_sensitivity, size_or_none(c.stays_from[0]),
      size_or_none(c.stays_from[1]), size_or_none(c.stays_from_both));
  // Must precede row_of(), which could not find a row for size 0.
  if (!c.best_meeting_both)
    return s + "No pool size asked for reaches it for both traits.\n";
  const std::size_t i = row_of(r, c.best_meeting_both);
  return s + fmt::format(
                 "The cheapest pool size reaching it for both traits: {} "
                 "({:.5f} tests per individual).\n",
                 c.best_meeting_both, r.rows[i].tests_per_individual);
}

json pair_json(const std::array<double, 2> &v) {
  json a = json::array();
  for (double x : v) a.push_back(std::isfinite(x) ? json(x) : json(nullptr));
  return a;
}

json size_json(int k) { return k ? json(k) : json(nullptr); }

// With a dilution table a larger pool misses more carriers, and is
// retested less for it: by cost alone it looks cheaper.
const char dilution_note[] =
    "The pooling sensitivity falls with the pool size under the dilution "
    "table, and the cheapest\nchoice by cost alone keeps none of it; "
    "--min-sensitivity sets a level to keep.\n";

// The model's line: cells and the individual tests' accuracies.
std::string model_line(const cell4 &cellp, const model &m) {
  // Six significant digits keep typed-in values short while showing enough of estimated ones. The
  // cells are a parameter of their own because the comparison keeps them outside a model.
  return fmt::format(
      "cellp {:.6g}, {:.6g}, {:.6g}, {:.6g}; sens {:.6g}, {:.6g}; spec "
      "{:.6g}, {:.6g}\n",
      cellp[0], cellp[1], cellp[2], cellp[3], m.sens[0], m.sens[1], m.spec[0],
      m.spec[1]);
}

}  // namespace

// The form for one accuracy at every stage and pool size: it wraps r.m in an accuracy_model and
// passes an empty table name, so both forms share one layout.
std::string design_table(const design_result &r) {
  return design_table(r, single_accuracy(r.m), "");
}

// `table` is handed only to pooled_accuracy_lines(). The rows are printed in the order of r.rows,
// with r.cost read at the same index, so the two must have equal length.
std::string design_table(const design_result &r, const accuracy_model &a,
                         const std::string &table) {
  const bool with_cost = !default_costs(r.options.costs);
  std::string s = model_line(r.m.cellp, r.m) + pooled_accuracy_lines(a, table);
  s += "A pool positive for either trait has every member tested on its own; "
       "an individual is\ncalled positive for a trait when its pool was "
       "retested and its own test of the trait was\npositive. A pool of 1 is "
       "tested and, when positive, retested. Exact under the model, "
       "no\nsimulation.\n\n";
  s += header(with_cost);
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    s += row_line(r.rows[i], r.cost[i], with_cost);
  s += "\n" + best_line(r);
  // NaN means that no minimum sensitivity was asked for. The dilution note suggests setting one,
  // so it is printed only when a dilution table is in use and no level has been given.
  if (!std::isnan(r.options.min_sensitivity))
    s += level_lines(r);
  else if (!a.dilution.empty())
    s += dilution_note;
  return s;
}

json design_json(const design_result &r) {
  return design_json(r, single_accuracy(r.m));
}

json design_json(const design_result &r, const accuracy_model &a) {
  json j = {{"version", version}, {"format", design_json_format}};
  j["cellp"] = r.m.cellp;
  j["sens"] = r.m.sens;
  j["spec"] = r.m.spec;
  // The key is present only when the pooled accuracy depends on the stage or the pool size. The
  // comparison and risk JSON below write it in each case.
  if (by_stage_or_size(a)) j["pooled_accuracy"] = pooled_accuracy_json(a);
  j["pool_cost"] = r.options.costs.pool;
  j["individual_cost"] = r.options.costs.individual;
  json designs = json::array();
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const operating_point &o = r.rows[i];
    // cost_per_individual is always written, even at unit costs where the table leaves its column
    // out, so readers of the JSON can rely on the key.
    designs.push_back(
        {{"pool_size", o.pool_size},
         {"tests_per_individual", o.tests_per_individual},
         {"cost_per_individual", r.cost[i]},
         {"retest_probability", o.retest_probability},
         {"sensitivity", pair_json(o.sensitivity)},
         {"specificity", pair_json(o.specificity)},
         {"ppv", pair_json(o.ppv)},
         {"npv", pair_json(o.npv)},
         {"false_positives_per_10000", pair_json(o.false_positives_per_10000)},
         {"false_negatives_per_10000",
          pair_json(o.false_negatives_per_10000)}});
  }
  j["designs"] = designs;
  j["best_pool_size"] = r.choice.best;
  if (std::isnan(r.options.min_sensitivity)) {
    j["min_sensitivity"] = nullptr;
  } else {
    const pool_choice &c = r.choice;
    // "best_pool_size" occurs at two levels: the outer one is the overall choice, the one in this
    // object is the choice among sizes that meet the level for both traits, or null if there is
    // none.
    j["min_sensitivity"] = {
        {"level", r.options.min_sensitivity},
        {"smallest_pool_size",
         {size_json(c.stays_from[0]), size_json(c.stays_from[1])}},
        {"smallest_pool_size_both", size_json(c.stays_from_both)},
        {"best_pool_size", size_json(c.best_meeting_both)}};
  }
  return j;
}

// --- the comparison of protocols ---------------------------------------------

namespace {

// The header of a table of figures, after its leading columns (`left`,
// their top and bottom lines, of equal width).
std::string figures_header(const std::string &left_top,
                           const std::string &left_bottom, bool with_cost) {
  std::string top = left_top + fmt::format("  {:>10}", "tests per");
  std::string bottom = left_bottom + fmt::format("  {:>10}", "individual");
  if (with_cost) {
    top += fmt::format("  {:>10}", "cost per");
    bottom += fmt::format("  {:>10}", "individual");
  }
  // Six headings, each above a two-trait block from pair(); their order must match the six calls
  // in figures_row().
  for (const char *figure : {"sensitivity", "specificity", "PPV", "NPV",
                             "false + per 10^4", "false - per 10^4"})
    top += fmt::format("  {:^15}", figure);
  for (int block = 0; block < 6; ++block) bottom += "  trait 1 trait 2";
  return top + "\n" + bottom + "\n";
}

// A row of such a table, after its leading columns.
std::string figures_row(const std::string &left, const protocol_point &o,
                        bool with_cost) {
  // `left` must be as wide as the left part given to figures_header(), since no padding is added
  // here.
  std::string s = left + fmt::format("  {:>10.5f}", o.tests_per_individual);
  if (with_cost)
    s += fmt::format("  {:>10}", column_number(o.cost_per_individual, 5, 10));
  s += pair(o.sensitivity, 4) + pair(o.specificity, 4) + pair(o.ppv, 4) +
       pair(o.npv, 4) + pair(o.false_positives_per_10000, 1) +
       pair(o.false_negatives_per_10000, 1);
  return s + "\n";
}

// The two leading columns take 13 + 1 + 13 characters, and comparison_row() uses the same format
// for its names.
std::string comparison_header(bool with_cost) {
  return figures_header(
      fmt::format("{:<13} {:<13}", "", ""),
      fmt::format("{:<13} {:<13}", "protocol", "configuration"), with_cost);
}

std::string comparison_row(const protocol_point &o, bool with_cost) {
  return figures_row(fmt::format("{:<13} {:<13}", protocol_name(o.config.p),
                                 configuration_name(o.config)),
                     o, with_cost);
}

// "9, 10, 11 and 12", at most `most` named.
std::string listed(const comparison &c, const std::vector<std::size_t> &at,
                   bool with_protocol, std::size_t most) {
  std::string s;
  // `shown` is the smaller of the list's length and the limit, so a short list is given in full.
  const std::size_t shown = std::min(at.size(), most);
  for (std::size_t k = 0; k < shown; ++k) {
    const protocol_point &o = c.points[at[k]];
    const std::string name =
        with_protocol ? fmt::format("{} {}", protocol_name(o.config.p),
                                    configuration_name(o.config))
                      : configuration_name(o.config);
    // " and " goes before the last name only when the list is complete. Three entries give "a; b
    // and c"; ten entries with most = 8 give eight names separated by "; " followed by " and 2
    // more".
    s += (k == 0                                 ? ""
          : k + 1 == shown && shown == at.size() ? " and "
                                                 : "; ") +
         name;
  }
  if (shown < at.size())
    s += fmt::format(" and {} more (--json lists them)", at.size() - shown);
  return s;
}

// The figures of a configuration or of a set of pools, after the keys that
// name it.
json figures_json(json j, const protocol_point &o) {
  // The naming keys already in j stay in front, because ordered_json keeps insertion order and
  // update() adds the new keys after them.
  j.update(json{
      {"tests_per_individual", o.tests_per_individual},
      {"cost_per_individual", o.cost_per_individual},
      {"pooled_tests_per_individual",
       o.pooled_tests / static_cast<double>(o.unit)},
      {"individual_tests_per_individual", o.individual_tests},
      {"sensitivity", pair_json(o.sensitivity)},
      {"specificity", pair_json(o.specificity)},
      {"ppv", pair_json(o.ppv)},
      {"npv", pair_json(o.npv)},
      {"false_positives_per_10000", pair_json(o.false_positives_per_10000)},
      {"false_negatives_per_10000", pair_json(o.false_negatives_per_10000)}});
  return j;
}

json point_json(const protocol_point &o) {
  return figures_json({{"protocol", protocol_name(o.config.p)},
                       {"sizes", o.config.sizes},
                       {"largest_pool", o.largest_pool}},
                      o);
}

// Choices are stored as indices into c.points. An index of 0 is a valid choice, which is why
// absence is an empty optional and not a zero as with pool sizes.
json optional_point(const comparison &c, const std::optional<std::size_t> &i) {
  return i ? point_json(c.points[*i]) : json(nullptr);
}

}  // namespace

std::string design_comparison_table(const comparison &c,
                                    const std::string &table) {
  const comparison_options &o = c.options;
  const bool with_cost = !default_costs(o.costs);
  // Exists only to carry the individual tests' accuracies to model_line(). Its cellp keeps the
  // default values and is not read, as c.cellp is passed separately.
  model m;
  m.sens = c.accuracy.individual.sens;
  m.spec = c.accuracy.individual.spec;
  std::string s =
      model_line(c.cellp, m) + pooled_accuracy_lines(c.accuracy, table);
  s += "Two-stage: pools, then every member of a pool positive for either "
       "trait on its own\n"
       "(a pool of 1 retested when positive). Hierarchical m,s,1: master pools "
       "of m, split when\n"
       "positive into subpools of s, whose members are tested when positive. "
       "Array rxc: every\n"
       "row and column pooled; a specimen at a positive row and column tested "
       "on its own (every\n"
       "specimen of the positive rows or columns when only they are positive). "
       "Individual: one\n"
       "test each. An individual is called positive for a trait when its own "
       "test was done and\n"
       "positive for it. Exact under the model, no simulation.\n";
  // Configurations are left out only for lack of a dilution entry, so a positive count implies a
  // table that is not empty; front() and back() depend on that. They give the range of sizes,
  // which requires the table to be in order of size.
  if (c.left_out > 0)
    s += fmt::format(
        "{} configuration{} with a pool outside the dilution table (pools of "
        "{} to {}) left out.\n",
        c.left_out, c.left_out == 1 ? "" : "s",
        c.accuracy.dilution.front().size, c.accuracy.dilution.back().size);
  // Decides three things in this function: the sentence on the selection rule, whether the
  // dilution note is shown, and the reason given for a protocol without a best configuration.
  const bool level = !std::isnan(o.min_sensitivity);
  if (level)
    s += fmt::format(
        "Only configurations whose pooling sensitivity is at least {} for both "
        "traits are chosen.\n",
        o.min_sensitivity);
  else if (!c.accuracy.dilution.empty())
    s += dilution_note;
  s += fmt::format(
      "\nThe best configuration of each protocol ({} compared, "
      "groups up to {}):\n",
      c.points.size(), o.max_size);
  s += comparison_header(with_cost);
  // best_by_protocol runs parallel to o.protocols. A protocol with no eligible configuration still
  // gets a line, with the reason in place of figures, so that it does not vanish from the table.
  for (std::size_t k = 0; k < o.protocols.size(); ++k) {
    if (c.best_by_protocol[k]) {
      s += comparison_row(c.points[*c.best_by_protocol[k]], with_cost);
    } else {
      s += fmt::format("{:<13} {}\n", protocol_name(o.protocols[k]),
                       level ? "none reaches the sensitivity asked for"
                             : "none within the dilution table");
    }
  }
  s += "\n";
  // Everything below compares with the overall best, so the report ends here when there is none;
  // the dereference that follows relies on it.
  if (!c.best)
    return s + "No configuration reaches the sensitivity asked for.\n";
  const protocol_point &b = c.points[*c.best];
  const std::string name = fmt::format("{} {}", protocol_name(b.config.p),
                                       configuration_name(b.config));
  if (default_costs(o.costs)) {
    const double tests = b.tests_per_individual;
    const std::string saving =
        tests <= 1.0 ? fmt::format("{:.1f}% fewer", 100 * (1.0 - tests))
                     : fmt::format("{:.1f}% more", 100 * (tests - 1.0));
    s += fmt::format(
        "Fewest expected tests per individual: {} ({:.5f}, {} than testing "
        "every individual once).\n",
        name, tests, saving);
  } else {
    s += fmt::format(
        "Lowest expected cost per individual: {} ({:.5f}, at {} per pool test "
        "and {} per individual test; {:.5f} tests per individual).\n",
        name, b.cost_per_individual, o.costs.pool, o.costs.individual,
        b.tests_per_individual);
  }
  // Rounded, not truncated: 100 * 0.29 is slightly below 29 in binary floating point, and a plain
  // cast would print 28.
  const int share = static_cast<int>(std::lround(100 * o.near_share));
  s += fmt::format("Within {}% of it: {}.\n", share,
                   listed(c, c.near_best, true, 8));
  s += fmt::format("Within {}% of each protocol's best:\n", share);
  for (std::size_t k = 0; k < o.protocols.size(); ++k)
    if (c.best_by_protocol[k])
      s += fmt::format("  {}: {}\n", protocol_name(o.protocols[k]),
                       listed(c, c.near_best_by_protocol[k], false, 8));
  return s;
}

json design_comparison_json(const comparison &c) {
  const comparison_options &o = c.options;
  json j = {{"version", version}, {"format", design_json_format}};
  j["cellp"] = c.cellp;
  j["sens"] = c.accuracy.individual.sens;
  j["spec"] = c.accuracy.individual.spec;
  j["pooled_accuracy"] = pooled_accuracy_json(c.accuracy);
  j["pool_cost"] = o.costs.pool;
  j["individual_cost"] = o.costs.individual;
  json protocols = json::array();
  for (const protocol p : o.protocols) protocols.push_back(protocol_name(p));
  j["protocols"] = protocols;
  j["max_size"] = o.max_size;
  j["min_sensitivity"] =
      std::isnan(o.min_sensitivity) ? json(nullptr) : json(o.min_sensitivity);
  j["left_out"] = c.left_out;
  json designs = json::array();
  // The full figures are written once for each compared configuration; the near-best lists further
  // down give only names and sizes to look up here.
  for (const protocol_point &p : c.points) designs.push_back(point_json(p));
  j["designs"] = designs;
  j["best"] = optional_point(c, c.best);
  // Keyed by protocol name, with null where a protocol has no eligible configuration, so the key
  // is there for each protocol asked for.
  json by = json::object();
  for (std::size_t k = 0; k < o.protocols.size(); ++k)
    by[protocol_name(o.protocols[k])] =
        optional_point(c, c.best_by_protocol[k]);
  j["best_by_protocol"] = by;
  j["near_share"] = o.near_share;
  json overall = json::array();
  for (const std::size_t i : c.near_best)
    overall.push_back({{"protocol", protocol_name(c.points[i].config.p)},
                       {"sizes", c.points[i].config.sizes}});
  j["near_best"] = overall;
  json near = json::array();
  // Keeps one entry per protocol in the order of o.protocols, with an empty "configurations" array
  // when nothing is near.
  for (std::size_t k = 0; k < o.protocols.size(); ++k) {
    json sizes = json::array();
    for (const std::size_t i : c.near_best_by_protocol[k])
      sizes.push_back(c.points[i].config.sizes);
    near.push_back({{"protocol", protocol_name(o.protocols[k])},
                    {"configurations", sizes}});
  }
  j["near_best_by_protocol"] = near;
  return j;
}

// --- pools formed by risk
// ------------------------------------------------------

namespace {

// The pools of each size, in the order the sizes first come along the
// risk order: how many, and the range of risk they cover. Where the best
// size changes, the programme mixes the two to fill the count, so ranges
// of neighbouring sizes may overlap a little.
struct stratum {
  int pool_size = 0;
  std::int64_t pools = 0, individuals = 0;
  // Lowest and highest risk in the stratum's pools, taken from the first pool's first member and
  // the last pool's last member.
  double risk_from = 0, risk_to = 0;
};

// Walks the pools in risk order and merges those of equal size, even when they are not adjacent.
// Sizes 5, 5, 3, 5, 3 give size 5 with 3 pools and 15 individuals, then size 3 with 2 pools and 6
// individuals. The sizes must each be at least 1 and may not add up to more than the length of
// r.order.
std::vector<stratum> strata_of(const risk_pool_result &r) {
  std::vector<stratum> out;
  std::size_t at = 0;
  for (const int k : r.sizes) {
    // `at` is the position of the pool's first member in the risk order. In the example above the
    // third pool starts at 10 and ends at 10 + 3 - 1 = 12.
    const double from = r.risk[r.order[at]];
    const double to = r.risk[r.order[at + static_cast<std::size_t>(k) - 1]];
    at += static_cast<std::size_t>(k);
    auto s = std::find_if(out.begin(), out.end(),
                          [&](const stratum &t) { return t.pool_size == k; });
    // insert() returns an iterator to the new element, which remains usable even if the vector had
    // to move its storage. risk_from is set only here: the first pool of a size holds its lowest
    // risk.
    if (s == out.end()) s = out.insert(out.end(), {k, 0, 0, from, to});
    s->pools += 1;
    s->individuals += k;
    s->risk_to = to;  // the order is by risk, so the last is the highest
  }
  return out;
}

// Needs at least one individual, since it divides by their number.
double mean_risk(const risk_pool_result &r) {
  double sum = 0;
  for (const double v : r.risk) sum += v;
  return sum / static_cast<double>(r.risk.size());
}

// A common size of 1 means no pooling at all, so it is named as individual testing.
std::string random_name(const risk_pool_result &r) {
  return r.common_size == 1 ? std::string("individual testing")
                            : fmt::format("random pools of {}", r.common_size);
}

}  // namespace

// Compares pools cut along the risk order with the best single size for random pools. There must
// be at least one individual, as the first and last of the risk order are read. `source` supplies
// only the wording on where the individuals and the regression came from.
std::string risk_pools_table(const risk_pool_result &r, const accuracy_model &a,
                             const risk_pool_options &o,
                             const risk_pools_source &source,
                             const std::string &table) {
  const std::size_t n = r.risk.size();
  const bool with_cost = !default_costs(o.costs);
  std::string s = fmt::format(
      "pairgibbs design: pools formed by risk for {} individuals ({}), cells "
      "from the regression {}\n",
      n, source.individuals, source.fit);
  s += fmt::format("sens {:.6g}, {:.6g}; spec {:.6g}, {:.6g}\n",
                   a.individual.sens[0], a.individual.sens[1],
                   a.individual.spec[0], a.individual.spec[1]);
  s += pooled_accuracy_lines(a, table);
  // r.order lists individuals by increasing risk, so its first and last entries give the minimum
  // and maximum without a search.
  s += fmt::format(
      "Risk of either trait (1 - p00): from {:.4g} to {:.4g}, mean {:.4g}.\n",
      r.risk[r.order.front()], r.risk[r.order.back()], mean_risk(r));
  s += fmt::format(
      "Two-stage pools: the individuals sorted by risk and cut into "
      "consecutive pools of 1 to {}\nthat minimise the expected {} (a pool of "
      "1 is one individual test). Random pools:\nthe expectation over random "
      "pools of this population of one size (the last smaller\nwhen it does "
      "not divide it), the best size. Exact under the model, no "
      "simulation.\n\n",
      o.max_size, with_cost ? "cost" : "tests");
  s += "Pool sizes by risk stratum (each size's pools and the risks they "
       "cover):\n";
  s += fmt::format("{:>9}  {:>7}  {:>11}  {:>10}  {:>10}\n", "pool size",
                   "pools", "individuals", "risk from", "risk to");
  for (const stratum &t : strata_of(r))
    s +=
        fmt::format("{:>9}  {:>7}  {:>11}  {:>10.4g}  {:>10.4g}\n", t.pool_size,
                    t.pools, t.individuals, t.risk_from, t.risk_to);
  s += "\n";
  // Blank left columns of 22 characters match the width of the two row names below, which keeps
  // the figures under their headings.
  s += figures_header(fmt::format("{:<22}", ""), fmt::format("{:<22}", ""),
                      with_cost);
  s += figures_row(fmt::format("{:<22}", "risk-based pools"), r.risk_based,
                   with_cost);
  s += figures_row(fmt::format("{:<22}", random_name(r)), r.random, with_cost);
  const double risk_cost = r.risk_based.cost_per_individual;
  const double random_cost = r.random.cost_per_individual;
  // Positive when the risk-based pools are cheaper. The percentage is relative to the random
  // pools: 0.4 against 0.5 prints as "20.0% fewer". The sign goes into the word, hence the
  // absolute value in the number.
  const double saved = random_cost - risk_cost;
  s += fmt::format(
      "\nRisk-based pools: {:.5f} {} per individual against {:.5f} with the "
      "best common size, {} ({:.1f}% {}).\n",
      with_cost ? risk_cost : r.risk_based.tests_per_individual,
      with_cost ? "cost" : "tests",
      with_cost ? random_cost : r.random.tests_per_individual, r.common_size,
      100 * std::abs(saved) / random_cost, saved >= 0 ? "fewer" : "more");
  return s;
}

// Covers the same ground as the table, using the same strata_of() and mean_risk(), so text and
// JSON cannot disagree on them. The cost keys are written even at unit costs.
json risk_pools_json(const risk_pool_result &r, const accuracy_model &a,
                     const risk_pool_options &o) {
  json j = {{"version", version}, {"format", design_json_format}};
  j["individuals"] = r.risk.size();
  j["sens"] = a.individual.sens;
  j["spec"] = a.individual.spec;
  j["pooled_accuracy"] = pooled_accuracy_json(a);
  j["pool_cost"] = o.costs.pool;
  j["individual_cost"] = o.costs.individual;
  j["max_size"] = o.max_size;
  j["risk"] = {{"min", r.risk[r.order.front()]},
               {"mean", mean_risk(r)},
               {"max", r.risk[r.order.back()]}};
  json strata = json::array();
  for (const stratum &t : strata_of(r))
    strata.push_back({{"pool_size", t.pool_size},
                      {"pools", t.pools},
                      {"individuals", t.individuals},
                      {"risk_from", t.risk_from},
                      {"risk_to", t.risk_to}});
  j["strata"] = strata;
  // The two results carry different naming keys: a count of pools and the largest one for the
  // risk-based cut, a single pool size for the random one.
  j["risk_based"] = figures_json(
      {{"pools", r.sizes.size()}, {"largest_pool", r.risk_based.largest_pool}},
      r.risk_based);
  j["random"] = figures_json({{"pool_size", r.common_size}}, r.random);
  json by_size = json::array();
  // A cost that is not finite becomes null instead of being dropped, so the remaining entries keep
  // their positions in the list.
  for (const double c : r.random_cost)
    by_size.push_back(std::isfinite(c) ? json(c) : json(nullptr));
  j["random_cost_by_size"] = by_size;
  return j;
}

// Writes one row per individual in risk order, not in input order, so pool P1 holds the lowest
// risks. ids must be parallel to r.risk.
void write_assignment(std::ostream &out, const risk_pool_result &r,
                      const std::vector<std::string> &ids) {
  csv_writer w(out);
  w.raw("id,pool,pool_size,risk\n");
  std::size_t at = 0;
  for (std::size_t p = 0; p < r.sizes.size(); ++p) {
    const std::string pool = fmt::format("P{}", p + 1);
    // `at` advances with each member and is not reset between pools. With sizes 3 and 2, P1 takes
    // positions 0 to 2 and P2 positions 3 and 4.
    for (int m = 0; m < r.sizes[p]; ++m, ++at) {
      // Translates the position in the risk order into the individual's own index, which is the
      // one that ids and r.risk use.
      const std::size_t i = r.order[at];
      w.field(ids[i]);
      w.put(',');
      w.field(pool);
      w.put(',');
      w.integer(r.sizes[p]);
      w.put(',');
      w.number(r.risk[i]);
      w.end_row();
    }
  }
  w.finish();
}

}  // namespace pairgibbs::host
