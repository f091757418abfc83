// pool_exact.h - exact posterior cells by enumeration, pool by pool: pools
// are independent given the model, so small pools make an exact answer for
// any number of individuals.
#ifndef PAIRGIBBS_TESTS_HOST_POOL_EXACT_H
#define PAIRGIBBS_TESTS_HOST_POOL_EXACT_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"

namespace pairgibbs::host::test {

// P(outcome | the tested pool or individual is truly positive or not).
inline double outcome_chance(const model &m, int t, bool positive,
                             int outcome) {
  if (positive) return outcome ? m.sens[t] : 1 - m.sens[t];
  return outcome ? 1 - m.spec[t] : m.spec[t];
}

// Each row's posterior over cells 00, 10, 01, 11 (pools of up to 7).
inline std::vector<std::array<double, 4>> exact_by_pool(const screening &s,
                                                        const model &m) {
  std::map<std::string, std::vector<std::size_t>> pools;
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    pools[s.rows[i].pool].push_back(i);
  std::vector<std::array<double, 4>> post(s.rows.size(), {0, 0, 0, 0});
  for (const auto &[id, rows] : pools) {
    const std::size_t k = rows.size();
    const screening_row &first = s.rows[rows[0]];
    double total = 0;
    for (std::size_t code = 0; code < (std::size_t{1} << (2 * k)); ++code) {
      double w = 1;
      bool pos[2] = {false, false};
      for (std::size_t i = 0; i < k; ++i) {
        const int cell = static_cast<int>((code >> (2 * i)) & 3);
        const screening_row &r = s.rows[rows[i]];
        w *= m.cellp[static_cast<std::size_t>(cell)];
        pos[0] = pos[0] || (cell & 1);
        pos[1] = pos[1] || (cell & 2);
        if (r.retested())
          w *= outcome_chance(m, 0, cell & 1, *r.indtest1) *
               outcome_chance(m, 1, cell & 2, *r.indtest2);
      }
      w *= outcome_chance(m, 0, pos[0], first.pooltest1) *
           outcome_chance(m, 1, pos[1], first.pooltest2);
      total += w;
      for (std::size_t i = 0; i < k; ++i)
        post[rows[i]][(code >> (2 * i)) & 3] += w;
    }
    for (std::size_t i : rows)
      for (double &v : post[i]) v /= total;
  }
  return post;
}

}  // namespace pairgibbs::host::test

#endif
