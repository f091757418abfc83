// design_test.cpp - the design engine: its figures against a literal
// enumeration of every member state and test outcome, the limits with
// closed forms, the choice of pool size, and the options it refuses.
#include "host/design/design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/design/fit_model.h"
#include "host/design/mates.h"
#include "host/design/pool_sizes.h"
#include "host/design/protocols.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// --- the literal computation -------------------------------------------------

// What enumeration gives for one pool size: the masses of (truth, call) per
// trait, averaged over the members, and the retest probability.
struct literal {
  std::array<call_masses, 2> calls{};
  double retest = 0;
};

// P(a test of trait t comes out `outcome` on something whose status is
// `truly`).
double p_outcome(const model &m, int t, int truly, int outcome) {
  const double pos = truly ? m.sens[t] : 1.0 - m.spec[t];
  return outcome ? pos : 1.0 - pos;
}

// Every one of the 4^k member cells, every pair of pool outcomes and every
// member's own outcome, weighted by its probability: the protocol as
// written, with nothing factored out. A pool of one is tested, and tested
// again on its own when positive, as every other pool.
literal enumerate(const model &m, int k) {
  literal r;
  std::vector<int> cell(static_cast<std::size_t>(k));
  for (long code = 0; code < (1L << (2 * k)); ++code) {
    double p_cells = 1;
    int any1 = 0, any2 = 0;
    for (int i = 0; i < k; ++i) {
      cell[i] = static_cast<int>((code >> (2 * i)) & 3);
      p_cells *= m.cellp[cell[i]];
      any1 |= cell[i] & 1;
      any2 |= cell[i] >> 1;
    }
    for (int y1 = 0; y1 < 2; ++y1)
      for (int y2 = 0; y2 < 2; ++y2) {
        const double p_pool =
            p_cells * p_outcome(m, 0, any1, y1) * p_outcome(m, 1, any2, y2);
        const bool retested = y1 || y2;
        if (retested) r.retest += p_pool;
        for (int i = 0; i < k; ++i)
          for (int t = 0; t < 2; ++t) {
            const int truly = (cell[i] >> t) & 1;
            for (int z = 0; z < 2; ++z)
              r.calls[t][truly][retested && z] +=
                  p_pool * p_outcome(m, t, truly, z) / k;
          }
      }
  }
  return r;
}

double share(double part, double other) {
  return part + other > 0 ? part / (part + other) : nan;
}

operating_point at(const model &m, int k) {
  return operating_characteristics(m.cellp, single_accuracy(m), k);
}

void expect_close(double got, double want, double tol,
                  const std::string &what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got << ", want NaN";
    return;
  }
  EXPECT_NEAR(got, want, tol) << what;
}

struct model_case {
  const char *name;
  model m;
};

// cellp, sens, spec. Chosen so that each part of the protocol matters:
// rare and common traits, traits that go together, a cell at 0 (trait 2's
// sensitivity and PPV then do not exist), and tests that err often.
const model_case models[] = {
    {"demo", {{0.95, 0.92}, {0.98, 0.97}, {0.9, 0.05, 0.035, 0.015}}},
    {"common_and_linked", {{0.8, 0.99}, {0.9, 0.75}, {0.5, 0.05, 0.05, 0.4}}},
    {"no_trait2", {{0.7, 0.85}, {0.99, 0.6}, {0.75, 0.25, 0, 0}}},
    {"poor_tests", {{0.3, 0.6}, {0.4, 0.95}, {0.25, 0.25, 0.25, 0.25}}},
};

// Printed by name: gtest would print the bytes, padding included.
void PrintTo(const model_case &c, std::ostream *os) { *os << c.name; }

class DesignEnumeration : public ::testing::TestWithParam<model_case> {};

