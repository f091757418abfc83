// possible.cpp - data that cannot have happened under the given
// accuracies (or cell probabilities), found before any route runs, with the
// reason in words.
//
// With every cell above 0 any set of true statuses has some chance, and the
// traits' errors are independent given the truth, so a group's outcomes are
// possible exactly when, for each trait alone, some statuses of its
// individuals let every test give its outcome. Taking positive every
// individual that nothing rules out (its own tests, or a group around it
// whose outcome rules out a positive group) is then the best choice, which
// gives the reasons below in full: an individual's own tests rule out both
// statuses; a group's test does; a group's outcome rules out a positive
// group that holds an individual (or a group) that must be positive; a
// group's outcome rules out a negative group whose members all must be
// negative.
#include "host/exact/possible.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "host/data/text.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/face_information.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// One test as the reasons read it: the field its outcomes are read from
// ("pooltest", "indtest", ...; the trait's number follows), its group's
// name, its outcome (cell code), accuracy and members (indices into the
// component's individuals).
struct test_view {
  std::string field;
  std::string group;
  int outcome = 0;
  test_accuracy accuracy;
  std::vector<std::size_t> members;
  bool own() const { return members.size() == 1; }
};

// A root group (or array, or individual alone) with everything within it.
struct component_view {
  std::vector<std::string> ids;  // as the messages show them
  std::vector<test_view> tests;  // in the order they were read
};

std::string accuracy_text(const test_accuracy &a, int t) {
  const auto k = static_cast<std::size_t>(t);
  return fmt::format("sens{} = {}, spec{} = {}", t + 1, a.sens[k], t + 1,
                     a.spec[k]);
}

std::string outcome_text(const test_view &x, int t) {
  return fmt::format("{}{} = {}", x.field, t + 1, (x.outcome >> t) & 1);
}

