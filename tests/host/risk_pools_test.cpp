// risk_pools_test.cpp - pools formed by risk: the moments of pools against
// enumeration of subsets and of every member state and test outcome, the
// dynamic programme against every partition into consecutive pools, random
// pools against every ordering of a small population, a population of
// equal risks against the common-size design, and what is refused.
#include "host/design/risk_pools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "host/design/design.h"
#include "host/util/errors.h"
#include "risk_pools_fixtures.h"

namespace pairgibbs::host {
namespace {

// Cells that differ from one individual to the next, all above 0.
std::vector<cell4> varied_cells(int n, double spread) {
  std::vector<cell4> out;
  for (int i = 0; i < n; ++i) {
    const double u = std::sin(1.7 * i + 0.3);  // deterministic, unsorted
    out.push_back(test::cells_of_log_odds(-2.0 + spread * u,
                                          -2.6 + spread * std::cos(2.3 * i),
                                          -3.2 + spread * u));
  }
  return out;
}

accuracy_model by_stage() { return test::pooled_less_sensitive(); }

void expect_same_figures(const protocol_point &got, const protocol_point &want,
                         double tol) {
  EXPECT_NEAR(got.tests_per_individual, want.tests_per_individual, tol);
  EXPECT_NEAR(got.cost_per_individual, want.cost_per_individual, tol);
  for (int t = 0; t < 2; ++t)
    for (int truly = 0; truly < 2; ++truly)
      for (int call = 0; call < 2; ++call)
        EXPECT_NEAR(got.calls[t][truly][call], want.calls[t][truly][call], tol)
            << "trait " << t + 1 << " truth " << truly << " call " << call;
}

// --- moments against enumeration ---------------------------------------------

// Every m-subset of the cells, each member's cell, literally: the mean
// state and marked moments. Sums of up to 4^7 x 35 terms, so the
// comparisons allow 1e-12 of rounding; a wrong weight moves them by 1e-3.
pool_moments enumerate_subsets(const std::vector<cell4> &cells, int m) {
  const int n = static_cast<int>(cells.size());
  pool_moments sum;
  int subsets = 0;
  for (int mask = 0; mask < (1 << n); ++mask) {
    if (__builtin_popcount(static_cast<unsigned>(mask)) != m) continue;
    ++subsets;
    std::vector<int> members;
    for (int i = 0; i < n; ++i)
      if (mask >> i & 1) members.push_back(i);
    // Every joint cell of the members.
    std::vector<int> cell(members.size(), 0);
    for (int code = 0; code < (1 << (2 * m)); ++code) {
      double p = 1;
      int state = 0;
      for (int k = 0; k < m; ++k) {
        cell[k] = code >> (2 * k) & 3;
        p *= cells[members[k]][cell[k]];
        state |= cell[k];
      }
      sum.state[state] += p;
      for (int k = 0; k < m; ++k) {
        int others = 0;
        for (int l = 0; l < m; ++l)
          if (l != k) others |= cell[l];
        sum.marked[cell[k]][others] += p;
      }
    }
  }
  for (double &v : sum.state) v /= subsets;
  for (cell4 &row : sum.marked)
    for (double &v : row) v /= subsets;
  return sum;
}

TEST(SubsetMoments, MatchEnumerationOfEverySubset) {
  const std::vector<cell4> cells = varied_cells(7, 1.5);
  for (const int m : {1, 2, 3, 7})
    for (const bool every_size : {false, true}) {
      const std::vector<pool_moments> got =
          subset_moments(cells, m, true, every_size);
      // Every size when asked for, else only m.
      for (int k = every_size ? 1 : m; k <= m; ++k) {
        const pool_moments want = enumerate_subsets(cells, k);
        for (int s = 0; s < 4; ++s) {
          EXPECT_NEAR(got[k].state[s], want.state[s], 1e-12)
              << "m " << m << " k " << k << " state " << s;
          for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[k].marked[c][s], want.marked[c][s], 1e-12)
                << "m " << m << " k " << k << " cell " << c << " mates " << s;
        }
      }
    }
}

// One pool of given members, every member cell, pool outcome and own
// outcome weighted by its probability: the protocol as written.
protocol_point enumerate_pool(const std::vector<cell4> &cells,
                              const accuracy_model &a) {
  const int k = static_cast<int>(cells.size());
  const test_accuracy pool = accuracy_at(a, 1, k);
  const auto chance = [](const test_accuracy &t, int trait, int truly,
                         int outcome) {
    const double pos = truly ? t.sens[trait] : 1 - t.spec[trait];
    return outcome ? pos : 1 - pos;
  };
  protocol_point o;
  for (int code = 0; code < (1 << (2 * k)); ++code) {
    double p = 1;
    int any = 0;
    std::vector<int> cell(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
      cell[i] = code >> (2 * i) & 3;
      p *= cells[i][cell[i]];
      any |= cell[i];
    }
    for (int y = 0; y < 4; ++y) {
      // A pool of one is its member's own test, which is the call.
      const double py = k == 1 ? 1.0
                               : chance(pool, 0, any & 1, y & 1) *
                                     chance(pool, 1, any >> 1, y >> 1);
      if (k == 1 && y > 0) break;
      const bool retested = k == 1 || y != 0;
      if (k > 1) o.pooled_tests += p * py;
      if (retested) o.individual_tests += p * py * k;
      for (int i = 0; i < k; ++i)
        for (int t = 0; t < 2; ++t) {
          const int truly = cell[i] >> t & 1;
          for (int own = 0; own < 2; ++own) {
            const double q = retested ? chance(a.individual, t, truly, own)
                                      : (own == 0 ? 1.0 : 0.0);
            o.calls[t][truly][own] += p * py * q;
          }
        }
    }
  }
  return o;
}

TEST(AssignmentFigures, OnePoolMatchesEnumerationOfEveryOutcome) {
  const accuracy_model a = by_stage();
  const std::vector<cell4> all = varied_cells(4, 2.0);
  for (int k = 1; k <= 4; ++k) {
    const std::vector<cell4> cells(all.begin(), all.begin() + k);
    std::vector<std::size_t> order(static_cast<std::size_t>(k));
    std::iota(order.begin(), order.end(), std::size_t{0});
    const protocol_point got =
        assignment_figures(cells, order, {k}, a, test_costs{});
    protocol_point want = enumerate_pool(cells, a);
    finish_pools(want, k, test_costs{});
    SCOPED_TRACE(k);
    expect_same_figures(got, want, 1e-12);
  }
}

// --- the dynamic programme against every consecutive partition ---------------

// Every composition of n into parts of 1..max_size, by the figures of the
// pools it makes along the order.
double cheapest_partition(const std::vector<cell4> &cells,
                          const std::vector<std::size_t> &order, int max_size,
                          const accuracy_model &a, const test_costs &costs) {
  const int n = static_cast<int>(cells.size());
  double best = INFINITY;
  std::vector<int> parts;
  const std::function<void(int)> walk = [&](int left) {
    if (left == 0) {
      best = std::min(best, assignment_figures(cells, order, parts, a, costs)
                                .cost_per_individual);
      return;
    }
    for (int k = 1; k <= std::min(left, max_size); ++k) {
      parts.push_back(k);
      walk(left - k);
      parts.pop_back();
    }
  };
  walk(n);
  return best;
}

TEST(RiskPools, TheProgrammeFindsTheCheapestConsecutivePartition) {
  struct dp_case {
    int n, max_size;
    double spread;
    test_costs costs;
  };
  const dp_case cases[] = {
      {6, 6, 2.5, {}},         {8, 4, 1.0, {}},   {9, 5, 3.0, {}},
      {10, 3, 2.0, {}},        {10, 10, 4.0, {}}, {7, 7, 2.0, {2.0, 1.0}},
      {9, 9, 1.0, {1.0, 3.0}},
  };
  const accuracy_model a = by_stage();
  for (const dp_case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " max " << c.max_size);
    const std::vector<cell4> cells = varied_cells(c.n, c.spread);
    const risk_pool_result r = risk_pools(cells, a, {c.max_size, c.costs});
    // The order is by risk, ascending.
    for (std::size_t i = 1; i < r.order.size(); ++i)
      EXPECT_LE(r.risk[r.order[i - 1]], r.risk[r.order[i]]);
    EXPECT_EQ(std::accumulate(r.sizes.begin(), r.sizes.end(), 0), c.n);
    const double want =
        cheapest_partition(cells, r.order, c.max_size, a, c.costs);
    EXPECT_NEAR(r.risk_based.cost_per_individual, want, 1e-12);
  }
}