TEST_P(DesignEnumeration, MatchesEveryMemberStateForPoolsUpToSix) {
  const model &m = GetParam().m;
  for (int k = 1; k <= 6; ++k) {
    const literal want = enumerate(m, k);
    const operating_point got = at(m, k);
    const std::string where = "k = " + std::to_string(k);
    // The enumeration adds up to 4^6 * 4 * 6 * 2, about 2e5, terms into one
    // sum of at most 1, so its rounding is bounded by 2e5 * 2^-53, about
    // 2e-11 (the engine's own sums are short): 1e-10 is above that and far
    // below any fault in the model.
    const double tol = 1e-10;
    EXPECT_EQ(got.pool_size, k);
    expect_close(got.retest_probability, want.retest, tol, where + " retest");
    expect_close(got.tests_per_individual, 1.0 / k + want.retest, tol,
                 where + " tests");
    for (int t = 0; t < 2; ++t) {
      const call_masses &w = want.calls[t];
      const std::string tr = where + " trait " + std::to_string(t + 1);
      for (int truth = 0; truth < 2; ++truth)
        for (int call = 0; call < 2; ++call)
          expect_close(
              got.calls[t][truth][call], w[truth][call], tol,
              tr + " mass " + std::to_string(truth) + std::to_string(call));
      // The ratios divide by masses of at least 0.04, which scales the
      // tolerance above by at most 2 / 0.04 = 50: 5e-9.
      expect_close(got.sensitivity[t], share(w[1][1], w[1][0]), 5e-9,
                   tr + " sensitivity");
      expect_close(got.specificity[t], share(w[0][0], w[0][1]), 5e-9,
                   tr + " specificity");
      expect_close(got.ppv[t], share(w[1][1], w[0][1]), 5e-9, tr + " ppv");
      expect_close(got.npv[t], share(w[0][0], w[1][0]), 5e-9, tr + " npv");
      expect_close(got.false_positives_per_10000[t], 1e4 * w[0][1], 1e4 * tol,
                   tr + " false positives");
      expect_close(got.false_negatives_per_10000[t], 1e4 * w[1][0], 1e4 * tol,
                   tr + " false negatives");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, DesignEnumeration, ::testing::ValuesIn(models),
                         [](const auto &p) {
                           return std::string(p.param.name);
                         });

// The closed forms of docs/design.md for m mates, against the recursion the
// engine runs.
TEST(DesignMates, GroupStatesFollowTheClosedForms) {
  for (const model_case &c : models) {
    const cell4 &p = c.m.cellp;
    const auto states = group_states(p, 40);
    for (int m = 0; m <= 40; ++m) {
      const double none = std::pow(p[0], m);
      const double no1 = std::pow(p[0] + p[2], m);  // nobody carries trait 1
      const double no2 = std::pow(p[0] + p[1], m);
      const group_state want = {none, no2 - none, no1 - none,
                                1 - no1 - no2 + none};
      for (int s = 0; s < 4; ++s)
        EXPECT_NEAR(states[m][s], want[s], 1e-13)
            << c.name << " m = " << m << " state " << s;
    }
  }
}

// --- limits with closed forms ------------------------------------------------

// Individual testing, a protocol of its own: one test, which is the call.
TEST(DesignLimits, IndividualTestingIsOneTest) {
  for (const model_case &c : models) {
    const model &m = c.m;
    const protocol_point o = operating_characteristics(
        {protocol::individual, {1}}, m.cellp, single_accuracy(m), {});
    EXPECT_EQ(o.tests_per_individual, 1.0) << c.name;
    EXPECT_EQ(o.pooled_tests, 0.0) << c.name;
    for (int t = 0; t < 2; ++t) {
      const double prev = m.cellp[1 + t] + m.cellp[3];
      const double se = m.sens[t], sp = m.spec[t];
      const std::string what =
          std::string(c.name) + " trait " + std::to_string(t + 1);
      // One test: its own accuracy, and Bayes' rule for the predictive
      // values.
      expect_close(o.sensitivity[t], prev > 0 ? se : nan, 1e-15, what);
      expect_close(o.specificity[t], sp, 1e-15, what);
      expect_close(
          o.ppv[t],
          prev > 0 ? se * prev / (se * prev + (1 - sp) * (1 - prev)) : 0.0,
          1e-14, what + " ppv");
      expect_close(o.npv[t],
                   sp * (1 - prev) / (sp * (1 - prev) + (1 - se) * prev), 1e-14,
                   what + " npv");
      expect_close(o.false_positives_per_10000[t], 1e4 * (1 - prev) * (1 - sp),
                   1e-10, what + " false positives");
      expect_close(o.false_negatives_per_10000[t], 1e4 * prev * (1 - se), 1e-10,
                   what + " false negatives");
    }
  }
}

TEST(DesignLimits, PerfectTestsCallEveryoneRightly) {
  const model m{{1, 1}, {1, 1}, {0.7, 0.1, 0.15, 0.05}};
  for (int k : {1, 2, 5, 30, 400}) {
    const operating_point o = at(m, k);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(o.sensitivity[t], 1.0) << k;
      EXPECT_EQ(o.specificity[t], 1.0) << k;
      EXPECT_EQ(o.ppv[t], 1.0) << k;
      EXPECT_EQ(o.npv[t], 1.0) << k;
      EXPECT_EQ(o.false_positives_per_10000[t], 0.0) << k;
      EXPECT_EQ(o.false_negatives_per_10000[t], 0.0) << k;
    }
    // Perfect tests retest exactly the pools with a carrier.
    EXPECT_NEAR(o.retest_probability, 1 - std::pow(0.7, k), 1e-14) << k;
  }
}

TEST(DesignLimits, NobodyPositive) {
  // With perfect specificity no pool is ever retested: 1/k tests each.
  // With imperfect, a pool is retested unless both pool tests are negative,
  // P = spec1 spec2, and a call needs that and an own false positive.
  for (const auto &[sens, spec] :
       {std::pair{std::array{0.9, 0.7}, std::array{1.0, 1.0}},
        std::pair{std::array{0.9, 0.7}, std::array{0.95, 0.8}}}) {
    const model m{sens, spec, {1, 0, 0, 0}};
    for (int k : {2, 3, 10, 1000}) {
      const operating_point o = at(m, k);
      const double retest = 1 - spec[0] * spec[1];
      EXPECT_NEAR(o.retest_probability, retest, 1e-15) << k;
      EXPECT_NEAR(o.tests_per_individual, 1.0 / k + retest, 1e-15) << k;
      for (int t = 0; t < 2; ++t) {
        EXPECT_TRUE(std::isnan(o.sensitivity[t])) << k;
        EXPECT_NEAR(o.specificity[t], 1 - retest * (1 - spec[t]), 1e-15) << k;
        EXPECT_EQ(o.npv[t], 1.0) << k;
        EXPECT_EQ(o.false_negatives_per_10000[t], 0.0) << k;
      }
      if (spec[0] == 1.0) {
        EXPECT_EQ(o.tests_per_individual, 1.0 / k) << k;
        EXPECT_TRUE(std::isnan(o.ppv[0])) << k;  // nobody is called
      }
    }
  }
}

TEST(DesignLimits, SensitivityWithoutTheOtherTrait) {
  // Nobody carries trait 2: a carrier of trait 1 is found when its pool is
  // retested, unless both pool tests are negative (1 - sens1) spec2, and
  // its own test is positive.
  const model m{{0.9, 0.8}, {0.97, 0.85}, {0.8, 0.2, 0, 0}};
  for (int k : {2, 7, 50}) {
    EXPECT_NEAR(at(m, k).sensitivity[0], 0.9 * (1 - 0.1 * 0.85), 1e-15) << k;
  }
}

// Dorfman's one-trait screening with perfect tests costs 1/k + 1 - (1-p)^k
// tests per individual; his 1943 table gives pools of 11 at a prevalence
// of 1% and of 5 at 5%.
TEST(DesignChoice, DorfmansPoolSizesForOneTraitAndPerfectTests) {
  for (const auto &[p, best] : {std::pair{0.01, 11}, std::pair{0.05, 5}}) {
    design_options o;
    for (int k = 1; k <= 30; ++k) o.pool_sizes.push_back(k);
    const design_result r = design({{1, 1}, {1, 1}, {1 - p, p, 0, 0}}, o);
    EXPECT_EQ(r.choice.best, best) << p;
    for (const operating_point &row : r.rows) {
      if (row.pool_size == 1) continue;
      EXPECT_NEAR(row.tests_per_individual,
                  1.0 / row.pool_size + 1 - std::pow(1 - p, row.pool_size),
                  1e-14)
          << p << " k = " << row.pool_size;
    }
  }
}

// --- choosing among rows -----------------------------------------------------

operating_point row(int k, double retest, double sens1, double sens2) {
  operating_point o;
  o.pool_size = k;
  o.retest_probability = retest;
  o.tests_per_individual = 1.0 / k + retest;
  o.sensitivity = {sens1, sens2};
  return o;
}

struct choice_case {
  const char *name;
  std::vector<operating_point> rows;
  test_costs costs;
  double level;
  pool_choice want;
};

// Tests per individual, worked by hand: 1/2 + 0.25 = 1/4 + 0.5 = 0.75,
// 1/3 + 0.3 = 0.633, 1/4 + 0.35 = 0.6, 1/5 + 0.3 = 0.5, 1/10 + 0.6 = 0.7.
// With a pool test at 1 and an individual test at 4: 1 (a pool of 1 never
// retested), 1.5, 2.25 (pool of 4), 1.4.
const choice_case choice_cases[] = {
    {"cheapest",
     {row(2, 0.25, 0.9, 0.9), row(5, 0.3, 0.9, 0.9), row(10, 0.6, 0.9, 0.9)},
     {},
     nan,
     {5, {0, 0}, 0, 0}},
    {"ties_go_to_the_smaller_pool",
     {row(4, 0.5, 0.9, 0.9), row(2, 0.25, 0.9, 0.9)},
     {},
     nan,
     {2, {0, 0}, 0, 0}},
    {"costs_move_the_choice",
     {row(1, 0, 0.9, 0.9), row(2, 0.25, 0.9, 0.9), row(4, 0.5, 0.9, 0.9),
      row(5, 0.3, 0.9, 0.9)},
     {1.0, 4.0},
     nan,
     {1, {0, 0}, 0, 0}},
    {"level_per_trait_and_for_both",
     {row(10, 0.6, 0.95, 0.91), row(2, 0.25, 0.8, 0.95),
      row(5, 0.3, 0.9, 0.89)},
     {},
     0.9,
     {5, {5, 10}, 10, 10}},
    {"met_below_but_not_above",
     {row(2, 0.25, 0.9, 0.9), row(5, 0.3, 0.9, 0.8999)},
     {},
     0.9,
     {5, {2, 0}, 0, 2}},
    {"a_dip_below_the_level",
     {row(1, 0, 0.95, 0.95), row(2, 0.25, 0.85, 0.85), row(3, 0.3, 0.92, 0.92),
      row(4, 0.35, 0.93, 0.93)},
     {},
     0.9,
     {4, {3, 3}, 3, 4}},
    {"level_nobody_reaches",
     {row(2, 0.25, 0.5, 0.9), row(5, 0.3, 0.5, 0.9)},
     {},
     0.9,
     {5, {0, 2}, 0, 0}},
    {"a_trait_nobody_carries_meets_any_level",
     {row(2, 0.25, 0.95, nan), row(5, 0.3, 0.85, nan)},
     {},
     0.9,
     {5, {0, 2}, 0, 2}},
};

void PrintTo(const choice_case &c, std::ostream *os) { *os << c.name; }

class DesignChoiceCases : public ::testing::TestWithParam<choice_case> {};

TEST_P(DesignChoiceCases, PicksThePoolSize) {
  const choice_case &c = GetParam();
  const pool_choice got = choose_pool_size(c.rows, c.costs, c.level);
  EXPECT_EQ(got.best, c.want.best);
  EXPECT_EQ(got.stays_from, c.want.stays_from);
  EXPECT_EQ(got.stays_from_both, c.want.stays_from_both);
  EXPECT_EQ(got.best_meeting_both, c.want.best_meeting_both);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesignChoiceCases,
                         ::testing::ValuesIn(choice_cases), [](const auto &p) {
                           return std::string(p.param.name);
                         });

// A pool of one costs its pool test and, when positive, its own test, as
// every pool does.
TEST(DesignChoice, CostIsThePoolTestAndTheRetests) {
  const test_costs c{3.0, 2.0};
  EXPECT_EQ(cost_per_individual(row(1, 0.25, 1, 1), c), 3.0 + 2.0 * 0.25);
  EXPECT_EQ(cost_per_individual(row(4, 0.5, 1, 1), c), 3.0 / 4 + 2.0 * 0.5);
}

// --- pool sizes and options --------------------------------------------------

struct sizes_case {
  const char *text;
  std::int64_t max;
  std::vector<std::int64_t> want;  // empty: refused
  const char *message;             // part of the refusal
};

const sizes_case sizes_cases[] = {
    {"1:5", 1000, {1, 2, 3, 4, 5}, ""},
    {"1,2,5,10", 1000, {1, 2, 5, 10}, ""},
    {" 10, 1:3 ,20", 1000, {10, 1, 2, 3, 20}, ""},
    {"7", 1000, {7}, ""},
    {"4:4", 4, {4}, ""},
    {"10:1", 1000, {}, "the range 10:1 is descending"},
    {"", 1000, {}, "no pool size given"},
    {"1,,3", 1000, {}, "an empty pool size"},
    {"0", 1000, {}, "at least 1 (a pool of 1 is individual testing), not 0"},
    {"0:5", 1000, {}, "not 0"},
    {"-3", 1000, {}, "not -3"},
    {"1:2000", 1000, {}, "pool size 2000 is above the largest accepted, 1000"},
    {"5", 4, {}, "pool size 5 is above the largest accepted, 4"},
    {"2.5", 1000, {}, "\"2.5\" is not a whole number"},
    {"1:x", 1000, {}, "\"x\" is not a whole number"},
    {"5:", 1000, {}, "\"5:\" lacks a number"},
    {"1:3:2", 1000, {}, "\"3:2\" is not a whole number"},
    {"99999999999999999999", 1000, {}, "is too large"},
    {"1:3,2", 1000, {}, "pool size 2 is given twice"},
};

void PrintTo(const sizes_case &c, std::ostream *os) {
  *os << '"' << c.text << '"';
}

class DesignPoolSizes : public ::testing::TestWithParam<sizes_case> {};

TEST_P(DesignPoolSizes, ReadsOrRefuses) {
  const sizes_case &c = GetParam();
  try {
    const auto got = parse_pool_sizes(c.text, c.max);
    check_pool_sizes(got, c.max);
    EXPECT_FALSE(c.want.empty()) << "accepted: " << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  } catch (const usage_error &e) {
    EXPECT_TRUE(c.want.empty()) << c.text << ": " << e.what();
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DesignPoolSizes,
                         ::testing::ValuesIn(sizes_cases));

TEST(DesignOptions, RefusesBadCostsLevelsAndModels) {
  const model good{{0.95, 0.92}, {0.98, 0.97}, {0.9, 0.05, 0.035, 0.015}};
  struct bad {
    std::function<void(model &, design_options &)> change;
    const char *message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const bad cases[] = {
      {[](model &, design_options &o) { o.pool_sizes.clear(); },
       "no pool size given"},
      {[](model &, design_options &o) { o.costs.pool = -1; },
       "the cost of a pool test must be a finite number at least 0, not -1"},
      {[&](model &, design_options &o) { o.costs.individual = inf; },
       "the cost of an individual test must be"},
      {[](model &, design_options &o) {
         o.costs = {0, 0};
       },
       "are both 0"},
      {[](model &, design_options &o) { o.min_sensitivity = 1.5; },
       "the minimum sensitivity must be a probability in [0, 1], not 1.5"},
      {[](model &, design_options &o) {
         o.pool_sizes = {3, 3};
       },
       "pool size 3 is given twice"},
      {[](model &, design_options &o) { o.max_pool_size = 2; },
       "pool size 3 is above the largest accepted, 2"},
  };
  for (const bad &b : cases) {
    model m = good;
    design_options o;
    o.pool_sizes = {1, 3};
    b.change(m, o);
    try {
      design(m, o);
      ADD_FAILURE() << "accepted: " << b.message;
    } catch (const usage_error &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
          << e.what();
    }
  }
  design_options o;
  o.pool_sizes = {2};
  model off = good;
  off.cellp[0] = 0.8;  // the four sum to 0.9
  EXPECT_THROW(design(off, o), input_error);
  off = good;
  off.sens[1] = 1.2;
  EXPECT_THROW(design(off, o), input_error);
}

// --- the model of an earlier fit ---------------------------------------------

TEST(DesignFromFit, ReadsTheEstimateAndAccuracies) {
  const model m = model_from_fit_text(
      R"({"command": "estimate", "sens": [0.95, 0.92], "spec": [0.98, 0.97],
          "estimate": [0.9, 0.05, 0.035, 0.015], "se": [null, 1, 1, 1]})",
      "fit.json");
  EXPECT_EQ(m.cellp, (cell4{0.9, 0.05, 0.035, 0.015}));
  EXPECT_EQ(m.sens, (std::array{0.95, 0.92}));
  EXPECT_EQ(m.spec, (std::array{0.98, 0.97}));
}

// A Bayesian fit's JSON: the cells' posterior means, and the accuracies it
// gives (posterior means where drawn); its other summaries are not read.
TEST(DesignFromFit, ReadsABayesianFitsPosteriorMeans) {
  const model m = model_from_fit_text(
      R"({"method": "bayes", "sens": [0.93, 0.92], "spec": [0.98, 0.97],
          "parameters": {"p00": {"mean": 0.9, "median": 0.5},
                         "p10": {"mean": 0.05}, "p01": {"mean": 0.035},
                         "p11": {"mean": 0.015, "sd": null},
                         "sens1": {"mean": 0.93}}})",
      "bayes.json");
  EXPECT_EQ(m.cellp, (cell4{0.9, 0.05, 0.035, 0.015}));
  EXPECT_EQ(m.sens, (std::array{0.93, 0.92}));
  EXPECT_EQ(m.spec, (std::array{0.98, 0.97}));
}

