// bayes_counts.cpp - the Bayesian route's counts of cells and tests at a
// sweep's statuses; see bayes_counts.h.
#include "host/gibbs/bayes_counts.h"

namespace pairgibbs::host {

std::vector<std::int32_t> pool_heads(const tdata &t) {
  std::vector<std::int32_t> heads;
  for (std::int32_t r = 1; r <= t.nind; ++r) {
    bool first = true;
    for (std::int32_t k = 0; k < t.at(r, 7) && first; ++k)
      first = t.at(r, 8 + k) > r;
    if (first) heads.push_back(r);
  }
  return heads;
}

// One pass over the rows into a histogram of (stat1, stat2, retested,
// indtest1, indtest2), then the pools by their heads: no branch per row.
status_counts count_statuses(const tdata &t,
                             const std::vector<std::int32_t> &heads) {
  const std::size_t n = static_cast<std::size_t>(t.nind);
  const std::int32_t *s1 = t.data(), *s2 = s1 + n, *p1 = s1 + 2 * n,
                     *p2 = s1 + 3 * n, *i1 = s1 + 4 * n, *i2 = s1 + 5 * n,
                     *size = s1 + 6 * n, *mates = s1 + 7 * n;
  // Four histograms side by side: rows mostly share one key, and a single
  // one would wait on its own last increment at every row.
  auto code_of = [&](std::size_t i) {
    return static_cast<std::size_t>(
        s1[i] | s2[i] << 1 | ((p1[i] | p2[i]) << 2) | i1[i] << 3 | i2[i] << 4);
  };
  std::array<std::array<std::int32_t, 32>, 4> lanes{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++lanes[0][code_of(i)];
    ++lanes[1][code_of(i + 1)];
    ++lanes[2][code_of(i + 2)];
    ++lanes[3][code_of(i + 3)];
  }
  for (; i < n; ++i) ++lanes[0][code_of(i)];
  status_counts c;
  for (std::size_t key = 0; key < 32; ++key) {
    const std::int64_t h = std::int64_t{lanes[0][key]} + lanes[1][key] +
                           lanes[2][key] + lanes[3][key];
    const std::size_t a = key & 1, b = (key >> 1) & 1;
    c.cells[a + 2 * b] += h;
    if (key & 4) {
      c.units[0][a][(key >> 3) & 1] += h;
      c.units[1][b][(key >> 4) & 1] += h;
    }
  }
  for (std::int32_t r : heads) {
    const std::size_t j = static_cast<std::size_t>(r - 1);
    int any1 = s1[j], any2 = s2[j];
    for (std::int32_t k = 0; k < size[j]; ++k) {
      const std::size_t m = static_cast<std::size_t>(
          mates[static_cast<std::size_t>(k) * n + j] - 1);
      any1 |= s1[m];
      any2 |= s2[m];
    }
    c.units[0][static_cast<std::size_t>(any1)]
           [static_cast<std::size_t>(p1[j])] += 1;
    c.units[1][static_cast<std::size_t>(any2)]
           [static_cast<std::size_t>(p2[j])] += 1;
  }
  return c;
}

status_counts count_statuses(const general_sweep &g,
                             const std::vector<std::uint8_t> &outcomes,
                             const std::vector<std::int8_t> &class_of,
                             std::size_t stages) {
  status_counts c;
  for (std::size_t k = 0; k < 4; ++k) c.cells[k] = g.totals()[k];
  c.stages.resize(stages);
  for (std::size_t t = 0; t < g.ntests(); ++t) {
    if (class_of[t] < 0) continue;
    unit_counts &u = class_of[t] == 0
                         ? c.units
                         : c.stages[static_cast<std::size_t>(class_of[t] - 1)];
    const unsigned truth = g.truth(t), o = outcomes[t];
    u[0][truth & 1u][o & 1u] += 1;
    u[1][truth >> 1][o >> 1 & 1u] += 1;
  }
  return c;
}

beta_prior accuracy_conditional(const beta_prior &prior,
                                const unit_counts &units, std::size_t j) {
  const bool sens = j < 2;
  const auto &u = units[j % 2][sens ? 1 : 0];
  const double hit = static_cast<double>(sens ? u[1] : u[0]);
  const double miss = static_cast<double>(sens ? u[0] : u[1]);
  return {prior.a + hit, prior.b + miss};
}

}  // namespace pairgibbs::host
