// sweep.h - one sweep of the rows, several pools at a time, shared by both
// drivers.
//
// In row order every update waits for the statuses its pool mates drew
// just before it. Rows of different pools do not read each other, though,
// so the sweep runs the rows of up to `lanes` runs of consecutive rows
// ("chunks") side by side, each chunk in row order, and the latency of one
// pool's chain hides behind the others' work. Whether the chunks of a
// block are independent is decided from the member lists in tdata alone;
// where it cannot be shown, the block runs in row order.
//
// Why the result is the same, bit for bit. The update of row j reads row
// j's own columns, u(j, i) and the statuses of the rows in its member list
// L(j) (its own, cleared first, reads 0 whatever the order), and writes
// only the statuses of row j; the driver's output for row j (a tally
// count, a score step) depends only on the cell drawn. So the updates of
// two rows j and k commute unless k is in L(j) or j is in L(k): neither
// then reads what the other writes, and they write different places.
// Lists need not be symmetric (row a may list b while b does not list a),
// which is why both directions count. A block is run side by side only
// when every row y of it lists, apart from itself, nothing but rows of
// y's own chunk (independent(); rows outside the block would do as well,
// but are not allowed); then no row of one chunk lists a row of another
// chunk of the block, in either direction, and any two rows of different
// chunks commute. Running the chunks interleaved, each in row order,
// turns the row-order sequence of the block's updates into another by
// swaps of adjacent updates from different chunks, each of which
// commutes, while the rows before and after the block keep their places.
// So every update reads exactly the values it reads in row order, draws
// the same cell and leaves the same tdata. (The rows of such a block read
// their mates' statuses from a byte per row of the block, pack_statuses,
// which holds the statuses in tdata when the block starts and each row's
// new cell from its update on: the same values.) The drivers receive the
// cells in row order from a buffer (relay), so the score sums add in the
// literal order and are the same to the bit; tally counts belong to their
// own rows.
#ifndef PAIRGIBBS_KERNEL_SWEEP_H
#define PAIRGIBBS_KERNEL_SWEEP_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drawpair.h"

// SSE2 is part of every x86-64; elsewhere, or with
// PAIRGIBBS_PORTABLE_KERNEL defined, the same work is done in plain C++.
#if defined(__SSE2__) && !defined(PAIRGIBBS_PORTABLE_KERNEL)
#define PAIRGIBBS_KERNEL_SSE2 1
#include <emmintrin.h>
#endif

