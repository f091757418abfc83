// exact_report_test.cpp - what the exact route's table, JSON and notes say
// where its numbers could mislead: prevalences whose cells are all on the
// boundary, standard errors on the boundary's face, Wald intervals much
// narrower than the profile ones, data that do not identify the cells, and
// the digits of rare cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/simulate.h"
#include "host/exact/estimate.h"
#include "host/report/estimate_report.h"
#include "host/report/table_number.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

model accuracy(cell4 sens_spec) {
  model m;
  m.sens = {sens_spec[0], sens_spec[1]};
  m.spec = {sens_spec[2], sens_spec[3]};
  return m;
}

checked_screening simulated(cell4 cellp, cell4 sens_spec, std::int64_t n,
                            int pool, std::uint64_t seed) {
  model m = accuracy(sens_spec);
  m.cellp = cellp;
  return check(simulate(m, n, pool, seed).data);
}

// Pools of 4; every fifth pool positive for trait 2 alone, its second
// member positive for trait 2 on its own test. The first member of the first
// such pool is positive for trait 1 on its own test although its pool was
// negative for trait 1: with sens1 = 1 that is a false positive, so nobody
// carries trait 1 and cells 10 and 11 are both 0.
checked_screening false_positive() {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  int id = 0;
  for (int p = 1; p <= 40; ++p)
    for (int m = 0; m < 4; ++m) {
      const bool retested = p % 5 == 1;
      csv += "I" + std::to_string(++id) + ",P" + std::to_string(p) + ",0," +
             (retested ? std::string("1,") + (p == 1 && m == 0 ? "1" : "0") +
                             "," + (m == 1 ? "1" : "0")
                       : std::string("0,,"));
      csv += "\n";
    }
  return check(test::parse(csv));
}

struct report_case {
  const char *name;
  std::function<checked_screening()> data;
  cell4 sens_spec;  // sens1, sens2, spec1, spec2 of the estimate
  std::array<bool, 4> boundary;
  std::array<bool, 2> prevalence_without_se;
  std::vector<const char *> unreliable;  // cells whose Wald interval is
  std::array<bool, 2> prevalence_unreliable;
  bool identified;
  std::vector<const char *> note_says;
};

// The faults these cases showed before: prevalence SE 0 and Wald [0, 0]
// (the first two); no word that face SEs are conditional on the boundary;
// Wald intervals of cell 00 a seventh as wide as the profile interval, with
// the truth 0.80 outside, and of trait 1's prevalence, with the truth 0.14
// outside (the third); "converged" for data that identify nothing (the
// fourth and fifth); profile ends such as 0.00097 with two significant
// figures (the first). The last case is the control: nothing to flag.
// The first case also drives the exact maximiser's snap of a cell that EM
// shrinks towards 0: only setting cells 01 and 11 to exactly 0 meets the
// KKT conditions (without the snap: not converged, KKT residual 0.99).
const report_case cases[] = {
    {"no trait 2 positives",
     [] {
       return simulated({0.9, 0.1, 0, 0}, {0.95, 0.92, 0.98, 1.0}, 2000, 5, 3);
     },
     {0.95, 0.92, 0.98, 0.97},
     {false, false, true, true},
     {false, true},
     {},
     {false, false},
     true,
     {"conditional on those cells being exactly 0", "profile intervals"}},
    {"sens 1 and a false positive",
     false_positive,
     {1.0, 0.92, 0.98, 0.97},
     {false, true, false, true},
     {true, false},
     {},
     {false, false},
     true,
     {"conditional on those cells being exactly 0"}},
    {"poor assay for trait 1",
     [] {
       return simulated({0.8, 0.1, 0.06, 0.04}, {0.6, 0.92, 0.45, 0.97}, 2000,
                        5, 4);
     },
     {0.6, 0.92, 0.45, 0.97},
     {false, true, false, false},
     {false, false},
     {"00"},
     {true, false},
     true,
     {"conditional on that cell being exactly 0",
      "Wald intervals of cell 00 (negative for both) and the prevalence of "
      "trait 1 are unreliable"}},
    {"no information at all",
     [] {
       return simulated({0.9, 0.05, 0.035, 0.015}, {0.95, 0.92, 0.98, 0.97},
                        1000, 5, 2);
     },
     {0.6, 0.5, 0.4, 0.5},
     {false, false, false, false},
     {true, true},
     {},
     {false, false},
     false,
     {"do not identify"}},
    // Trait 1's test tells nothing, so its prevalence and the cells are not
    // identified; trait 2's prevalence is, and keeps its SE.
    {"no information on trait 1",
     [] {
       return simulated({0.9, 0.05, 0.035, 0.015}, {0.95, 0.92, 0.98, 0.97},
                        1000, 5, 2);
     },
     {0.6, 0.92, 0.4, 0.97},
     {false, false, false, false},
     {true, false},
     {},
     {false, false},
     false,
     {"do not identify"}},
    {"interior",
     [] {
       return simulated({0.9, 0.05, 0.035, 0.015}, {0.95, 0.92, 0.98, 0.97},
                        2000, 5, 1);
     },
     {0.95, 0.92, 0.98, 0.97},
     {false, false, false, false},
     {false, false},
     {},
     {false, false},
     true,
     {}},
};

// By name: gtest would print the bytes, padding included.
void PrintTo(const report_case &c, std::ostream *os) { *os << c.name; }

