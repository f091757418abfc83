// possible.cpp - data that cannot have happened under the given
// accuracies (or cell probabilities), found before any route runs, with the
// reason in words.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "host/data/text.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

bool can_give(double sens, double spec, bool positive, int outcome) {
  return (positive ? (outcome ? sens : 1 - sens)
                   : (outcome ? 1 - spec : spec)) > 0;
}

// Why trait t (0 or 1) makes the pool's outcomes impossible; empty when it
// does not.
std::string trait_reason(const std::vector<const screening_row *> &members,
                         const model &m, int t) {
  const double se = m.sens[t], sp = m.spec[t];
  const int o = t == 0 ? members[0]->pooltest1 : members[0]->pooltest2;
  const bool pool_pos = can_give(se, sp, true, o),
             pool_neg = can_give(se, sp, false, o);
  const std::string pt = fmt::format("pooltest{} = {}", t + 1, o);
  const std::string acc =
      fmt::format("sens{} = {}, spec{} = {}", t + 1, se, t + 1, sp);
  const screening_row *forced_pos = nullptr;
  bool some_can_pos = false;
  for (const screening_row *r : members) {
    if (!r->retested()) {
      some_can_pos = true;
      continue;
    }
    const int own = t == 0 ? *r->indtest1 : *r->indtest2;
    const bool pos = can_give(se, sp, true, own),
               neg = can_give(se, sp, false, own);
    if (!pos && !neg) {
      // clang-format off
      return fmt::format("member \"{}\" has indtest{} = {}, which {} rules out for a positive and for a negative individual alike", r->id, t + 1, own, acc);
      // clang-format on
    }
    some_can_pos = some_can_pos || pos;
    if (!neg && !forced_pos) forced_pos = r;
  }
  // clang-format off
  if (!pool_pos && !pool_neg)
    return fmt::format("{} rules out {} for a positive and for a negative pool alike", acc, pt);
  if (!pool_pos && forced_pos)
    return fmt::format("with {}, {} rules out a positive pool, yet member \"{}\" has indtest{} = {}, which rules out its being negative",
                       acc, pt, forced_pos->id, t + 1, t == 0 ? *forced_pos->indtest1 : *forced_pos->indtest2);
  if (!pool_neg && !some_can_pos)
    return fmt::format("with {}, {} rules out a negative pool, yet every member's own trait-{} outcome rules out its being positive", acc, pt, t + 1);
  // clang-format on
  return "";
}

std::vector<const screening_row *> members_of(const checked_screening &s,
                                              const std::string &pool) {
  std::vector<const screening_row *> v;
  for (const screening_row &r : s.rows())
    if (r.pool == pool) v.push_back(&r);
  return v;
}

[[noreturn]] void impossible(const checked_screening &s,
                             const screening_row &first,
                             const std::string &field, const std::string &why) {
  // clang-format off
  throw input_error({s.data().source, first.line, first.pool, ""}, field,
                    fmt::format("the outcomes (pooltest1 = {}, pooltest2 = {}) have probability 0: {}", first.pooltest1, first.pooltest2, why));
  // clang-format on
}

// The first row of the first pool in file order whose likelihood at p is
// 0, or null.
const screening_row *first_impossible(const exact_engine &e,
                                      const checked_screening &s,
                                      const cell4 &p) {
  std::int64_t row = 0;
  if (!e.first_impossible(p, row)) return nullptr;
  return &s.rows()[static_cast<std::size_t>(row)];
}

}  // namespace

void check_possible(const exact_engine &e, const checked_screening &s,
                    const model &m, bool at_cellp) {
  // Every pool's likelihood is a polynomial in p with non-negative
  // coefficients: positive somewhere on the simplex iff at its centre.
  if (const screening_row *q =
          first_impossible(e, s, {0.25, 0.25, 0.25, 0.25})) {
    const screening_row &first = *q;
    const auto members = members_of(s, first.pool);
    for (int t = 0; t < 2; ++t) {
      const std::string why = trait_reason(members, m, t);
      if (!why.empty())
        impossible(s, first, fmt::format("pooltest{}", t + 1),
                   "whatever the cell probabilities, " + why);
    }
    impossible(s, first, "pooltest1", "whatever the cell probabilities");
  }
  if (!at_cellp) return;
  if (const screening_row *q = first_impossible(e, s, m.cellp)) {
    std::string zeros;
    for (std::size_t k = 0; k < 4; ++k)
      if (m.cellp[k] == 0)
        zeros += fmt::format("{}{}", zeros.empty() ? "" : ", ", cell_names[k]);
    // clang-format off
    impossible(s, *q, "cellp",
               fmt::format("they are possible, but not at the given cellp = {}, {}, {}, {}, which puts cell{} {} at 0",
                           m.cellp[0], m.cellp[1], m.cellp[2], m.cellp[3], zeros.find(',') == std::string::npos ? "" : "s", zeros));
    // clang-format on
  }
}

void check_possible(const checked_screening &s, const model &m, bool at_cellp) {
  if (at_cellp)
    check(m, "model");
  else
    check_accuracy(m, "model");
  check_possible(exact_engine(s, m), s, m, at_cellp);
}

