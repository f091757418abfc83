// risk_pools.cpp - pools formed by risk, and random pools of the population;
// see risk_pools.h and docs/design.md.
#include "host/design/risk_pools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "host/design/design.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// The marked moments once one more member, of cells x, joins a group
// whose moments are m: the marked members see it among their mates, and
// it is marked itself with the group as its mates.
std::array<cell4, 4> marked_with(const pool_moments &m, const cell4 &x) {
  std::array<cell4, 4> out{};
  for (int c = 0; c < 4; ++c) {
    out[c] = one_more(m.marked[c], x);
    for (int s = 0; s < 4; ++s) out[c][s] += x[c] * m.state[s];
  }
  return out;
}

void check_cells(const std::vector<cell4> &cells) {
  if (cells.empty()) throw usage_error("no individuals to pool");
  for (std::size_t i = 0; i < cells.size(); ++i) {
    model m;
    m.cellp = cells[i];
    m.sens = m.spec = {0.5, 0.5};
    check(m, fmt::format("individual {}", i + 1));
  }
}

// The expected cost of a pool of k whose state is distributed as s; NaN
// when a pool of k lies outside the dilution table.
double pool_cost(const group_state &s, int k, const accuracy_model &a,
                 const test_costs &c) {
  if (k == 1) return c.individual;
  if (!within_dilution(a, k)) return std::numeric_limits<double>::quiet_NaN();
  return c.pool + c.individual * k * pool_positive(s, a, k);
}

// Random pools of k out of n: q full pools and one of r, when r > 0.
struct split {
  std::int64_t full;
  int rest;
};
split split_of(std::size_t n, int k) {
  return {static_cast<std::int64_t>(n / static_cast<std::size_t>(k)),
          static_cast<int>(n % static_cast<std::size_t>(k))};
}

}  // namespace

std::vector<pool_moments> subset_moments(const std::vector<cell4> &cells, int m,
                                         bool marked, bool every_size) {
  const std::size_t n = cells.size();
  if (m < 0 || static_cast<std::size_t>(m) > n)
    throw internal_error("subset_moments: more members than individuals");
  std::vector<pool_moments> mom(static_cast<std::size_t>(m) + 1);
  mom[0].state = {1, 0, 0, 0};
  // The mean over the k-subsets of the first j individuals, from those of
  // j - 1: a subset leaves out individual j, with weight (j - k) / j, or
  // holds it, with weight k / j, beside a (k - 1)-subset of the others.
  // Largest k first, so that entry k - 1 is still that of j - 1. Unless
  // every size is wanted, an entry that can no longer reach m members with
  // the individuals left is not kept up.
  for (std::size_t j = 1; j <= n; ++j) {
    const cell4 &x = cells[j - 1];
    const auto top = static_cast<std::int64_t>(std::min<std::size_t>(j, m));
    const std::int64_t bottom =
        every_size
            ? 1
            : std::max<std::int64_t>(1, m - static_cast<std::int64_t>(n - j));
    const double jd = static_cast<double>(j);
    for (std::int64_t k = top; k >= bottom; --k) {
      pool_moments &here = mom[static_cast<std::size_t>(k)];
      const pool_moments &less = mom[static_cast<std::size_t>(k - 1)];
      const double out =
          static_cast<double>(static_cast<std::int64_t>(j) - k) / jd;
      const double in = static_cast<double>(k) / jd;
      const group_state joined = one_more(less.state, x);
      std::array<cell4, 4> joined_marked{};
      if (marked) joined_marked = marked_with(less, x);
      // With every member in, the old entry is empty: no 0 x garbage.
      if (out == 0) {
        here.state = joined;
        here.marked = joined_marked;
        continue;
      }
      for (int s = 0; s < 4; ++s)
        here.state[s] = out * here.state[s] + in * joined[s];
      if (marked)
        for (int c = 0; c < 4; ++c)
          for (int s = 0; s < 4; ++s)
            here.marked[c][s] =
                out * here.marked[c][s] + in * joined_marked[c][s];
    }
  }
  return mom;
}

protocol_point assignment_figures(const std::vector<cell4> &cells,
                                  const std::vector<std::size_t> &order,
                                  const std::vector<int> &sizes,
                                  const accuracy_model &a,
                                  const test_costs &costs) {
  protocol_point o;
  o.config = {protocol::two_stage, {}};
  std::size_t at = 0;
  std::vector<cell4> members;
  for (const int k : sizes) {
    if (k < 1 || at + static_cast<std::size_t>(k) > order.size())
      throw internal_error("assignment_figures: the pools overrun the order");
    members.clear();
    for (int i = 0; i < k; ++i) members.push_back(cells[order[at++]]);
    const std::vector<pool_moments> m = subset_moments(members, k, true, false);
    add_pools(o, 1.0, k, m.back(), a);
    o.largest_pool = std::max(o.largest_pool, k);
  }
  if (at != order.size())
    throw internal_error("assignment_figures: individuals left out");
  finish_pools(o, static_cast<std::int64_t>(order.size()), costs);
  return o;
}