class ExactReport : public ::testing::TestWithParam<report_case> {};

const char *const labels[4] = {"00    negative for both", "10    trait 1 only",
                               "01    trait 2 only", "11    both traits"};

// Significant figures of a number as printed ("0.000490" has 3).
int significant(std::string w) {
  std::string digits;
  for (char c : w)
    if (c >= '0' && c <= '9') digits += c;
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? -1
                                    : static_cast<int>(digits.size() - first);
}

TEST_P(ExactReport, SaysWhatItsNumbersAre) {
  const report_case &c = GetParam();
  const exact_result r =
      estimate_exact(c.data(), accuracy(c.sens_spec), exact_options{});
  const ordered_json j = estimate_json(r);
  const std::string table = estimate_table(r, nullptr);
  const std::string note = j["note"];
  // Data that identify the cells have a maximum the maximiser reaches.
  if (c.identified) {
    ASSERT_TRUE(j["converged"].get<bool>()) << note;
  }
  EXPECT_EQ((j["boundary"].get<std::array<bool, 4>>()), c.boundary);

  // A prevalence with every cell on the boundary has no SE and no Wald
  // interval; its profile interval stays.
  for (int t = 0; t < 2; ++t) {
    const ordered_json &prev = j["prevalence"][t == 0 ? "trait1" : "trait2"];
    const bool none = c.prevalence_without_se[static_cast<std::size_t>(t)];
    EXPECT_EQ(prev["se"].is_null(), none) << "trait " << t + 1 << ": " << prev;
    EXPECT_EQ(prev["ci95"].is_null(), none) << "trait " << t + 1;
    ASSERT_TRUE(prev["ci95_profile"].is_array()) << "trait " << t + 1;
    EXPECT_GT(prev["ci95_profile"][1].get<double>(),
              prev["ci95_profile"][0].get<double>());
    const auto w = test::table_row(
        table, "trait " + std::to_string(t + 1) + " prevalence");
    ASSERT_GE(w.size(), 2u) << table;
    EXPECT_EQ(w[1] == "n/a", none) << table;
    const bool flagged = c.prevalence_unreliable[static_cast<std::size_t>(t)];
    EXPECT_EQ(j["prevalence_wald_unreliable"][t], flagged) << "trait " << t + 1;
    EXPECT_EQ(w.size() > 3 && w[3].back() == '*', flagged) << table;
  }

  // Unreliable Wald intervals: named in the note, marked in the JSON and
  // the table, and only those.
  for (std::size_t k = 0; k < 4; ++k) {
    bool want = false;
    for (const char *cell : c.unreliable)
      want = want || std::string(cell_names[k]) == cell;
    const ordered_json &flags = j.contains("wald_unreliable")
                                    ? j["wald_unreliable"]
                                    : ordered_json::array();
    EXPECT_EQ(flags.size() == 4 && flags[k].get<bool>(), want)
        << "cell " << cell_names[k] << ": " << flags;
    bool marked = false;
    for (const std::string &w : test::table_row(table, labels[k]))
      marked = marked || w.back() == '*';
    EXPECT_EQ(marked, want) << "cell " << cell_names[k] << "\n" << table;
  }
  EXPECT_EQ(j.value("identified", true), c.identified);
  // What is not identified is named, as on the joint route.
  EXPECT_EQ(j["unidentified"].empty(), c.identified) << j["unidentified"];
  const std::string method = table.substr(0, table.find('\n'));
  EXPECT_NE(method.find(c.identified ? "converged" : "not identified"),
            std::string::npos)
      << method;
  for (const char *words : c.note_says)
    EXPECT_NE(note.find(words), std::string::npos) << words << "\n" << note;

  // Every number of the cells and prevalences with 3 significant figures
  // or more (0 aside).
  for (const char *label : {labels[0], labels[1], labels[2], labels[3],
                            "trait 1 prevalence", "trait 2 prevalence"})
    for (const std::string &w : test::table_row(table, label)) {
      if (w == "n/a" || w.find_first_of("0123456789") == std::string::npos)
        continue;
      const int figures = significant(w);
      if (figures >= 0) {
        EXPECT_GE(figures, 3) << label << ": " << w;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExactReport, ::testing::ValuesIn(cases),
                         [](const auto &i) {
                           return test::test_name(i.param.name);
                         });

// A table's number keeps its decimals while they fit its column, and goes
// to exponent form, as many digits as fit, when they do not.
TEST(ColumnNumber, FitsItsColumn) {
  const struct {
    double v;
    int decimals;
    std::size_t width;
    const char *text;
  } numbers[] = {
      {1.0042, 3, 8, "1.004"},
      {-123.456789, 5, 10, "-123.45679"},
      {41191195752446504.25, 3, 8, "4.12e+16"},  // an R-hat gone wild
      {-1234.56789, 5, 10, "-1.235e+03"},
      {1e300, 5, 10, "1.000e+300"},
      {3.5e20, 0, 9, "3.500e+20"},  // digits as fit, whatever the decimals
      {-7.5e300, 3, 4, "-8e+300"},  // nothing fits: one digit
      {std::nan(""), 3, 8, "nan"},
      {-INFINITY, 3, 8, "-inf"},
  };
  for (const auto &c : numbers) {
    const std::string s = column_number(c.v, c.decimals, c.width);
    EXPECT_EQ(s, c.text) << c.v;
  }
}

}  // namespace
}  // namespace pairgibbs::host
