// pool_sizes.cpp - reading and checking the pool sizes of a design; see
// pool_sizes.h.
#include "host/design/pool_sizes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "host/design/api.h"
#include "host/util/errors.h"
#include "host/util/memory.h"

namespace pairgibbs::host {

namespace {

// Strips spaces and tabs only. The early return matters because substr throws when it starts at
// npos. For " 5 " both searches give 1, so the length is 1.
std::string trimmed(const std::string &s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// from_chars skips no blanks and takes no plus sign, so callers trim first and "+5" is refused.
// "-3" does parse, and check_size turns it away. item serves only the message for an empty side of
// a range.
std::int64_t whole_number(const std::string &word, const std::string &item) {
  std::int64_t v = 0;
  const char *end = word.data() + word.size();
  const auto [at, ec] = std::from_chars(word.data(), end, v);
  // clang-format off
  if (word.empty())
    throw usage_error(fmt::format("\"{}\" lacks a number on one side of ':'; a range reads as 1:30", item));
  // Tested before the general failure, so that a number with too many digits is called too large
  // and not malformed.
  if (ec == std::errc::result_out_of_range)
    throw usage_error(fmt::format("pool size {} is too large", word));
  // Parsing stops at the first character that is no digit, so "5x" leaves at short of end. "1:2:3"
  // fails here as well, since its second part is "2:3".
  if (ec != std::errc() || at != end)
    throw usage_error(fmt::format("\"{}\" is not a whole number", word));
  // clang-format on
  return v;
}

// An item as the range it spells, a single size as k:k.
std::pair<std::int64_t, std::int64_t> read_item(const std::string &item,
                                                std::int64_t max_pool_size) {
  // clang-format off
  if (item.empty())
    throw usage_error("an empty pool size; give a range such as 1:30 or a list such as 1,2,5,10");
  // clang-format on
  const auto colon = item.find(':');
  if (colon == std::string::npos) {
    const std::int64_t k = whole_number(item, item);
    check_pool_size(k, max_pool_size);
    return {k, k};
  }
  const std::int64_t from = whole_number(trimmed(item.substr(0, colon)), item);
  const std::int64_t to = whole_number(trimmed(item.substr(colon + 1)), item);
  // clang-format off
  if (to < from)
    throw usage_error(fmt::format("the range {}:{} is descending, so it holds no pool size; write it smallest first, as {}:{}", from, to, to, from));
  // clang-format on
  check_pool_size(from, max_pool_size);
  check_pool_size(to, max_pool_size);
  return {from, to};
}

// Bytes per pool size: the size, its row of results and its cost, the C
// API's row of 16 numbers, and its line of the table and object of the
// JSON (a generous 2 kB, nlohmann's objects being large).
constexpr double bytes_per_size = sizeof(std::int64_t) +
                                  sizeof(operating_point) + sizeof(double) +
                                  16 * sizeof(double) + 2048;

}  // namespace

void check_pool_size(std::int64_t k, std::int64_t max_pool_size) {
  // clang-format off
  if (k < 1)
    throw usage_error(fmt::format("pool sizes must be at least 1 (a pool of 1 is individual testing), not {}", k));
  if (k > max_pool_size)
    throw usage_error(fmt::format("pool size {} is above the largest accepted, {} (the maximum pool size)", k, max_pool_size));
  if (k > INT32_MAX)
    throw usage_error(fmt::format("pool size {} is too large", k));
  // clang-format on
}

std::vector<std::int64_t> parse_pool_sizes(const std::string &text,
                                           std::int64_t max_pool_size) {
  // clang-format off
  if (trimmed(text).empty())
    throw usage_error("no pool size given; give a range such as 1:30 or a list such as 1,2,5,10");
  // clang-format on
  // Every item read and the whole checked before a range is spelt out.
  std::vector<std::pair<std::int64_t, std::int64_t>> items;
  std::int64_t count = 0, largest = 0;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    items.push_back(
        read_item(trimmed(text.substr(start, comma - start)), max_pool_size));
    // Each range lies within 1..max_pool_size, so the sum cannot overflow.
    count += items.back().second - items.back().first + 1;
    largest = std::max(largest, items.back().second);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  check_design_size(count, largest, max_pool_size);
  std::vector<std::int64_t> sizes;
  sizes.reserve(static_cast<std::size_t>(count));
  for (const auto &[from, to] : items)
    for (std::int64_t k = from; k <= to; ++k) sizes.push_back(k);
  return sizes;
}

void check_design_size(std::int64_t count, std::int64_t largest,
                       std::int64_t max_pool_size) {
  check_pool_size(largest, max_pool_size);
  // The rows, and the states of groups of up to the largest size.
  const double rows = static_cast<double>(count) * bytes_per_size;
  const double states =
      static_cast<double>(largest + 1) * static_cast<double>(sizeof(cell4));
  check_memory(
      fmt::format("a design of {} pool sizes up to {}", count, largest),
      rows + states,
      fmt::format(" ({} for the rows of results, {} for the pool "
                  "states up to size {})",
                  human_bytes(rows), human_bytes(states), largest),
      "ask for fewer or smaller pool sizes");
}

void check_pool_sizes(const std::vector<std::int64_t> &sizes,
                      std::int64_t max_pool_size) {
  // clang-format off
  if (sizes.empty())
    throw usage_error("no pool size given; a design compares at least one");
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t k : sizes) {
    check_pool_size(k, max_pool_size);
    if (!seen.insert(k).second)
      throw usage_error(fmt::format("pool size {} is given twice", k));
  }
  // clang-format on
}

}  // namespace pairgibbs::host
