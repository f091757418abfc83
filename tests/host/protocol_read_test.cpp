// protocol_read_test.cpp - the hierarchical, array, individual and long
// layouts: what they read into, and each check's message on a fixture of
// its own, in one table; simulated screenings read back as written.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/protocol_csv.h"
#include "host/data/simulate_protocol.h"
#include "host/exact/engine.h"

namespace pairgibbs::host {
namespace {

const std::string H =
    "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
    "indtest2\n";
// Same convention for arrays: after the place (array, row, col) come the row pool's pair, the
// column pool's pair and the specimen's own pair.
const std::string A =
    "id,array,row,col,rowtest1,rowtest2,coltest1,coltest2,indtest1,indtest2\n";

// One malformed file and the single error it must raise. The field is compared only when an
// input_error is caught, so a usage case leaves it empty.
struct bad_case {
  const char *name;
  std::string text;
  std::optional<protocol> named;
  bool usage;           // a usage_error rather than an input_error
  const char *field;    // input_error's field
  const char *message;  // the whole what()
};

// Each message is matched in full, so a change to the parser's wording has to be made here too.
// The retest fixtures turn on either trait being positive: a subpool reading 0,1 calls for its
// member's test just as 1,0 does, and only 0,0 forbids it. In the array fixtures, row 1 reads 1,0;
// where column 1 reads 1,0 and column 2 reads 0,0, the specimen at column 1 must be tested and the
// one at column 2 must not, but once no column is positive both must be.
std::vector<bad_case> bad_cases() {
  return {
      {"group members disagree", H + "a,P1,S1,1,0,1,0,1,0\nb,P1,S1,1,0,0,0,,\n",
       std::nullopt, false, "pool2test1",
       "t.csv:3: individual \"b\" (pool \"S1\"): pool2test1 is 0 here but 1 "
       "on line 2 (individual \"a\"); every member of a group carries the "
       "group's outcomes"},
      {"a subpool spanning two pools",
       H + "a,P1,S1,1,0,1,0,1,0\nb,P2,S1,1,0,1,0,0,0\n", std::nullopt, false,
       "pool2",
       "t.csv:3: individual \"b\" (pool \"S1\"): pool2 \"S1\" lies in \"P2\" "
       "here but in \"P1\" on line 2 (individual \"a\"); a group lies within "
       "one group of the stage before"},
      {"a positive pool's subpool untested", H + "a,P1,S1,1,0,,,,\n",
       std::nullopt, false, "pool2test1",
       "t.csv:2: individual \"a\" (pool \"S1\"): pool2test1 is empty but pool "
       "\"P1\" tested positive for trait 1; the members of a positive group "
       "are tested at the next stage"},
      {"a negative pool's subpool tested", H + "a,P1,S1,0,0,1,0,,\n",
       std::nullopt, false, "pool2test1",
       "t.csv:2: individual \"a\" (pool \"S1\"): pool2test1 is 1 but pool "
       "\"P1\" tested negative for both traits, so its members were not "
       "tested again; leave pool2test1 empty"},
      {"a positive subpool's member untested", H + "a,P1,S1,1,0,0,1,,\n",
       std::nullopt, false, "indtest1",
       "t.csv:2: individual \"a\" (pool \"S1\"): indtest1 is empty but pool2 "
       "\"S1\" tested positive for trait 2"},
      {"a negative subpool's member tested", H + "a,P1,S1,1,0,0,0,1,0\n",
       std::nullopt, false, "indtest1",
       "t.csv:2: individual \"a\" (pool \"S1\"): indtest1 is 1 but pool2 "
       "\"S1\" tested negative for both traits, so it was not retested; "
       "leave indtest1 empty"},
      {"a master pool untested", H + "a,P1,S1,,,,,,\n", std::nullopt, false,
       "pooltest1",
       "t.csv:2: individual \"a\" (pool \"P1\"): pooltest1 is empty; every "
       "pool of the first stage is tested"},
      {"one outcome of a test", H + "a,P1,S1,1,,1,0,1,0\n", std::nullopt, false,
       "pooltest2",
       "t.csv:2: individual \"a\" (pool \"P1\"): pooltest2 is empty but "
       "pooltest1 is 1; a test gives an outcome for each trait"},
      {"a stage's column missing",
       "id,pool,pool3,pooltest1,pooltest2,pool3test1,pool3test2,indtest1,"
       "indtest2\na,P1,S1,1,0,1,0,1,0\n",
       std::nullopt, false, "pool2",
       "t.csv:1: missing column \"pool2\"; the columns are id, pool, pool2, "
       "..., pooltest1, pooltest2, pool2test1, pool2test2, ..., indtest1, "
       "indtest2"},
      {"two-stage named on three stages", H + "a,P1,S1,1,0,1,0,1,0\n",
       protocol::two_stage, false, "pool2",
       "t.csv: two-stage data have one pooled stage; this file has 2 (pool "
       "to pool2)"},
      {"a row pool's members disagree",
       A + "a,A1,1,1,1,0,1,0,1,0\nb,A1,1,2,0,0,0,0,,\n", std::nullopt, false,
       "rowtest1",
       "t.csv:3: individual \"b\" (pool \"A1\"): rowtest1 is 0 here but 1 on "
       "line 2 (individual \"a\"); every member of a row carries its pool's "
       "outcomes"},
      {"two specimens at one place",
       A + "a,A1,1,1,0,0,0,0,,\nb,A1,1,1,0,0,0,0,,\n", std::nullopt, false,
       "col",
       "t.csv:3: individual \"b\" (pool \"A1\"): array \"A1\" row \"1\" col "
       "\"1\" already holds individual \"a\" on line 2; each place of an "
       "array holds one specimen"},
      {"a crossing untested", A + "a,A1,1,1,1,0,1,0,,\nb,A1,1,2,1,0,0,0,,\n",
       std::nullopt, false, "indtest1",
       "t.csv:2: individual \"a\" (pool \"A1\"): indtest1 is empty but the "
       "array calls for its test: row \"1\" and column \"1\" of array \"A1\" "
       "tested positive, and a specimen at the crossing of a positive row "
       "and column is tested on its own"},
      {"a positive row's specimen untested where no column is positive",
       A + "a,A1,1,1,1,0,0,0,1,0\nb,A1,1,2,1,0,0,0,,\n", std::nullopt, false,
       "indtest1",
       "t.csv:3: individual \"b\" (pool \"A1\"): indtest1 is empty but the "
       "array calls for its test: row \"1\" of array \"A1\" tested positive "
       "and no column did, so every specimen of it is tested"},
      {"a specimen tested off the crossings",
       A + "a,A1,1,1,1,0,1,0,1,0\nb,A1,1,2,1,0,0,0,0,0\n", std::nullopt, false,
       "indtest1",
       "t.csv:3: individual \"b\" (pool \"A1\"): indtest1 is 0 but the array "
       "does not call for its test (row \"1\" and column \"2\" of array "
       "\"A1\": a specimen is tested at the crossing of a positive row and "
       "column, or in a positive row when no column is positive, or in a "
       "positive column when no row is); leave indtest1 empty"},
      {"a row pool untested", A + "a,A1,1,1,,,0,0,,\n", std::nullopt, false,
       "rowtest1",
       "t.csv:2: individual \"a\" (pool \"A1\"): rowtest1 is empty; every row "
       "and column pool of an array is tested"},
      {"an individual untested", "id,indtest1,indtest2\na,1,0\nb,,\n",
       std::nullopt, false, "indtest1",
       "t.csv:3: individual \"b\": indtest1 is empty; every individual is "
       "tested once"},
      {"another protocol's layout", H + "a,P1,S1,1,0,1,0,1,0\n",
       protocol::array, true, "",
       "--protocol array: this file is in the hierarchical layout"},
      {"an id twice", H + "a,P1,S1,0,0,,,,\na,P2,S2,0,0,,,,\n", std::nullopt,
       false, "id",
       "t.csv:3: individual \"a\": id \"a\" already appears on line 2"},
  };
}

TEST(ProtocolRead, EachCheckGivesItsMessage) {
  for (const bad_case &c : bad_cases()) {
    SCOPED_TRACE(c.name);
    protocol_options o;
    // Built afresh for each case, so a protocol named by one fixture does not carry over to the
    // next.
    o.named = c.named;
    try {
      parse_protocol(c.text, "t.csv", o);
      // Records the failure without leaving the test, so the remaining cases still run; FAIL()
      // would return at the first one.
      ADD_FAILURE() << "no error";
    } catch (const input_error &e) {
      // The handler reached shows which type was thrown, and the flag says whether that was the
      // type expected.
      EXPECT_FALSE(c.usage) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.field(), c.field);
    } catch (const usage_error &e) {
      EXPECT_TRUE(c.usage) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// --protocol any: the retest rule unchecked, the consistency still.
TEST(ProtocolRead, AnySkipsTheRuleAlone) {
  protocol_options any;
  any.named = protocol::any;
  // Two breaches of the retest rule in one file: S1 is blank although P1 is positive for trait 1,
  // and b has its own test although S2 reads 0,0. Both kinds are refused when no protocol is
  // named.
  const screening_tests s = parse_protocol(
      H + "a,P1,S1,1,0,,,,\nb,P1,S2,1,0,0,0,1,0\n", "t.csv", any);
  EXPECT_EQ(s.ntests(), 3u);  // P1, S2 and b's own test; S1 not done
  // S1 lies in both P1 and P2, which contradicts the nesting of groups rather than the retest
  // rule, so it is still refused.
  EXPECT_THROW(parse_protocol(H + "a,P1,S1,1,0,1,0,1,0\nb,P2,S1,1,0,1,0,0,0\n",
                              "t.csv", any),
               input_error);
  // The specimen at a positive row and a positive column has no test of its own, which only the
  // retest rule objects to.
  EXPECT_NO_THROW(parse_protocol(A + "a,A1,1,1,1,0,1,0,,\n", "t.csv", any));
}

// The two tables of the long layout and the message expected. An error can lie in either table, so
// the message opens with t.csv or m.csv accordingly.
struct long_case {
  const char *name;
  std::string tests, members;
  const char *message;
};

TEST(ProtocolRead, LongFormChecks) {
  const std::string T = "test,stage,test1,test2\n";
  const std::string M = "test,id\n";
  const std::vector<long_case> cases = {
      {"a member of no test", T + "P1,1,0,0\n", M + "P1,a\nP9,b\n",
       "m.csv:3: individual \"b\" (pool \"P9\"): test \"P9\" is not in the "
       "tests table t.csv"},
      {"an individual test of two", T + "P1,1,1,0\nX,individual,1,0\n",
       M + "P1,a\nP1,b\nX,a\nX,b\n",
       "t.csv:3: pool \"X\": test \"X\" is an individual test but covers 2 "
       "individuals"},
      {"a test of nobody", T + "P1,1,1,0\nX,individual,1,0\n", M + "P1,a\n",
       "t.csv:3: pool \"X\": test \"X\" covers nobody in m.csv"},
      {"a member twice", T + "P1,1,0,0\n", M + "P1,a\nP1,a\n",
       "m.csv:3: individual \"a\" (pool \"P1\"): individual \"a\" is listed "
       "for test \"P1\" already on line 2"},
      {"a bad stage", T + "P1,0,0,0\n", M + "P1,a\n",
       "t.csv:2: pool \"P1\": stage must be a pooled stage 1, 2, ... or "
       "\"individual\", not \"0\""},
  };
  for (const long_case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_long_form(c.tests, "t.csv", c.members, "m.csv");
      ADD_FAILURE() << "no error";
    } catch (const input_error &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The same three-stage screening in the wide and the long layout: the
// same tests, so the same likelihood.
TEST(ProtocolRead, WideAndLongFormsAgree) {
  // P1 is positive for both traits and splits into P1.1, positive for trait 1, and P1.2, positive
  // for trait 2, so all four members are tested. P2 is negative, which leaves P2.1 and the tests
  // of e and f blank.
  const std::string wide =
      "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
      "indtest2\n"
      "a,P1,P1.1,1,1,1,0,1,0\n"
      "b,P1,P1.1,1,1,1,0,0,0\n"
      "c,P1,P1.2,1,1,0,1,0,1\n"
      "d,P1,P1.2,1,1,0,1,0,0\n"
      "e,P2,P2.1,0,0,,,,\n"
      "f,P2,P2.1,0,0,,,,\n";
  // P2.1 has no row here because it was never tested: this layout lists tests, while the wide one
  // names every group. The names ta to td only tie a result to its member row.
  const std::string tests =
      "test,stage,test1,test2\nP1,1,1,1\nP1.1,2,1,0\nP1.2,2,0,1\nP2,1,0,0\n"
      "ta,individual,1,0\ntb,individual,0,0\ntc,individual,0,1\n"
      "td,individual,0,0\n";
  // The individuals first appear in the order a to f, the row order of the wide table, and the two
  // id lists are compared below.
  const std::string members =
      "test,id\nP1,a\nP1,b\nP1,c\nP1,d\nP1.1,a\nP1.1,b\nP1.2,c\nP1.2,d\n"
      "P2,e\nP2,f\nta,a\ntb,b\ntc,c\ntd,d\n";
  const screening_tests w = parse_protocol(wide, "w.csv");
  const screening_tests l = parse_long_form(tests, "t.csv", members, "m.csv");
  EXPECT_EQ(w.layout, protocol::hierarchical);
  // P1, P1.1, P1.2 and P2 make four pooled tests, and a to d add four individual ones; the
  // untested P2.1 is not counted.
  EXPECT_EQ(w.ntests(), 8u);
  EXPECT_EQ(w.ids, l.ids);
  accuracy_model a;
  a.individual = {{0.97, 0.95}, {0.99, 0.98}};
  // The two pooled stages get different accuracies, so a test read into the wrong stage would
  // shift the log-likelihood instead of passing unnoticed.
  a.pooled = {{{0.9, 0.85}, {0.96, 0.95}}, {{0.93, 0.9}, {0.97, 0.96}}};
  const cell4 p{0.7, 0.12, 0.1, 0.08};
  const exact_engine ew(w, a), el(l, a);
  // Two, although there are four pooled tests: the subpools P1.1 and P1.2 count with their master
  // pool P1.
  EXPECT_EQ(ew.pools(), 2u);
  EXPECT_NEAR(ew.loglik(p), el.loglik(p), 1e-13);
}

// What simulate writes reads back as the tests it drew, and the rule
// holds for it.
TEST(ProtocolRead, SimulatedLayoutsReadBack) {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  a.pooled = {{{0.9, 0.85}, {0.97, 0.96}}};
  const cell4 p{0.8, 0.1, 0.06, 0.04};
  // 203 is not a multiple of 16 (12 pools of 16 hold 192 and leave 11), so the round trip also
  // meets groups that are not full.
  const hierarchical_simulation h =
      simulate_hierarchical(a, p, 203, {16, 4, 1}, 7);
  std::ostringstream hw;
  write_hierarchical(hw, h.rows, h.stages);
  const screening_tests hr = parse_protocol(hw.str(), "h.csv");
  // The same simulated rows turned into tests without passing through text. Comparing the two
  // field by field exposes anything lost or reordered in writing and parsing. No protocol is named
  // for the parse, so the layout must be recognised from the columns and the retest rule is
  // enforced.
  const screening_tests hd = hierarchical_tests(h.rows, h.stages, "h.csv");
  EXPECT_EQ(hr.layout, protocol::hierarchical);
  EXPECT_EQ(hr.groups, hd.groups);
  EXPECT_EQ(hr.members, hd.members);
  EXPECT_EQ(hr.outcomes, hd.outcomes);
  EXPECT_EQ(hr.stages, hd.stages);

  // 90 specimens at 4 x 5 = 20 to an array leave 10 over, which brings a partly filled array into
  // the round trip.
  const array_simulation s = simulate_array(a, p, 90, 4, 5, 7);
  std::ostringstream aw;
  write_array(aw, s.rows);
  const screening_tests ar = parse_protocol(aw.str(), "a.csv");
  const screening_tests ad = array_tests(s.rows, "a.csv");
  EXPECT_EQ(ar.layout, protocol::array);
  EXPECT_EQ(ar.members, ad.members);
  EXPECT_EQ(ar.outcomes, ad.outcomes);
  // Four full arrays of 4 rows and 5 columns, and a fifth of 10 specimens
  // in 2 rows and 5 columns.
  std::size_t pooled = 0;
  // Each comparison adds 0 or 1, so this counts the row and column pools. Individual tests are
  // left out because their number depends on the outcomes drawn.
  for (std::uint8_t st : ar.stages) pooled += st != individual_stage;
  // A full array has 4 + 5 = 9 pools and the partial one 2 + 5 = 7, so 43 in all.
  EXPECT_EQ(pooled, 4u * 9u + 7u);
}

}  // namespace
}  // namespace pairgibbs::host
