// tdata_test.cpp - the testing-data matrix built from a screening, and the
// checks of what the samplers rely on.
#include "host/gibbs/tdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "host/data/model.h"
#include "host/exact/posterior.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

using test::interleaved;
using test::parse;

// For each individual id: its pool outcomes, own outcomes and the ids its
// member list names, read back from the matrix.
struct row_view {
  // Pool outcomes, own outcomes and the starting states, for traits 1 and 2 in turn.
  int pt1, pt2, it1, it2, s1, s2;
  std::set<std::string> members;
  bool operator==(const row_view &o) const {
    return std::tie(pt1, pt2, it1, it2, s1, s2, members) ==
           std::tie(o.pt1, o.pt2, o.it1, o.it2, o.s1, o.s2, o.members);
  }
};

// Turns row numbers into ids, so that matrices built from differently ordered rows can be
// compared. s must have its rows in the order t was built from, or the ids would belong to other
// individuals.
std::map<std::string, row_view> view(const tdata &t, const screening &s) {
  std::map<std::string, row_view> out;
  // Rows and columns of the matrix count from 1, while s.rows counts from 0, hence the
  // subtractions below.
  for (std::int32_t j = 1; j <= t.nind; ++j) {
    // Columns 1 and 2 hold the states, 3 and 4 the pool outcomes, 5 and 6 the own outcomes.
    row_view v{t.at(j, 3), t.at(j, 4), t.at(j, 5), t.at(j, 6),
               t.at(j, 1), t.at(j, 2), {}};
    // Column 7 is the number of other members in the pool, and their row numbers start at column
    // 8. Entries past that number are not read, as they mean nothing for a smaller pool.
    for (std::int32_t k = 0; k < t.at(j, 7); ++k)
      v.members.insert(s.rows[static_cast<std::size_t>(t.at(j, 8 + k) - 1)].id);
    out[s.rows[static_cast<std::size_t>(j - 1)].id] = v;
  }
  return out;
}

TEST(BuildTdata, MemberListsComeFromPoolIdsWhereverTheRowsAre) {
  const screening s = parse(interleaved);
  check(s);
  const tdata t = build_tdata(check(s), start_state::zeros);
  EXPECT_EQ(t.nind, 6);
  EXPECT_EQ(t.ncol, 7 + 2);  // the largest pool's other members
  // 6 rows of 9 columns, with room for the largest pool's two other members in each row, even that
  // of b1, which has none.
  EXPECT_EQ(t.values.size(), 54u);
  check_tdata(t);
  const auto v = view(t, s);
  EXPECT_EQ(v.at("a1").members, (std::set<std::string>{"a2", "a3"}));
  EXPECT_EQ(v.at("a2").members, (std::set<std::string>{"a1", "a3"}));
  EXPECT_EQ(v.at("b1").members, std::set<std::string>{});
  EXPECT_EQ(v.at("c1").members, std::set<std::string>{"c2"});
  EXPECT_EQ((std::array{v.at("c2").pt1, v.at("c2").pt2, v.at("c2").it1,
                        v.at("c2").it2}),
            (std::array{0, 1, 1, 0}));
  // Not retested: own outcomes are 0 in the matrix.
  EXPECT_EQ(v.at("b1").it1 + v.at("b1").it2, 0);
  for (const auto &[id, r] : v) EXPECT_EQ(r.s1 + r.s2, 0) << id;
  // Row j is file row j: the samplers scan in file order.
  EXPECT_EQ(t.at(3, 4), 1);
  // Row 2 is b1, alone in its pool: the count leaves out the individual itself, so it is 0 and not
  // 1.
  EXPECT_EQ(t.at(2, 7), 0);
}

TEST(BuildTdata, RowOrderDoesNotChangeWhatEachIndividualSees) {
  const screening s = parse(interleaved);
  screening shuffled = s;
  // Reversing and then rotating by two gives the order a2, c1, b1, a1, a3, c2, which changes row
  // numbers and the order within pools but no row's content.
  std::reverse(shuffled.rows.begin(), shuffled.rows.end());
  std::rotate(shuffled.rows.begin(), shuffled.rows.begin() + 2,
              shuffled.rows.end());
  // Each matrix is viewed through the screening it was built from; using s for both would
  // translate the row numbers wrongly.
  for (auto start : {start_state::zeros, start_state::own_tests})
    EXPECT_EQ(view(build_tdata(check(s), start), s),
              view(build_tdata(check(shuffled), start), shuffled));
}

TEST(BuildTdata, OwnTestsStartRetestedIndividualsAtTheirOutcomes) {
  const screening s = parse(interleaved);
  const auto v = view(build_tdata(check(s), start_state::own_tests), s);
  // a1 tested 1 and 0 itself, and those become its states. b1 was not retested and has no outcomes
  // to start from, so it starts at 0 and 0.
  EXPECT_EQ((std::pair{v.at("a1").s1, v.at("a1").s2}), (std::pair{1, 0}));
  EXPECT_EQ((std::pair{v.at("a3").s1, v.at("a3").s2}), (std::pair{0, 1}));
  EXPECT_EQ((std::pair{v.at("c2").s1, v.at("c2").s2}), (std::pair{1, 0}));
  EXPECT_EQ((std::pair{v.at("b1").s1, v.at("b1").s2}), (std::pair{0, 0}));
}

