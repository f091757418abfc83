// worked_test.cpp - hand-checked calls of both entry points: single updates
// with fixed pool mates, the three-member worked call, and the degenerate
// inputs a host can hand over.
//
// Expected numbers are derived by hand in the comments from the screening
// model: a test of a truly positive pool or individual for trait t is
// positive with probability sens(t), of a truly negative one negative with
// probability spec(t); a cell's weight is its cellp times the probabilities
// of the pool's outcomes and, when either pool outcome is positive, of the
// individual's own outcomes.
//
// Every array is guarded (it ends against an unmapped page) and sized to
// exactly what the caller must supply, so unif ends right after column
// niter and any read past it, or past tdata, tally or score, faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "guarded.h"
#include "samplers.h"

namespace {

using pairgibbs::test::guarded;
using pairgibbs::test::load_pairscore;
using pairgibbs::test::load_pairtally;

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

pairtally_fn tally_fn() {
  static const pairtally_fn f = load_pairtally();
  return f;
}
pairscore_fn score_fn() {
  static const pairscore_fn f = load_pairscore();
  return f;
}

struct params {
  std::array<double, 2> sens{0.9, 0.8};
  std::array<double, 2> spec{0.95, 0.9};
  std::array<double, 4> cellp{0.7, 0.1, 0.15, 0.05};
};

// One row of tdata. entries holds columns 8 onwards; it may be longer than
// psize, and whatever lies past psize must not matter.
struct row {
  std::int32_t stat1 = 0, stat2 = 0;
  std::int32_t pooltest1 = 0, pooltest2 = 0, indtest1 = 0, indtest2 = 0;
  std::int32_t psize = 0;
  std::vector<std::int32_t> entries;
};

// Column-major tdata as wide as the longest entry list requires.
guarded<std::int32_t> make_tdata(const std::vector<row> &rows) {
  const std::size_t nind = rows.size();
  std::size_t width = 7;
  for (const row &r : rows) width = std::max(width, 7 + r.entries.size());
  std::vector<std::int32_t> t(nind * width, 0);
  for (std::size_t j = 0; j < nind; ++j) {
    const row &r = rows[j];
    const std::int32_t fixed[7] = {r.stat1,     r.stat2,    r.pooltest1,
                                   r.pooltest2, r.indtest1, r.indtest2,
                                   r.psize};
    for (std::size_t c = 0; c < 7; ++c) t[c * nind + j] = fixed[c];
    for (std::size_t e = 0; e < r.entries.size(); ++e)
      t[(7 + e) * nind + j] = r.entries[e];
  }
  return guarded<std::int32_t>(t);
}

// Cell 1..4 of (stat1, stat2) in row j (0-based) of tdata.
int cell_of(const guarded<std::int32_t> &tdata, std::size_t nind,
            std::size_t j) {
  return 1 + tdata[j] + 2 * tdata[nind + j];
}

guarded<double> make_unif(const std::vector<std::vector<double>> &columns) {
  std::vector<double> u;
  for (const auto &col : columns) u.insert(u.end(), col.begin(), col.end());
  return guarded<double>(u);
}

// ---------------------------------------------------------------------------
// Single updates. The individual under test is row 1; its pool mates are the
// following rows, which are updated after it in the sweep and so still hold
// their starting statuses when row 1 reads them. Each probe is one sweep of
// each library; the cell drawn is read back from row 1 of tdata, and for
// pairtally_ also from row 1 of tally, which must agree.
// ---------------------------------------------------------------------------

struct drawcase {
  const char *name;
  params par;
  row subject;
  std::vector<std::array<std::int32_t, 2>> mates;  // statuses of rows 2, 3, ...
  std::array<double, 4> cellw;                     // hand-derived weights
};

// The cell the model's inversion picks for u from the four weights: u is
// tested against the cumulative thresholds from the top, strictly, and a
// test against a not-a-number fails.
int model_cell(const std::array<double, 4> &w, double u) {
  const double wsum = ((w[0] + w[1]) + w[2]) + w[3];
  const double c1 = w[0] / wsum, c2 = w[1] / wsum + c1, c3 = w[2] / wsum + c2;
  if (u > c3) return 4;
  if (u > c2) return 3;
  if (u > c1) return 2;
  return 1;
}

// Fixed probes plus one just below and one just above every finite
// threshold, so a wrong weight anywhere moves some probe into another cell.
std::vector<double> probes(const std::array<double, 4> &w) {
  std::vector<double> u = {-0.5, 0.0, 0.01, 0.5, 0.95, 1.5};
  const double wsum = ((w[0] + w[1]) + w[2]) + w[3];
  double c = 0.0;
  for (int k = 0; k < 3; ++k) {
    c = w[k] / wsum + c;
    if (std::isfinite(c)) {
      u.push_back(c - 1e-9);
      u.push_back(c + 1e-9);
    }
  }
  return u;
}

std::vector<row> drawcase_rows(const drawcase &dc) {
  std::vector<row> rows = {dc.subject};
  for (const auto &m : dc.mates) {
    row r;
    r.stat1 = m[0];
    r.stat2 = m[1];
    rows.push_back(r);
  }
  return rows;
}

void run_drawcase(const drawcase &dc) {
  const std::vector<row> rows = drawcase_rows(dc);
  const std::size_t nind = rows.size();
  const std::int32_t n = static_cast<std::int32_t>(nind), one = 1, zero = 0;
  for (double u : probes(dc.cellw)) {
    SCOPED_TRACE("u = " + std::to_string(u));
    const int want = model_cell(dc.cellw, u);
    std::vector<double> col(nind, 0.5);
    col[0] = u;
    const guarded<double> unif = make_unif({col});

    guarded<std::int32_t> tdata = make_tdata(rows);
    guarded<std::int32_t> tally(std::vector<std::int32_t>(nind * 4, 0));
    tally_fn()(&n, tdata.data(), nullptr, &one, &zero, dc.par.sens.data(),
               dc.par.spec.data(), dc.par.cellp.data(), tally.data(),
               unif.data());
    EXPECT_EQ(cell_of(tdata, nind, 0), want) << "pairtally_";
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(tally[static_cast<std::size_t>(k) * nind],
                k + 1 == want ? 1 : 0)
          << "tally column " << k + 1;

    guarded<std::int32_t> tdata2 = make_tdata(rows);
    guarded<double> score(std::vector<double>(3, 0.0));
    score_fn()(&n, tdata2.data(), nullptr, &one, nullptr, dc.par.sens.data(),
               dc.par.spec.data(), dc.par.cellp.data(), score.data(),
               unif.data());
    EXPECT_EQ(cell_of(tdata2, nind, 0), want) << "pairscore_";
  }
}

// Subject outcomes used by several cases: both pools positive, own
// outcomes (1, 0). Under the default parameters the factors are
//   pool, trait 1: positive pool 0.9, negative pool 0.05
//   pool, trait 2: positive pool 0.8, negative pool 0.1
//   own, trait 1 (outcome 1): positive 0.9, negative 0.05
//   own, trait 2 (outcome 0): positive 0.2, negative 0.9
// and a cell's weight is cellp x trait-1 pool x trait-2 pool x own factors,
// where a trait's pool counts as positive if the cell or a mate is positive.
row both_pools(std::int32_t psize, std::vector<std::int32_t> entries) {
  row r;
  r.pooltest1 = r.pooltest2 = 1;
  r.indtest1 = 1;
  r.psize = psize;
  r.entries = std::move(entries);
  return r;
}
// No mate positive:
//   cell 1: 0.7  x 0.05 x 0.1 x 0.05 x 0.9 = 0.0001575
//   cell 2: 0.1  x 0.9  x 0.1 x 0.9  x 0.9 = 0.00729
//   cell 3: 0.15 x 0.05 x 0.8 x 0.05 x 0.2 = 0.00006
//   cell 4: 0.05 x 0.9  x 0.8 x 0.9  x 0.2 = 0.00648
const std::array<double, 4> w_mates00 = {0.0001575, 0.00729, 0.00006, 0.00648};
// A mate positive for trait 1 only: trait-1 pool positive in cells 1 and 3.
//   cell 1: 0.7 x 0.9 x 0.1 x 0.05 x 0.9 = 0.002835; cell 3: 0.15 x 0.9 x
//   0.8 x 0.05 x 0.2 = 0.00108
const std::array<double, 4> w_mates10 = {0.002835, 0.00729, 0.00108, 0.00648};
// A mate positive for trait 2 only: trait-2 pool positive in cells 1 and 2.
//   cell 1: 0.7 x 0.05 x 0.8 x 0.05 x 0.9 = 0.00126; cell 2: 0.1 x 0.9 x
//   0.8 x 0.9 x 0.9 = 0.05832
const std::array<double, 4> w_mates01 = {0.00126, 0.05832, 0.00006, 0.00648};
// Mates positive for both traits: cell 1: 0.7 x 0.9 x 0.8 x 0.05 x 0.9 =
// 0.02268.
const std::array<double, 4> w_mates11 = {0.02268, 0.05832, 0.00108, 0.00648};

params perfect_trait1() {
  params p;
  p.sens = {1.0, 0.8};
  return p;
}

const std::vector<drawcase> &drawcases() {
  static const std::vector<drawcase> cases = [] {
    std::vector<drawcase> c;
    params def;

    // The worked example: pool positive for trait 1 only, own outcomes
    // (1, 0), mates (0, 0) and (0, 1), so opos = (0, 1) and a retest.
    //   cell 1: 0.7  x (1-0.95) x (1-0.8) x (1-0.95) x 0.9 = 0.000315
    //   cell 2: 0.1  x 0.9 x (1-0.8) x 0.9 x 0.9         = 0.01458
    //   cell 3: 0.15 x (1-0.8) x (1-0.95) x (1-0.8) x (1-0.95) = 0.000015
    //   cell 4: 0.05 x 0.9 x (1-0.8) x 0.9 x (1-0.8)     = 0.00162
    // u = 0.5 draws cell 2, 0.95 cell 4, 0.01 cell 1.
    row worked;
    worked.pooltest1 = 1;
    worked.indtest1 = 1;
    worked.psize = 2;
    worked.entries = {2, 3};
    c.push_back({"worked_example",
                 def,
                 worked,
                 {{0, 0}, {0, 1}},
                 {0.000315, 0.01458, 0.000015, 0.00162}});

    // Both pools negative: no retest, own outcomes do not enter.
    //   cell 1: 0.7 x 0.95 x 0.9 = 0.5985; cell 2: 0.1 x (1-0.9) x 0.9 =
    //   0.009; cell 3: 0.15 x (1-0.8) x 0.95 = 0.0285; cell 4: 0.05 x 0.1 x
    //   0.2 = 0.001.
    const std::array<double, 4> w_negpool = {0.5985, 0.009, 0.0285, 0.001};
    const std::array<std::int32_t, 2> owns[] = {
        {1, 1}, {0, 0}, {1, 0}, {-1000, 1000}};
    for (const auto &own : owns) {
      // Outcome -1000 would make the own-test factor of a negative
      // individual infinite (0.05^-1000) if it entered.
      row r;
      r.indtest1 = own[0];
      r.indtest2 = own[1];
      c.push_back({"negative_pool", def, r, {}, w_negpool});
    }

    // Pool positive for trait 2 only, own outcomes (0, 1), one mate
    // positive for trait 1 only (contradicting the negative trait-1 pool).
    //   cell 1: 0.7  x (1-0.9) x (1-0.9) x 0.95 x (1-0.9) = 0.000665
    //   cell 2: 0.1  x (1-0.9) x (1-0.9) x (1-0.9) x (1-0.9) = 0.00001
    //   cell 3: 0.15 x (1-0.9) x 0.8 x 0.8 x 0.95          = 0.00912
    //   cell 4: 0.05 x (1-0.9) x 0.8 x (1-0.9) x 0.8       = 0.00032
    row t2;
    t2.pooltest2 = 1;
    t2.indtest2 = 1;
    t2.psize = 1;
    t2.entries = {2};
    c.push_back({"trait2_pool_mate10",
                 def,
                 t2,
                 {{1, 0}},
                 {0.000665, 0.00001, 0.00912, 0.00032}});

    // Others-positive indicators, per trait, through the member list.
    c.push_back({"mates_none_positive",
                 def,
                 both_pools(2, {2, 3}),
                 {{0, 0}, {0, 0}},
                 w_mates00});
    c.push_back({"mate_trait1", def, both_pools(1, {2}), {{1, 0}}, w_mates10});
    c.push_back({"mate_trait2", def, both_pools(1, {2}), {{0, 1}}, w_mates01});
    c.push_back({"mates_split_traits",
                 def,
                 both_pools(2, {2, 3}),
                 {{1, 0}, {0, 1}},
                 w_mates11});
    c.push_back({"mate_both", def, both_pools(1, {2}), {{1, 1}}, w_mates11});
    c.push_back(
        {"mate_named_twice", def, both_pools(2, {2, 2}), {{1, 0}}, w_mates10});

    // psize of 0 or less reads no entry, though positive mates are listed.
    for (std::int32_t psize : {0, -1, int_min})
      c.push_back({"psize_not_positive",
                   def,
                   both_pools(psize, {2, 3}),
                   {{1, 0}, {0, 1}},
                   w_mates00});

    // Entries past psize are never read: a positive mate and a row number
    // far outside tdata sit there.
    c.push_back({"entries_past_psize",
                 def,
                 both_pools(1, {3, 2, 999999, int_min}),
                 {{1, 1}, {0, 1}},
                 w_mates01});

    // The row lists itself while starting as (1, 1): its statuses are
    // cleared before the list is read, so it adds nothing.
    row self = both_pools(1, {1});
    self.stat1 = self.stat2 = 1;
    c.push_back({"lists_itself", def, self, {}, w_mates00});
    row selfmate = both_pools(2, {1, 2});
    selfmate.stat1 = selfmate.stat2 = 1;
    c.push_back({"lists_itself_and_mate", def, selfmate, {{0, 1}}, w_mates01});

    // sens(1) = 1 with pooltest1 = 1: (1 - 1)^0 is 1, not a not-a-number.
    // Pool (1, 0), own (1, 0), alone:
    //   cell 1: 0.7  x 0.05 x 0.9 x 0.05 x 0.9 = 0.0014175
    //   cell 2: 0.1  x 1    x 0.9 x 1    x 0.9 = 0.081
    //   cell 3: 0.15 x 0.2  x 0.05 x 0.2 x 0.05 = 0.000015
    //   cell 4: 0.05 x 1    x 0.2 x 1    x 0.2 = 0.002
    row p1;
    p1.pooltest1 = 1;
    p1.indtest1 = 1;
    c.push_back({"perfect_sens_positive_pool",
                 perfect_trait1(),
                 p1,
                 {},
                 {0.0014175, 0.081, 0.000015, 0.002}});

    // sens(1) = 1 with pooltest1 = 0: a trait-1 positive cell is impossible.
    // Pool (0, 1), own (0, 0), alone:
    //   cell 1: 0.7  x 0.95 x (1-0.9) x 0.95 x 0.9 = 0.0568575
    //   cell 3: 0.15 x 0.95 x 0.8 x (1-0.8) x 0.95 = 0.02166
    // so the first two thresholds coincide.
    row p0;
    p0.pooltest2 = 1;
    c.push_back({"perfect_sens_negative_pool",
                 perfect_trait1(),
                 p0,
                 {},
                 {0.0568575, 0.0, 0.02166, 0.0}});

    // Contradiction: the same, plus a mate positive for trait 1, makes every
    // cell impossible; the zero total weight draws cell 1 for every u.
    row p0m = p0;
    p0m.psize = 1;
    p0m.entries = {2};
    c.push_back({"contradiction_all_zero",
                 perfect_trait1(),
                 p0m,
                 {{1, 0}},
                 {0.0, 0.0, 0.0, 0.0}});

    // All cellp zero: cell 1 for every u.
    params nocell;
    nocell.cellp = {0.0, 0.0, 0.0, 0.0};
    c.push_back({"cellp_all_zero",
                 nocell,
                 worked,
                 {{0, 0}, {0, 1}},
                 {0.0, 0.0, 0.0, 0.0}});

    // cellp(1) = 0: the weights of the worked example without cell 1; u = 0
    // still takes cell 1, any u above 0 does not.
    params nofirst;
    nofirst.cellp = {0.0, 0.1, 0.15, 0.05};
    c.push_back({"cellp1_zero",
                 nofirst,
                 worked,
                 {{0, 0}, {0, 1}},
                 {0.0, 0.01458, 0.000015, 0.00162}});

    // A not-a-number parameter makes every threshold not-a-number: cell 1.
    params nansens;
    nansens.sens = {nan, 0.8};
    c.push_back(
        {"sens_nan", nansens, worked, {{0, 0}, {0, 1}}, {nan, nan, nan, nan}});
    return c;
  }();
  return cases;
}

class DrawPair : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DrawPair, DrawsTheModelCell) { run_drawcase(drawcases()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Cases, DrawPair,
                         ::testing::Range<std::size_t>(0, drawcases().size()),
                         [](const ::testing::TestParamInfo<std::size_t> &p) {
                           return std::string(drawcases()[p.param].name) + "_" +
                                  std::to_string(p.param);
                         });

// Four individuals with the same outcomes but different mates, updated in
// one sweep (rows 1 to 4, mates in rows 5 to 8): each must be drawn from its
// own weights, whatever the earlier rows of the call needed.
TEST(DrawPair, SameOutcomesDifferentMatesInOneSweep) {
  const params def;
  const std::array<std::int32_t, 2> mate[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const std::array<double, 4> *w[4] = {&w_mates00, &w_mates10, &w_mates01,
                                       &w_mates11};
  std::vector<row> rows;
  for (std::int32_t s = 0; s < 4; ++s) rows.push_back(both_pools(1, {5 + s}));
  for (const auto &m : mate) rows.push_back(row{m[0], m[1], 0, 0, 0, 0, 0, {}});
  std::vector<double> u[4];
  std::size_t nprobe = 0;
  for (std::size_t s = 0; s < 4; ++s) {
    u[s] = probes(*w[s]);
    nprobe = std::max(nprobe, u[s].size());
  }
  const std::int32_t n = 8, one = 1, zero = 0;
  for (std::size_t p = 0; p < nprobe; ++p) {
    std::vector<double> col(8, 0.5);
    for (std::size_t s = 0; s < 4; ++s) col[s] = u[s][p % u[s].size()];
    const guarded<double> unif = make_unif({col});
    guarded<std::int32_t> tdata = make_tdata(rows), tdata2 = make_tdata(rows);
    guarded<std::int32_t> tally(std::vector<std::int32_t>(32, 0));
    tally_fn()(&n, tdata.data(), nullptr, &one, &zero, def.sens.data(),
               def.spec.data(), def.cellp.data(), tally.data(), unif.data());
    guarded<double> score(std::vector<double>(3, 0.0));
    score_fn()(&n, tdata2.data(), nullptr, &one, nullptr, def.sens.data(),
               def.spec.data(), def.cellp.data(), score.data(), unif.data());
    for (std::size_t s = 0; s < 4; ++s) {
      const int want = model_cell(*w[s], col[s]);
      EXPECT_EQ(cell_of(tdata, 8, s), want)
          << "pairtally_ row " << s + 1 << " u " << col[s];
      EXPECT_EQ(cell_of(tdata2, 8, s), want)
          << "pairscore_ row " << s + 1 << " u " << col[s];
    }
  }
}

// With sens = spec = 0.5 and equal cellp every weight is the same power of
// two, whatever the outcomes and mates, so the thresholds are exactly 0.25,
// 0.5 and 0.75 and a u equal to one takes the lower cell.
TEST(DrawPair, EqualWeightsTiesGoToTheLowerCell) {
  params half;
  half.sens = half.spec = {0.5, 0.5};
  half.cellp = {0.25, 0.25, 0.25, 0.25};
  const std::array<double, 4> equal = {1.0, 1.0, 1.0, 1.0};
  for (int outcomes = 0; outcomes < 16; ++outcomes) {
    for (int mate = 0; mate < 4; ++mate) {
      const row subject{0,
                        0,
                        outcomes & 1,
                        outcomes >> 1 & 1,
                        outcomes >> 2 & 1,
                        outcomes >> 3 & 1,
                        1,
                        {2}};
      const drawcase dc{"equal", half, subject, {{mate & 1, mate >> 1}}, equal};
      SCOPED_TRACE("outcomes " + std::to_string(outcomes) + " mate " +
                   std::to_string(mate));
      const std::vector<row> rows = drawcase_rows(dc);
      const struct {
        double u;
        int want;
      } ties[] = {{0.25, 1}, {0.5, 2}, {0.75, 3}, {0.8, 4}};
      for (const auto &[u, want] : ties) {
        guarded<std::int32_t> tdata = make_tdata(rows);
        guarded<std::int32_t> tally(std::vector<std::int32_t>(8, 0));
        const guarded<double> unif = make_unif({{u, 0.5}});
        const std::int32_t n = 2, one = 1, zero = 0;
        tally_fn()(&n, tdata.data(), nullptr, &one, &zero, half.sens.data(),
                   half.spec.data(), half.cellp.data(), tally.data(),
                   unif.data());
        EXPECT_EQ(cell_of(tdata, 2, 0), want) << "u = " << u;
        guarded<std::int32_t> tdata2 = make_tdata(rows);
        guarded<double> score(std::vector<double>(3, 0.0));
        score_fn()(&n, tdata2.data(), nullptr, &one, nullptr, half.sens.data(),
                   half.spec.data(), half.cellp.data(), score.data(),
                   unif.data());
        EXPECT_EQ(cell_of(tdata2, 2, 0), want) << "u = " << u;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The worked call: three individuals in one pool positive for trait 1 only,
// own outcomes (1, 0), (0, 0), (0, 1), everyone starting at (0, 0), two
// sweeps. Sweep 1 draws cells 2, 1, 3 and sweep 2 cells 2, 1, 1, leaving
// (1, 0), (0, 0), (0, 0).
// ---------------------------------------------------------------------------

std::vector<row> worked_rows() {
  const std::int32_t own[3][2] = {{1, 0}, {0, 0}, {0, 1}};
  std::vector<row> rows(3);
  for (std::size_t j = 0; j < 3; ++j) {
    rows[j].pooltest1 = 1;
    rows[j].indtest1 = own[j][0];
    rows[j].indtest2 = own[j][1];
    rows[j].psize = 3;
    rows[j].entries = {1, 2, 3};
  }
  return rows;
}
const std::vector<std::vector<double>> worked_unif = {{0.5, 0.3, 0.9},
                                                      {0.2, 0.6, 0.05}};
const int worked_cells[2][3] = {{2, 1, 3}, {2, 1, 1}};

void expect_stats(const guarded<std::int32_t> &tdata,
                  const std::vector<int> &cells) {
  for (std::size_t j = 0; j < cells.size(); ++j)
    EXPECT_EQ(cell_of(tdata, cells.size(), j), cells[j]) << "row " << j + 1;
}

// Sweep 1 alone, then both sweeps: the statuses after each.
TEST(WorkedCall, StatusesAfterEachSweep) {
  const params par;
  const std::int32_t n = 3, zero = 0;
  for (std::int32_t niter : {1, 2}) {
    SCOPED_TRACE("niter " + std::to_string(niter));
    std::vector<std::vector<double>> cols(worked_unif.begin(),
                                          worked_unif.begin() + niter);
    const guarded<double> unif = make_unif(cols);
    const std::vector<int> want(worked_cells[niter - 1],
                                worked_cells[niter - 1] + 3);

    guarded<std::int32_t> tdata = make_tdata(worked_rows());
    guarded<std::int32_t> tally(std::vector<std::int32_t>(12, 0));
    tally_fn()(&n, tdata.data(), nullptr, &niter, &zero, par.sens.data(),
               par.spec.data(), par.cellp.data(), tally.data(), unif.data());
    expect_stats(tdata, want);

    guarded<std::int32_t> tdata2 = make_tdata(worked_rows());
    guarded<double> score(
        std::vector<double>(3 * static_cast<std::size_t>(niter), 0.0));
    score_fn()(&n, tdata2.data(), nullptr, &niter, nullptr, par.sens.data(),
               par.spec.data(), par.cellp.data(), score.data(), unif.data());
    expect_stats(tdata2, want);
  }
}

// Counted sweeps are those with i > nburn, and counts are added to what the
// tally held. Expected tallies are the counted sweeps' cells from the worked
// draws; the statuses move the same whatever nburn is.
TEST(WorkedCall, TallyCountsSweepsAfterBurnIn) {
  struct burncase {
    std::int32_t nburn;
    bool sweep1, sweep2;
  };
  const burncase cases[] = {{int_min, true, true},  {-1, true, true},
                            {0, true, true},        {1, false, true},
                            {2, false, false},      {3, false, false},
                            {int_max, false, false}};
  const params par;
  const std::int32_t n = 3, niter = 2;
  const guarded<double> unif = make_unif(worked_unif);
  for (const burncase &bc : cases) {
    for (bool prefilled : {false, true}) {
      SCOPED_TRACE("nburn " + std::to_string(bc.nburn) +
                   (prefilled ? " prefilled" : ""));
      std::vector<std::int32_t> start(12, 0);
      if (prefilled)  // includes values one count short of the 32-bit limit
        start = {5, -7, 0, 1000, int_max - 1, 3, 0, 0, -1, 42, 7, int_max - 2};
      std::vector<std::int32_t> want = start;
      for (int s = 0; s < 2; ++s)
        if (s == 0 ? bc.sweep1 : bc.sweep2)
          for (std::size_t j = 0; j < 3; ++j)
            want[static_cast<std::size_t>(worked_cells[s][j] - 1) * 3 + j] += 1;

      guarded<std::int32_t> tdata = make_tdata(worked_rows());
      guarded<std::int32_t> tally(start);
      tally_fn()(&n, tdata.data(), nullptr, &niter, &bc.nburn, par.sens.data(),
                 par.spec.data(), par.cellp.data(), tally.data(), unif.data());
      EXPECT_EQ(tally.vector(), want);
      expect_stats(tdata, {2, 1, 1});
    }
  }
}

// Score rows: sweep 1 (cells 2, 1, 3) gives (1/0.7, 1/0.1, 1/0.15), sweep 2
// (cells 2, 1, 1) gives (2/0.7, 1/0.1, 0); no cell 4 is drawn, so nothing is
// subtracted. Positions 3 and 5 are not read: null or any value gives the
// same rows. A prefilled score gains the same amounts.
TEST(WorkedCall, ScoreRows) {
  const params par;
  const std::int32_t n = 3, niter = 2;
  const std::int32_t minus5 = -5, two = 2, huge = int_max;
  const std::int32_t *spare_or_burn[] = {nullptr, &minus5, &two, &huge};
  const guarded<double> unif = make_unif(worked_unif);
  // column-major, niter rows
  const double sums[6] = {1 / 0.7, 2 / 0.7, 1 / 0.1, 1 / 0.1, 1 / 0.15, 0.0};
  for (const std::int32_t *other : spare_or_burn) {
    for (bool prefilled : {false, true}) {
      SCOPED_TRACE(std::string(other ? "values" : "null") +
                   (prefilled ? " prefilled" : ""));
      std::vector<double> start(6, 0.0);
      if (prefilled) start = {0.5, -3.25, 1e6, -1e-3, 7.0, -2.0};
      guarded<std::int32_t> tdata = make_tdata(worked_rows());
      guarded<double> score(start);
      score_fn()(&n, tdata.data(), other, &niter, other, par.sens.data(),
                 par.spec.data(), par.cellp.data(), score.data(), unif.data());
      for (std::size_t e = 0; e < 6; ++e)
        EXPECT_DOUBLE_EQ(score[e], start[e] + sums[e]) << "element " << e;
      expect_stats(tdata, {2, 1, 1});
    }
  }
}

// nind <= 0 or niter <= 0: nothing changes. The arrays a caller must supply
// are then empty (guard page only) where their size is a product with a
// non-positive count, so touching them faults; for pairscore_ sens and spec
// are not read either.
TEST(NoWork, NonPositiveCountsChangeNothing) {
  struct countcase {
    std::int32_t nind, niter;
  };
  const countcase cases[] = {{3, 0},  {3, -1},      {3, int_min}, {0, 2},
                             {-1, 2}, {int_min, 5}, {0, 0},       {-2, -2}};
  const params par;
  const std::int32_t nburn = 0;
  const guarded<double> none(0);
  for (const countcase &cc : cases) {
    SCOPED_TRACE("nind " + std::to_string(cc.nind) + " niter " +
                 std::to_string(cc.niter));
    const bool rows = cc.nind > 0;
    const guarded<std::int32_t> tdata0 =
        rows ? make_tdata(worked_rows()) : guarded<std::int32_t>(0);
    const guarded<std::int32_t> tally0(
        rows ? std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}
             : std::vector<std::int32_t>{});
    std::vector<double> s;
    for (std::int32_t i = 0; i < std::max(cc.niter, 0) * 3; ++i)
      s.push_back(0.5 * i - 1.0);
    const guarded<double> score0(s);

    guarded<std::int32_t> tdata = tdata0, tally = tally0;
    tally_fn()(&cc.nind, tdata.data(), nullptr, &cc.niter, &nburn,
               par.sens.data(), par.spec.data(), par.cellp.data(), tally.data(),
               none.data());
    EXPECT_TRUE(tdata.same_bytes(tdata0));
    EXPECT_TRUE(tally.same_bytes(tally0));

    guarded<std::int32_t> tdata2 = tdata0;
    guarded<double> score = score0;
    score_fn()(&cc.nind, tdata2.data(), nullptr, &cc.niter, nullptr,
               none.data(), none.data(), par.cellp.data(), score.data(),
               none.data());
    EXPECT_TRUE(tdata2.same_bytes(tdata0));
    EXPECT_TRUE(score.same_bytes(score0));
  }
}

// ---------------------------------------------------------------------------
// Score arithmetic over a chain. Each sweep is its own call with a fresh
// score row, so the cells n(1..4) of that sweep can be read back from tdata
// after it; the row must equal sum over individuals of pick(k)/cellp(k) -
// pick(4)/cellp(4), with the not-a-number cases of zero or not-a-number cell
// probabilities.
// ---------------------------------------------------------------------------

// Two pools of three (one positive for both traits, one for trait 2 only)
// and one lone negative individual, all starting at (1, 1).
std::vector<row> chain_rows() {
  std::vector<row> rows(7);
  const std::int32_t own[6][2] = {{1, 1}, {0, 1}, {1, 0},
                                  {0, 1}, {0, 0}, {1, 1}};
  for (std::size_t j = 0; j < 7; ++j) {
    row &r = rows[j];
    r.stat1 = r.stat2 = 1;
    if (j == 6) continue;  // alone, both pool outcomes negative
    const bool first = j < 3;
    r.pooltest1 = first ? 1 : 0;
    r.pooltest2 = 1;
    r.indtest1 = own[j][0];
    r.indtest2 = own[j][1];
    r.psize = 3;
    const std::int32_t base = first ? 1 : 4;
    r.entries = {base, base + 1, base + 2};
  }
  return rows;
}

struct scorecase {
  const char *name;
  std::array<double, 4> cellp;
  // The row a sweep must leave, from its cell counts n[0..3]; NaN means
  // not-a-number.
  std::array<double, 3> (*want)(const std::array<int, 4> &n, int nind);
};

TEST(ScoreArithmetic, RowsFollowTheCellCounts) {
  const scorecase cases[] = {
      // 1/0.25 = 4 exactly: every row is 4 (n(k) - n(4)), exactly.
      {"quarter",
       {0.25, 0.25, 0.25, 0.25},
       [](const std::array<int, 4> &n, int) {
         return std::array<double, 3>{4.0 * (n[0] - n[3]), 4.0 * (n[1] - n[3]),
                                      4.0 * (n[2] - n[3])};
       }},
      // cellp(4) = 0: 0/0 in every column once anyone is drawn into 1..3;
      // a sweep all in cell 4 would leave -infinity.
      {"cellp4_zero",
       {0.5, 0.25, 0.25, 0.0},
       [](const std::array<int, 4> &n, int) {
         const double v = n[0] + n[1] + n[2] > 0 ? nan : -inf;
         return std::array<double, 3>{v, v, v};
       }},
      // cellp(1) = 0: column 1 is 0/0 once anyone is drawn outside cell 1;
      // the others are exact multiples.
      {"cellp1_zero",
       {0.0, 0.5, 0.25, 0.25},
       [](const std::array<int, 4> &n, int) {
         return std::array<double, 3>{n[1] + n[2] + n[3] > 0 ? nan : inf,
                                      2.0 * n[1] - 4.0 * n[3],
                                      4.0 * (n[2] - n[3])};
       }},
      // cellp(2) not-a-number: every weight is, so everyone draws cell 1;
      // column 2 divides by it and is not-a-number, the others are exact.
      {"cellp2_nan",
       {0.25, nan, 0.25, 0.25},
       [](const std::array<int, 4> &, int nind) {
         return std::array<double, 3>{4.0 * nind, nan, 0.0};
       }},
      // cellp(4) not-a-number: every column subtracts pick(4)/cellp(4).
      {"cellp4_nan",
       {0.25, 0.25, 0.25, nan},
       [](const std::array<int, 4> &, int) {
         return std::array<double, 3>{nan, nan, nan};
       }},
  };
  const std::array<double, 2> sens = {0.9, 0.8}, spec = {0.85, 0.9};
  const std::vector<row> rows = chain_rows();
  const std::size_t nind = rows.size();
  const std::int32_t n = static_cast<std::int32_t>(nind), one = 1;
  for (const scorecase &sc : cases) {
    SCOPED_TRACE(sc.name);
    guarded<std::int32_t> tdata = make_tdata(rows);
    std::array<int, 4> seen = {0, 0, 0, 0};
    for (int sweep = 0; sweep < 60; ++sweep) {
      std::vector<double> col(nind);
      for (std::size_t j = 0; j < nind; ++j)  // a fixed spread over (0, 1)
        col[j] = std::fmod(
            0.618033988749895 * static_cast<double>(sweep * 7 + j + 1), 1.0);
      const guarded<double> unif = make_unif({col});
      guarded<double> score(std::vector<double>(3, 0.0));
      score_fn()(&n, tdata.data(), nullptr, &one, nullptr, sens.data(),
                 spec.data(), sc.cellp.data(), score.data(), unif.data());
      std::array<int, 4> cnt = {0, 0, 0, 0};
      for (std::size_t j = 0; j < nind; ++j)
        ++cnt[static_cast<std::size_t>(cell_of(tdata, nind, j) - 1)];
      for (std::size_t k = 0; k < 4; ++k) seen[k] += cnt[k];
      const std::array<double, 3> want = sc.want(cnt, n);
      for (std::size_t k = 0; k < 3; ++k) {
        if (std::isnan(want[k]))
          EXPECT_TRUE(std::isnan(score[k]))
              << "sweep " << sweep << " column " << k + 1;
        else
          EXPECT_EQ(score[k], want[k])
              << "sweep " << sweep << " column " << k + 1;
      }
    }
    if (std::string(sc.name) ==
        "quarter") {  // the chain really visits every cell
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_GT(seen[k], 0) << "cell " << k + 1;
    }
  }
}

// A u above every threshold draws cell 4 and one below every threshold cell
// 1, whatever the weights: a sweep all in cell 4 subtracts 1/cellp(4) from
// each column once per individual, one all in cell 1 adds 1/cellp(1) to
// column 1 alone.
TEST(ScoreArithmetic, SweepsAllInOneCell) {
  const params par;
  const std::vector<row> rows = chain_rows();
  const std::size_t nind = rows.size();
  const std::int32_t n = static_cast<std::int32_t>(nind), niter = 2;
  const guarded<double> unif = make_unif(
      {std::vector<double>(nind, 2.0), std::vector<double>(nind, -1.0)});
  guarded<std::int32_t> tdata = make_tdata(rows);
  guarded<double> score(std::vector<double>(6, 0.0));
  score_fn()(&n, tdata.data(), nullptr, &niter, nullptr, par.sens.data(),
             par.spec.data(), par.cellp.data(), score.data(), unif.data());
  const double nd = static_cast<double>(nind);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(score[k * 2], -nd / 0.05, 1e-12 * nd / 0.05)
        << "column " << k + 1;
  EXPECT_NEAR(score[1], nd / 0.7, 1e-12 * nd / 0.7);
  EXPECT_EQ(score[3], 0.0);
  EXPECT_EQ(score[5], 0.0);
  for (std::size_t j = 0; j < nind; ++j) EXPECT_EQ(cell_of(tdata, nind, j), 1);
}

}  // namespace