// Why trait t (0 or 1) makes the component's outcomes impossible, with the
// field of the test that says so; empty when it does not.
std::string trait_reason(const component_view &c, int t, std::string &field) {
  const auto allows = [&](const test_view &x, bool positive) {
    return trait_probability(x.accuracy, t, positive, (x.outcome >> t) & 1) > 0;
  };
  const std::size_t n = c.ids.size();
  // Each individual's own tests: the first that rules out each status.
  std::vector<const test_view *> no_pos(n, nullptr), no_neg(n, nullptr);
  for (const test_view &x : c.tests) {
    if (!x.own()) continue;
    const std::size_t i = x.members[0];
    if (!no_pos[i] && !allows(x, true)) no_pos[i] = &x;
    if (!no_neg[i] && !allows(x, false)) no_neg[i] = &x;
  }
  // The accuracy of a test when it differs from the group test's.
  const auto own_accuracy = [&](const test_view &own, const test_view &group) {
    const auto k = static_cast<std::size_t>(t);
    return own.accuracy.sens[k] == group.accuracy.sens[k] &&
                   own.accuracy.spec[k] == group.accuracy.spec[k]
               ? std::string()
               : "with " + accuracy_text(own.accuracy, t) + " ";
  };
  // clang-format off
  for (std::size_t i = 0; i < n; ++i) {
    if (!no_pos[i] || !no_neg[i]) continue;
    field = no_pos[i]->field + std::to_string(t + 1);
    if (no_pos[i] == no_neg[i])
      return fmt::format("member \"{}\" has {}, which {} rules out for a positive and for a negative individual alike", c.ids[i], outcome_text(*no_pos[i], t), accuracy_text(no_pos[i]->accuracy, t));
    return fmt::format("member \"{}\" has {}, which with {} rules out its being positive, and {}, which with {} rules out its being negative", c.ids[i], outcome_text(*no_pos[i], t), accuracy_text(no_pos[i]->accuracy, t), outcome_text(*no_neg[i], t), accuracy_text(no_neg[i]->accuracy, t));
  }
  for (const test_view &g : c.tests)
    if (!g.own() && !allows(g, true) && !allows(g, false)) {
      field = g.field + std::to_string(t + 1);
      return fmt::format("{} rules out {} for a positive and for a negative pool alike", accuracy_text(g.accuracy, t), outcome_text(g, t));
    }
  // A group whose outcome rules out a positive group, holding an individual
  // or a group that must be positive.
  for (const test_view &g : c.tests) {
    if (g.own() || allows(g, true)) continue;
    field = g.field + std::to_string(t + 1);
    const std::string head = fmt::format("with {}, {} rules out a positive pool", accuracy_text(g.accuracy, t), outcome_text(g, t));
    for (std::size_t i : g.members)
      if (no_neg[i])
        return fmt::format("{}, yet member \"{}\" has {}, which {}rules out its being negative", head, c.ids[i], outcome_text(*no_neg[i], t), own_accuracy(*no_neg[i], g));
    for (const test_view &h : c.tests)
      if (&h != &g && !h.own() && !allows(h, false) &&
          std::includes(g.members.begin(), g.members.end(), h.members.begin(), h.members.end()))
        return fmt::format("{}, yet pool \"{}\" within it has {}, which {}rules out its being negative", head, h.group, outcome_text(h, t), own_accuracy(h, g));
  }
  // A group whose outcome rules out a negative group, all of whose members
  // must be negative: by their own tests, or by another group's outcome.
  std::vector<char> negative(n, 0);
  std::vector<const test_view *> by_group(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) negative[i] = no_pos[i] != nullptr;
  for (const test_view &g : c.tests)
    if (!g.own() && !allows(g, true))
      for (std::size_t i : g.members)
        if (!by_group[i]) by_group[i] = &g;
  for (const test_view &g : c.tests) {
    if (g.own() || allows(g, false)) continue;
    bool any = false, own_alone = true;
    for (std::size_t i : g.members) {
      if (!negative[i] && !by_group[i]) any = true;
      if (!negative[i]) own_alone = false;
    }
    if (any) continue;
    field = g.field + std::to_string(t + 1);
    const std::string head = fmt::format("with {}, {} rules out a negative pool", accuracy_text(g.accuracy, t), outcome_text(g, t));
    if (own_alone)
      return fmt::format("{}, yet every member's own trait-{} outcome rules out its being positive", head, t + 1);
    std::vector<std::string> pools;
    for (std::size_t i : g.members)
      if (!negative[i]) {
        const std::string name = "\"" + by_group[i]->group + "\"";
        if (std::find(pools.begin(), pools.end(), name) == pools.end()) pools.push_back(name);
      }
    const std::size_t more = pools.size() > 3 ? pools.size() - 3 : 0;
    pools.resize(pools.size() - more);
    if (more > 0) pools.push_back(fmt::format("{} more", more));
    return fmt::format("{}, yet every member is ruled out from being positive, by its own trait-{} outcome or by a pool holding it whose outcome rules out a positive pool ({})", head, t + 1, word_list(pools));
  }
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

// A two-stage pool as a component: its test, then each retested member's.
component_view pool_view(const checked_screening &s, const std::string &pool,
                         const model &m) {
  const test_accuracy a{m.sens, m.spec};
  const std::vector<const screening_row *> rows = members_of(s, pool);
  component_view c;
  test_view p{
      "pooltest", pool, rows[0]->pooltest1 + 2 * rows[0]->pooltest2, a, {}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    c.ids.push_back(rows[i]->id);
    p.members.push_back(i);
  }
  c.tests.push_back(p);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i]->retested())
      c.tests.push_back(
          {"indtest",
           rows[i]->id,
           rows[i]->indtest1.value_or(0) + 2 * rows[i]->indtest2.value_or(0),
           a,
           {i}});
  return c;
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

// The field a test's outcomes are read from in the file's layout. Arrays:
// the rows and columns of a component alternate from its first test, a
// row pool.
std::string field_of(const screening_tests &s, std::size_t t,
                     const std::vector<char> &column) {
  if (s.layout == protocol::any) return "test";
  if (s.stages[t] == individual_stage) return "indtest";
  if (s.layout == protocol::array) return column[t] ? "coltest" : "rowtest";
  if (s.stages[t] == 1) return "pooltest";
  return fmt::format("pool{}test", s.stages[t]);
}

