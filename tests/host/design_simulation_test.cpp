// design_simulation_test.cpp - the design engine's exact figures against
// screenings of 10^6 individuals drawn by the project's simulators, which
// run each protocol test by test: two-stage, hierarchical and array
// screenings, with accuracies by stage and by pool size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/design/design.h"
#include "host/design/protocols.h"

namespace pairgibbs::host {
namespace {

struct sim_case {
  const char *name;
  model m;
  int pool_size;  // divides individuals, so every pool is full
  std::uint64_t seed;
};

constexpr std::int64_t individuals = 1000000;

// Cells all above 0, so that every figure has a spread to compare with.
const sim_case cases[] = {
    {"demo_pools_of_5",
     {{0.95, 0.92}, {0.98, 0.97}, {0.9, 0.05, 0.035, 0.015}},
     5,
     31},
    {"demo_pools_of_20",
     {{0.95, 0.92}, {0.98, 0.97}, {0.9, 0.05, 0.035, 0.015}},
     20,
     32},
    {"common_traits_pools_of_4",
     {{0.85, 0.9}, {0.9, 0.95}, {0.6, 0.15, 0.1, 0.15}},
     4,
     33},
};

// What the simulated screening shows, counted as the protocol defines it.
struct observed {
  std::int64_t pools = 0, retested_pools = 0, tests = 0;
  // [trait][truth][call]
  std::int64_t calls[2][2][2] = {};
};

observed count(const simulation &sim, int k) {
  observed o;
  for (std::size_t i = 0; i < sim.data.rows.size(); ++i) {
    const screening_row &r = sim.data.rows[i];
    if (i % static_cast<std::size_t>(k) == 0) {
      ++o.pools;
      ++o.tests;
      o.retested_pools += r.retested() ? 1 : 0;
    }
    if (r.retested()) ++o.tests;
    for (int t = 0; t < 2; ++t) {
      const int truly = (sim.cell[i] >> t) & 1;
      const auto &own = t == 0 ? r.indtest1 : r.indtest2;
      ++o.calls[t][truly][r.retested() && own == 1 ? 1 : 0];
    }
  }
  return o;
}

// Tolerance, fixed before the comparison: 4 standard errors. Pools are
// independent, so a pool-level proportion over P pools is binomial with
// SE sqrt(q (1 - q) / P) at the exact q. Members of one pool are not
// independent, but the members in position j of their pools are; the
// average over all k positions has an SD at most the average of the k
// positions' SDs (Cauchy-Schwarz), that is at most the binomial SE over
// P. A ratio A / B (a sensitivity, say) is, by the delta method, within
// the binomial SE of its value s over P D trials, D the exact probability
// of the event it divides by. Some 50 figures are compared; at 4 SE each,
// the chance of any false alarm is below 0.4%, while a fault that moves a
// figure by a few SEs fails.
constexpr double z = 4.0;

double binomial_se(double q, double trials) {
  return std::sqrt(q * (1 - q) / trials);
}

// Printed by name: gtest would print the bytes, padding included.
void PrintTo(const sim_case &c, std::ostream *os) { *os << c.name; }

class DesignSimulation : public ::testing::TestWithParam<sim_case> {};

TEST_P(DesignSimulation, ExactFiguresMatchTheProtocolRunTestByTest) {
  const sim_case &c = GetParam();
  const int k = c.pool_size;
  design_options opt;
  opt.pool_sizes = {k};
  const operating_point want = design(c.m, opt).rows[0];
  const observed got = count(simulate(c.m, individuals, k, c.seed), k);
  const auto pools = static_cast<double>(got.pools);
  const auto n = static_cast<double>(individuals);
  ASSERT_EQ(got.pools * k, individuals);

  const double retest = want.retest_probability;
  EXPECT_NEAR(static_cast<double>(got.retested_pools) / pools, retest,
              z * binomial_se(retest, pools));
  // Tests are 1/k + the retested share of pools, so the same SE.
  EXPECT_NEAR(static_cast<double>(got.tests) / n, want.tests_per_individual,
              z * binomial_se(retest, pools));

  for (int t = 0; t < 2; ++t) {
    const std::string trait = "trait " + std::to_string(t + 1);
    double mass[2][2];
    for (int truth = 0; truth < 2; ++truth)
      for (int call = 0; call < 2; ++call) {
        mass[truth][call] = static_cast<double>(got.calls[t][truth][call]) / n;
        const double q = want.calls[t][truth][call];
        EXPECT_NEAR(mass[truth][call], q, z * binomial_se(q, pools))
            << trait << " P(truth " << truth << ", call " << call << ")";
      }
    const auto &w = want.calls[t];
    const auto ratio = [&](const char *what, double exact, double part,
                           double other, double denominator) {
      EXPECT_NEAR(part / (part + other), exact,
                  z * binomial_se(exact, pools * denominator))
          << trait << " " << what;
    };
    ratio("sensitivity", want.sensitivity[t], mass[1][1], mass[1][0],
          w[1][1] + w[1][0]);
    ratio("specificity", want.specificity[t], mass[0][0], mass[0][1],
          w[0][0] + w[0][1]);
    ratio("ppv", want.ppv[t], mass[1][1], mass[0][1], w[1][1] + w[0][1]);
    ratio("npv", want.npv[t], mass[0][0], mass[1][0], w[0][0] + w[1][0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, DesignSimulation, ::testing::ValuesIn(cases),
                         [](const auto &p) {
                           return std::string(p.param.name);
                         });

// --- every protocol ---------------------------------------------------------

// Per unit (a pool, a master pool, an array: independent of one another),
// its tests and the counts of (trait, truth, call) among its individuals.
struct unit_counts {
  double tests = 0;
  double calls[2][2][2] = {};
};

struct unit_tally {
  std::vector<unit_counts> units;
  void call(int cell, int own) {
    for (int t = 0; t < 2; ++t)
      units.back().calls[t][(cell >> t) & 1][own >= 0 && ((own >> t) & 1)] += 1;
  }
};

unit_tally tally_two_stage(const simulation &sim, int k) {
  unit_tally u;
  for (std::size_t i = 0; i < sim.data.rows.size(); ++i) {
    const screening_row &r = sim.data.rows[i];
    if (i % static_cast<std::size_t>(k) == 0) {
      u.units.emplace_back();
      u.units.back().tests += 1;
    }
    int own = -1;
    if (r.retested()) {
      u.units.back().tests += 1;
      own = *r.indtest1 + 2 * *r.indtest2;
    }
    u.call(sim.cell[i], own);
  }
  return u;
}

unit_tally tally_hierarchical(const hierarchical_simulation &sim) {
  unit_tally u;
  for (std::size_t i = 0; i < sim.rows.size(); ++i) {
    const hierarchical_row &r = sim.rows[i];
    if (i == 0 || r.group[0] != sim.rows[i - 1].group[0])
      u.units.emplace_back();
    // A group's test, once, at its first member (groups are consecutive).
    for (std::size_t s = 0; s < sim.stages; ++s)
      if (r.outcome[s] >= 0 &&
          (i == 0 || r.group[s] != sim.rows[i - 1].group[s]))
        u.units.back().tests += 1;
    if (r.own >= 0) u.units.back().tests += 1;
    u.call(sim.cell[i], r.own);
  }
  return u;
}

unit_tally tally_array(const array_simulation &sim, int rows, int cols) {
  unit_tally u;
  for (std::size_t i = 0; i < sim.rows.size(); ++i) {
    const array_row &r = sim.rows[i];
    if (i == 0 || r.array != sim.rows[i - 1].array) {
      u.units.emplace_back();
      u.units.back().tests += rows + cols;
    }
    if (r.own >= 0) u.units.back().tests += 1;
    u.call(sim.cell[i], r.own);
  }
  return u;
}

// Mean and standard error of a ratio of unit totals, sum a / sum b, by the
// delta method over the units' spread.
struct estimate_se {
  double value, se;
};

template <typename A, typename B>
estimate_se ratio_of(const std::vector<unit_counts> &units, A a, B b) {
  double sa = 0, sb = 0;
  for (const unit_counts &c : units) {
    sa += a(c);
    sb += b(c);
  }
  const double r = sa / sb, nu = static_cast<double>(units.size());
  double var = 0;
  for (const unit_counts &c : units) {
    const double d = a(c) - r * b(c);
    var += d * d;
  }
  var /= nu - 1;
  return {r, std::sqrt(var / nu) / (sb / nu)};
}

struct protocol_sim_case {
  const char *name;
  protocol p;
  int sizes[3];  // k; m, s (then 1); r, c
  bool dilution;
  std::uint64_t seed;
};

// Cells above 0 for every pair; individuals a multiple of every unit.
const cell4 sim_cells{0.88, 0.06, 0.04, 0.02};
constexpr std::int64_t sim_individuals = 1000000;

accuracy_model sim_accuracy(bool dilution) {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  if (dilution)
    a.dilution = {{1, {{0.95, 0.92}, {0.98, 0.97}}},
                  {8, {{0.9, 0.85}, {0.99, 0.985}}},
                  {20, {{0.75, 0.7}, {0.995, 0.99}}}};
  else
    a.pooled = {{{0.88, 0.85}, {0.99, 0.98}}, {{0.92, 0.9}, {0.97, 0.96}}};
  return a;
}

void PrintTo(const protocol_sim_case &c, std::ostream *os) { *os << c.name; }

const protocol_sim_case protocol_sim_cases[] = {
    {"two_stage_diluted_pools_of_8", protocol::two_stage, {8, 0, 0}, true, 41},
    {"hierarchy_16_4_1_by_stage",
     protocol::hierarchical,
     {16, 4, 0},
     false,
     42},
    // Subpools of 3, 3, 3 and one of 1, tested and retested.
    {"hierarchy_10_3_1_diluted", protocol::hierarchical, {10, 3, 0}, true, 43},
    {"array_10x10_by_stage", protocol::array, {10, 10, 0}, false, 44},
    {"array_5x8_diluted", protocol::array, {5, 8, 0}, true, 45},
};

class ProtocolSimulation : public ::testing::TestWithParam<protocol_sim_case> {
};

TEST_P(ProtocolSimulation, EveryFigureWithinFourStandardErrors) {
  const protocol_sim_case &c = GetParam();
  const accuracy_model a = sim_accuracy(c.dilution);
  configuration config{c.p, {}};
  unit_tally got;
  if (c.p == protocol::two_stage) {
    config.sizes = {c.sizes[0]};
    got = tally_two_stage(
        simulate(a, sim_cells, sim_individuals, c.sizes[0], c.seed),
        c.sizes[0]);
  } else if (c.p == protocol::hierarchical) {
    config.sizes = {c.sizes[0], c.sizes[1], 1};
    got = tally_hierarchical(simulate_hierarchical(
        a, sim_cells, sim_individuals, config.sizes, c.seed));
  } else {
    config.sizes = {c.sizes[0], c.sizes[1]};
    got = tally_array(simulate_array(a, sim_cells, sim_individuals, c.sizes[0],
                                     c.sizes[1], c.seed),
                      c.sizes[0], c.sizes[1]);
  }
  const protocol_point want =
      operating_characteristics(config, sim_cells, a, {});
  ASSERT_EQ(static_cast<std::int64_t>(got.units.size()) * want.unit,
            sim_individuals);
  const auto members = [](const unit_counts &u) {
    double n = 0;
    for (const auto &truth : u.calls[0])
      for (double v : truth) n += v;
    return n;
  };
  const auto check = [&](const estimate_se &e, double exact,
                         const std::string &what) {
    EXPECT_LE(std::abs(e.value - exact), z * e.se)
        << what << ": simulated " << e.value << " (SE " << e.se << "), exact "
        << exact;
  };
  check(ratio_of(
            got.units, [](const unit_counts &u) { return u.tests; }, members),
        want.tests_per_individual, "tests per individual");
  for (int t = 0; t < 2; ++t) {
    const std::string trait = " trait " + std::to_string(t + 1);
    const auto mass = [t](int truth, int call) {
      return [=](const unit_counts &u) { return u.calls[t][truth][call]; };
    };
    const auto truly = [t](int truth) {
      return [=](const unit_counts &u) {
        return u.calls[t][truth][0] + u.calls[t][truth][1];
      };
    };
    const auto called = [t](int call) {
      return [=](const unit_counts &u) {
        return u.calls[t][0][call] + u.calls[t][1][call];
      };
    };
    for (int truth = 0; truth < 2; ++truth)
      for (int call = 0; call < 2; ++call)
        check(ratio_of(got.units, mass(truth, call), members),
              want.calls[t][truth][call],
              "P(truth " + std::to_string(truth) + ", call " +
                  std::to_string(call) + ")" + trait);
    check(ratio_of(got.units, mass(1, 1), truly(1)), want.sensitivity[t],
          "sensitivity" + trait);
    check(ratio_of(got.units, mass(0, 0), truly(0)), want.specificity[t],
          "specificity" + trait);
    check(ratio_of(got.units, mass(1, 1), called(1)), want.ppv[t],
          "ppv" + trait);
    check(ratio_of(got.units, mass(0, 0), called(0)), want.npv[t],
          "npv" + trait);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ProtocolSimulation,
                         ::testing::ValuesIn(protocol_sim_cases),
                         [](const auto &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace pairgibbs::host
