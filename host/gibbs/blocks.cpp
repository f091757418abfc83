// blocks.cpp - the screening split into blocks of whole pools; see
// blocks.h.
#include "host/gibbs/blocks.h"

#include <algorithm>
#include <stdexcept>

#include "host/util/errors.h"
#include "host/util/parallel.h"

namespace pairgibbs::host {

namespace {
// Rows of the pool of row j (1-based), 0-based and in order.
void pool_rows(const tdata &t, std::int32_t j, std::vector<std::int32_t> &out) {
  // The row itself goes in first because columns 8 onwards list its mates only and column 7 counts
  // them. Row 3 with mates 1 and 5 gives {0, 2, 4} after the sort.
  out.assign(1, j - 1);
  for (std::int32_t k = 0; k < t.at(j, 7); ++k)
    out.push_back(t.at(j, 8 + k) - 1);
  std::sort(out.begin(), out.end());
}

// The block's own matrix: columns 1-7 copied, members renumbered. `local`
// maps global rows to local ones; a row belongs to one block only, so one
// table serves them all.
tdata slice(const tdata &whole, const std::vector<std::int32_t> &rows,
            const std::vector<std::int32_t> &local) {
  // The width comes from this block's rows alone, so a block of small pools gets a narrower matrix
  // than the whole screening.
  std::int32_t widest = 0;
  for (std::int32_t g : rows) widest = std::max(widest, whole.at(g + 1, 7));
  tdata t;
  t.nind = static_cast<std::int32_t>(rows.size());
  t.ncol = 7 + widest;
  // The zero fill matters for rows with fewer mates than the widest: their trailing columns are
  // not written below.
  t.values.assign(
      static_cast<std::size_t>(t.nind) * static_cast<std::size_t>(t.ncol), 0);
  for (std::int32_t r = 1; r <= t.nind; ++r) {
    const std::int32_t g = rows[static_cast<std::size_t>(r - 1)] + 1;
    for (std::int32_t c = 1; c <= 7; ++c) t.at(r, c) = whole.at(g, c);
    // Member entries are 1-based on both sides: the global one is lowered by 1 to index `local`,
    // whose values this overload expects to be 1-based already.
    for (std::int32_t k = 0; k < whole.at(g, 7); ++k)
      t.at(r, 8 + k) = local[static_cast<std::size_t>(whole.at(g, 8 + k) - 1)];
  }
  return t;
}
}  // namespace

// Pools are grouped greedily and never split. With block_rows = 5, pools of 3, 3 and 2 rows give
// blocks of 3 and 5 rows: 3 + 3 passes 5 and opens a new group, 3 + 2 does not.
std::vector<block> make_blocks(const tdata &whole, std::int32_t block_rows,
                               int threads) {
  if (block_rows < 1) throw internal_error("blocks must hold at least one row");
  // Whole pools in the order of their first row, as many to a group as fit.
  std::vector<std::vector<std::int32_t>> groups;
  // A pool is gathered once, at its first row; its other rows are then skipped. This relies on the
  // rows of a pool naming each other as mates.
  std::vector<bool> seen(static_cast<std::size_t>(whole.nind), false);
  std::vector<std::int32_t> pool;
  for (std::int32_t j = 1; j <= whole.nind; ++j) {
    if (seen[static_cast<std::size_t>(j - 1)]) continue;
    pool_rows(whole, j, pool);
    for (std::int32_t r : pool) seen[static_cast<std::size_t>(r)] = true;
    // A pool larger than block_rows still gets a group. The next pool then cannot join it, as the
    // sum is already past the limit.
    if (groups.empty() || groups.back().size() + pool.size() >
                              static_cast<std::size_t>(block_rows))
      groups.emplace_back();
    groups.back().insert(groups.back().end(), pool.begin(), pool.end());
  }
  std::vector<block> blocks(groups.size());
  std::vector<std::int32_t> local(static_cast<std::size_t>(whole.nind), 0);
  for (std::size_t b = 0; b < groups.size(); ++b) {
    // Pools may interleave in the file, so their concatenation need not be ascending: {0, 3} and
    // {1, 2} join as 0, 3, 1, 2. Sorting restores file order before local numbers are given out.
    std::sort(groups[b].begin(), groups[b].end());
    for (std::size_t i = 0; i < groups[b].size(); ++i)
      local[static_cast<std::size_t>(groups[b][i])] =
          static_cast<std::int32_t>(i + 1);
    // The move empties groups[b], so it must follow the loop that reads it to fill `local`.
    blocks[b].rows = std::move(groups[b]);
  }
  // `local` is complete by now and only read here, and each task writes to its own blocks[b], so
  // the tasks need no lock.
  parallel_for(threads, blocks.size(), [&](std::size_t b) {
    blocks[b].start = slice(whole, blocks[b].rows, local);
    const tdata &t = blocks[b].start;
    blocks[b].unit.resize(blocks[b].rows.size());
    for (std::int32_t r = 1; r <= t.nind; ++r) {
      std::int32_t first = r;
      // Every row of a pool takes the minimum over the same set, itself and its mates, so all of
      // them get the same unit. Local rows 2, 4 and 5 of one pool all get 1, the 0-based form of
      // row 2.
      for (std::int32_t k = 0; k < t.at(r, 7); ++k)
        first = std::min(first, t.at(r, 8 + k));
      blocks[b].unit[static_cast<std::size_t>(r - 1)] = first - 1;
    }
  });
  return blocks;
}

namespace {
// Union-find over individuals, the lower index the root.
std::int32_t root_of(std::vector<std::int32_t> &up, std::int32_t i) {
  // Each step points i at its grandparent and moves there, which shortens the path for later
  // calls. With up = {0, 0, 1, 2}, a search from 3 goes to 1, then to 0.
  while (up[static_cast<std::size_t>(i)] != i) {
    auto &u = up[static_cast<std::size_t>(i)];
    u = up[static_cast<std::size_t>(u)];
    i = u;
  }
  return i;
}

// The tests of one block: those whose members are its rows.
screening_tests slice(const screening_tests &whole,
                      const std::vector<std::int32_t> &rows,
                      const std::vector<std::int32_t> &tests,
                      const std::vector<std::int32_t> &local) {
  screening_tests t;
  t.source = whole.source;
  t.counts = whole.counts;
  t.layout = whole.layout;
  t.ids.reserve(rows.size());
  t.lines.reserve(rows.size());
  // Filled in the order of `rows`, so that local individual i is rows[i], the numbering `local`
  // uses for the members below.
  for (std::int32_t g : rows) {
    t.ids.push_back(whole.ids[static_cast<std::size_t>(g)]);
    t.lines.push_back(whole.lines[static_cast<std::size_t>(g)]);
  }
  std::vector<std::int32_t> members;
  for (std::int32_t k : tests) {
    const auto u = static_cast<std::size_t>(k);
    members.clear();
    // The members of test u lie in the half-open range offsets[u] to offsets[u + 1]. Here `local`
    // holds 0-based numbers, unlike in the matrix overload.
    for (std::int64_t m = whole.offsets[u]; m < whole.offsets[u + 1]; ++m)
      members.push_back(local[static_cast<std::size_t>(
          whole.members[static_cast<std::size_t>(m)])]);
    t.add_test(whole.groups[u], whole.outcomes[u], whole.stages[u],
               whole.test_lines[u], members);
  }
  return t;
}
}  // namespace

// Joins the members of each test to its first member. With five individuals and tests {2, 4} and
// {4, 0}, 4 goes under 2, then 2 under 0, and the result is 0, 1, 0, 3, 0. An individual in no
// test stays its own root.
std::vector<std::int32_t> unit_roots(const screening_tests &s) {
  const std::size_t n = s.ids.size();
  std::vector<std::int32_t> up(n);
  for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::int32_t>(i);
  for (std::size_t t = 0; t < s.ntests(); ++t) {
    const std::int64_t b = s.offsets[t], e = s.offsets[t + 1];
    for (std::int64_t m = b + 1; m < e; ++m) {
      const std::int32_t x =
          root_of(up, s.members[static_cast<std::size_t>(b)]);
      const std::int32_t y =
          root_of(up, s.members[static_cast<std::size_t>(m)]);
      // Hanging the larger root under the smaller keeps each root the lowest index of its unit,
      // which make_blocks needs to meet a root before its other members.
      if (x != y) up[static_cast<std::size_t>(std::max(x, y))] = std::min(x, y);
    }
  }
  // The unions leave some entries pointing at a parent that is no longer a root; this pass
  // replaces each entry by its final root.
  for (std::size_t i = 0; i < n; ++i)
    up[i] = root_of(up, static_cast<std::int32_t>(i));
  return up;
}

std::size_t count_units(const screening_tests &s) {
  const std::vector<std::int32_t> root = unit_roots(s);
  std::size_t units = 0;
  // A unit has exactly one individual that is its own root, so counting those counts the units,
  // untested individuals included.
  for (std::size_t i = 0; i < root.size(); ++i)
    units += root[i] == static_cast<std::int32_t>(i);
  return units;
}

std::vector<block> make_blocks(const screening_tests &whole,
                               std::int32_t block_rows, int threads) {
  if (block_rows < 1) throw internal_error("blocks must hold at least one row");
  const std::size_t n = whole.ids.size();
  std::vector<std::int32_t> up = unit_roots(whole);
  // Units in the order of their first individual, whole units to a block.
  std::vector<std::int32_t> unit_size(n, 0), block_of(n, -1);
  // Sizes are gathered at the roots; the entries of other individuals stay 0.
  for (std::size_t i = 0; i < n; ++i)
    ++unit_size[static_cast<std::size_t>(up[i])];
  std::vector<block> blocks;
  std::vector<std::int32_t> local(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::size_t>(up[i]);
    if (r == i) {
      const auto size = static_cast<std::size_t>(unit_size[i]);
      if (blocks.empty() || blocks.back().rows.size() + size >
                                static_cast<std::size_t>(block_rows))
        blocks.emplace_back();
      block_of[i] = static_cast<std::int32_t>(blocks.size() - 1);
    }
    // The block is looked up through the root, because another block may have been opened since
    // the root was placed. The root has the lowest index, so block_of[r] is already set.
    block &b = blocks[static_cast<std::size_t>(block_of[r])];
    local[i] = static_cast<std::int32_t>(b.rows.size());
    b.rows.push_back(static_cast<std::int32_t>(i));
    // local[r] is ready: it was set at the root's own turn, or just above when i is the root.
    b.unit.push_back(local[r]);
  }
  std::vector<std::vector<std::int32_t>> tests(blocks.size());
  for (std::size_t t = 0; t < whole.ntests(); ++t) {
    // A test without members has no individual to place it by and goes to no block.
    if (whole.offsets[t] == whole.offsets[t + 1]) continue;
    // All members of a test share one root, so the first one decides the block for the whole test.
    // Going through t in order keeps the tests of a block in their original order.
    const auto first = static_cast<std::size_t>(
        whole.members[static_cast<std::size_t>(whole.offsets[t])]);
    tests[static_cast<std::size_t>(
              block_of[static_cast<std::size_t>(up[first])])]
        .push_back(static_cast<std::int32_t>(t));
  }
  parallel_for(threads, blocks.size(), [&](std::size_t b) {
    blocks[b].tests = slice(whole, blocks[b].rows, tests[b], local);
  });
  return blocks;
}

}  // namespace pairgibbs::host