// The component of s around test (or, below 0, individual -1 - where):
// every individual joined to it by tests, and their tests.
component_view component_of(const screening_tests &s,
                            const accuracy_model &accuracy,
                            std::int64_t where) {
  const coverage cov = covering_tests(s);
  std::vector<std::int32_t> local(s.ids.size(), -1);
  std::vector<char> in(s.ntests(), 0);
  std::vector<std::int32_t> queue;
  const auto reach = [&](std::int32_t i) {
    if (local[static_cast<std::size_t>(i)] >= 0) return;
    local[static_cast<std::size_t>(i)] = 0;
    queue.push_back(i);
  };
  if (where < 0)
    reach(static_cast<std::int32_t>(-1 - where));
  else
    for (std::int64_t m = s.offsets[static_cast<std::size_t>(where)];
         m < s.offsets[static_cast<std::size_t>(where) + 1]; ++m)
      reach(s.members[static_cast<std::size_t>(m)]);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const auto i = static_cast<std::size_t>(queue[q]);
    for (std::int64_t k = cov.start[i]; k < cov.start[i + 1]; ++k) {
      const auto t =
          static_cast<std::size_t>(cov.at[static_cast<std::size_t>(k)]);
      if (in[t]) continue;
      in[t] = 1;
      for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1]; ++m)
        reach(s.members[static_cast<std::size_t>(m)]);
    }
  }
  component_view c;
  std::vector<std::int32_t> people(queue);
  std::sort(people.begin(), people.end());
  for (std::int32_t i : people) {
    local[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(c.ids.size());
    c.ids.push_back(printable(s.ids[static_cast<std::size_t>(i)]));
  }
  // Array pools: a pool is a column when it shares a member with a row.
  std::vector<char> column(s.ntests(), 0);
  if (s.layout == protocol::array) {
    std::vector<std::size_t> pools;
    for (std::size_t t = 0; t < s.ntests(); ++t)
      if (in[t] && s.stages[t] != individual_stage) pools.push_back(t);
    std::vector<char> seen(s.ntests(), 0);
    std::vector<std::size_t> todo;
    for (std::size_t start : pools) {
      if (seen[start]) continue;
      seen[start] = 1;
      todo.assign(1, start);
      for (std::size_t q = 0; q < todo.size(); ++q) {
        const std::size_t t = todo[q];
        for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1]; ++m) {
          const auto i =
              static_cast<std::size_t>(s.members[static_cast<std::size_t>(m)]);
          for (std::int64_t k = cov.start[i]; k < cov.start[i + 1]; ++k) {
            const auto u =
                static_cast<std::size_t>(cov.at[static_cast<std::size_t>(k)]);
            if (u == t || seen[u] || s.stages[u] == individual_stage) continue;
            seen[u] = 1;
            column[u] = column[t] ? 0 : 1;
            todo.push_back(u);
          }
        }
      }
    }
  }
  for (std::size_t t = 0; t < s.ntests(); ++t) {
    if (!in[t]) continue;
    test_view x;
    x.field = field_of(s, t, column);
    x.group = printable(s.groups[t]);
    x.outcome = s.outcomes[t];
    x.accuracy = accuracy_at(accuracy, s.stages[t], s.size(t));
    for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1]; ++m)
      x.members.push_back(
          static_cast<std::size_t>(local[static_cast<std::size_t>(
              s.members[static_cast<std::size_t>(m)])]));
    std::sort(x.members.begin(), x.members.end());
    c.tests.push_back(std::move(x));
  }
  return c;
}

}  // namespace

void check_possible(const exact_engine &e, const checked_screening &s,
                    const model &m, bool at_cellp) {
  // Every pool's likelihood is a polynomial in p with non-negative
  // coefficients: positive somewhere on the simplex iff at its centre.
  if (const screening_row *q =
          first_impossible(e, s, {0.25, 0.25, 0.25, 0.25})) {
    const screening_row &first = *q;
    const component_view c = pool_view(s, first.pool, m);
    for (int t = 0; t < 2; ++t) {
      std::string field;
      const std::string why = trait_reason(c, t, field);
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
                    const accuracy_model &accuracy, const cell4 *at_cellp) {
  for (int pass = 0; pass < (at_cellp ? 2 : 1); ++pass) {
    std::int64_t where = 0;
    const cell4 p = pass == 0 ? cell4{0.25, 0.25, 0.25, 0.25} : *at_cellp;
    if (!e.first_impossible(p, where)) continue;
    std::string why = pass == 0
                          ? "whatever the cell probabilities"
                          : fmt::format("at the given cellp = {}, {}, {}, {}",
                                        p[0], p[1], p[2], p[3]);
    std::string field = pass == 0 ? "" : "cellp";
    if (pass == 0) {
      const component_view c = component_of(s, accuracy, where);
      for (int t = 0; t < 2; ++t) {
        std::string f;
        const std::string reason = trait_reason(c, t, f);
        if (reason.empty()) continue;
        why += ", " + reason;
        field = f;
        break;
      }
    }
    if (where < 0) {
      const auto i = static_cast<std::size_t>(-1 - where);
      throw input_error(
          {s.source, s.lines[i], "", printable(s.ids[i]), s.counts}, field,
          "its own outcomes have probability 0 " + why);
    }
    const auto t = static_cast<std::size_t>(where);
    // clang-format off
    throw input_error({s.source, s.test_lines[t], printable(s.groups[t]), "", s.counts}, field, "the outcomes of this group and the tests within it have probability 0 " + why);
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