// --- random pools against every ordering
// ----------------------------------------

TEST(RiskPools, RandomPoolsAreTheMeanOverEveryOrdering) {
  const accuracy_model a = by_stage();
  // 7 individuals: pools of 3 leave one of 1, pools of 2 one of 1, and 7
  // is one pool.
  const std::vector<cell4> cells = varied_cells(7, 2.5);
  for (const int k : {2, 3, 7}) {
    std::vector<int> sizes(7 / k, k);
    if (7 % k) sizes.push_back(7 % k);
    std::vector<std::size_t> order(7);
    std::iota(order.begin(), order.end(), std::size_t{0});
    protocol_point mean;
    int orderings = 0;
    do {
      const protocol_point p = assignment_figures(cells, order, sizes, a, {});
      mean.tests_per_individual += p.tests_per_individual;
      mean.cost_per_individual += p.cost_per_individual;
      for (int t = 0; t < 2; ++t)
        for (int x = 0; x < 2; ++x)
          for (int y = 0; y < 2; ++y) mean.calls[t][x][y] += p.calls[t][x][y];
      ++orderings;
    } while (std::next_permutation(order.begin(), order.end()));
    mean.tests_per_individual /= orderings;
    mean.cost_per_individual /= orderings;
    for (auto &w : mean.calls)
      for (auto &row : w)
        for (double &v : row) v /= orderings;
    SCOPED_TRACE(k);
    expect_same_figures(random_pool_figures(cells, k, a, {}), mean, 1e-12);
  }
}

