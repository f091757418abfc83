// tests.cpp - the screening as its tests; see tests.h.
#include "host/data/tests.h"

#include <fmt/format.h>

#include "host/util/errors.h"

namespace pairgibbs::host {

// Holds a screening as a flat list of tests, the members of all tests lying end to end in one
// array cut by offsets. The per-test arrays grow together in add_test, which tests_of calls pool
// by pool for a checked two-stage screening. covering_tests then inverts such a list, from the
// individuals of a test to the tests of an individual. Protocol names are parsed by comparing with
// the names that are printed, so the two cannot drift apart.
const char *protocol_name(protocol p) {
  switch (p) {
    case protocol::two_stage:
      return "two-stage";
    case protocol::hierarchical:
      return "hierarchical";
    case protocol::array:
      return "array";
    case protocol::individual:
      return "individual";
    case protocol::any:
      break;
  }
  return "any";
}

protocol protocol_named(const std::string &name) {
  for (protocol p : {protocol::two_stage, protocol::hierarchical,
                     protocol::array, protocol::individual, protocol::any})
    if (name == protocol_name(p)) return p;
  // The match is exact, case included, so "Array" ends here.
  throw usage_error(fmt::format(
      "unknown protocol \"{}\"; the protocols are two-stage, hierarchical, "
      "array, individual and any",
      name));
}

void screening_tests::add_test(std::string group, int outcome, int stage,
                               long line,
                               const std::vector<std::int32_t> &covered) {
  groups.push_back(std::move(group));
  outcomes.push_back(static_cast<std::uint8_t>(outcome));
  stages.push_back(static_cast<std::uint8_t>(stage));
  test_lines.push_back(line);
  members.insert(members.end(), covered.begin(), covered.end());
  // Pushed after the members are appended: offsets begins as {0}, so this entry ends test t and
  // starts test t + 1.
  offsets.push_back(static_cast<std::int64_t>(members.size()));
}

void screening_tests::add_test(std::string group, int outcome, int stage,
                               long line,
                               const std::vector<std::int32_t> &covered,
                               std::int32_t parent) {
  // Keeps parents in step with the tests; mixing the two overloads in one screening would shift
  // the later entries.
  parents.push_back(parent);
  add_test(std::move(group), outcome, stage, line, covered);
}

screening_tests tests_of(const checked_screening &cs) {
  const auto &rows = cs.rows();
  const auto &first = cs.pool_first();
  screening_tests t;
  t.source = cs.data().source;
  t.counts = cs.data().counts;
  t.layout = protocol::two_stage;
  t.ids.reserve(rows.size());
  t.lines.reserve(rows.size());
  t.group_columns = {"pool"};
  t.group_values.reserve(rows.size());
  for (const screening_row &r : rows) {
    t.ids.push_back(r.id);
    t.lines.push_back(r.line);
    t.group_values.push_back(r.pool);
  }
  // Members of each pool, by its first row, in row order.
  std::vector<std::int32_t> count(rows.size(), 0), slot(rows.size() + 1, 0);
  // A counting sort, so a pool's rows need not be adjacent. Pools A, B, A have first {0, 1, 0},
  // which gives count {2, 1, 0}, slot {0, 2, 3, 3} and by_pool {0, 2, 1}.
  for (std::size_t i = 0; i < rows.size(); ++i)
    ++count[static_cast<std::size_t>(first[i])];
  for (std::size_t i = 0; i < rows.size(); ++i)
    slot[i + 1] = slot[i] + count[i];
  std::vector<std::int32_t> by_pool(rows.size());
  std::vector<std::int32_t> fill(slot.begin(), slot.end() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i)
    by_pool[static_cast<std::size_t>(
        fill[static_cast<std::size_t>(first[i])]++)] =
        static_cast<std::int32_t>(i);
  std::vector<std::int32_t> covered;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (first[i] != static_cast<std::int32_t>(i)) continue;
    const screening_row &r = rows[i];
    covered.assign(by_pool.begin() + slot[i], by_pool.begin() + slot[i + 1]);
    // Read before add_test, this is the index the pool's test is about to get, and the members'
    // tests name it as their parent.
    const auto pool = static_cast<std::int32_t>(t.ntests());
    t.add_test(r.pool, r.pooltest1 + 2 * r.pooltest2, 1, r.line, covered, -1);
    // The pool's first row answers for all its members.
    if (!r.retested()) continue;
    for (std::int32_t m : covered) {
      const screening_row &q = rows[static_cast<std::size_t>(m)];
      t.add_test(q.id, q.indtest1.value_or(0) + 2 * q.indtest2.value_or(0),
                 individual_stage, q.line, {m}, pool);
    }
  }
  return t;
}

coverage covering_tests(const screening_tests &s) {
  coverage c;
  c.start.assign(s.ids.size() + 1, 0);
  for (std::int32_t m : s.members) ++c.start[static_cast<std::size_t>(m) + 1];
  for (std::size_t i = 0; i < s.ids.size(); ++i) c.start[i + 1] += c.start[i];
  c.at.resize(s.members.size());
  // A moving copy of the starts, since start itself must survive. Tests are visited in ascending
  // order, so each individual's list ascends too: tests {0, 1} and {1} give start {0, 1, 3} and at
  // {0, 0, 1}.
  std::vector<std::int64_t> fill(c.start.begin(), c.start.end() - 1);
  for (std::size_t t = 0; t < s.ntests(); ++t)
    for (std::int64_t k = s.offsets[t]; k < s.offsets[t + 1]; ++k)
      c.at[static_cast<std::size_t>(fill[static_cast<std::size_t>(
          s.members[static_cast<std::size_t>(k)])]++)] =
          static_cast<std::int32_t>(t);
  return c;
}

}  // namespace pairgibbs::host