namespace pairgibbs::kernel {

// Chunks side by side; the rows a chunk aims for, and the most it may
// hold. A pool with more rows than chunk_cap never fits a chunk, so its
// blocks run in row order (where a long list, not the chain, is the cost).
constexpr int lanes = 4;
constexpr std::ptrdiff_t chunk_target = 128;
constexpr std::ptrdiff_t chunk_cap = 256;
constexpr std::ptrdiff_t block_cap = lanes * chunk_cap;

// A block: chunk k is rows cut[k] to cut[k + 1] - 1, for k < n; n >= 1 and
// every chunk holds at least one row. The cuts past n repeat cut[n].
struct block {
  int n;
  std::ptrdiff_t cut[lanes + 1];
  std::ptrdiff_t first() const { return cut[0]; }
  std::ptrdiff_t end() const { return cut[n]; }
};

// The lowest and the highest member row (0-based) that row j0 lists, as
// lo > hi when it lists none.
inline void mate_span(const std::int32_t *tdata, std::ptrdiff_t nind,
                      std::ptrdiff_t j0, std::ptrdiff_t &lo,
                      std::ptrdiff_t &hi) {
  lo = nind;
  hi = -1;
  const std::int32_t *member = tdata + col_pmember * nind + j0;
  for (std::int32_t q = tdata[col_psize * nind + j0]; q > 0;
       --q, member += nind) {
    const std::ptrdiff_t m0 = static_cast<std::ptrdiff_t>(*member) - 1;
    lo = m0 < lo ? m0 : lo;
    hi = m0 > hi ? m0 : hi;
  }
}

// Where a chunk that starts at row c ends: about target rows on, at a row
// that lists no row before it, or else just past the last row that the
// row at the cut lists, if that is near. When pools are runs of rows
// whose members list each other, this puts the cut between two pools.
// Only a guess, which the block's check (independent()) proves or not.
inline std::ptrdiff_t chunk_end(const std::int32_t *tdata, std::ptrdiff_t nind,
                                std::ptrdiff_t c, std::ptrdiff_t target) {
  const std::ptrdiff_t start = c + target < nind ? c + target : nind;
  std::ptrdiff_t p = start;
  for (int step = 0; step < 4 && p < nind; ++step) {
    if (tdata[col_psize * nind + p] > chunk_cap) return start;
    std::ptrdiff_t lo, hi;
    mate_span(tdata, nind, p, lo, hi);
    if (lo >= p) return p;
    if (hi >= c + chunk_cap) return start;
    p = hi + 1 > p + 1 ? hi + 1 : p + 1;
  }
  return p - c <= chunk_cap ? p : start;
}

// The block that starts at row s: `lanes` chunks of about chunk_target
// rows, or, near the end of the sweep, as many as the rows left fill.
inline block next_block(const std::int32_t *tdata, std::ptrdiff_t nind,
                        std::ptrdiff_t s) {
  const std::ptrdiff_t rest = nind - s;
  std::ptrdiff_t target = chunk_target;
  if (rest < lanes * chunk_target) target = (rest + lanes - 1) / lanes;
  block b;
  b.n = 0;
  b.cut[0] = s;
  while (b.n < lanes && b.cut[b.n] < nind) {
    b.cut[b.n + 1] = chunk_end(tdata, nind, b.cut[b.n], target);
    ++b.n;
  }
  for (int k = b.n + 1; k <= lanes; ++k) b.cut[k] = b.cut[b.n];
  return b;
}

// Whether every row of rows lo to hi - 1 lists only rows of that range.
// Rows of four with one list length are read four at a time.
inline bool lists_within(const std::int32_t *tdata, std::ptrdiff_t nind,
                         std::ptrdiff_t lo, std::ptrdiff_t hi) {
  const std::int32_t *psize = tdata + col_psize * nind;
  const std::int32_t *member = tdata + col_pmember * nind;
  // An entry m is in range when m - (lo + 1) < hi - lo, unsigned.
  const auto from = static_cast<std::uint32_t>(lo + 1);
  const auto len = static_cast<std::uint32_t>(hi - lo);
  const auto outside = [&](std::ptrdiff_t j0) {
    const std::int32_t *m = member + j0;
    for (std::int32_t q = psize[j0]; q > 0; --q, m += nind)
      if (static_cast<std::uint32_t>(*m) - from >= len) return true;
    return false;
  };
  std::ptrdiff_t j0 = lo;
#ifdef PAIRGIBBS_KERNEL_SSE2
  // Unsigned compares as signed ones, both sides offset by 2^31.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i start = _mm_set1_epi32(static_cast<std::int32_t>(from));
  const __m128i last = _mm_set1_epi32(static_cast<std::int32_t>(
      (len - 1u) ^ static_cast<std::uint32_t>(INT32_MIN)));
  for (; j0 + 4 <= hi; j0 += 4) {
    const std::int32_t q = psize[j0];
    const __m128i sizes =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(psize + j0));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sizes, _mm_set1_epi32(q))) !=
        0xffff) {
      for (int k = 0; k < 4; ++k)
        if (outside(j0 + k)) return false;
      continue;
    }
    __m128i out = _mm_setzero_si128();
    const std::int32_t *m = member + j0;
    for (std::int32_t k = q; k > 0; --k, m += nind) {
      const __m128i d = _mm_sub_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(m)), start);
      out = _mm_or_si128(out, _mm_cmpgt_epi32(_mm_xor_si128(d, flip), last));
    }
    if (_mm_movemask_epi8(out)) return false;
  }
#endif
  for (; j0 < hi; ++j0)
    if (outside(j0)) return false;
  return true;
}

// Whether the chunks of b may run side by side: every row lists only rows
// of its own chunk, itself included. That is what the head of this file
// asks for, and then some (a row listing a row outside the block would
// do); a block that lists more widely runs in row order, which is just as
// fast there, as its rows do not wait for each other either.
inline bool independent(const std::int32_t *tdata, std::ptrdiff_t nind,
                        const block &b) {
  for (int k = 0; k < b.n; ++k)
    if (!lists_within(tdata, nind, b.cut[k], b.cut[k + 1])) return false;
  return true;
}

