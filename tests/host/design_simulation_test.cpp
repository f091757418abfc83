// design_simulation_test.cpp - the design engine's exact figures against
// screenings of 10^6 individuals drawn by the project's simulator, which
// runs the protocol test by test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "host/data/simulate.h"
#include "host/design/design.h"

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

}  // namespace
}  // namespace pairgibbs::host