protocol_point random_pool_figures(const std::vector<cell4> &cells, int k,
                                   const accuracy_model &a,
                                   const test_costs &costs) {
  const split sp = split_of(cells.size(), k);
  const int largest = sp.full > 0 ? k : sp.rest;
  const std::vector<pool_moments> m =
      subset_moments(cells, largest, true, true);
  protocol_point o;
  o.config = k == 1 ? configuration{protocol::individual, {1}}
                    : configuration{protocol::two_stage, {k}};
  o.largest_pool = largest;
  if (sp.full > 0)
    add_pools(o, static_cast<double>(sp.full), k,
              m[static_cast<std::size_t>(k)], a);
  if (sp.rest > 0)
    add_pools(o, 1.0, sp.rest, m[static_cast<std::size_t>(sp.rest)], a);
  finish_pools(o, static_cast<std::int64_t>(cells.size()), costs);
  return o;
}

risk_pool_result risk_pools(const std::vector<cell4> &cells,
                            const accuracy_model &a,
                            const risk_pool_options &o) {
  check_cells(cells);
  check(a, "");
  check_costs(o.costs);
  // clang-format off
  if (o.max_size < 1 || o.max_size > 1000)
    throw usage_error(fmt::format("the largest pool must be from 1 to 1000, not {}", o.max_size));
  // clang-format on
  const std::size_t n = cells.size();
  const int max_size = static_cast<int>(
      std::min<std::size_t>(n, static_cast<std::size_t>(o.max_size)));
  risk_pool_result r;
  r.risk.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    // The three other cells summed, not 1 - p00, so a small risk keeps
    // its digits.
    r.risk[i] = cells[i][1] + cells[i][2] + cells[i][3];
  r.order.resize(n);
  std::iota(r.order.begin(), r.order.end(), std::size_t{0});
  std::stable_sort(
      r.order.begin(), r.order.end(),
      [&](std::size_t x, std::size_t y) { return r.risk[x] < r.risk[y]; });

  // best[j]: the least expected cost of the first j sorted individuals,
  // the last pool of last[j] members.
  std::vector<double> best(n + 1, 0.0);
  std::vector<int> last(n + 1, 0);
  for (std::size_t j = 1; j <= n; ++j) {
    group_state s{1, 0, 0, 0};
    best[j] = std::numeric_limits<double>::infinity();
    for (int k = 1; k <= max_size && static_cast<std::size_t>(k) <= j; ++k) {
      s = one_more(s, cells[r.order[j - static_cast<std::size_t>(k)]]);
      const double each = pool_cost(s, k, a, o.costs);
      if (std::isnan(each)) continue;
      const double total = best[j - static_cast<std::size_t>(k)] + each;
      if (total < best[j]) {
        best[j] = total;
        last[j] = k;
      }
    }
  }
  for (std::size_t j = n; j > 0; j -= static_cast<std::size_t>(last[j]))
    r.sizes.push_back(last[j]);
  std::reverse(r.sizes.begin(), r.sizes.end());
  r.risk_based = assignment_figures(cells, r.order, r.sizes, a, o.costs);

  // Random pools: every common size's cost from the means over subsets of
  // each size, then the best one's figures.
  const std::vector<pool_moments> m =
      subset_moments(cells, max_size, false, true);
  r.random_cost.assign(static_cast<std::size_t>(o.max_size),
                       std::numeric_limits<double>::quiet_NaN());
  for (int k = 1; k <= max_size; ++k) {
    const split sp = split_of(n, k);
    const double full =
        pool_cost(m[static_cast<std::size_t>(k)].state, k, a, o.costs);
    const double rest =
        sp.rest > 0 ? pool_cost(m[static_cast<std::size_t>(sp.rest)].state,
                                sp.rest, a, o.costs)
                    : 0.0;
    const double cost =
        (static_cast<double>(sp.full) * full + rest) / static_cast<double>(n);
    r.random_cost[static_cast<std::size_t>(k - 1)] = cost;
    if (!std::isnan(cost) &&
        (r.common_size == 0 ||
         cost < r.random_cost[static_cast<std::size_t>(r.common_size - 1)]))
      r.common_size = k;
  }
  r.random = random_pool_figures(cells, r.common_size, a, o.costs);
  return r;
}

}  // namespace pairgibbs::host