// Which blocks of this call failed the check. The blocks depend only on
// columns 7 on of tdata, which no call writes, so every sweep of a call
// cuts the same blocks: the first sweep checks them all and notes the
// ones that failed, and later sweeps look them up, unless more failed
// than the note can hold, when every sweep checks again.
class block_memo {
 public:
  bool side_by_side(const std::int32_t *tdata, std::ptrdiff_t nind,
                    const block &b) {
    if (learnt_ && !overflow_) {
      if (next_ < count_ && failed_[next_] == b.first()) {
        ++next_;
        return false;
      }
      return true;
    }
    const bool ok = independent(tdata, nind, b);
    if (!learnt_ && !ok) {
      if (count_ < capacity)
        failed_[count_++] = b.first();
      else
        overflow_ = true;
    }
    return ok;
  }
  void end_sweep() {
    learnt_ = true;
    next_ = 0;
  }

 private:
  static constexpr int capacity = 64;
  bool learnt_ = false, overflow_ = false;
  int count_ = 0, next_ = 0;
  std::ptrdiff_t failed_[capacity];
};

// The cache index base (draw_cell) of row j0.
inline unsigned row_base(const std::int32_t *tdata, std::ptrdiff_t nind,
                         std::ptrdiff_t j0) {
  const auto a = static_cast<std::uint32_t>(tdata[col_pooltest1 * nind + j0]);
  const auto b = static_cast<std::uint32_t>(tdata[col_pooltest2 * nind + j0]);
  const auto c = static_cast<std::uint32_t>(tdata[col_indtest1 * nind + j0]);
  const auto d = static_cast<std::uint32_t>(tdata[col_indtest2 * nind + j0]);
  const std::uint32_t own = a | b ? c << 2 | d << 3 : 0u;
  return (a | b | c | d) > 1u ? general_row : (a | b << 1 | own) << 2;
}
// The cache index bases (draw_cell) of the len rows from row first on,
// one byte each, and, read in the same pass, their list length if they
// all have the same one, from 1 to 8; else 0.
inline int outcome_bases(const std::int32_t *tdata, std::ptrdiff_t nind,
                         std::ptrdiff_t first, std::ptrdiff_t len,
                         unsigned char *base) {
  const std::int32_t *psize = tdata + col_psize * nind + first;
  const std::int32_t q = psize[0];
  bool same = q >= 1 && q <= 8;
  std::ptrdiff_t r = 0;
#ifdef PAIRGIBBS_KERNEL_SSE2
  const std::int32_t *pt1 = tdata + col_pooltest1 * nind + first;
  const std::int32_t *pt2 = tdata + col_pooltest2 * nind + first;
  const std::int32_t *it1 = tdata + col_indtest1 * nind + first;
  const std::int32_t *it2 = tdata + col_indtest2 * nind + first;
  // Sixteen rows at a time, then four, each outcome saturated to a signed
  // byte, which keeps 0 and 1 and leaves every other value other than 0
  // and 1.
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  const __m128i general = _mm_set1_epi8(static_cast<char>(general_row));
  const auto bases = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i pools = _mm_or_si128(a, b);
    const __m128i ok = _mm_cmpeq_epi8(
        _mm_andnot_si128(one, _mm_or_si128(pools, _mm_or_si128(c, d))), zero);
    // (a + 2 b + 4 c + 8 d) * 4, the own outcomes only behind a positive
    // pool: doublings by byte additions, which stay within their byte.
    const __m128i own = _mm_andnot_si128(_mm_cmpeq_epi8(pools, zero),
                                         _mm_add_epi8(_mm_add_epi8(d, d), c));
    __m128i key = _mm_add_epi8(_mm_add_epi8(b, b), a);
    key = _mm_add_epi8(key,
                       _mm_slli_epi16(_mm_and_si128(own, _mm_set1_epi8(3)), 2));
    key = _mm_slli_epi16(_mm_and_si128(key, _mm_set1_epi8(15)), 2);
    return _mm_or_si128(_mm_and_si128(ok, key), _mm_andnot_si128(ok, general));
  };
  const auto load = [&r](const std::int32_t *col, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + r + k));
  };
  const auto bytes16 = [&](const std::int32_t *col) {
    return _mm_packs_epi16(_mm_packs_epi32(load(col, 0), load(col, 4)),
                           _mm_packs_epi32(load(col, 8), load(col, 12)));
  };
  const __m128i want = _mm_set1_epi32(q);
  __m128i alike = _mm_set1_epi32(-1);
  const auto sizes = [&](int k) {
    alike = _mm_and_si128(alike, _mm_cmpeq_epi32(load(psize, k), want));
  };
  for (; r + 16 <= len; r += 16) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(base + r),
        bases(bytes16(pt1), bytes16(pt2), bytes16(it1), bytes16(it2)));
    for (int k = 0; k < 16; k += 4) sizes(k);
  }
  const auto bytes4 = [&](const std::int32_t *col) {
    const __m128i v = _mm_packs_epi32(load(col, 0), zero);
    return _mm_packs_epi16(v, zero);
  };
  // The rest four at a time, the last four ending at the last row (rows
  // done twice get the same byte twice).
  if (len >= 4)
    for (; r < len; r += 4) {
      if (r + 4 > len) r = len - 4;
      const int four = _mm_cvtsi128_si32(
          bases(bytes4(pt1), bytes4(pt2), bytes4(it1), bytes4(it2)));
      std::memcpy(base + r, &four, 4);
      sizes(0);
    }
  same = same && _mm_movemask_epi8(alike) == 0xffff;
