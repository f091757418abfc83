// pool_sizes.h - the pool sizes a design compares: read from the tool's
// text ("1:30", "1,2,5,10", "1:10,15,20") and checked for every front end.
#ifndef PAIRGIBBS_HOST_DESIGN_POOL_SIZES_H
#define PAIRGIBBS_HOST_DESIGN_POOL_SIZES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pairgibbs::host {

// Comma-separated items, each a whole number or a range "a:b" (a, a + 1,
// ..., b), in the order written. Throws usage_error for an empty text or
// item, a word that is not a whole number, a descending range, or a size
// that check_pool_sizes refuses (so that a range is refused before it is
// spelt out).
std::vector<std::int64_t> parse_pool_sizes(const std::string &text,
                                           std::int64_t max_pool_size);

// Throws usage_error unless 1 <= k <= max_pool_size (and 2^31 - 1).
void check_pool_size(std::int64_t k, std::int64_t max_pool_size);

// Checks a design of `count` pool sizes up to `largest` before their list
// is built: usage_error for a largest one above max_pool_size (or 2^31 -
// 1); memory_error, naming what for and how much, when its rows would not
// fit in memory.
void check_design_size(std::int64_t count, std::int64_t largest,
                       std::int64_t max_pool_size);

// Throws usage_error unless there is at least one size, each from 1 to
// max_pool_size (and to 2^31 - 1), none given twice.
void check_pool_sizes(const std::vector<std::int64_t> &sizes,
                      std::int64_t max_pool_size);

}  // namespace pairgibbs::host

#endif