TEST(DesignFromFit, RefusesWhatIsNotAFit) {
  const std::string acc = R"("sens": [0.9, 0.9], "spec": [0.9, 0.9])";
  const std::pair<std::string, const char *> cases[] = {
      {"{\"estimate\": [1, 0", "fit.json: not JSON"},
      {"[1, 2]", "fit.json: not a JSON object"},
      {"{" + acc + "}", "fit.json: \"estimate\" is missing"},
      {"{\"estimate\": [0.5, 0.5], " + acc + "}",
       "\"estimate\" must be an array of 4 numbers"},
      {"{\"estimate\": [0.5, 0.5, null, 0], " + acc + "}",
       "but value 3 is null"},
      {R"({"estimate": [0.5, 0.5, 0, 0], "spec": [0.9, 0.9]})",
       "\"sens\" is missing"},
      {"{\"estimate\": [0.5, 0.4, 0, 0], " + acc + "}",
       "fit.json: the four cellp (cells 00, 10, 01, 11) sum to 0.9, not 1"},
      // A Bayesian fit's: the posterior means are read, not "estimate".
      {R"({"method": "bayes", "estimate": [1, 0, 0, 0], )" + acc + "}",
       "fit.json: \"parameters\" is missing or not an object; a Bayesian fit "
       "is the JSON that `pairgibbs estimate --json` writes with --method "
       "bayes"},
      {R"({"method": "bayes", "parameters": {"p00": {"mean": 1},)"
       R"( "p10": {"mean": 0}, "p11": {"mean": 0}}, )" +
           acc + "}",
       "\"parameters\".\"p01\".\"mean\" must be a number, the posterior "
       "mean of cell 01"},
      {R"({"method": "bayes", "parameters": {"p00": {"mean": 1},)"
       R"( "p10": {"mean": 0}, "p01": {"mean": null}, "p11": {"mean": 0}}, )" +
           acc + "}",
       "\"parameters\".\"p01\".\"mean\" must be a number"},
      {R"({"method": "bayes", "parameters": {"p00": {"mean": 0.5},)"
       R"( "p10": {"mean": 0}, "p01": {"mean": 0}, "p11": {"mean": 0}}, )" +
           acc + "}",
       "fit.json: the four cellp (cells 00, 10, 01, 11) sum to 0.5, not 1"},
  };
  for (const auto &[text, message] : cases) {
    try {
      model_from_fit_text(text, "fit.json");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const input_error &e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << e.what();
    }
  }
}

class DesignFitFile : public test::scratch_test {};

TEST_F(DesignFitFile, ReadsAFileAndNamesOneThatIsMissing) {
  std::ofstream(dir / "fit.json")
      << R"({"estimate": [0.7, 0.1, 0.1, 0.1], "sens": [0.9, 0.8],)"
         R"( "spec": [0.99, 0.98]})";
  EXPECT_EQ(model_from_fit((dir / "fit.json").string()).cellp[3], 0.1);
  EXPECT_THROW(model_from_fit((dir / "none.json").string()), io_error);
}

}  // namespace
}  // namespace pairgibbs::host