#endif
  for (std::ptrdiff_t t = r; t < len; ++t) same = same && psize[t] == q;
  for (; r < len; ++r)
    base[r] = static_cast<unsigned char>(row_base(tdata, nind, first + r));
  return same ? q : 0;
}

// The address of element 0 of an array of which element first is at p,
// formed as a number: the block's arrays are then looked up by row number
// with one load.
template <class T>
std::uintptr_t by_row(T *p, std::ptrdiff_t first) {
  return reinterpret_cast<std::uintptr_t>(p) -
         static_cast<std::uintptr_t>(first) * sizeof(T);
}
template <class T>
T &at_row(std::uintptr_t a, std::ptrdiff_t j0) {
  return reinterpret_cast<T *>(a)[j0];
}

// The cells of the block running now, and the ones of the block before it
// still to be handed to the driver, in row order.
struct relay {
  std::uintptr_t fill;  // cells of the running block, by row
  const cell_byte *take = nullptr;
  std::ptrdiff_t take_row = 0, left = 0;
  std::ptrdiff_t others = 0;  // rows in row order drawn into another cell
};

// steps rounds over n chunks: each round updates one row of every chunk,
// the rows order[0], order[1], ... (or, with order null, the rows from
// row first on, one chunk), then hands the driver n cells of the block
// before, while they last. A driver's Sink::take(j0, cell) thus receives
// every row's cell in row order, whatever order the rows ran in.
// With packed, the mates' statuses are read from the cells of the block
// instead (see pack_statuses), which the block's check allows; guess picks
// the draw (draw_cell); psize > 0 is every row's list length.
template <int n, bool binary, bool packed, bool guess, int psize = 0,
          class Sink>
inline void rounds(std::int32_t *__restrict tdata, std::ptrdiff_t nind,
                   const double *__restrict u, std::uintptr_t bases,
                   const draw_params &par, threshold_cache &cache, Sink &sink,
                   relay &r, const std::int32_t *order, std::ptrdiff_t first,
                   std::ptrdiff_t steps) {
  // Rows in row order whose draws are guessed go to the driver at once:
  // in order, and the cell, from predicted branches, is known early enough
  // not to hold back what follows.
  constexpr bool direct = guess && !packed && Sink::wants;
  cell_byte *const cells = &at_row<cell_byte>(r.fill, 0);
  // The hand-over's place in locals, which the sink's stores cannot touch.
  const cell_byte *take = r.take;
  std::ptrdiff_t take_row = r.take_row, left = r.left, others = r.others;
  for (std::ptrdiff_t s = 0; s < steps; ++s) {
#pragma GCC unroll 4
    for (int k = 0; k < n; ++k) {
      const std::ptrdiff_t j0 = order ? order[n * s + k] : first + s;
      const unsigned v = packed
                             ? clear_and_or<psize>(tdata, nind, j0, cells - 1)
                             : clear_and_sum<binary>(tdata, nind, j0);
      const int cell = draw_cell<guess, !packed>(
          tdata, nind, j0, at_row<const unsigned char>(bases, j0), v, u[j0],
          par, cache);
      if (!packed) others += cell != 0;
      if (direct)
        sink.take(j0, static_cast<unsigned>(cell));
      else if (Sink::wants || packed)
        cells[j0] = static_cast<cell_byte>(cell);
    }
    if (!direct && Sink::wants && left >= n) {
#pragma GCC unroll 4
      for (int k = 0; k < n; ++k)
        sink.take(take_row + k, static_cast<unsigned>(take[k]));
      take += n;
      take_row += n;
      left -= n;
    }
  }
  r.take = take;
  r.take_row = take_row;
  r.left = left;
  r.others = others;
}