TEST(CheckTdata, RejectsWhatTheSamplersWouldMisread) {
  const screening s = parse(interleaved);
  const tdata good = build_tdata(check(s));
  struct fault {
    const char *message;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*spoil)(tdata &);
  };
  // Rows follow the file: row 1 is a1, 2 is b1, 4 is a2 and 5 is c2. With 6 individuals a member
  // entry must lie in 1..6, so 7 and 0 are just outside. A psize of 3 needs 7 + 3 = 10 columns.
  // Setting ncol to 6 or nind to 0 also makes the number of values wrong, yet the message must
  // name the size itself.
  const fault faults[] = {
      {"member entry 2 (column 9) is 7, outside 1..6",
       [](tdata &t) { t.at(1, 9) = 7; }},
      {"member entry 1 (column 8) is 0, outside 1..6",
       [](tdata &t) { t.at(4, 8) = 0; }},
      {"psize 3 needs 10 columns, the matrix has 9",
       [](tdata &t) { t.at(2, 7) = 3; }},
      {"stat1 (column 1) is 2, not 0 or 1", [](tdata &t) { t.at(5, 1) = 2; }},
      {"indtest2 (column 6) is -1, not 0 or 1",
       [](tdata &t) { t.at(3, 6) = -1; }},
      {"53 values for 6 rows x 9 columns",
       [](tdata &t) { t.values.pop_back(); }},
      {"tdata: 6 columns, fewer than 7", [](tdata &t) { t.ncol = 6; }},
      {"tdata: nind is 0", [](tdata &t) { t.nind = 0; }},
  };
  for (const fault &f : faults) {
    // A fresh copy for each fault, so that one does not hide the next.
    tdata t = good;
    f.spoil(t);
    try {
      check_tdata(t);
      // Records the failure and goes on to the remaining faults, where FAIL would leave the test.
      ADD_FAILURE() << "accepted: " << f.message;
    } catch (const internal_error &e) {
      EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos)
          << e.what();
    }
  }
}

TEST(CheckSizes, RejectsMatricesPastTheLimits) {
  EXPECT_NO_THROW(check_sizes(100000, 5));
  // 2^31 is one more than a std::int32_t can hold, the type used for row numbers above.
  EXPECT_THROW(check_sizes(std::int64_t{1} << 31, 5), input_error);
  // One pool of 100,000 would need 100,000 x 100,007 entries.
  EXPECT_THROW(check_sizes(100000, 100000), input_error);
}

// One pool of 40,000: too large for --max-pool-size's default, which names
// the pool; allowed, it runs on the exact route, and only the Gibbs
// route's matrix (40,000 x 40,006 entries, over its 2^30) refuses it.
TEST(ValidateScreening, AGiantPoolIsLimitedByTheGibbsRouteAlone) {
  screening s;
  s.source = "big.csv";
  for (int i = 0; i < 40000; ++i)
    s.rows.push_back({"i" + std::to_string(i), "huge", 0, 0, std::nullopt,
                      std::nullopt, i + 2});
  try {
    // Called without options, so the default limit of 1000 applies, and the message names the pool
    // instead of a row.
    check(s);
    FAIL();
  } catch (const input_error &e) {
    EXPECT_NE(std::string(e.what()).find(
                  "big.csv: pool \"huge\": 40000 members, more than the "
                  "largest pool size allowed (1000)"),
              std::string::npos)
        << e.what();
  }
  check_options allowed;
  allowed.max_pool_size = 40000;
  // The limit is inclusive: 40000 members pass when 40000 are allowed.
  const checked_screening cs = check(s, allowed);
  model m;
  m.sens = {0.95, 0.9};
  m.spec = {0.98, 0.97};
  m.cellp = {0.85, 0.07, 0.05, 0.03};
  const std::vector<posterior_row> p = posterior_exact(cs, m);
  ASSERT_EQ(p.size(), 40000u);
  // The four cell probabilities of an individual must still sum to 1 for a pool this large; the
  // tolerance leaves room for rounding alone.
  EXPECT_NEAR(p[0][0] + p[0][1] + p[0][2] + p[0][3], 1.0, 1e-12);
  try {
    // The columns are the 7 fixed ones and the 39999 other members, 40006 in all. That makes about
    // 1.6 billion entries, against a limit of about 1.07 billion.
    build_tdata(cs);
    FAIL();
  } catch (const input_error &e) {
    const std::string what = e.what();
    // The parts are looked for one by one, so the wording between them may change. Together they
    // give the size, the route that still works and the option that sets the limit.
    for (const char *part :
         {"the largest pool has 40000 members, so the Gibbs route's "
          "testing-data matrix would have 40000 x 40006 entries",
          "the exact route (--method exact) has no such limit",
          "--max-pool-size"})
      EXPECT_NE(what.find(part), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace pairgibbs::host