// --- equal risks
// ------------------------------------------------------------------

TEST(RiskPools, EqualRisksGiveTheCommonSizeDesign) {
  const cell4 cellp{0.9, 0.05, 0.035, 0.015};
  const accuracy_model a = by_stage();
  // 2520 is a multiple of every size up to 10, so a common size fills
  // every pool; max_size 10 keeps the best inside.
  const std::vector<cell4> cells(2520, cellp);
  const risk_pool_result r = risk_pools(cells, a, {10, {}});
  design_options o;
  for (int k = 2; k <= 10; ++k) o.pool_sizes.push_back(k);
  const design_result d = design(cellp, a, o);
  const operating_point &best =
      d.rows[static_cast<std::size_t>(d.choice.best - 2)];
  ASSERT_GT(d.choice.best, 1);
  EXPECT_EQ(r.common_size, d.choice.best);
  for (const int k : r.sizes) EXPECT_EQ(k, d.choice.best);
  for (const protocol_point *p : {&r.risk_based, &r.random}) {
    EXPECT_NEAR(p->tests_per_individual, best.tests_per_individual, 1e-13);
    for (int t = 0; t < 2; ++t) {
      EXPECT_NEAR(p->sensitivity[t], best.sensitivity[t], 1e-12);
      EXPECT_NEAR(p->specificity[t], best.specificity[t], 1e-12);
      EXPECT_NEAR(p->ppv[t], best.ppv[t], 1e-12);
    }
  }
  // Every common size's cost is the design's tests at that size.
  for (int k = 2; k <= 10; ++k)
    EXPECT_NEAR(r.random_cost[static_cast<std::size_t>(k - 1)],
                d.rows[static_cast<std::size_t>(k - 2)].tests_per_individual,
                1e-13)
        << k;
}

// Low risks go to large pools and high ones alone: the point of pooling by
// risk, and cheaper than any common size.
TEST(RiskPools, LowRisksPoolLargerAndSaveOverRandomPools) {
  std::vector<cell4> cells;
  for (int i = 0; i < 300; ++i) cells.push_back({0.99, 0.005, 0.004, 0.001});
  for (int i = 0; i < 100; ++i) cells.push_back({0.5, 0.2, 0.2, 0.1});
  const risk_pool_result r = risk_pools(cells, by_stage(), {});
  EXPECT_GT(r.sizes.front(), 5);
  EXPECT_EQ(r.sizes.back(), 1);
  EXPECT_LT(r.risk_based.tests_per_individual,
            r.random.tests_per_individual - 0.05);
}

TEST(RiskPools, RefusesWhatItCannotPool) {
  const accuracy_model a = by_stage();
  const std::vector<cell4> good(5, cell4{0.9, 0.05, 0.03, 0.02});
  EXPECT_THROW(risk_pools({}, a, {}), usage_error);
  EXPECT_THROW(risk_pools(good, a, {0, {}}), usage_error);
  EXPECT_THROW(risk_pools(good, a, {1001, {}}), usage_error);
  EXPECT_THROW(risk_pools(good, a, {8, {-1.0, 1.0}}), usage_error);
  std::vector<cell4> bad = good;
  bad[3] = {0.9, 0.2, 0.0, 0.0};
  EXPECT_THROW(risk_pools(bad, a, {}), input_error);
}

// A dilution table leaves out the pools it does not cover.
TEST(RiskPools, PoolsStayWithinTheDilutionTable) {
  accuracy_model a = by_stage();
  dilution_row lo, hi;
  lo.size = 1;
  lo.accuracy = a.individual;
  hi.size = 4;
  hi.accuracy.sens = {0.9, 0.85};
  hi.accuracy.spec = {0.99, 0.98};
  a.dilution = {lo, hi};
  std::vector<cell4> cells(200, cell4{0.995, 0.002, 0.002, 0.001});
  const risk_pool_result r = risk_pools(cells, a, {});
  for (const int k : r.sizes) EXPECT_LE(k, 4);
  EXPECT_LE(r.common_size, 4);
  for (std::size_t k = 4; k < r.random_cost.size(); ++k)
    EXPECT_TRUE(std::isnan(r.random_cost[k])) << k + 1;
}

}  // namespace
}  // namespace pairgibbs::host