// The statuses of the len rows from row first on, one byte stat1 | stat2
// << 1 per row, into cells: where a block's rows list only rows of the
// block, they read their mates there, one load per mate, and each row's
// drawn cell, stored there for the driver anyway, is its new statuses.
// Every status is 0 or 1 (binary).
inline void pack_statuses(const std::int32_t *tdata, std::ptrdiff_t nind,
                          std::ptrdiff_t first, std::ptrdiff_t len,
                          cell_byte *cells) {
  const std::int32_t *stat1 = tdata + col_stat1 * nind + first;
  const std::int32_t *stat2 = tdata + col_stat2 * nind + first;
  std::ptrdiff_t r = 0;
#ifdef PAIRGIBBS_KERNEL_SSE2
  const auto pair = [&](std::ptrdiff_t at) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(stat1 + at));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(stat2 + at));
    return _mm_or_si128(a, _mm_slli_epi32(b, 1));
  };
  for (; r + 16 <= len; r += 16) {
    const __m128i lo = _mm_packs_epi32(pair(r), pair(r + 4));
    const __m128i hi = _mm_packs_epi32(pair(r + 8), pair(r + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + r),
                     _mm_packus_epi16(lo, hi));
  }
#endif
  for (; r < len; ++r)
    cells[r] = static_cast<cell_byte>(stat1[r] | stat2[r] << 1);
}

// The other way: the statuses of the len rows from row first on, from
// their cells, into tdata. Rows that read their mates from the cells
// (pack_statuses) leave their own statuses there alone, and the block's
// are written here at its end, before any row after it reads them.
inline void unpack_statuses(std::int32_t *tdata, std::ptrdiff_t nind,
                            std::ptrdiff_t first, std::ptrdiff_t len,
                            const cell_byte *cells) {
  std::int32_t *stat1 = tdata + col_stat1 * nind + first;
  std::int32_t *stat2 = tdata + col_stat2 * nind + first;
  std::ptrdiff_t r = 0;
#ifdef PAIRGIBBS_KERNEL_SSE2
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  // Sixteen bytes of 0 or 1 into sixteen 32-bit entries.
  const auto widen = [&](std::int32_t *to, __m128i bytes) {
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    auto *out = reinterpret_cast<__m128i *>(to);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
  };
  for (; r + 16 <= len; r += 16) {
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + r));
    widen(stat1 + r, _mm_and_si128(c, one));
    widen(stat2 + r, _mm_and_si128(_mm_srli_epi16(c, 1), one));
  }
#endif
  for (; r < len; ++r) {
    stat1[r] = static_cast<std::int32_t>(cells[r]) & 1;
    stat2[r] = static_cast<std::int32_t>(cells[r]) >> 1;
  }
}

