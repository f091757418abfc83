// string_index.h - which earlier row holds the same string: an
// open-addressing hash table of row numbers, one flat array, so that a
// million ids cost one probe each instead of a node allocation and a
// chain of pointers.
#ifndef PAIRGIBBS_HOST_DATA_STRING_INDEX_H
#define PAIRGIBBS_HOST_DATA_STRING_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/util/huge_pages.h"

namespace pairgibbs::host {

class string_index {
 public:
  // Room for `capacity` distinct strings without growing.
  explicit string_index(std::size_t capacity) { grow(capacity); }

  // A multiply-and-fold over 8-byte words, inline: ids are short, and the
  // library's hash behind a call cost as much as the probe.
  static std::uint64_t hash(std::string_view key) {
    constexpr std::uint64_t k1 = 0xbf58476d1ce4e5b9u, k2 = 0x94d049bb133111ebu;
    std::uint64_t h = 0x9e3779b97f4a7c15u ^ key.size();
    const char *p = key.data();
    std::size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * k1;
      h ^= h >> 31;
    }
    // The last bytes from whole loads only: copying them one by one into
    // a word stalls the load of that word.
    std::uint64_t w = 0;
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      w = lo | std::uint64_t{hi} << 32;
    } else if (n > 0) {
      const auto byte = [p](std::size_t k) {
        return std::uint64_t{static_cast<unsigned char>(p[k])};
      };
      w = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
    }
    h = (h ^ w) * k2;
    h ^= h >> 29;
    h *= k1;
    return h ^ (h >> 32);
  }

  // Brings the slot of a key with hash h into the cache ahead of its
  // lookup; the table is too large for the cache and the keys' slots are
  // random, so each lookup would otherwise wait for memory.
  void prefetch(std::uint64_t h) const {
    __builtin_prefetch(&slots_[h & mask_]);
  }

  // The row first inserted with the same text as `key_of(row)`, whose hash
  // is h, or `row` itself when there is none (and it is inserted). `key_of`
  // gives any inserted row's text; the texts must not change meanwhile.
  template <class KeyOf>
  std::uint32_t find_or_insert(std::uint32_t row, std::uint64_t h,
                               const KeyOf &key_of) {
    if (2 * (used_ + 1) > slots_.size()) rehash(key_of);
    const std::string_view key = key_of(row);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      slot &here = slots_[s];
      if (here.row_plus_one == 0) {
        here = {tag, row + 1};
        ++used_;
        return row;
      }
      if (here.tag == tag && key_of(here.row_plus_one - 1) == key)
        return here.row_plus_one - 1;
    }
  }

 private:
  struct slot {
    std::uint32_t tag;           // high half of the hash
    std::uint32_t row_plus_one;  // 0: empty
  };

  void grow(std::size_t capacity) {
    std::size_t n = 16;
    while (n < 2 * capacity) n *= 2;
    assign_huge(slots_, n, slot{0, 0});
    mask_ = n - 1;
    used_ = 0;
  }

  template <class KeyOf>
  void rehash(const KeyOf &key_of) {
    std::vector<slot> old;
    old.swap(slots_);
    grow(old.size());
    for (const slot &o : old)
      if (o.row_plus_one != 0) {
        const std::uint32_t row = o.row_plus_one - 1;
        find_or_insert(row, hash(key_of(row)), key_of);
      }
  }

  std::vector<slot> slots_;
  std::size_t mask_ = 0, used_ = 0;
};

}  // namespace pairgibbs::host

#endif
