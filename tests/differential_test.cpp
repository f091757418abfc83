// differential_test.cpp - both libraries against the literal reference, bit
// for bit, on generated argument lists with hostile values mixed in.
//
// PAIRGIBBS_SEED=<n> replays another stream of cases; PAIRGIBBS_CASES=<n>
// runs more or fewer of them. The Layouts cases place pools in the file in
// the ways that decide which rows the libraries update side by side, and
// edit member lists where that decision could go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "argset.h"
#include "layouts.h"
#include "reference.h"
#include "samplers.h"

namespace {

using namespace pairgibbs::test;
namespace ref = pairgibbs::reference;

// An unset or empty variable gives fallback. Base 0 lets strtoull read hexadecimal with 0x and
// octal with a leading 0; text that holds no number gives 0, not fallback.
std::uint64_t envnumber(const char *name, std::uint64_t fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

// Every output of both libraries against the reference, tdata of the two
// libraries against each other, and every read-only byte; "" when all hold.
// drawn, if given, gains the reference's counted draws per cell.
std::string differences(pairtally_fn tally, pairscore_fn score, const argset &a,
                        std::uint64_t *drawn = nullptr) {
  // All four runs start from the same const argument set and hand back their written arrays, so
  // their results can be compared pairwise afterwards.
  const tallyrun lt = run(tally, a), rt = run(ref::pairtally, a);
  // tally is column-major with one column per cell, so index i belongs to cell i / rows: with 8
  // rows, index 17 counts for drawn[2], cell 3. Subtracting as unsigned keeps the count right when
  // a tally wraps: from INT32_MAX to INT32_MIN is a difference of 1.
  for (std::size_t i = 0; drawn && i < rt.tally.size(); ++i)
    drawn[i / a.p.rows()] += static_cast<std::uint32_t>(rt.tally[i]) -
                             static_cast<std::uint32_t>(a.p.tally[i]);
  const scorerun ls = run(score, a), rs = run(ref::pairscore, a);
  const std::size_t rows = a.p.rows(), sweeps = a.p.sweeps();
  std::string d;
  d += bytediff("pairtally_ tdata", lt.tdata, rt.tdata, rows);
  d += bytediff("pairtally_ tally", lt.tally, rt.tally, rows);
  d += bytediff("pairscore_ tdata", ls.tdata, rs.tdata, rows);
  d += bytediff("pairscore_ score", ls.score, rs.score, sweeps);
  // The two programs walk the same chain, so their final statuses must agree. As each library is
  // also held to its own reference, this ties the two references to each other as well.
  d +=
      bytediff("pairscore_ tdata against pairtally_", ls.tdata, lt.tdata, rows);
  // tdata is handed over with a because it is both read and written: a run may change its
  // statuses, but not its outcomes and member lists. The reference runs are held to the same rule.
  d += untouched(a, lt.tdata) + untouched(a, ls.tdata);
  d += untouched(a, rt.tdata) + untouched(a, rs.tdata);
  return d;
}

// cases generated calls from the stream of seed, the row count of each
// drawn by rows (none: the generator's own, mostly a few rows).
void generated_calls(std::uint64_t seed, std::uint64_t cases,
                     std::int32_t (*rows)(splitmix &) = nullptr) {
  const pairtally_fn tally = load_pairtally();
  const pairscore_fn score = load_pairscore();
  crashnote::arm();

  // How often the reference drew each cell: a generator that drifted into
  // all-degenerate inputs would compare nothing but cell 1.
  std::uint64_t drawn[4] = {0, 0, 0, 0};
  int failures = 0;
  // The loop ends after three failing cases, since each failure starts a shrink that repeats the
  // four runs for many candidates.
  for (std::uint64_t c = 0; c < cases && failures < 3; ++c) {
    crashnote::set("PAIRGIBBS_SEED=%llu, case %llu",
                   static_cast<unsigned long long>(seed),
                   static_cast<unsigned long long>(c));
    // The stream of a case depends on seed and c alone, so a case gives the same arguments
    // whatever ran before it. The product wraps modulo 2^64, which is well defined for unsigned
    // values.
    splitmix src{seed * 0x2545f4914f6cdd1du + c};
    genopts opt;
    // The row count is drawn from the case's own stream before generate uses it, so it replays
    // with the case. Moving this draw after generate would change the cases that a seed stands
    // for.
    if (rows) opt.nind = rows(src);
    const argset a(generate(src, opt));
    const std::string d = differences(tally, score, a, drawn);
    if (!d.empty()) {
      ++failures;
      // A candidate counts as failing on any difference, not just the one first seen, so the
      // shrunk call may differ elsewhere; that is why its differences are worked out again for the
      // report. No drawn is passed here, which keeps the shrinking runs out of the cell counts.
      const plan small = shrink(a.p, [&](const plan &q) {
        return !differences(tally, score, argset(q)).empty();
      });
      ADD_FAILURE() << "PAIRGIBBS_SEED=" << seed << ", case " << c << ":\n"
                    << d << "shrunk to:\n"
                    << differences(tally, score, argset(small))
                    << "arguments:\n"
                    << describe(small);
    }
  }
  // Each cell needs more than a fiftieth of the counted draws: of 10000, at least 201. With no
  // counted draws at all the check is 0 > 0 and fails, so a run that compared nothing does not
  // pass.
  const std::uint64_t total = drawn[0] + drawn[1] + drawn[2] + drawn[3];
  for (int k = 0; k < 4; ++k)
    EXPECT_GT(drawn[k], total / 50)
        << "cell " << k + 1 << " is hardly ever drawn";
}

TEST(Differential, GeneratedCallsMatchTheReferenceBitForBit) {
  generated_calls(envnumber("PAIRGIBBS_SEED", 20261222),
                  envnumber("PAIRGIBBS_CASES", 4000));
}

// Calls over a few rows run apart from the others (lean_sweeper); these
// are over more, 49 to 160, where rows run side by side.
TEST(Differential, GeneratedCallsOverMoreRowsMatchTheReferenceBitForBit) {
  // The seed is one higher so that this test draws other streams than the one above. An eighth of
  // the cases makes 500 by default; PAIRGIBBS_CASES must be at least 8 for a single case to run
  // here.
  generated_calls(envnumber("PAIRGIBBS_SEED", 20261222) + 1,
                  envnumber("PAIRGIBBS_CASES", 4000) / 8, [](splitmix &src) {
                    return static_cast<std::int32_t>(49 + src.bits() % 112);
                  });
}

// ---------------------------------------------------------------------------
// Named edges, each applied to a small realistic call
// ---------------------------------------------------------------------------

// Two pools of three that tested positive for trait 1 and negative for
// trait 2, and one of two negative on both; 0/1 outcomes throughout.
plan smallcall() {
  // The base call that each named edge edits. Its ten columns are seven fixed ones and room for
  // three list entries, the size of the largest pool.
  plan p;
  p.nind = 8;
  p.niter = 6;
  p.nburn = 2;
  p.ncol = 10;
  p.sens[0] = 0.9, p.sens[1] = 0.8, p.spec[0] = 0.95, p.spec[1] = 0.9;
  p.cellp[0] = 0.7, p.cellp[1] = 0.1, p.cellp[2] = 0.15, p.cellp[3] = 0.05;
  // The arrays take their sizes from nind, niter and ncol, so these are set first and td is
  // written only afterwards.
  p.resize();
  // pool gives the pool of a row, counted from 0; first and size describe that pool's run of rows.
  // Row 6 is in pool 1, so its list has 3 entries and names rows 4, 5 and 6.
  const std::int32_t pool[8] = {0, 0, 0, 1, 1, 1, 2, 2};
  const std::int32_t first[3] = {1, 4, 7}, size[3] = {3, 3, 2};
  const std::int32_t own1[8] = {1, 0, 0, 0, 1, 1, 0, 0};
  const std::int32_t own2[8] = {0, 0, 1, 1, 0, 0, 0, 0};
  for (std::int32_t j = 1; j <= 8; ++j) {
    const std::int32_t q = pool[j - 1];
    p.td(j, 1) = j % 2;
    // The pool outcomes follow from q alone: pool 0 gets (1, 0), pool 1 gets (1, 1) and pool 2
    // gets (0, 0). Edges that speak of positive or negative pools pick their rows by this.
    p.td(j, 3) = q < 2;
    p.td(j, 4) = q == 1;
    p.td(j, 5) = own1[j - 1];
    p.td(j, 6) = own2[j - 1];
    p.td(j, 7) = size[q];
    for (std::int32_t m = 0; m < size[q]; ++m) p.td(j, 8 + m) = first[q] + m;
  }
  // Multiples of the golden ratio's fraction, taken modulo 1, spread evenly over [0, 1) without a
  // random source: 0.137, 0.755, 0.373 and so on. The edges therefore do not depend on
  // PAIRGIBBS_SEED.
  for (std::size_t i = 0; i < p.unif.size(); ++i)
    p.unif[i] =
        std::fmod(0.137 + 0.618033988749895 * static_cast<double>(i), 1.0);
  return p;
}

// One named change to smallcall. apply is a plain function pointer, so the lambdas in the table
// cannot capture anything; the name also goes into the test's name.
struct edge {
  const char *name;
  void (*apply)(plan &);
};

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Row and column numbers below count from 1, as td does, and lean on the values smallcall sets:
// rows 1 to 6 are in positive pools, rows 7 and 8 in a negative one.
const edge edges[] = {
    {"unchanged", [](plan &) {}},
    {"sens(1) = 1 with negative and positive pools",
     [](plan &p) { p.sens[0] = 1.0; }},
    {"spec(2) = 1 and a trait-2 positive start",
     [](plan &p) {
       p.spec[1] = 1.0;
       p.td(2, 2) = 1;
     }},
    {"sens and spec above 1: negative complements",
     [](plan &p) {
       // The complements come out as 1 - 1.25 = -0.25 and 1 - 1.5 = -0.5, so products of them can
       // change sign.
       p.sens[0] = 1.25;
       p.spec[1] = 1.5;
     }},
    {"negative sens and spec",
     [](plan &p) {
       p.sens[1] = -0.1;
       p.spec[0] = -0.3;
     }},
    {"NaN sens", [](plan &p) { p.sens[0] = nan; }},
    {"infinite spec", [](plan &p) { p.spec[1] = inf; }},
    {"subnormal sens",
     [](plan &p) { p.sens[1] = std::numeric_limits<double>::denorm_min(); }},
    {"cellp(4) = 0: cump(3) rounds near 1, u = 1",
     [](plan &p) {
       // With a fourth weight of 0 the third threshold is 1 in exact arithmetic but may round to
       // just below it. A u of 1 then makes the choice between cells 3 and 4 hang on that last
       // bit.
       p.cellp[3] = 0.0;
       for (double &u : p.unif) u = 1.0;
     }},
    {"cellp(4) = -0", [](plan &p) { p.cellp[3] = -0.0; }},
    {"cellp(1) = 0 and cellp(3) negative",
     [](plan &p) {
       p.cellp[0] = 0.0;
       p.cellp[2] = -0.2;
     }},
    {"cellp(4) infinite", [](plan &p) { p.cellp[3] = inf; }},
    {"cellp(2) infinite", [](plan &p) { p.cellp[1] = inf; }},
    {"cellp subnormal",
     [](plan &p) { p.cellp[2] = std::numeric_limits<double>::denorm_min(); }},
    {"cellp NaN with a payload",
     [](plan &p) { p.cellp[1] = bitsdouble(0x7ff800000000beefu); }},
    {"all cellp zero",
     [](plan &p) {
       for (double &c : p.cellp) c = 0.0;
     }},
    {"score entering as -0",
     [](plan &p) {
       // Adding +0 to -0 gives +0, so the bits show whether a zero was added or the addition was
       // skipped.
       for (double &s : p.score) s = -0.0;
     }},
    {"score entering as NaN, infinities and -0 with cellp(4) = 0",
     [](plan &p) {
       const double v[] = {-0.0, nan, inf, -inf,
                           bitsdouble(0xfff8000000000123u)};
       // The five values cycle down the 6 by 3 score, and as a column has 6 entries the three
       // columns start at -0, NaN and infinity in turn.
       for (std::size_t i = 0; i < p.score.size(); ++i) p.score[i] = v[i % 5];
       p.cellp[3] = 0.0;
     }},
    {"pool outcome 2 in one row, 0/1 elsewhere",
     [](plan &p) { p.td(2, 3) = 2; }},
    {"pool outcomes INT_MIN and INT_MAX: sum wraps",
     [](plan &p) {
       // Row 5 sums INT32_MAX and 1, and row 4 sums its untouched 1 and INT32_MAX; both wrap to
       // INT32_MIN. Row 1 reaches INT32_MIN without wrapping, as its other outcome is 0.
       p.td(1, 3) = INT32_MIN;
       p.td(4, 4) = INT32_MAX;
       p.td(5, 3) = INT32_MAX;
       p.td(5, 4) = 1;
     }},
    {"own outcome INT_MIN + 1: exponent 1 - x wraps to INT_MIN",
     [](plan &p) {
       // 1 - (INT32_MIN + 1) is 2^31, one more than an int32 holds, and wraps to INT32_MIN. For
       // row 3, 1 - INT32_MIN wraps to INT32_MIN + 1.
       p.td(1, 5) = INT32_MIN + 1;
       p.td(3, 6) = INT32_MIN;
     }},
    {"own outcomes 40 and -1 behind positive pools",
     [](plan &p) {
       // An outcome x brings the exponents x and 1 - x: 40 gives 40 and -39, and -1 gives -1 and
       // 2, so powers far from 0 and 1 and reciprocals both come up.
       p.td(2, 5) = 40;
       p.td(4, 6) = -1;
     }},
    {"own outcomes hostile behind negative pools",
     [](plan &p) {
       p.td(7, 5) = INT32_MIN;
       p.td(8, 6) = 40;
       p.td(8, 5) = -1;
     }},
    {"own outcomes that make rpos infinite behind negative pools",
     [](plan &p) {
       // A sens of 1 has the complement 0. Outcome 2 raises it to 1 - 2 = -1, which is infinite,
       // while outcome -3 raises it to 4, which is 0.
       p.sens[0] = 1.0;
       p.td(7, 5) = 2;
       p.td(8, 5) = -3;
     }},
    {"starting statuses outside 0/1",
     [](plan &p) {
       // The mates of row 1 start with 2 and -1 on trait 1, which add up to 1. Those of row 4
       // start with INT32_MAX and 1 on trait 2, whose sum wraps to INT32_MIN.
       p.td(2, 1) = 2;
       p.td(3, 1) = -1;
       p.td(5, 2) = INT32_MAX;
       p.td(6, 2) = 1;
     }},
    {"negative psize",
     [](plan &p) {
       p.td(2, 7) = -1;
       p.td(5, 7) = INT32_MIN;
     }},
    {"a member named twice and one's own row only",
     [](plan &p) {
       // Row 1 now lists 1, 3, 3: row 3 twice and row 2 not at all, though row 2 still lists row
       // 1. Row 7 lists itself alone, while row 8 still names it.
       p.td(1, 9) = 3;
       p.td(7, 7) = 1;
       p.td(7, 8) = 7;
     }},
    {"lists that are not pools",
     [](plan &p) {
       // Row 1 lists 8, 2, 3 and so leaves itself out; row 6 lists 4, 7, 6, though row 7 does not
       // list it; row 8 lists 1 and itself.
       p.td(1, 8) = 8;
       p.td(6, 9) = 7;
       p.td(8, 8) = 1;
     }},
    {"u of 0, negative, NaN and above 1",
     [](plan &p) {
       const double v[] = {0.0, -0.5, nan, 1.5, -0.0, inf};
       for (std::size_t i = 0; i < p.unif.size(); i += 3)
         p.unif[i] = v[i / 3 % 6];
     }},
    {"equal weights: thresholds 0.25, 0.5, 0.75 hit exactly",
     [](plan &p) {
       // With sens and spec at 0.5 a factor has the same value whatever the status, so the four
       // weights are equal. Multiples of 0.25 are exact in binary, and u hits 0, 0.25, 0.5 and
       // 0.75, where < and <= would pick different cells.
       p.sens[0] = p.sens[1] = p.spec[0] = p.spec[1] = 0.5;
       for (double &c : p.cellp) c = 0.25;
       for (std::size_t i = 0; i < p.unif.size(); ++i)
         p.unif[i] = 0.25 * static_cast<double>(i % 4);
     }},
    {"sweeps alternating between near-certain (0,0) and spread draws",
     // Draws of one sweep steer how the next one picks its cells; both
     // ways must give the same cells, back and forth within one call.
     [](plan &p) {
       // unif holds 8 values a sweep, so i / 8 is the sweep counted from 0: sweeps 1, 3 and 5 get
       // 0.001, and sweeps 2, 4 and 6 get spread values.
       for (std::size_t i = 0; i < p.unif.size(); ++i)
         p.unif[i] = i / 8 % 2
                         ? std::fmod(0.55 + 0.37 * static_cast<double>(i), 1.0)
                         : 1e-3;
       p.sens[0] = p.spec[0] = 0.6;
     }},
    {"nburn negative", [](plan &p) { p.nburn = INT32_MIN; }},
    {"nburn beyond niter", [](plan &p) { p.nburn = INT32_MAX; }},
    {"tally about to wrap",
     [](plan &p) {
       // The first counted draw of a cell takes its entry from INT32_MAX to INT32_MIN, and later
       // ones count on from there.
       for (auto &t : p.tally) t = INT32_MAX;
     }},
    {"no sweeps",
     [](plan &p) {
       // A case that changes niter or nind has to call resize again, so that the arrays match the
       // new sizes.
       p.niter = 0;
       p.resize();
     }},
    {"negative sweeps",
     [](plan &p) {
       p.niter = INT32_MIN;
       p.resize();
     }},
    {"no individuals",
     [](plan &p) {
       p.nind = 0;
       p.resize();
     }},
    {"negative individuals",
     [](plan &p) {
       p.nind = -3;
       p.resize();
     }},
};

class Edges : public ::testing::TestWithParam<edge> {};

TEST_P(Edges, MatchTheReferenceBitForBit) {
  // A fresh smallcall for each test keeps one edge's changes out of the next. The argset is built
  // after the edit and takes its arguments from the edited plan.
  plan p = smallcall();
  GetParam().apply(p);
  const argset a(p);
  const std::string d = differences(load_pairtally(), load_pairscore(), a);
  EXPECT_EQ(d, "") << describe(a.p);
}

// Test names may hold only letters, digits and underscores, so other characters become
// underscores: entry 1 starts with 1_sens_1____1_with. The index keeps names apart that agree in
// their first 40 characters, and adding an entry in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Named, Edges, ::testing::ValuesIn(edges),
                         [](const ::testing::TestParamInfo<edge> &i) {
                           std::string s;
                           for (const char *c = i.param.name; *c; ++c)
                             s += std::isalnum(static_cast<unsigned char>(*c))
                                      ? *c
                                      : '_';
                           return std::to_string(i.index) + "_" +
                                  s.substr(0, 40);
                         });

// ---------------------------------------------------------------------------
// Pools laid out in the file in various ways, and member lists that are not
// quite pools: whatever order the libraries update rows in, every bit must
// be the reference's
// ---------------------------------------------------------------------------

struct layout_case {
  // The plan is built by make when its test runs, not when the table is set up, so the large
  // layouts cost nothing until then. As in edge, a plain function pointer rules out captures.
  const char *name;
  plan (*make)();
};

// Row r (from 0) of l lists row extra too, at the end of its list.
void also_list(lists &l, std::size_t r, std::int32_t extra) {
  // r counts from 0 but the entries are row numbers from 1, so also_list(l, r, r + 1) makes a row
  // list itself. extra comes by value, so an entry of the same list may be passed even though
  // push_back can move its storage.
  l[r].push_back(extra);
}

std::vector<std::int32_t> repeated(std::initializer_list<std::int32_t> sizes,
                                   int times) {
  std::vector<std::int32_t> v;
  for (int t = 0; t < times; ++t) v.insert(v.end(), sizes);
  return v;
}

// 48 rows in pools of 5, 7 and 4, and a pool of one more with more,
// 6 sweeps: lists out of order, a status other than 0 and 1 at the start.
plan around_48(bool more, std::uint64_t seed) {
  // Three rounds of 5 + 7 + 4 make the 48 rows, and the optional row 49 lists just itself. Rows 1,
  // 5, 9 and so on hold their lists backwards.
  lists l = runs(repeated({5, 7, 4}, 3));
  if (more) l.push_back({49});
  for (std::size_t r = 0; r < l.size(); r += 4)
    std::reverse(l[r].begin(), l[r].end());
  plan p = screening_of(l, 6, seed);
  p.td(3, 1) = 2;
  return p;
}

// runs(400, 5) lays out 400 pools of 5 as consecutive rows, 2000 in all, and runs also takes a
// vector of pool sizes. The numbers given to screening_of after the lists are the sweeps and the
// seed.
const layout_case layout_cases[] = {
    {"runs of 5", [] { return screening_of(runs(400, 5), 3, 1); }},
    {"runs of 1 to 8",
     [] {
       return screening_of(runs(repeated({1, 2, 3, 4, 5, 6, 7, 8}, 60)), 3, 2);
     }},
    {"runs of 30", [] { return screening_of(runs(80, 30), 2, 3); }},
    {"pools of 1, listing themselves or nothing",
     [] {
       // Rows 1, 3, 5 and so on get an empty list and the rest list themselves, so both kinds of
       // single row stand side by side.
       lists l = runs(700, 1);
       for (std::size_t r = 0; r < l.size(); r += 2) l[r].clear();
       return screening_of(l, 3, 4);
     }},
    {"pools of 1 next to pools of 1000",
     [] {
       return screening_of(
           runs(repeated({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1000}, 2)), 2, 5);
     }},
    {"pools of 200: more rows than a chunk holds",
     [] {
       return screening_of(runs(repeated({200, 3, 200, 5}, 3)), 2, 6);
     }},
    {"scattered pools of 5",
     [] { return screening_of(scattered(runs(600, 5), 7), 3, 7); }},
    {"scattered pools of 5, draws mostly (0,0) and then spread",
     // Rows in row order guess their draws after a sweep of easy ones.
     [] {
       plan p = screening_of(scattered(runs(600, 5), 31), 6, 31);
       p.sens[0] = 0.95, p.sens[1] = 0.92, p.spec[0] = 0.98, p.spec[1] = 0.97;
       p.cellp[0] = 0.9, p.cellp[1] = 0.05, p.cellp[2] = 0.035;
       p.cellp[3] = 0.015;
       // Only the uniforms of sweeps 3 and 4 are changed: 0.5 becomes 0.98, which pushes those
       // draws towards the later cells. Sweeps 1 and 2 before them and 5 and 6 after them keep the
       // mostly easy draws, so the call goes both ways.
       for (std::size_t i = 2 * p.rows(); i < 4 * p.rows(); ++i)
         p.unif[i] = 0.96 + 0.04 * p.unif[i];
       return p;
     }},
    {"scattered through 40000 rows: more blocks fail than a call notes",
     [] { return screening_of(scattered(runs(8000, 5), 8), 3, 8); }},
    {"pools of 5 alternating row by row",
     [] { return screening_of(interleaved(400, 5, 2), 3, 9); }},
    {"pools of 5 taking turns eight ways",
     [] { return screening_of(interleaved(400, 5, 8), 3, 10); }},
    {"pools of 3 taking turns 64 ways",
     [] { return screening_of(interleaved(256, 3, 64), 2, 11); }},
    {"mates listed out of order",
     [] {
       lists l = runs(400, 5);
       // Odd r reverses the list and even r rotates it: r = 2 turns 1, 2, 3, 4, 5 into 3, 4, 5, 1,
       // 2. r % 5 stays below the list length, as rotate requires.
       for (std::size_t r = 0; r < l.size(); ++r)
         if (r % 2)
           std::reverse(l[r].begin(), l[r].end());
         else
           std::rotate(l[r].begin(), l[r].begin() + r % 5, l[r].end());
       return screening_of(l, 3, 12);
     }},
    {"rows listing themselves twice, and a mate twice",
     [] {
       lists l = runs(400, 5);
       for (std::size_t r = 0; r < l.size(); r += 3)
         also_list(l, r, static_cast<std::int32_t>(r + 1));
       for (std::size_t r = 1; r < l.size(); r += 7) also_list(l, r, l[r][0]);
       return screening_of(l, 3, 13);
     }},
    {"rows listing a row of the next pool, which does not list them",
     [] {
       lists l = runs(400, 5);
       // r + 6 is the row number of index r + 5, the same place in the next pool: row 4 (r = 3)
       // also lists row 9. The loop bound keeps that row within the file.
       for (std::size_t r = 3; r + 5 < l.size(); r += 3)
         also_list(l, r, static_cast<std::int32_t>(r + 6));
       return screening_of(l, 3, 14);
     }},
    {"rows listing a row of the pool before, which does not list them",
     [] {
       lists l = runs(400, 5);
       // r - 4 is the row number of index r - 5, so row 41 (r = 40) also lists row 36. Here the
       // one-sided link points back to a row that comes earlier in a sweep.
       for (std::size_t r = 40; r < l.size(); r += 3)
         also_list(l, r, static_cast<std::int32_t>(r - 4));
       return screening_of(l, 3, 15);
     }},
    {"rows listing rows of pools far off",
     [] {
       lists l = runs(400, 5);
       // The remainder plus 1 stays within 1 to 2000: r = 29 gives 229651 % 2000 + 1 = 1652. For r
       // = 0 it is 1, so row 1 lists itself twice.
       for (std::size_t r = 0; r < l.size(); r += 29)
         also_list(l, r, static_cast<std::int32_t>((r * 7919) % l.size() + 1));
       return screening_of(l, 3, 16);
     }},
    {"a pool of the first and the last row",
     [] {
       lists l = runs(400, 5);
       const auto n = static_cast<std::int32_t>(l.size());
       l.front() = {1, n};
       l.back() = {n, 1};
       // Rows 2 to 5 drop row 1 and rows 1996 to 1999 drop row 2000. What is left of both end
       // pools still lists its members mutually, so the only oddity is the pair that spans the
       // file.
       for (std::size_t r = 1; r < 5; ++r) l[r].erase(l[r].begin());
       for (std::size_t r = l.size() - 5; r + 1 < l.size(); ++r)
         l[r].pop_back();
       return screening_of(l, 3, 17);
     }},
    {"a pool split by another pool's run",
     [] {
       lists l = runs(60, 10);
       // Rows 1-3 and 8-10 one pool, rows 4-7 another, in every run of 10.
       for (std::int32_t first = 1; first <= 591; first += 10) {
         const std::vector<std::int32_t> a = {first,     first + 1, first + 2,
                                              first + 7, first + 8, first + 9};
         const std::vector<std::int32_t> b = {first + 3, first + 4, first + 5,
                                              first + 6};
         for (const std::int32_t r : a) l[static_cast<std::size_t>(r - 1)] = a;
         for (const std::int32_t r : b) l[static_cast<std::size_t>(r - 1)] = b;
       }
       return screening_of(l, 3, 18);
     }},
    {"15 rows, 200 sweeps", [] { return screening_of(runs(3, 5), 200, 19); }},
    {"15 rows, one sweep", [] { return screening_of(runs(3, 5), 1, 20); }},
    // Calls over at most 48 rows run in row order with their keys formed
    // once, calls over more side by side: both sides of the boundary.
    {"48 rows", [] { return around_48(false, 32); }},
    {"49 rows", [] { return around_48(true, 33); }},
    {"16 and 17 rows",
     [] {
       return screening_of(runs({5, 5, 6, 1}), 40, 21);
     }},
    {"one sweep over 2000 rows",
     [] { return screening_of(runs(400, 5), 1, 22); }},
    {"513 rows in pools of 13",
     [] { return screening_of(runs(repeated({13}, 39)), 3, 23); }},
    {"starting statuses other than 0 and 1",
     [] {
       plan p = screening_of(runs(400, 5), 3, 24);
       const std::int32_t odd[] = {2, -1, INT32_MAX, INT32_MIN, 1};
       // Odd j changes trait 2 and even j trait 1: row 1 gets -1 in column 2, and row 4 gets 1 in
       // column 1.
       for (std::int32_t j = 1; j <= p.nind; j += 3)
         p.td(j, 1 + j % 2) = odd[j % 5];
       return p;
     }},
    {"outcomes other than 0 and 1 amid runs",
     [] {
       plan p = screening_of(runs(400, 5), 3, 25);
       // 17 leaves 1 when divided by 4, so successive steps move through columns 4, 5, 6 and 3 and
       // reach both pool and own outcomes.
       for (std::int32_t j = 1; j <= p.nind; j += 17) p.td(j, 3 + j % 4) = 2;
       for (std::int32_t j = 5; j <= p.nind; j += 41) p.td(j, 3) = -1;
       return p;
     }},
    {"lists of no entries amid runs",
     [] {
       plan p = screening_of(runs(400, 5), 3, 26);
       // Row 1 gets a count of 0, row 10 one of -3, and so on in turn. Their mates still list
       // them, so the links run one way.
       for (std::int32_t j = 1; j <= p.nind; j += 9)
         p.td(j, 7) = j % 2 ? 0 : -3;
       return p;
     }},
    {"score entering as -0, NaN and infinities, cellp(4) = 0",
     [] {
       plan p = screening_of(runs(400, 5), 3, 27);
       p.cellp[3] = 0.0;
       const double v[] = {-0.0, inf, -inf, nan};
       for (std::size_t i = 0; i < p.score.size(); ++i) p.score[i] = v[i % 4];
       return p;
     }},
    {"score entering as -0, cellp(4) infinite, pools alternating",
     [] {
       plan p = screening_of(interleaved(400, 5, 2), 3, 28);
       p.cellp[3] = inf;
       for (double &x : p.score) x = -0.0;
       return p;
     }},
    {"coin-flip draws in 15 rows",
     [] {
       // With sens and spec at 0.5 and equal cellp the outcomes say nothing about the cell, so the
       // four cells are equally likely and an earlier draw is no guide to the next.
       plan p = screening_of(runs(3, 5), 300, 30);
       p.sens[0] = p.sens[1] = p.spec[0] = p.spec[1] = 0.5;
       for (double &c : p.cellp) c = 0.25;
       return p;
     }},
};

class Layouts : public ::testing::TestWithParam<layout_case> {};

TEST_P(Layouts, MatchTheReferenceBitForBit) {
  const argset a(GetParam().make());
  // These counts come from the reference's tally, which leaves out burn-in sweeps, so a layout
  // must keep at least one sweep after its burn-in for the last check to pass.
  std::uint64_t drawn[4] = {0, 0, 0, 0};
  const std::string d =
      differences(load_pairtally(), load_pairscore(), a, drawn);
  EXPECT_EQ(d, "");
  // The chains moved: a comparison of cells never drawn would prove little.
  EXPECT_GT(drawn[1] + drawn[2] + drawn[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Pools, Layouts, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<layout_case> &i) {
                           std::string s;
                           for (const char *c = i.param.name; *c; ++c)
                             s += std::isalnum(static_cast<unsigned char>(*c))
                                      ? *c
                                      : '_';
                           return std::to_string(i.index) + "_" +
                                  s.substr(0, 40);
                         });

// ---------------------------------------------------------------------------
// The reference itself, on values worked out by hand
// ---------------------------------------------------------------------------

TEST(Reference, IntegerPower) {
  // The table pins the corners that the edges above rely on: a power of 0 is 1 even for NaN, a
  // negative power of a zero is an infinity with the zero's sign, and INT32_MIN, whose magnitude
  // does not fit an int32, still acts as an even exponent.
  struct row {
    double x;
    std::int32_t n;
    double want;
  };
  const row rows[] = {
      {nan, 0, 1.0},         {inf, 0, 1.0},         {0.0, 0, 1.0},
      {0.3, 1, 0.3},         {-2.0, 3, -8.0},       {0.5, -3, 8.0},
      {3.0, 2, 9.0},         {0.0, -1, inf},        {-0.0, -1, -inf},
      {-0.0, 3, -0.0},       {2.0, INT32_MIN, 0.0}, {-1.0, INT32_MIN, 1.0},
      {0.5, INT32_MIN, inf}, {1.0, INT32_MAX, 1.0}, {-1.0, INT32_MAX, -1.0},
      {2.0, 10, 1024.0},
  };
  for (const row &r : rows) {
    // The results are compared through show and not with ==, which would let -0.0 pass for 0.0.
    const double got = ref::ipow(r.x, r.n);
    EXPECT_EQ(show(got), show(r.want)) << r.x << "^" << r.n;
  }
  EXPECT_EQ(show(ref::ipow(0.7, -1)), show(1.0 / 0.7));
}

// One update: sens (0.9, 0.8), spec (0.95, 0.9), cellp (0.7, 0.1, 0.15,
// 0.05); the row tested (1, 0) in its pool and (1, 0) alone, and its two
// mates hold (0, 0) and (0, 1). The thresholds are about 0.019056,
// 0.901089 and 0.901996.
TEST(Reference, OneUpdate) {
  const double sens[2] = {0.9, 0.8}, spec[2] = {0.95, 0.9};
  const double cellp[4] = {0.7, 0.1, 0.15, 0.05};
  struct row {
    double u;
    std::int32_t cell;
  };
  // The weights of cells 1 to 4 are cellp times the pool and own factors: 0.7 * 0.05 * 0.05 * 0.2
  // * 0.9 = 0.000315, then 0.01458, 0.000015 and 0.00162, in all 0.01653. So the first threshold
  // is 0.000315 / 0.01653 = 0.019056. The u values sit just below and above each threshold.
  const row rows[] = {{0.5, 2},    {0.95, 4},   {0.01, 1},
                      {0.0190, 1}, {0.0191, 2}, {0.9010, 2},
                      {0.9011, 3}, {0.9019, 3}, {0.9020, 4}};
  for (const row &r : rows) {
    // Three rows, ten columns; the updated row is row 1.
    std::int32_t td[30] = {0};
    // Column-major access counted from 1, as in a plan: at(1, 5) is td[12].
    auto at = [&](int j, int c) -> std::int32_t & {
      return td[(c - 1) * 3 + j - 1];
    };
    at(1, 1) = 1, at(1, 2) = 1;  // cleared before the list is read
    // Row 3 is the mate with (0, 1), so the pool is truly positive for trait 2 in each of the four
    // cells, and its negative test gives them the same factor 1 - 0.8 = 0.2.
    at(3, 2) = 1;
    at(1, 3) = 1, at(1, 5) = 1, at(1, 7) = 3;
    at(1, 8) = 1, at(1, 9) = 2, at(1, 10) = 3;
    // pick is left unset on purpose of the check below, which reads all four entries: drawpair has
    // to write the zeros as well as the 1.
    std::int32_t pick[4];
    ref::drawpair(td, 3, 1, r.u, sens, spec, cellp, pick);
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(pick[k - 1], k == r.cell) << "u " << r.u;
    // The cell number less 1 holds trait 1 in its low bit and trait 2 in the next: cell 2 is (1,
    // 0), cell 3 is (0, 1) and cell 4 is (1, 1).
    EXPECT_EQ(at(1, 1), (r.cell - 1) & 1) << "u " << r.u;
    EXPECT_EQ(at(1, 2), (r.cell - 1) >> 1) << "u " << r.u;
  }
}

// Three individuals in one pool, two sweeps: cells 2, 1, 3 and then 2, 1, 1.
TEST(Reference, WorkedCalls) {
  plan p;
  p.nind = 3, p.niter = 2, p.nburn = 1, p.ncol = 10;
  p.sens[0] = 0.9, p.sens[1] = 0.8, p.spec[0] = 0.95, p.spec[1] = 0.9;
  p.cellp[0] = 0.7, p.cellp[1] = 0.1, p.cellp[2] = 0.15, p.cellp[3] = 0.05;
  p.resize();
  const std::int32_t own[3][2] = {{1, 0}, {0, 0}, {0, 1}};
  for (std::int32_t j = 1; j <= 3; ++j) {
    p.td(j, 3) = 1, p.td(j, 5) = own[j - 1][0], p.td(j, 6) = own[j - 1][1];
    p.td(j, 7) = 3, p.td(j, 8) = 1, p.td(j, 9) = 2, p.td(j, 10) = 3;
  }
  // The first three values are sweep 1 for rows 1 to 3, the others sweep 2. Row 3 sees its mates
  // at (1, 0) and (0, 0) both times, with thresholds of about 0.710, 0.720 and 0.991, so 0.9 draws
  // cell 3 and 0.05 draws cell 1.
  p.unif = {0.5, 0.3, 0.9, 0.2, 0.6, 0.05};
  const argset a(p);

  const tallyrun t = run(ref::pairtally, a);
  // With nburn at 1 just sweep 2 is counted: column 1 has rows 2 and 3, column 2 has row 1, and
  // the columns of cells 3 and 4 stay 0.
  EXPECT_EQ(t.tally.vector(),
            (std::vector<std::int32_t>{0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The first six entries are the two status columns after sweep 2: row 1 holds (1, 0) and rows 2
  // and 3 hold (0, 0).
  const std::vector<std::int32_t> pairs = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::int32_t>(t.tdata.data(), t.tdata.data() + 6),
            pairs);

  const scorerun s = run(ref::pairscore, a);
  // score has one row per sweep and a column for each of cells 1 to 3, with 1 / cellp added per
  // draw. Sweep 1 draws those cells once each; sweep 2 draws cell 1 twice and cell 3 not at all.
  // The burn-in sweep is scored too, unlike in the tally. Cell 4 is not drawn here.
  const std::vector<double> want = {1 / 0.7, 1 / 0.7 + 1 / 0.7, 1 / 0.1,
                                    1 / 0.1, 1 / 0.15,          0.0};
  EXPECT_EQ(bytediff("score", s.score, want, 2), "");
  EXPECT_EQ(std::vector<std::int32_t>(s.tdata.data(), s.tdata.data() + 6),
            pairs);
}

}  // namespace