// The rows of steps rounds over n chunks from rows row[0..n-1] on, in the
// order they run, and the rows after them in row[].
template <int n>
inline void round_order(std::int32_t *order, std::ptrdiff_t *row,
                        std::ptrdiff_t steps) {
#ifdef PAIRGIBBS_KERNEL_SSE2
  if (n == 4) {
    __m128i next = _mm_set_epi32(
        static_cast<std::int32_t>(row[3]), static_cast<std::int32_t>(row[2]),
        static_cast<std::int32_t>(row[1]), static_cast<std::int32_t>(row[0]));
    const __m128i one = _mm_set1_epi32(1);
    for (std::ptrdiff_t s = 0; s < steps; ++s, next = _mm_add_epi32(next, one))
      _mm_storeu_si128(reinterpret_cast<__m128i *>(order + 4 * s), next);
    for (int k = 0; k < n; ++k) row[k] += steps;
    return;
  }
#endif
  for (std::ptrdiff_t s = 0; s < steps; ++s)
    for (int k = 0; k < n; ++k)
      order[n * s + k] = static_cast<std::int32_t>(row[k] + s);
  for (int k = 0; k < n; ++k) row[k] += steps;
}

// The rest of the block before, to the driver.
template <class Sink>
inline void drain(Sink &sink, relay &r) {
  for (; r.left > 0; --r.left)
    sink.take(r.take_row++, static_cast<unsigned>(*r.take++));
}

// Whether any of the len rows from row first on lists more than `most`
// entries.
inline bool lists_longer(const std::int32_t *tdata, std::ptrdiff_t nind,
                         std::ptrdiff_t first, std::ptrdiff_t len,
                         std::int32_t most) {
  const std::int32_t *psize = tdata + col_psize * nind + first;
  std::ptrdiff_t r = 0;
#ifdef PAIRGIBBS_KERNEL_SSE2
  const __m128i top = _mm_set1_epi32(most);
  __m128i over = _mm_setzero_si128();
  for (; r + 4 <= len; r += 4)
    over = _mm_or_si128(
        over, _mm_cmpgt_epi32(
                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(psize + r)),
                  top));
  if (_mm_movemask_epi8(over)) return true;
#endif
  for (; r < len; ++r)
    if (psize[r] > most) return true;
  return false;
}

// The working storage of a call over a few rows, which run in row order:
// their updates and little else, as a sweep costs what its few rows cost.
// Side by side, the chunks of a few pools, whose chains hardly overlap,
// lost to this at every count of sweeps measured, up to about 48 rows
// (sweep_bench's small cases); and a call this small would pay for the
// sweeper's working storage. Rows guess their draws as in sweeper.
class lean_sweeper {
 public:
  static constexpr std::ptrdiff_t most_rows = 48;

  explicit lean_sweeper(const draw_params &par) : par_(par) {}

  // As sweeper::sweep, for nind of at most most_rows. The rows' keys are
  // formed in the call's first sweep.
  template <bool binary, class Sink>
  [[gnu::always_inline]] inline void sweep(std::int32_t *tdata,
                                           std::ptrdiff_t nind, const double *u,
                                           Sink &sink) {
    // Row by row: for a few rows the sixteen-row passes of outcome_bases
    // cost more than they save.
    if (!keyed_) {
      for (std::ptrdiff_t j0 = 0; j0 < nind; ++j0)
        bases_[j0] = static_cast<unsigned char>(row_base(tdata, nind, j0));
      keyed_ = true;
    }
    const std::ptrdiff_t others =
        guess_ ? rows<binary, true>(tdata, nind, u, sink)
               : rows<binary, false>(tdata, nind, u, sink);
    guess_ = others <= nind / 4;
  }

 private:
  // The rows of a sweep, each cell to the driver as it is drawn; returns
  // how many drew a cell other than (0,0).
  template <bool binary, bool guess, class Sink>
  [[gnu::always_inline]] inline std::ptrdiff_t rows(std::int32_t *tdata,
                                                    std::ptrdiff_t nind,
                                                    const double *u,
                                                    Sink &sink) {
    std::ptrdiff_t others = 0;
    for (std::ptrdiff_t j0 = 0; j0 < nind; ++j0) {
      const unsigned v = clear_and_sum<binary>(tdata, nind, j0);
      const int cell =
          draw_cell<guess>(tdata, nind, j0, bases_[j0], v, u[j0], par_, cache_);
      others += cell != 0;
      if (Sink::wants) sink.take(j0, static_cast<unsigned>(cell));
    }
    return others;
  }

  const draw_params par_;
  bool guess_ = true, keyed_ = false;
  threshold_cache cache_;
  unsigned char bases_[most_rows];
};

