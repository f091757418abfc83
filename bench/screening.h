// screening.h - a simulated two-stage screening for two traits, laid out
// as the samplers' arguments, for the benchmark and its self-checks.
#ifndef PAIRGIBBS_BENCH_SCREENING_H
#define PAIRGIBBS_BENCH_SCREENING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pairgibbs::bench {

// splitmix64: small, fast and good enough to simulate data and uniforms.
struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

struct model {
  double sens[2] = {0.95, 0.92};
  double spec[2] = {0.98, 0.97};
  double cellp[4] = {0.90, 0.05, 0.035, 0.015};
};

// Tests no better than a coin and equal cell probabilities: every draw is
// a toss-up, the worst case for anything that predicts the drawn cell.
inline model coinflips() {
  model m;
  for (int t = 0; t < 2; ++t) m.sens[t] = m.spec[t] = 0.5;
  for (double &c : m.cellp) c = 0.25;
  return m;
}

struct screening {
  std::int32_t nind = 0, niter = 0;
  std::vector<std::int32_t> tdata;  // nind x (7 + poolsize), column major
  std::vector<double> unif;         // nind x niter
  model par;
  std::int32_t at(std::ptrdiff_t j0, int col0) const {
    return tdata[static_cast<std::size_t>(col0 * nind + j0)];
  }
};

// One outcome of a test on a truly positive (negative) pool or individual.
inline std::int32_t outcome(rng &r, bool positive, double sens, double spec) {
  const double u = r.uniform();
  return positive ? u < sens : u >= spec;
}

// Pools of poolsize consecutive rows (the last one may be smaller), every
// member listing the whole pool, itself included; statuses start at 0.
// A fraction odd of the rows then gets one outcome outside 0/1 where it
// counts: a pool outcome, or an own outcome of a retested row.
inline screening simulate(std::int32_t nind, std::int32_t poolsize,
                          std::int32_t niter, double odd, std::uint64_t seed,
                          const model &par = model()) {
  screening s;
  s.par = par;
  s.nind = nind;
  s.niter = niter;
  s.tdata.assign(static_cast<std::size_t>(nind) * (7 + poolsize), 0);
  rng r{seed};
  auto cell = [&](std::int32_t j0, int col0) -> std::int32_t & {
    return s.tdata[static_cast<std::size_t>(col0) * nind + j0];
  };
  std::vector<int> truth(static_cast<std::size_t>(nind));
  for (int &t : truth) {
    const double u = r.uniform();
    double cum = 0;
    t = 3;
    for (int k = 0; k < 3; ++k)
      if (u < (cum += s.par.cellp[k])) {
        t = k;
        break;
      }
  }
  for (std::int32_t first = 0; first < nind; first += poolsize) {
    const std::int32_t size = std::min(poolsize, nind - first);
    bool pos[2] = {false, false};
    for (std::int32_t m = first; m < first + size; ++m)
      for (int t = 0; t < 2; ++t) pos[t] = pos[t] || (truth[m] >> t & 1);
    std::int32_t pool[2];
    for (int t = 0; t < 2; ++t)
      pool[t] = outcome(r, pos[t], s.par.sens[t], s.par.spec[t]);
    for (std::int32_t m = first; m < first + size; ++m) {
      for (int t = 0; t < 2; ++t) {
        cell(m, 2 + t) = pool[t];
        if (pool[0] + pool[1] > 0)
          cell(m, 4 + t) =
              outcome(r, truth[m] >> t & 1, s.par.sens[t], s.par.spec[t]);
      }
      cell(m, 6) = size;
      for (std::int32_t q = 0; q < size; ++q) cell(m, 7 + q) = first + q + 1;
    }
  }
  const std::int32_t odds[3] = {-1, 2, 3};
  for (std::int32_t j0 = 0; j0 < nind; ++j0) {
    if (!(r.uniform() < odd)) continue;
    const bool retested = cell(j0, 2) + cell(j0, 3) > 0;
    const int col0 = 2 + static_cast<int>(r.next() % (retested ? 4 : 2));
    cell(j0, col0) = odds[r.next() % 3];
  }
  s.unif.resize(static_cast<std::size_t>(nind) * niter);
  for (double &u : s.unif) u = r.uniform();
  return s;
}

// Where the members of a pool sit in the file. The sampler's result is the
// same for any order of rows with the same lists; only the speed differs.
enum class layout {
  consecutive,  // each pool's rows one after another
  scattered,    // the rows shuffled: a pool's members anywhere in the file
  alternating,  // pools in pairs, their rows alternating: a b a b ...
};

inline const char *layout_name(layout l) {
  switch (l) {
    case layout::scattered:
      return "scattered";
    case layout::alternating:
      return "alternating";
    case layout::consecutive:
      break;
  }
  return "consecutive";
}

// s with its rows moved to other positions as l says and every member
// entry renumbered to match; statuses, outcomes and lists go with their
// row, the uniforms stay where they are. poolsize is the one s was made
// with (its pools are consecutive, the last one maybe smaller).
inline screening relayout(const screening &s, std::int32_t poolsize, layout l,
                          std::uint64_t seed) {
  const std::int32_t n = s.nind;
  std::vector<std::int32_t> to(static_cast<std::size_t>(n));
  for (std::int32_t j0 = 0; j0 < n; ++j0) to[j0] = j0;
  if (l == layout::scattered) {
    rng r{seed};
    for (std::int32_t j0 = n - 1; j0 > 0; --j0)
      std::swap(to[j0], to[r.next() % static_cast<std::uint64_t>(j0 + 1)]);
  } else if (l == layout::alternating) {
    // Two whole pools of equal size, a and b, become rows a1 b1 a2 b2 ...
    const std::int32_t pair = 2 * poolsize;
    for (std::int32_t first = 0; first + pair <= n; first += pair)
      for (std::int32_t q = 0; q < poolsize; ++q) {
        to[first + q] = first + 2 * q;
        to[first + poolsize + q] = first + 2 * q + 1;
      }
  }
  screening t = s;
  const std::size_t cols = s.tdata.size() / static_cast<std::size_t>(n);
  for (std::size_t c = 0; c < cols; ++c)
    for (std::int32_t j0 = 0; j0 < n; ++j0) {
      std::int32_t v = s.tdata[c * n + j0];
      if (c >= 7 && static_cast<std::int32_t>(c) - 7 < s.at(j0, 6))
        v = to[v - 1] + 1;
      t.tdata[c * n + to[j0]] = v;
    }
  return t;
}

}  // namespace pairgibbs::bench

#endif
