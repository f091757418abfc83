// screening_check.cpp - check(): the consistency of a screening across its
// rows, which makes a checked_screening.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/screening.h"
#include "host/data/string_index.h"
#include "host/data/text.h"
#include "host/util/errors.h"
#include "host/util/huge_pages.h"

namespace pairgibbs::host {

namespace {

location row_location(const screening &s, const screening_row &r) {
  return {s.source, r.line, printable(r.pool), printable(r.id), s.counts};
}

// An id or pool id as the samplers' callers and the output need it.
void check_id(const std::string &v, const char *name, const screening &s,
              const screening_row &r) {
  if (v.empty())
    throw input_error(row_location(s, r), name,
                      fmt::format("{} is empty", name));
  const std::size_t bad = invalid_utf8_at(v);
  if (bad != std::string_view::npos)
    throw input_error(
        {s.source, r.line, "", "", s.counts}, name,
        fmt::format("{} \"{}\" holds {} at byte {}; ids must be UTF-8 text",
                    name, printable(v),
                    v[bad] == '\0' ? "a NUL byte" : "bytes that are not UTF-8",
                    bad + 1));
}

// A row's own outcomes by name.
std::array<std::pair<const char *, const std::optional<int> *>, 2> own_tests(
    const screening_row &r) {
  return {{{"indtest1", &r.indtest1}, {"indtest2", &r.indtest2}}};
}

// What one row must satisfy on its own, its retests apart.
void check_row(const screening_row &r, const screening &s) {
  check_id(r.id, "id", s, r);
  check_id(r.pool, "pool", s, r);
  const std::array<std::pair<const char *, int>, 2> pooltests{
      {{"pooltest1", r.pooltest1}, {"pooltest2", r.pooltest2}}};
  for (const auto &[name, v] : pooltests)
    if (v != 0 && v != 1)
      throw input_error(row_location(s, r), name,
                        fmt::format("{} must be 0 or 1, not {}", name, v));
  for (const auto &[name, v] : own_tests(r))
    if (*v && **v != 0 && **v != 1)
      throw input_error(
          row_location(s, r), name,
          fmt::format("{} must be 0, 1 or empty, not {}", name, **v));
}

// A row's own outcomes against its pool's: checked once every member of
// every pool is known to carry the same pool outcomes, so that a member
// whose pool outcomes disagree is named for that, not for its retests.
void check_retests(const screening_row &r, const screening &s) {
  for (const auto &[name, v] : own_tests(r)) {
    if (r.retested() && !*v)
      throw input_error(
          row_location(s, r), name,
          fmt::format(
              "{} is empty but pool \"{}\" tested positive for trait {}", name,
              printable(r.pool), r.pooltest1 ? 1 : 2));
    // clang-format off
    if (!r.retested() && *v)
      throw input_error(row_location(s, r), name, fmt::format("{} is {} but pool \"{}\" tested negative for both traits, so it was not retested; leave {} empty", name, **v, printable(r.pool), name));
    // clang-format on
  }
}

// Members of a pool in words: 'individual "B" on line 5', or 'individuals
// "B" on line 5, "C" on line 6 and 9 more' (five at most by name).
std::string members_text(const screening &s,
                         const std::vector<std::uint32_t> &rows) {
  constexpr std::size_t named = 5;
  std::string out = rows.size() == 1 ? "individual " : "individuals ";
  const std::size_t shown = std::min(rows.size(), named);
  for (std::size_t k = 0; k < shown; ++k) {
    const screening_row &m = s.rows[rows[k]];
    if (k > 0) out += k + 1 == shown && rows.size() <= named ? " and " : ", ";
    out += fmt::format("\"{}\"", printable(m.id));
    if (m.line > 0) out += " " + other_place(s.counts, m.line);
  }
  if (rows.size() > named)
    out += fmt::format(" and {} more", rows.size() - named);
  return out;
}

// The pool of r, whose pooltest(t + 1) differs from that of f, the pool's
// first member: the members split by that outcome, and the fewer of them
// (those that differ from the first member, when the two are as many)
// named as the disagreeing ones, at the first of them.
[[noreturn]] void pool_disagrees(const screening_row &r, const screening_row &f,
                                 int t, const screening &s) {
  auto outcome = [t](const screening_row &m) {
    return t == 0 ? m.pooltest1 : m.pooltest2;
  };
  std::vector<std::uint32_t> like_first, unlike_first;
  for (std::uint32_t k = 0; k < s.rows.size(); ++k)
    if (s.rows[k].pool == r.pool)
      (outcome(s.rows[k]) == outcome(f) ? like_first : unlike_first)
          .push_back(k);
  const bool first_odd = like_first.size() < unlike_first.size();
  std::vector<std::uint32_t> &odd = first_odd ? like_first : unlike_first;
  const std::vector<std::uint32_t> &rest =
      first_odd ? unlike_first : like_first;
  const screening_row &at = s.rows[odd.front()];
  const std::string name = fmt::format("pooltest{}", t + 1);
  std::string text = fmt::format("{} is {} here", name, outcome(at));
  if (odd.size() > 1)
    text += " and for " + members_text(s, std::vector<std::uint32_t>(
                                              odd.begin() + 1, odd.end()));
  const screening_row &other = s.rows[rest.front()];
  if (odd.size() == 1 && rest.size() == 1)
    text += fmt::format(
        " but {} {}", outcome(other),
        other.line > 0
            ? fmt::format("{} (individual \"{}\")",
                          other_place(s.counts, other.line),
                          printable(other.id))
            : fmt::format("for individual \"{}\"", printable(other.id)));
  else
    text += fmt::format(" but {} for {}", outcome(other),
                        rest.size() == 1
                            ? members_text(s, rest)
                            : fmt::format("the other {} members of the pool "
                                          "({})",
                                          rest.size(), members_text(s, rest)));
  throw input_error(row_location(s, at), name,
                    text +
                        "; every member of a pool carries the pool's "
                        "outcomes");
}

// r against the first member seen of its pool, f.
void check_pool_outcomes(const screening_row &r, const screening_row &f,
                         const screening &s) {
  for (int t = 0; t < 2; ++t) {
    const int here = t == 0 ? r.pooltest1 : r.pooltest2;
    const int there = t == 0 ? f.pooltest1 : f.pooltest2;
    if (here != there) pool_disagrees(r, f, t, s);
  }
}

// For each row in turn (0, 1, 2, ...), the first row with its id and the
// first row of its pool. The slots of the rows ahead are prefetched, and a
// row of the same pool as the row before needs no lookup at all (pools are
// mostly written together).
class row_lookup {
 public:
  explicit row_lookup(const std::vector<screening_row> &rows)
      : rows_(rows), ids_(rows.size()), pools_(rows.size() / 4) {
    for (std::uint32_t j = 0; j < ahead && j < rows.size(); ++j) look_ahead(j);
  }