// The working storage of one call: the parameters, the cache of
// thresholds, what the call learnt about its blocks, the bases and the
// cells of the blocks in flight. All of it fixed in size.
class sweeper {
 public:
  // A call of one sweep over rows that fit one block runs in row order:
  // cutting and checking its chunks would cost more than it saves.
  sweeper(const draw_params &par, std::int32_t niter, std::ptrdiff_t nind)
      : par_(par), side_allowed_(niter > 1 || nind > block_cap) {}

  // One sweep with the uniforms u of this sweep; every row's cell goes to
  // sink.take(j0, cell) in row order, if Sink::wants them. binary: every
  // status in tdata is 0 or 1, which is so after any sweep (draw_cell);
  // a sweep over other statuses, the first of a call at most, runs in row
  // order.
  template <bool binary, class Sink>
  [[gnu::always_inline]] inline void sweep(std::int32_t *tdata,
                                           std::ptrdiff_t nind, const double *u,
                                           Sink &sink) {
    // Rows that run in row order, whose chains of updates follow each
    // other, guess their draws (draw_cell) while the last sweep's such rows
    // drew mostly (0,0), at most a quarter of them another cell.
    std::ptrdiff_t rows = 0, others = 0;
    run<binary>(tdata, nind, u, sink, rows, others);
    if (rows > 0) guess_ = others <= rows / 4;
  }

 private:
  // Lists of more entries than this make a block run its chunks one after
  // another (run_side_by_side).
  static constexpr std::int32_t long_list = 16;

  // rows and others gain the rows that ran in row order and those that
  // drew a cell other than (0,0).
  template <bool binary, class Sink>
  void run(std::int32_t *tdata, std::ptrdiff_t nind, const double *u,
           Sink &sink, std::ptrdiff_t &rows, std::ptrdiff_t &others) {
    relay r;
    int cur = 0;
    for (std::ptrdiff_t s = 0; s < nind;) {
      // A sweep that is one block: the block and its bases are the same in
      // every sweep of the call, so they are worked out once.
      if (!(kept_ && s == 0)) {
        if (side_allowed_) {
          one_ = next_block(tdata, nind, s);
        } else {
          one_.n = 1;
          one_.cut[0] = s;
          for (int k = 1; k <= lanes; ++k)
            one_.cut[k] = nind - s < block_cap ? nind : s + block_cap;
        }
        psize_ = outcome_bases(tdata, nind, s, one_.end() - s, bases_);
        side_ = one_.n > 1 && memo_.side_by_side(tdata, nind, one_);
        kept_ = s == 0 && one_.end() == nind;
        packed_ = false;
      }
      const block &b = one_;
      r.fill = by_row(cells_[cur], s);
      const std::uintptr_t bases = by_row(bases_, s);
      if (binary && side_) {
        // A kept block's cells are its statuses after the sweep before.
        if (!packed_) pack_statuses(tdata, nind, s, b.end() - s, cells_[cur]);
        packed_ = kept_;
        run_side_by_side(tdata, nind, u, bases, sink, r, b);
        unpack_statuses(tdata, nind, s, b.end() - s, cells_[cur]);
      } else if (guess_) {
        packed_ = false;
        rows += b.end() - s;
        drain(sink, r);
        rounds<1, binary, false, true>(tdata, nind, u, bases, par_, cache_,
                                       sink, r, nullptr, s, b.end() - s);
        others += r.others;
        r.others = 0;
        s = b.end();
        continue;
      } else {
        packed_ = false;
        rows += b.end() - s;
        rounds<1, binary, false, false>(tdata, nind, u, bases, par_, cache_,
                                        sink, r, nullptr, s, b.end() - s);
        others += r.others;
        r.others = 0;
      }
      if (Sink::wants) {
        drain(sink, r);
        r.take = cells_[cur];
        r.take_row = s;
        r.left = b.end() - s;
        cur ^= 1;
      }
      s = b.end();
    }
    if (Sink::wants) drain(sink, r);
    memo_.end_sweep();
  }

