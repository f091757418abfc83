// floor.h - two data-movement floors of a sweep: everything an update must
// read and write, with the cell decided by a trivial rule instead of the
// full conditional.
#ifndef PAIRGIBBS_BENCH_FLOOR_H
#define PAIRGIBBS_BENCH_FLOOR_H

#include <cstddef>
#include <cstdint>

namespace pairgibbs::bench {

// Both floors read the row's four outcomes and psize, its member entries,
// each listed mate's two statuses and u, and write the row's two statuses
// and one tally count; cells come out mostly (0,0), as in the real chain.
// They differ in what the written statuses depend on:
//   chain: on the mates' statuses too, so each row waits for the mates
//     drawn just before it, as a real update in row order must;
//   stream: on the row's own u and outcomes only, the mates' sums choosing
//     the tally count, so every read is used but no row waits for another.
// Kept out of line, so that each compiles as tightly as a library's loop.
template <bool chain>
[[gnu::noinline]] void floorsweeps(std::ptrdiff_t nind, std::int32_t *tdata,
                                   std::int32_t niter, const double *unif,
                                   std::int32_t *tally) {
  std::int32_t *stat1 = tdata, *stat2 = tdata + nind;
  const std::int32_t *pt1 = tdata + 2 * nind, *pt2 = tdata + 3 * nind;
  const std::int32_t *it1 = tdata + 4 * nind, *it2 = tdata + 5 * nind;
  const std::int32_t *psize = tdata + 6 * nind, *pmember = tdata + 7 * nind;
  for (std::int32_t i = 0; i < niter; ++i, unif += nind) {
    for (std::ptrdiff_t j0 = 0; j0 < nind; ++j0) {
      std::int32_t sum1 = 0, sum2 = 0;
      const std::int32_t *member = pmember + j0;
      for (std::int32_t q = 0; q < psize[j0]; ++q, member += nind) {
        sum1 += stat1[*member - 1];
        sum2 += stat2[*member - 1];
      }
      const double u = unif[j0];
      const int o1 = (sum1 > 0) & pt1[j0] & it1[j0];
      const int o2 = (sum2 > 0) & pt2[j0] & it2[j0];
      int s1, s2, cell;
      if (chain) {
        s1 = (u < 0.05) | o1;
        s2 = (u > 0.965) | o2;
        cell = s1 | s2 << 1;
      } else {
        s1 = (u < 0.05) | (pt1[j0] & it1[j0]);
        s2 = (u > 0.965) | (pt2[j0] & it2[j0]);
        cell = (s1 ^ o1) | (s2 ^ o2) << 1;
      }
      stat1[j0] = s1;
      stat2[j0] = s2;
      ++tally[cell * nind + j0];
    }
  }
}

}  // namespace pairgibbs::bench

#endif
