// kernel_test.cpp - the kernel's choice of rows to update side by side,
// against its definition: a block may run its chunks interleaved only if
// no row of it lists a row of another of its chunks. The differential test
// checks the results; this one checks the decision itself, on lists that
// rarely change a draw when they are misjudged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "argset.h"
#include "layouts.h"
#include "sweep.h"

namespace {

using namespace pairgibbs::test;
namespace kernel = pairgibbs::kernel;

// What independent() must never pass: a row of the block listing a row of
// another chunk of it (itself excepted), within its psize entries.
bool lists_across(const plan &p, const kernel::block &b) {
  const std::ptrdiff_t n = p.nind;
  for (int k = 0; k < b.n; ++k)
    for (std::ptrdiff_t j0 = b.cut[k]; j0 < b.cut[k + 1]; ++j0) {
      const std::int32_t psize = p.tdata[6 * n + j0];
      for (std::int32_t q = 0; q < psize; ++q) {
        const std::ptrdiff_t m0 = p.tdata[(7 + q) * n + j0] - 1;
        const bool inblock = m0 >= b.first() && m0 < b.end();
        const bool own = m0 >= b.cut[k] && m0 < b.cut[k + 1];
        if (inblock && !own && m0 != j0) return true;
      }
    }
  return false;
}

// Rows of random lists, mostly runs of pools with a few entries moved;
// list lengths equal in runs of four rows or not, zero or negative.
plan random_lists(std::uint64_t seed) {
  splitmix src{seed};
  chooser<splitmix> ch(src);
  const auto count = static_cast<std::int32_t>(10 + ch.below(90));
  const auto size = static_cast<std::int32_t>(1 + ch.below(8));
  lists l = runs(count, size);
  const std::uint32_t moves = ch.below(4);
  for (std::uint32_t m = 0; m < moves; ++m) {
    auto &e = l[ch.below(static_cast<std::uint32_t>(l.size()))];
    const auto to = static_cast<std::int32_t>(
        1 + ch.below(static_cast<std::uint32_t>(l.size())));
    if (e.empty() || ch.chance(50))
      e.push_back(to);
    else
      e[ch.below(static_cast<std::uint32_t>(e.size()))] = to;
  }
  plan p = screening_of(l, 1, seed);
  if (ch.chance(20))
    for (std::int32_t j = 1; j <= p.nind; j += 1 + ch.below(30))
      p.td(j, 7) = ch.chance(50) ? 0 : -1;
  return p;
}

TEST(BlockCheck, NeverPassesChunksThatListEachOther) {
  int passed = 0, across = 0;
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    const plan p = random_lists(seed);
    splitmix src{seed * 7919};
    chooser<splitmix> ch(src);
    // Any cut into chunks, not only the kernel's own.
    kernel::block b;
    b.n = 1 + static_cast<int>(ch.below(kernel::lanes));
    b.cut[0] = ch.below(static_cast<std::uint32_t>(p.nind));
    for (int k = 0; k < b.n; ++k)
      b.cut[k + 1] =
          std::min<std::ptrdiff_t>(p.nind, b.cut[k] + 1 + ch.below(3 * 8 + 1));
    while (b.n > 1 && b.cut[b.n] == b.cut[b.n - 1]) --b.n;
    if (b.cut[b.n] == b.cut[b.n - 1]) continue;
    // Most often one entry of a row names a row just outside its chunk,
    // where an off-by-one in the check would let it through.
    plan q = p;
    if (ch.chance(70)) {
      const int k = static_cast<int>(ch.below(static_cast<std::uint32_t>(b.n)));
      const std::ptrdiff_t lo = b.cut[k], hi = b.cut[k + 1];
      const std::ptrdiff_t j0 =
          lo + ch.below(static_cast<std::uint32_t>(hi - lo));
      const std::int32_t psize = q.tdata[6 * q.nind + j0];
      const std::ptrdiff_t m0 = ch.chance(50) ? lo - 1 : hi;
      if (psize > 0 && m0 >= 0 && m0 < q.nind)
        q.tdata[(7 + ch.below(static_cast<std::uint32_t>(psize))) * q.nind +
                j0] = static_cast<std::int32_t>(m0 + 1);
    }
    const bool ok = kernel::independent(q.tdata.data(), q.nind, b);
    const bool bad = lists_across(q, b);
    passed += ok;
    across += bad;
    ASSERT_FALSE(ok && bad) << "seed " << seed;
  }
  // Both kinds of block occurred often enough to mean something.
  EXPECT_GT(passed, 100);
  EXPECT_GT(across, 300);
}

