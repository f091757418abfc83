// accuracy_test.cpp - accuracy by stage and by pool size: the dilution
// table read, interpolated and refused outside its sizes; the stage lists.
#include "host/data/accuracy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pairgibbs::host {
namespace {

// Rows are out of size order on purpose, so the parser has to sort them before neighbouring sizes
// can be interpolated.
const std::string table =
    "size,sens1,sens2,spec1,spec2\n"
    "10,0.80,0.70,0.96,0.94\n"
    "1,0.98,0.96,0.99,0.985\n"
    "5,0.90,0.86,0.98,0.97\n";

TEST(Accuracy, DilutionTableInterpolatesBetweenItsSizes) {
  accuracy_model a;
  // Differs from the table's size 1 row (0.99 against 0.98), so the individual-stage check below
  // can tell which source was used.
  a.individual = {{0.99, 0.97}, {0.995, 0.99}};
  a.dilution = parse_dilution_table(table, "d.csv");
  ASSERT_EQ(a.dilution.size(), 3u);
  EXPECT_EQ(a.dilution[0].size, 1);  // sorted
  check(a, "d.csv");
  struct at {
    std::int64_t size;
    double sens1, spec2;
  };
  // Sizes 1 and 5 are rows of the table. Size 3 is halfway between them: sens1 (0.98 + 0.90) / 2 =
  // 0.94. Size 8 is 3/5 of the way from 5 to 10: 0.90 - 0.6 x 0.10 = 0.84.
  for (const at &c : std::vector<at>{{1, 0.98, 0.985},
                                     {5, 0.90, 0.97},
                                     {3, 0.94, 0.9775},
                                     {8, 0.84, 0.952}}) {
    const test_accuracy x = accuracy_at(a, 1, c.size);
    EXPECT_NEAR(x.sens[0], c.sens1, 1e-15) << c.size;
    EXPECT_NEAR(x.spec[1], c.spec2, 1e-15) << c.size;
    // The stage does not matter to a pooled test, only its size.
    EXPECT_EQ(accuracy_at(a, 2, c.size).sens[0], x.sens[0]);
  }
  // Individual tests keep their own accuracy.
  EXPECT_EQ(accuracy_at(a, individual_stage, 1).sens[0], 0.99);
  // Just past either end of 1 to 10: nothing is extrapolated.
  for (std::int64_t outside : {0, 11})
    EXPECT_THROW(accuracy_at(a, 1, outside), input_error) << outside;
}

TEST(Accuracy, StagesTakeTheirOwnAndTheLastServesDeeperOnes) {
  accuracy_model a;
  a.individual = {{0.99, 0.97}, {0.995, 0.99}};
  EXPECT_EQ(accuracy_at(a, 1, 8).sens[1], 0.97);  // no list: individual's
  // One entry per pooled stage, from stage 1, each holding the sens pair and then the spec pair.
  a.pooled = {{{0.9, 0.8}, {0.97, 0.96}}, {{0.93, 0.85}, {0.98, 0.97}}};
  EXPECT_EQ(accuracy_at(a, 1, 8).sens[1], 0.8);
  EXPECT_EQ(accuracy_at(a, 2, 8).sens[1], 0.85);
  EXPECT_EQ(accuracy_at(a, 3, 8).sens[1], 0.85);
  // P(outcome | truth): the traits' factors multiply.
  const test_accuracy x = accuracy_at(a, 1, 4);
  // Bit 0 is trait 1, bit 1 trait 2. Truth 1 with outcome 3 is a true positive for trait 1 and a
  // false positive for trait 2.
  EXPECT_DOUBLE_EQ(outcome_probability(x, 1, 3), 0.9 * (1 - 0.96));
  EXPECT_DOUBLE_EQ(outcome_probability(x, 2, 0), (0.97) * (1 - 0.8));
  double total = 0;
  // The four outcomes exhaust the possibilities for one truth: 0.72 + 0.18 + 0.08 + 0.02.
  for (int o = 0; o < 4; ++o) total += outcome_probability(x, 3, o);
  EXPECT_NEAR(total, 1, 1e-15);
}

TEST(Accuracy, BadTablesAreRefusedWithTheirMessage) {
  const std::string head = "size,sens1,sens2,spec1,spec2\n";
  struct bad {
    std::string text;
    const char *message;
  };
  for (const bad &c : std::vector<bad>{
           {head + "4,0.9,0.9,0.9,1.2\n",
            "d.csv:2: spec2 = 1.2 is not in [0, 1]"},
           {head + "2.5,0.9,0.9,0.9,0.9\n",
            "d.csv:2: size must be a whole number of at least 1, not \"2.5\""},
           {head + "4,0.9,0.9,0.9,0.9\n4,0.8,0.8,0.9,0.9\n",
            "d.csv:3: pool size 4 is given twice (also on line 2)"},
           {"size,sens1,sens2,spec1\n",
            "d.csv:1: missing column \"spec2\"; the columns are size, sens1, "
            "sens2, spec1, spec2"},
           {head, "d.csv: the dilution table has no rows after the header"},
       }) {
    try {
      parse_dilution_table(c.text, "d.csv");
      // Reached only if the parser accepts the bad table.
      ADD_FAILURE() << c.message;
    } catch (const input_error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace pairgibbs::host
