// blocks.h - the screening split into blocks of whole pools.
//
// An individual's update reads its own pool only, so blocks of whole pools
// are independent given the cell probabilities: one chain can sweep its
// blocks side by side on threads. Each block has its own matrix with local
// row numbers and, per chain, its own stretch of uniform numbers. Block
// boundaries depend on the data and block_rows alone, never on threads.
// A screening of any protocol splits likewise into blocks of whole units,
// a unit being the individuals that tests link (a master pool with all it
// holds, an array), each block with its own tests for the general sweep.
#ifndef PAIRGIBBS_HOST_GIBBS_BLOCKS_H
#define PAIRGIBBS_HOST_GIBBS_BLOCKS_H

#include <cstdint>
#include <vector>

#include "host/data/tests.h"
#include "host/gibbs/api.h"
#include "host/gibbs/tdata.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

// default_block_rows is in host/gibbs/api.h.

struct block {
  std::vector<std::int32_t> rows;  // 0-based rows of the whole screening
  // Two-stage data for the samplers: the matrix, local row r is
  // rows[r - 1]. Any data for the general sweep: the block's tests, local
  // individual i is rows[i]. The other is empty.
  tdata start;
  screening_tests tests;
  // Per local row (0-based), the first local row of its unit (its pool,
  // or the individuals its tests link): units share no state and no
  // number.
  std::vector<std::int32_t> unit;
};

// Pools in the order of their first row; consecutive pools share a block up
// to block_rows rows (a larger pool gets a block of its own). Within a block
// rows keep their file order. The matrices are built on up to `threads`
// threads (as parallel_for), which changes nothing else. Throws
// internal_error if block_rows < 1.
std::vector<block> make_blocks(const tdata &whole,
                               std::int32_t block_rows = default_block_rows,
                               int threads = 1);
// The same over any set of tests, by units in the order of their first
// individual, rows in file order within a block; each block's tests keep
// their order, their members renumbered.
// Per individual, the first individual of its unit.
std::vector<std::int32_t> unit_roots(const screening_tests &s);
// The units: on nested data its master pools and the individuals tested
// alone, each array one (what the exact route counts as pools).
std::size_t count_units(const screening_tests &s);

std::vector<block> make_blocks(const screening_tests &whole,
                               std::int32_t block_rows = default_block_rows,
                               int threads = 1);

// The one map of the streams a chain's draws come from. Chain c draws
// from chain_engine(seed, c); block b of it from a stretch starting 2^64 b
// numbers on, and the Bayesian route's parameter draws from one starting
// 2^127 on. A block takes fewer than 2^64 numbers and there are fewer than
// 2^31 blocks (one row at least each), so no two stretches meet, whatever
// the thread count.
inline constexpr pcg_extras::pcg128_t block_stretch =
    static_cast<pcg_extras::pcg128_t>(1) << 64;
inline constexpr pcg_extras::pcg128_t parameter_offset =
    static_cast<pcg_extras::pcg128_t>(1) << 127;

inline engine block_engine(std::uint64_t seed, std::uint64_t c,
                           std::uint64_t b) {
  engine e = chain_engine(seed, c);
  e.advance(block_stretch * b);
  return e;
}

inline engine parameter_engine(std::uint64_t seed, std::uint64_t c) {
  engine e = chain_engine(seed, c);
  e.advance(parameter_offset);
  return e;
}

}  // namespace pairgibbs::host

#endif
