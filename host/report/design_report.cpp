// design_report.cpp - a design in words, a table and JSON; see
// design_report.h.
#include "host/report/design_report.h"

#include <fmt/format.h>

#include <cmath>

#include "host/report/table_number.h"
#include "host/util/version.h"

namespace pairgibbs::host {

namespace {

using json = nlohmann::ordered_json;

bool default_costs(const test_costs &c) {
  return c.pool == 1.0 && c.individual == 1.0;
}

std::string fixed(double v, int digits) {
  return std::isnan(v) ? std::string("n/a") : fmt::format("{:.{}f}", v, digits);
}

// The two traits' values of one figure, each in 7 characters.
std::string pair(const std::array<double, 2> &v, int digits) {
  return fmt::format("  {:>7} {:>7}", fixed(v[0], digits), fixed(v[1], digits));
}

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

std::size_t row_of(const design_result &r, int pool_size) {
  std::size_t i = 0;
  while (r.rows[i].pool_size != pool_size) ++i;
  return i;
}

std::string best_line(const design_result &r) {
  const std::size_t i = row_of(r, r.choice.best);
  const double tests = r.rows[i].tests_per_individual;
  const std::string saving =
      tests <= 1.0 ? fmt::format("{:.1f}% fewer", 100 * (1.0 - tests))
                   : fmt::format("{:.1f}% more", 100 * (tests - 1.0));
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

std::string size_or_none(int k) {
  return k ? fmt::format("pool size {}", k) : std::string("no pool size");
}

std::string level_lines(const design_result &r) {
  const pool_choice &c = r.choice;
  std::string s = fmt::format(
      "Pooling sensitivity at least {} at every pool size asked for from "
      "{} (trait 1), {} (trait 2), {} (both traits).\n",
      r.options.min_sensitivity, size_or_none(c.stays_from[0]),
      size_or_none(c.stays_from[1]), size_or_none(c.stays_from_both));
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

}  // namespace

std::string design_table(const design_result &r) {
  const model &m = r.m;
  const bool with_cost = !default_costs(r.options.costs);
  std::string s = fmt::format(
      "cellp {:.6g}, {:.6g}, {:.6g}, {:.6g}; sens {:.6g}, {:.6g}; spec "
      "{:.6g}, {:.6g}\n",
      m.cellp[0], m.cellp[1], m.cellp[2], m.cellp[3], m.sens[0], m.sens[1],
      m.spec[0], m.spec[1]);
  s += "A pool positive for either trait has every member tested on its own; "
       "an individual is\ncalled positive for a trait when its pool was "
       "retested and its own test of the trait was\npositive. A pool of 1 is "
       "one individual test. Exact under the model, no simulation.\n\n";
  s += header(with_cost);
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    s += row_line(r.rows[i], r.cost[i], with_cost);
  s += "\n" + best_line(r);
  if (!std::isnan(r.options.min_sensitivity)) s += level_lines(r);
  return s;
}

json design_json(const design_result &r) {
  json j = {{"version", version}, {"format", design_json_format}};
  j["cellp"] = r.m.cellp;
  j["sens"] = r.m.sens;
  j["spec"] = r.m.spec;
  j["pool_cost"] = r.options.costs.pool;
  j["individual_cost"] = r.options.costs.individual;
  json designs = json::array();
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const operating_point &o = r.rows[i];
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
    j["min_sensitivity"] = {
        {"level", r.options.min_sensitivity},
        {"smallest_pool_size",
         {size_json(c.stays_from[0]), size_json(c.stays_from[1])}},
        {"smallest_pool_size_both", size_json(c.stays_from_both)},
        {"best_pool_size", size_json(c.best_meeting_both)}};
  }
  return j;
}

}  // namespace pairgibbs::host