  // Called once per row, in order, before the two lookups of row j.
  void advance(std::uint32_t j) {
    id_hash_now_ = id_hash_[j % ahead];
    pool_hash_now_ = pool_hash_[j % ahead];
    if (j + ahead < rows_.size()) look_ahead(j + ahead);
  }

  std::uint32_t same_id(std::uint32_t j) {
    return ids_.find_or_insert(j, id_hash_now_, [this](std::uint32_t k) {
      return std::string_view(rows_[k].id);
    });
  }

  std::uint32_t pool_first(std::uint32_t j) {
    if (!same_pool_as_before(j))
      last_first_ = pools_.find_or_insert(
          j, pool_hash_now_,
          [this](std::uint32_t k) { return std::string_view(rows_[k].pool); });
    return last_first_;
  }

 private:
  static constexpr std::uint32_t ahead = 16;

  bool same_pool_as_before(std::uint32_t j) const {
    return j > 0 && rows_[j].pool == rows_[j - 1].pool;
  }

  void look_ahead(std::uint32_t j) {
    ids_.prefetch(id_hash_[j % ahead] = string_index::hash(rows_[j].id));
    if (!same_pool_as_before(j))
      pools_.prefetch(pool_hash_[j % ahead] =
                          string_index::hash(rows_[j].pool));
  }

  const std::vector<screening_row> &rows_;
  string_index ids_, pools_;
  std::array<std::uint64_t, ahead> id_hash_{}, pool_hash_{};
  std::uint64_t id_hash_now_ = 0, pool_hash_now_ = 0;
  std::uint32_t last_first_ = 0;
};

// The largest pool against o.max_pool_size. The Gibbs route's own limit
// on its matrix is checked where the matrix is built (tdata.h).
void check_largest_pool(const screening &s, std::int64_t members,
                        const std::string &pool, const check_options &o) {
  if (members > o.max_pool_size) {
    // Every row of the samplers' matrix is as wide as the largest pool.
    const double bytes = static_cast<double>(s.rows.size()) *
                         static_cast<double>(6 + members) * 4.0;
    // clang-format off
    throw input_error({s.source, 0, printable(pool), ""}, "pool", fmt::format("{} members, more than the largest pool size allowed ({}); the pool-mate lists would need {:.3g} MB per chain. Check the pool ids (a missing id written as a value makes one giant pool), or raise --max-pool-size", members, o.max_pool_size, bytes / 1e6));
    // clang-format on
  }
}

}  // namespace

checked_screening check(screening s, const check_options &o) {
  return check_in_place(s, o);
}

checked_screening check_in_place(screening &s, const check_options &o) {
  if (s.rows.empty())
    throw input_error({s.source, 0, "", ""}, "",
                      s.counts == numbering::rows
                          ? "no individuals"
                          : "no individuals after the header");

  // Rows are numbered in 32 bits, by both routes.
  constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
  const auto n = static_cast<std::int64_t>(s.rows.size());
  if (n > int32_max)
    throw input_error(
        {s.source, 0, "", ""}, "",
        fmt::format("{} individuals are more than the limit of {}", n,
                    int32_max));
  const std::vector<screening_row> &rows = s.rows;
  row_lookup lookup(rows);
  // Members so far of the pool whose first row is j; each row's first row.
  std::vector<std::int32_t> members, pool_first;
  assign_huge(members, rows.size(), 0);
  reserve_huge(pool_first, rows.size());
  std::size_t npools = 0;
  std::int64_t largest = 0;
  const std::string *largest_pool = nullptr;

  for (std::uint32_t j = 0; j < rows.size(); ++j) {
    const screening_row &r = rows[j];
    check_row(r, s);
    lookup.advance(j);
    const std::uint32_t same_id = lookup.same_id(j);
    if (same_id != j) {
      const long before = rows[same_id].line;
      throw input_error(
          row_location(s, r), "id",
          before > 0
              ? fmt::format("id \"{}\" already appears {}", printable(r.id),
                            other_place(s.counts, before))
              : fmt::format("id \"{}\" appears twice", printable(r.id)));
    }
    const std::uint32_t first = lookup.pool_first(j);
    pool_first.push_back(static_cast<std::int32_t>(first));
    if (first == j)
      ++npools;
    else
      check_pool_outcomes(r, rows[first], s);
    if (++members[first] > largest) {
      largest = members[first];
      largest_pool = &r.pool;
    }
  }

  for (const screening_row &r : rows) check_retests(r, s);
  check_largest_pool(s, largest, *largest_pool, o);
  return checked_screening(std::move(s), npools, std::move(pool_first),
                           static_cast<std::int32_t>(largest));
}

}  // namespace pairgibbs::host