  // The chunks of b side by side, until each has run all its rows; every
  // status is 0 or 1, and the mates' are read from the block's cells.
  template <class Sink>
  void run_side_by_side(std::int32_t *tdata, std::ptrdiff_t nind,
                        const double *u, std::uintptr_t bases, Sink &sink,
                        relay &r, const block &b) {
    // The rounds of all four chunks, most of the block, with their list
    // length fixed when every row has the same.
    const int psize = psize_;
    // Rows of long lists run one chunk after another, each in row order,
    // still reading their mates' packed statuses: their own work hides the
    // wait for their mates, and four chunks would stream four times the
    // many columns of tdata at once, which holds the next rows back.
    if (psize == 0 &&
        lists_longer(tdata, nind, b.first(), b.end() - b.first(), long_list)) {
      rounds<1, true, true, false>(tdata, nind, u, bases, par_, cache_, sink, r,
                                   nullptr, b.first(), b.end() - b.first());
      return;
    }
    std::ptrdiff_t row[lanes], end[lanes];
    int n = b.n;
    // All lanes, so that the copy is a few moves, not a call.
    for (int k = 0; k < lanes; ++k) row[k] = b.cut[k], end[k] = b.cut[k + 1];
    while (n > 0) {
      std::ptrdiff_t steps = end[0] - row[0];
      for (int k = 1; k < n; ++k)
        if (end[k] - row[k] < steps) steps = end[k] - row[k];
      switch (n) {
        case 4:
          round_order<4>(order_, row, steps);
          switch (psize) {
#define PAIRGIBBS_ROUNDS_OF(q)                                                 \
  case q:                                                                      \
    rounds<4, true, true, false, q>(tdata, nind, u, bases, par_, cache_, sink, \
                                    r, order_, 0, steps);                      \
    break;
            PAIRGIBBS_ROUNDS_OF(1)
            PAIRGIBBS_ROUNDS_OF(2)
            PAIRGIBBS_ROUNDS_OF(3)
            PAIRGIBBS_ROUNDS_OF(4)
            PAIRGIBBS_ROUNDS_OF(5)
            PAIRGIBBS_ROUNDS_OF(6)
            PAIRGIBBS_ROUNDS_OF(7)
            PAIRGIBBS_ROUNDS_OF(8)
#undef PAIRGIBBS_ROUNDS_OF
            default:
              rounds<4, true, true, false>(tdata, nind, u, bases, par_, cache_,
                                           sink, r, order_, 0, steps);
          }
          break;
        case 3:
          round_order<3>(order_, row, steps);
          rounds<3, true, true, false>(tdata, nind, u, bases, par_, cache_,
                                       sink, r, order_, 0, steps);
          break;
        case 2:
          round_order<2>(order_, row, steps);
          rounds<2, true, true, false>(tdata, nind, u, bases, par_, cache_,
                                       sink, r, order_, 0, steps);
          break;
        default:
          rounds<1, true, true, false>(tdata, nind, u, bases, par_, cache_,
                                       sink, r, nullptr, row[0], steps);
          row[0] += steps;
          break;
      }
      // Drop the chunks that are done, keeping the others in order.
      int kept = 0;
      for (int k = 0; k < n; ++k)
        if (row[k] < end[k]) row[kept] = row[k], end[kept] = end[k], ++kept;
      n = kept;
    }
  }

  static_assert(lanes == 4, "run_side_by_side dispatches on up to 4 chunks");

  const draw_params par_;
  const bool side_allowed_;
  bool guess_ = true;
  threshold_cache cache_;
  block_memo memo_;
  bool kept_ = false, side_ = false, packed_ = false;
  block one_;
  int psize_ = 0;  // the block's common list length (outcome_bases)
  unsigned char bases_[block_cap];
  std::int32_t order_[block_cap];
  cell_byte cells_[2][block_cap];
};

// Calls run(sw) with the working storage for a call of niter sweeps over
// nind rows: lean_sweeper for a few rows, sweeper for more.
template <class Run>
[[gnu::always_inline]] inline void with_sweeper(const draw_params &par,
                                                std::int32_t niter,
                                                std::ptrdiff_t nind, Run run) {
  if (nind <= lean_sweeper::most_rows) {
    lean_sweeper sw(par);
    run(sw);
  } else {
    sweeper sw(par, niter, nind);
    run(sw);
  }
}

}  // namespace pairgibbs::kernel

#endif  // PAIRGIBBS_KERNEL_SWEEP_H
