// tests.h - a screening of any protocol as the set of its tests: each test
// covers some individuals and gives one outcome per trait, at a stage
// (accuracy.h) and on a group of some size. Hierarchies of any depth are
// tests on nested groups, arrays tests on crossed row and column groups;
// the likelihood needs nothing more, since which tests were done depends
// only on earlier outcomes. Only the readers' rule checks and simulate
// know a protocol's retest rule.
#ifndef PAIRGIBBS_HOST_DATA_TESTS_H
#define PAIRGIBBS_HOST_DATA_TESTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/screening.h"

namespace pairgibbs::host {

// The protocols whose retest rules the checks know; `any` checks the data's
// own consistency alone.
//   two_stage     pools, then every member of a pool positive for either
//                 trait on its own;
//   hierarchical  master pools split, when positive for either trait, into
//                 the next stage's groups, down to individuals; a group
//                 of one is tested and, when positive, retested;
//   array         every row and column pool tested; a specimen at the
//                 crossing of a positive row and column tested on its
//                 own; where only rows (only columns) are positive, every
//                 specimen of them; "positive" for either trait;
//   individual    one test of each individual, no pools.
enum class protocol { two_stage, hierarchical, array, individual, any };

// "two-stage", "hierarchical", "array", "individual", "any".
const char *protocol_name(protocol p);
// Throws usage_error for another name.
protocol protocol_named(const std::string &name);

struct screening_tests {
  std::string source;
  numbering counts = numbering::lines;
  // The file's layout, by the protocol it was written for (any: the long
  // form).
  protocol layout = protocol::any;
  // Individuals, in file order, and the line each was read on.
  std::vector<std::string> ids;
  std::vector<long> lines;
  // Per test, in the order the tests were first met: the group's name in
  // messages, its outcome (cell code: bit 0 trait 1, bit 1 trait 2), its
  // stage, the line its outcome was first read on; its members are
  // members[offsets[t] .. offsets[t + 1]), indices into ids, ascending.
  std::vector<std::string> groups;
  std::vector<std::uint8_t> outcomes;
  std::vector<std::uint8_t> stages;
  std::vector<long> test_lines;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::int32_t> members;
  // Where the layout says how the groups nest: per test, the test of the
  // group just around it (-1: none), always an earlier test. Empty where
  // the layout does not say (arrays, the long form): the exact passes then
  // find the structure from the members.
  std::vector<std::int32_t> parents;
  // The layout's own group columns, and each individual's values in them
  // (individual i's at i * group_columns.size()): pool, pool2, ... in the
  // hierarchical layout (and pool in the two-stage one), array, row, col
  // in the array layout, none in the individual layout and the long form.
  // Outputs per individual repeat them.
  std::vector<std::string> group_columns;
  std::vector<std::string> group_values;

  std::int32_t nind() const { return static_cast<std::int32_t>(ids.size()); }
  std::size_t ntests() const { return outcomes.size(); }
  std::int64_t size(std::size_t t) const { return offsets[t + 1] - offsets[t]; }
  // Appends a test; members must be ascending.
  void add_test(std::string group, int outcome, int stage, long line,
                const std::vector<std::int32_t> &covered);
  // The same with the test around it, for layouts that say so.
  void add_test(std::string group, int outcome, int stage, long line,
                const std::vector<std::int32_t> &covered, std::int32_t parent);
};

// A two-stage screening as its tests: each pool's test at stage 1, then
// each retested member's own test, pool by pool in file order.
screening_tests tests_of(const checked_screening &s);

// The tests covering each individual: test indices of individual i are
// at[start[i] .. start[i + 1]).
struct coverage {
  std::vector<std::int64_t> start;
  std::vector<std::int32_t> at;
};
coverage covering_tests(const screening_tests &s);

}  // namespace pairgibbs::host

#endif
