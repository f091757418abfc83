// layouts.h - argument lists of screening-like calls whose pools sit in the
// file in chosen ways (runs of rows, scattered, interleaved row by row) and
// whose member lists can then be edited row by row, for the tests of how
// the samplers order their updates.
#ifndef PAIRGIBBS_TESTS_LAYOUTS_H
#define PAIRGIBBS_TESTS_LAYOUTS_H

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "argset.h"

namespace pairgibbs::test {

// Each row's member list (row numbers from 1), in list order.
using lists = std::vector<std::vector<std::int32_t>>;

// Pools of the given sizes, each a run of rows, every member listing its
// whole pool, itself included.
inline lists runs(const std::vector<std::int32_t> &sizes) {
  lists l;
  std::int32_t first = 1;
  for (const std::int32_t size : sizes) {
    std::vector<std::int32_t> pool(static_cast<std::size_t>(size));
    std::iota(pool.begin(), pool.end(), first);
    for (std::int32_t q = 0; q < size; ++q) l.push_back(pool);
    first += size;
  }
  return l;
}

// count pools of size rows each.
inline lists runs(std::int32_t count, std::int32_t size) {
  return runs(std::vector<std::int32_t>(static_cast<std::size_t>(count), size));
}

// l with row r moved to row to[r] (both from 0) and every entry renumbered.
inline lists moved(const lists &l, const std::vector<std::int32_t> &to) {
  lists m(l.size());
  for (std::size_t r = 0; r < l.size(); ++r) {
    std::vector<std::int32_t> e = l[r];
    for (std::int32_t &x : e) x = to[static_cast<std::size_t>(x - 1)] + 1;
    m[static_cast<std::size_t>(to[r])] = e;
  }
  return m;
}

// The rows shuffled: every pool's members anywhere in the file.
inline lists scattered(const lists &l, std::uint64_t seed) {
  std::vector<std::int32_t> to(l.size());
  std::iota(to.begin(), to.end(), 0);
  splitmix src{seed};
  for (std::size_t r = to.size(); r > 1; --r)
    std::swap(to[r - 1], to[src.bits() % r]);
  return moved(l, to);
}

// count pools of size rows, in groups of ways pools whose rows take turns:
// with ways 2, a1 b1 a2 b2 ...; rows after the last whole group stay runs.
inline lists interleaved(std::int32_t count, std::int32_t size,
                         std::int32_t ways) {
  const lists l = runs(count, size);
  std::vector<std::int32_t> to(l.size());
  std::iota(to.begin(), to.end(), 0);
  const std::int32_t group = ways * size;
  for (std::int32_t first = 0; first + group <= count * size; first += group)
    for (std::int32_t p = 0; p < ways; ++p)
      for (std::int32_t q = 0; q < size; ++q)
        to[static_cast<std::size_t>(first + p * size + q)] =
            first + q * ways + p;
  return moved(l, to);
}

// A call over the rows of l: niter sweeps, outcomes as a screening gives
// them (a row's pool outcome from the true cells of the rows it lists, its
// own outcomes where that pool tested positive), statuses starting at 0,
// uniforms drawn from seed. The tests err often and positives are common,
// so that many draws are uncertain and depend on the mates' statuses: an
// update that read a mate's status from the wrong sweep would soon draw
// another cell.
inline plan screening_of(const lists &l, std::int32_t niter,
                         std::uint64_t seed) {
  plan p;
  p.nind = static_cast<std::int32_t>(l.size());
  p.niter = niter;
  p.nburn = niter / 3;
  std::size_t width = 0;
  for (const auto &e : l) width = std::max(width, e.size());
  p.ncol = 7 + static_cast<std::int32_t>(width);
  p.sens[0] = 0.8, p.sens[1] = 0.75, p.spec[0] = 0.7, p.spec[1] = 0.65;
  p.cellp[0] = 0.4, p.cellp[1] = 0.25, p.cellp[2] = 0.2, p.cellp[3] = 0.15;
  p.resize();
  splitmix src{seed};
  chooser<splitmix> ch(src);
  std::vector<std::int32_t> truth(l.size());
  for (std::int32_t &t : truth) {
    const double u = ch.unit();
    t = u < 0.4 ? 0 : u < 0.65 ? 1 : u < 0.85 ? 2 : 3;
  }
  for (std::size_t r = 0; r < l.size(); ++r) {
    const auto j = static_cast<std::int32_t>(r + 1);
    std::int32_t pos[2] = {truth[r] & 1, truth[r] >> 1};
    for (const std::int32_t m : l[r]) {
      pos[0] |= truth[static_cast<std::size_t>(m - 1)] & 1;
      pos[1] |= truth[static_cast<std::size_t>(m - 1)] >> 1;
    }
    for (int t = 0; t < 2; ++t)
      p.td(j, 3 + t) = ch.unit() < (pos[t] ? p.sens[t] : 1.0 - p.spec[t]);
    if (p.td(j, 3) + p.td(j, 4) > 0)
      for (int t = 0; t < 2; ++t) {
        const std::int32_t own = t == 0 ? truth[r] & 1 : truth[r] >> 1;
        p.td(j, 5 + t) = ch.unit() < (own ? p.sens[t] : 1.0 - p.spec[t]);
      }
    p.td(j, 7) = static_cast<std::int32_t>(l[r].size());
    for (std::size_t q = 0; q < l[r].size(); ++q)
      p.td(j, 8 + static_cast<std::int32_t>(q)) = l[r][q];
  }
  for (double &u : p.unif) u = ch.unit();
  return p;
}

}  // namespace pairgibbs::test

#endif
