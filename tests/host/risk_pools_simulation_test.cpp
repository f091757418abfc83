// risk_pools_simulation_test.cpp - the expected tests and calls of pools
// formed by risk, and of random pools of the common size, against a
// screening of 10^6 individuals drawn test by test: each individual's cell
// from its own probabilities, each pool's tests and each own test with
// their accuracies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "host/data/simulate.h"
#include "host/design/risk_pools.h"
#include "host/util/rng.h"
#include "risk_pools_fixtures.h"

namespace pairgibbs::host {
namespace {

constexpr int individuals = 1000000;

// A covariate x ~ N(0, 1) per individual and a logit on it, as a fitted
// regression gives each individual its cells: risks from about 2% to 60%.
std::vector<cell4> population(std::uint64_t seed) {
  engine rng(seed, 0);
  std::vector<cell4> cells;
  cells.reserve(individuals);
  for (int i = 0; i < individuals; ++i) {
    const double u1 = 1 - to_unit(rng()), u2 = to_unit(rng());
    const double x = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    cells.push_back(test::cells_of_log_odds(-3.0 + 0.9 * x, -3.4 + 0.7 * x,
                                            -4.5 + 1.2 * x));
  }
  return cells;
}

accuracy_model by_stage() { return test::pooled_less_sensitive(); }

struct counted {
  double tests = 0;
  double calls[2][2][2] = {};  // [trait][truth][call]
};

// The pools, consecutive runs of `order` of the sizes given, screened once.
counted screen(const std::vector<cell4> &cells,
               const std::vector<std::size_t> &order,
               const std::vector<int> &sizes, const accuracy_model &a,
               engine &rng) {
  counted c;
  std::size_t at = 0;
  std::vector<int> cell;
  for (const int k : sizes) {
    cell.clear();
    int any = 0;
    for (int m = 0; m < k; ++m) {
      cell.push_back(draw_cell(rng, cells[order[at + m]]));
      any |= cell.back();
    }
    at += static_cast<std::size_t>(k);
    bool retested = true;  // a pool of one is its own test
    if (k > 1) {
      ++c.tests;
      const test_accuracy t = accuracy_at(a, 1, k);
      const int y1 = draw_trait(t, 0, (any & 1) != 0, to_unit(rng()));
      const int y2 = draw_trait(t, 1, (any & 2) != 0, to_unit(rng()));
      retested = y1 + y2 > 0;
    }
    for (const int z : cell) {
      if (retested) ++c.tests;
      for (int t = 0; t < 2; ++t) {
        const bool truly = ((z >> t) & 1) != 0;
        const int call =
            retested ? draw_trait(a.individual, t, truly, to_unit(rng())) : 0;
        c.calls[t][truly][call] += 1;
      }
    }
  }
  return c;
}

// Tolerance fixed before the comparison: 4 standard errors. Pools are
// independent. A pool of k costs 1 + k R tests, R its retest, so its
// variance is k^2 q (1 - q) at its exact retest chance q; the total's SE is
// the root of their sum. A count of (truth, call) pairs in a pool is at
// most k, so its variance is at most k times its mean; summed over pools,
// a bound on the count's SE.
constexpr double z = 4.0;

// The variance of the total tests of given pools, each at its own exact
// retest chance.
double tests_variance(const std::vector<cell4> &cells,
                      const std::vector<std::size_t> &order,
                      const std::vector<int> &sizes, const accuracy_model &a) {
  double var = 0;
  std::size_t at = 0;
  for (const int k : sizes) {
    if (k > 1) {
      group_state s{1, 0, 0, 0};
      for (int m = 0; m < k; ++m) s = one_more(s, cells[order[at + m]]);
      const double q = pool_positive(s, a, k);
      var += static_cast<double>(k) * k * q * (1 - q);
    }
    at += static_cast<std::size_t>(k);
  }
  return var;
}

void compare(const counted &seen, const protocol_point &exact, double tests_var,
             int largest) {
  const double n = individuals;
  const double want = exact.tests_per_individual * n;
  EXPECT_NEAR(seen.tests, want, z * std::sqrt(tests_var))
      << "tests: " << seen.tests / n << " per individual against "
      << exact.tests_per_individual;
  for (int t = 0; t < 2; ++t)
    for (int truly = 0; truly < 2; ++truly)
      for (int call = 0; call < 2; ++call) {
        const double mean = exact.calls[t][truly][call] * n;
        EXPECT_NEAR(seen.calls[t][truly][call], mean,
                    z * std::sqrt(largest * mean) + 1e-9)
            << "trait " << t + 1 << " truth " << truly << " call " << call;
      }
}

TEST(RiskPoolsSimulation, ExpectedTestsAndCallsMatchAScreeningOfAMillion) {
  const std::vector<cell4> cells = population(41);
  const accuracy_model a = by_stage();
  const risk_pool_result r = risk_pools(cells, a, {});
  // More than one pool size, and some alone: a real assignment by risk.
  ASSERT_GT(*std::max_element(r.sizes.begin(), r.sizes.end()), 4);
  ASSERT_EQ(*std::min_element(r.sizes.begin(), r.sizes.end()), 1);
  engine rng(42, 0);
  compare(screen(cells, r.order, r.sizes, a, rng), r.risk_based,
          tests_variance(cells, r.order, r.sizes, a),
          *std::max_element(r.sizes.begin(), r.sizes.end()));
}

TEST(RiskPoolsSimulation, RandomPoolsMatchAScreeningOfShuffledPools) {
  const std::vector<cell4> cells = population(43);
  const accuracy_model a = by_stage();
  const risk_pool_result r = risk_pools(cells, a, {});
  ASSERT_GT(r.common_size, 1);
  // One random partition: a shuffle cut into pools of the common size.
  // Its pools are random subsets, so its expected tests are those of
  // random pools. Over partitions, each pool is retested with the chance
  // q of a random subset of its size, so its tests have variance k^2 q (1 -
  // q); pools drawn without replacement are negatively correlated, which
  // makes the sum of these variances a bound.
  const int k = r.common_size;
  std::vector<std::size_t> order(cells.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  engine rng(44, 0);
  for (std::size_t i = order.size() - 1; i > 0; --i)
    std::swap(order[i], order[rng() % (i + 1)]);
  std::vector<int> sizes(cells.size() / static_cast<std::size_t>(k), k);
  const int rest = static_cast<int>(cells.size() % static_cast<std::size_t>(k));
  if (rest) sizes.push_back(rest);
  const std::vector<pool_moments> m = subset_moments(cells, k, false, true);
  double var = 0;
  for (const int size : sizes)
    if (size > 1) {
      const double q =
          pool_positive(m[static_cast<std::size_t>(size)].state, a, size);
      var += static_cast<double>(size) * size * q * (1 - q);
    }
  compare(screen(cells, order, sizes, a, rng), r.random, var, k);
}

}  // namespace
}  // namespace pairgibbs::host
