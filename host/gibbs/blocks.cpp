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
  std::int32_t widest = 0;
  for (std::int32_t g : rows) widest = std::max(widest, whole.at(g + 1, 7));
  tdata t;
  t.nind = static_cast<std::int32_t>(rows.size());
  t.ncol = 7 + widest;
  t.values.assign(
      static_cast<std::size_t>(t.nind) * static_cast<std::size_t>(t.ncol), 0);
  for (std::int32_t r = 1; r <= t.nind; ++r) {
    const std::int32_t g = rows[static_cast<std::size_t>(r - 1)] + 1;
    for (std::int32_t c = 1; c <= 7; ++c) t.at(r, c) = whole.at(g, c);
    for (std::int32_t k = 0; k < whole.at(g, 7); ++k)
      t.at(r, 8 + k) = local[static_cast<std::size_t>(whole.at(g, 8 + k) - 1)];
  }
  return t;
}
}  // namespace

std::vector<block> make_blocks(const tdata &whole, std::int32_t block_rows,
                               int threads) {
  if (block_rows < 1) throw internal_error("blocks must hold at least one row");
  // Whole pools in the order of their first row, as many to a group as fit.
  std::vector<std::vector<std::int32_t>> groups;
  std::vector<bool> seen(static_cast<std::size_t>(whole.nind), false);
  std::vector<std::int32_t> pool;
  for (std::int32_t j = 1; j <= whole.nind; ++j) {
    if (seen[static_cast<std::size_t>(j - 1)]) continue;
    pool_rows(whole, j, pool);
    for (std::int32_t r : pool) seen[static_cast<std::size_t>(r)] = true;
    if (groups.empty() || groups.back().size() + pool.size() >
                              static_cast<std::size_t>(block_rows))
      groups.emplace_back();
    groups.back().insert(groups.back().end(), pool.begin(), pool.end());
  }
  std::vector<block> blocks(groups.size());
  std::vector<std::int32_t> local(static_cast<std::size_t>(whole.nind), 0);
  for (std::size_t b = 0; b < groups.size(); ++b) {
    std::sort(groups[b].begin(), groups[b].end());
    for (std::size_t i = 0; i < groups[b].size(); ++i)
      local[static_cast<std::size_t>(groups[b][i])] =
          static_cast<std::int32_t>(i + 1);
    blocks[b].rows = std::move(groups[b]);
  }
  parallel_for(threads, blocks.size(), [&](std::size_t b) {
    blocks[b].start = slice(whole, blocks[b].rows, local);
  });
  return blocks;
}

}  // namespace pairgibbs::host
