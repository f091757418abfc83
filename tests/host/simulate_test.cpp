// simulate_test.cpp - simulated screenings follow the model and the
// two-stage protocol.
#include "host/data/simulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "host/data/screening_csv.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Sensitivities, specificities and the cells in the order 00, 10, 01, 11. The two traits have
// different values, so mixing them up would shift the frequencies tested below.
const model m{{0.9, 0.8}, {0.95, 0.85}, {0.6, 0.2, 0.15, 0.05}};

TEST(Simulate, FollowsTheProtocolAndReadsBackClean) {
  // 23 individuals in pools of 5, with seed 3: four full pools and one of three.
  const simulation sim = simulate(m, 23, 5, 3);
  ASSERT_EQ(sim.data.rows.size(), 23u);
  std::map<std::string, int> members;
  for (const auto &r : sim.data.rows) members[r.pool]++;
  EXPECT_EQ(members.size(), 5u);
  EXPECT_EQ(members["P1"], 5);
  EXPECT_EQ(members["P5"], 3);  // the last pool holds what is left
  EXPECT_EQ(sim.data.rows[22].id, "I23");

  std::ostringstream out;
  write_screening(out, sim.data);
  const screening back = test::parse(out.str(), "sim.csv");
  check(back);  // retests exactly where a pool was positive, pools agree
  ASSERT_EQ(back.rows.size(), 23u);
  // Simulated rows already carry the line they will have once written, so errors about them point
  // to the right place in the file.
  EXPECT_EQ(back.rows[7].line, sim.data.rows[7].line);

  // Same seed, same data; another seed, other data.
  std::ostringstream again, other;
  write_screening(again, simulate(m, 23, 5, 3).data);
  write_screening(other, simulate(m, 23, 5, 4).data);
  EXPECT_EQ(again.str(), out.str());
  EXPECT_NE(other.str(), out.str());
}

TEST(Simulate, FrequenciesMatchTheModel) {
  // Singleton pools make every test a test of one individual.
  const std::int64_t n = 40000;
  const simulation sim = simulate(m, n, 1, 11);
  double cells[4] = {0, 0, 0, 0};
  double pos1_given_neg = 0, neg1 = 0, pos2_given_pos = 0, pos2 = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // Bit 0 of the cell is the true state for trait 1 and bit 1 that for trait 2, so cell 1 is
    // trait 1 alone.
    const int c = sim.cell[static_cast<std::size_t>(i)];
    const auto &r = sim.data.rows[static_cast<std::size_t>(i)];
    cells[c] += 1;
    if (!(c & 1)) {
      neg1 += 1;
      pos1_given_neg += r.pooltest1;
    }
    if (c & 2) {
      pos2 += 1;
      pos2_given_pos += r.pooltest2;
    }
  }
  for (int k = 0; k < 4; ++k) {
    const double p = m.cellp[k];
    // Allows 4.5 standard errors. For p = 0.6 one is sqrt(0.24 / 40000), about 0.00245, so the
    // tolerance is about 0.011. The seed is fixed, so the outcome does not vary from run to run.
    EXPECT_NEAR(cells[k] / n, p, 4.5 * std::sqrt(p * (1 - p) / n)) << k;
  }
  // The false positive rate for trait 1 is 0.05, estimated from about 30000 true negatives; the
  // sensitivity for trait 2 is 0.8, from about 8000 true positives.
  const double fp = 1 - m.spec[0], sens2 = m.sens[1];
  EXPECT_NEAR(pos1_given_neg / neg1, fp, 4.5 * std::sqrt(fp * (1 - fp) / neg1));
  EXPECT_NEAR(pos2_given_pos / pos2, sens2,
              4.5 * std::sqrt(sens2 * (1 - sens2) / pos2));
}

TEST(Simulate, RejectsBadArguments) {
  EXPECT_THROW(simulate(m, 0, 5, 1), usage_error);
  EXPECT_THROW(simulate(m, 10, 0, 1), usage_error);
  // Each cell is a valid probability but they sum to 2. A bad model is an input_error, while bad
  // counts are a usage_error.
  EXPECT_THROW(
      simulate(model{{0.9, 0.9}, {0.9, 0.9}, {0.5, 0.5, 0.5, 0.5}}, 10, 5, 1),
      input_error);
}

}  // namespace
}  // namespace pairgibbs::host