void check_possible(const exact_engine &e, const screening_tests &s,
                    const cell4 *at_cellp) {
  for (int pass = 0; pass < (at_cellp ? 2 : 1); ++pass) {
    std::int64_t where = 0;
    const cell4 p = pass == 0 ? cell4{0.25, 0.25, 0.25, 0.25} : *at_cellp;
    if (!e.first_impossible(p, where)) continue;
    const std::string why =
        pass == 0 ? "whatever the cell probabilities"
                  : fmt::format("at the given cellp = {}, {}, {}, {}", p[0],
                                p[1], p[2], p[3]);
    if (where < 0) {
      const auto i = static_cast<std::size_t>(-1 - where);
      throw input_error(
          {s.source, s.lines[i], "", printable(s.ids[i]), s.counts},
          pass == 0 ? "" : "cellp",
          "its own outcomes have probability 0 " + why);
    }
    const auto t = static_cast<std::size_t>(where);
    // clang-format off
    throw input_error({s.source, s.test_lines[t], printable(s.groups[t]), "", s.counts}, pass == 0 ? "" : "cellp", "the outcomes of this group and the tests within it have probability 0 " + why);
    // clang-format on
  }
}

namespace {
// One pass of the check without an exact pass; `allowed` bit c when an
// individual may hold cell c.
void check_allowed(const screening_tests &s, const accuracy_model &a,
                   unsigned allowed, const std::string &why,
                   const std::string &field) {
  const std::size_t n = s.ids.size();
  // Per trait and individual: the first test that rules out its being
  // positive (-1: none).
  std::array<std::vector<std::int32_t>, 2> forced;
  forced.fill(std::vector<std::int32_t>(n, -1));
  std::vector<std::array<char, 2>> needs(s.ntests(), {0, 0});
  for (std::size_t t = 0; t < s.ntests(); ++t) {
    const location at{s.source, s.test_lines[t], printable(s.groups[t]), "",
                      s.counts};
    test_accuracy acc;
    try {
      acc = accuracy_at(a, s.stages[t], s.size(t));
    } catch (const input_error &e) {
      throw input_error(at, e.field(), e.what());
    }
    for (int k = 0; k < 2; ++k) {
      const int o = s.outcomes[t] >> k & 1;
      const bool pos = trait_probability(acc, k, true, o) > 0,
                 neg = trait_probability(acc, k, false, o) > 0;
      // clang-format off
      if (!pos && !neg)
        throw input_error(at, field, fmt::format("its outcome {} for trait {} has probability 0 {} whether or not the group holds a positive (sens{} = {}, spec{} = {} for this test)", o, k + 1, why, k + 1, acc.sens[static_cast<std::size_t>(k)], k + 1, acc.spec[static_cast<std::size_t>(k)]));
      // clang-format on
      needs[t][static_cast<std::size_t>(k)] = !neg;
      if (!pos)
        for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1]; ++m) {
          std::int32_t &f =
              forced[static_cast<std::size_t>(k)][static_cast<std::size_t>(
                  s.members[static_cast<std::size_t>(m)])];
          if (f < 0) f = static_cast<std::int32_t>(t);
        }
    }
  }
  // Each individual's possible cells.
  std::vector<unsigned> cells(n, allowed);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned c = 0; c < 4; ++c)
      for (std::size_t k = 0; k < 2; ++k)
        if ((c >> k & 1u) && forced[k][i] >= 0) cells[i] &= ~(1u << c);
    // clang-format off
    if (cells[i] == 0)
      throw input_error({s.source, s.lines[i], "", printable(s.ids[i]), s.counts}, field, fmt::format("its tests' outcomes have probability 0 {}: they leave it no possible status pair", why));
    // clang-format on
  }
  for (std::size_t t = 0; t < s.ntests(); ++t)
    for (std::size_t k = 0; k < 2; ++k) {
      if (!needs[t][k]) continue;
      const unsigned positive = k == 0 ? 0b1010u : 0b1100u;
      std::int32_t blocked = -1;
      bool some = false;
      for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1] && !some; ++m) {
        const auto i =
            static_cast<std::size_t>(s.members[static_cast<std::size_t>(m)]);
        some = (cells[i] & positive) != 0;
        if (blocked < 0) blocked = forced[k][i];
      }
      if (some) continue;
      const std::string by =
          blocked >= 0 && static_cast<std::size_t>(blocked) != t
              ? fmt::format(
                    " (group \"{}\", {}, rules out a positive member of it)",
                    printable(s.groups[static_cast<std::size_t>(blocked)]),
                    other_place(
                        s.counts,
                        s.test_lines[static_cast<std::size_t>(blocked)]))
              : "";
      // clang-format off
      throw input_error({s.source, s.test_lines[t], printable(s.groups[t]), "", s.counts}, field, fmt::format("its outcome {} for trait {} has probability 0 {}: it needs a member positive for trait {}, and no member can be{}", s.outcomes[t] >> k & 1, k + 1, why, k + 1, by));
      // clang-format on
    }
}
}  // namespace

void check_possible(const screening_tests &s, const accuracy_model &a,
                    const cell4 *at_cellp) {
  check(a, "model");
  check_allowed(s, a, 0b1111u, "whatever the cell probabilities", "");
  if (!at_cellp) return;
  unsigned allowed = 0;
  for (unsigned c = 0; c < 4; ++c)
    if ((*at_cellp)[c] > 0) allowed |= 1u << c;
  const cell4 &p = *at_cellp;
  check_allowed(s, a, allowed,
                fmt::format("at the given cellp = {}, {}, {}, {}", p[0], p[1],
                            p[2], p[3]),
                "cellp");
}

}  // namespace pairgibbs::host