// The kernel's own blocks: they cover the rows in order, in at most lanes
// chunks of one to chunk_cap rows, and the check's verdict is sound.
TEST(Blocks, CoverTheRowsInBoundedChunks) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    plan p = random_lists(seed);
    if (seed % 3 == 0) {
      lists l = scattered(runs(200, 5), seed);
      p = screening_of(l, 1, seed);
    }
    std::ptrdiff_t s = 0;
    while (s < p.nind) {
      const kernel::block b = kernel::next_block(p.tdata.data(), p.nind, s);
      ASSERT_GE(b.n, 1);
      ASSERT_LE(b.n, kernel::lanes);
      ASSERT_EQ(b.first(), s);
      for (int k = 0; k < b.n; ++k) {
        ASSERT_LT(b.cut[k], b.cut[k + 1]) << "seed " << seed;
        ASSERT_LE(b.cut[k + 1] - b.cut[k], kernel::chunk_cap);
      }
      ASSERT_LE(b.end(), p.nind);
      if (kernel::independent(p.tdata.data(), p.nind, b)) {
        ASSERT_FALSE(lists_across(p, b)) << "seed " << seed;
      }
      s = b.end();
    }
  }
}

// Pools that are runs of rows are cut where one ends, so that their blocks
// can run side by side, whatever the pool sizes.
TEST(Blocks, CutRunsOfPoolsBetweenPools) {
  const std::vector<std::vector<std::int32_t>> layouts = {
      std::vector<std::int32_t>(300, 5),
      std::vector<std::int32_t>(100, 30),
      std::vector<std::int32_t>(900, 1),
      {3,  7,  1,  8,  2,  6,  4,  5,  5,  1,  1,  9, 30, 2,
       2,  2,  11, 60, 1,  3,  4,  5,  6,  7,  8,  9, 10, 11,
       12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
  };
  for (const auto &sizes : layouts) {
    const plan p = screening_of(runs(sizes), 1, 5);
    std::vector<bool> starts(static_cast<std::size_t>(p.nind) + 1, false);
    std::size_t at = 0;
    for (const std::int32_t size : sizes) {
      starts[at] = true;
      at += static_cast<std::size_t>(size);
    }
    starts[at] = true;
    for (std::ptrdiff_t s = 0; s < p.nind;) {
      const kernel::block b = kernel::next_block(p.tdata.data(), p.nind, s);
      for (int k = 0; k <= b.n; ++k)
        EXPECT_TRUE(starts[static_cast<std::size_t>(b.cut[k])])
            << "cut at row " << b.cut[k] << " inside a pool";
      EXPECT_TRUE(kernel::independent(p.tdata.data(), p.nind, b));
      s = b.end();
    }
  }
}

// The cached thresholds of rows with outcomes of 0 and 1 are formed by
// their own evaluation of the weights; a draw from them must give the
// cell of the general thresholds for every u, also at and next to each
// threshold, whatever the parameters.
TEST(ThresholdCache, DrawsTheCellsOfTheGeneralThresholds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.9,
                           0.05,
                           0.5,
                           0.0,
                           -0.0,
                           1.0,
                           1.25,
                           -0.3,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN(),
                           std::numeric_limits<double>::denorm_min(),
                           1e-300};
  const auto nvalues = static_cast<std::uint32_t>(std::size(values));
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    splitmix src{seed};
    chooser<splitmix> ch(src);
    // Mostly usual parameters with one or two others among them.
    kernel::draw_params par = {
        0.95, 0.92, 0.98, 0.97, {0.9, 0.05, 0.035, 0.015}};
    double *slot[8] = {&par.sens1,    &par.sens2,    &par.spec1,
                       &par.spec2,    &par.cellp[0], &par.cellp[1],
                       &par.cellp[2], &par.cellp[3]};
    for (std::uint32_t k = 1 + ch.below(2); k > 0; --k)
      *slot[ch.below(8)] = values[ch.below(nvalues)];
    if (seed % 5 == 0)
      for (double *x : slot) *x = values[ch.below(nvalues)];
    kernel::threshold_cache cache;
    for (unsigned idx = 0; idx < 64; ++idx) {
      const unsigned key = idx >> 2, v = idx & 3u;
      const kernel::row_key row = kernel::cache_row(idx);
      double cump[3];
      kernel::cell_thresholds(row, par, cump);
      std::vector<double> us = {0.0, -0.0, 0.5, 1.0, 1e-310, -1.0, 2.0};
      for (const double c : cump)
        us.insert(us.end(),
                  {c, std::nextafter(c, -inf), std::nextafter(c, inf)});
      for (const double u : us) {
        // One row with these outcomes, listing nobody.
        std::int32_t tdata[7] = {
            0, 0, row.pooltest1, row.pooltest2, row.indtest1, row.indtest2, 0};
        const int want = kernel::choose_cell(u, cump);
        const int plain =
            kernel::draw_cell<false>(tdata, 1, 0, 4 * key, v, u, par, cache);
        const int guessed =
            kernel::draw_cell<true>(tdata, 1, 0, 4 * key, v, u, par, cache);
        ASSERT_EQ(plain, want)
            << "seed " << seed << " idx " << idx << " u " << u;
        ASSERT_EQ(guessed, want)
            << "seed " << seed << " idx " << idx << " u " << u;
        ASSERT_EQ(tdata[0] | tdata[1] << 1, want);
      }
    }
  }
}

}  // namespace
