// protocol_design_test.cpp - every protocol's operating characteristics
// against a literal enumeration of every member cell (and, for arrays,
// every pattern of pool outcomes), the closed form of a one-trait two-stage
// screening with its own pool accuracy, the comparison of configurations
// and the options it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/design/design.h"
#include "host/design/protocols.h"
#include "host/util/errors.h"

namespace pairgibbs::host {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// What enumeration gives: tests per individual and the masses of (truth,
// call) per trait, averaged over a unit's individuals.
struct literal {
  long double tests = 0;
  long double calls[2][2][2] = {};
};

// P(a test at `stage` of n members, on truth y, positive for either trait),
// as one minus both negative.
long double positive(const accuracy_model &a, int stage, std::int64_t n,
                     int y) {
  const test_accuracy t = accuracy_at(a, stage, n);
  const long double neg1 = (y & 1) ? 1.0L - t.sens[0] : t.spec[0];
  const long double neg2 = (y & 2) ? 1.0L - t.sens[1] : t.spec[1];
  return 1.0L - neg1 * neg2;
}

long double own_positive(const accuracy_model &a, int t, int truly) {
  const test_accuracy &i = a.individual;
  return truly ? i.sens[t] : 1.0L - i.spec[t];
}

void add_calls(literal &r, long double weight, long double reach, int cell,
               const accuracy_model &a) {
  for (int t = 0; t < 2; ++t) {
    const int truly = (cell >> t) & 1;
    const long double pos = reach * own_positive(a, t, truly);
    r.calls[t][truly][1] += weight * pos;
    r.calls[t][truly][0] += weight * (1.0L - pos);
  }
}

// A nested protocol written out: the groups of one master pool, each
// split into consecutive groups of the next size, and for every cell of
// every member, each group's chance of being tested is the product of its
// ancestors' chances of testing positive (the tests are independent given
// the cells).
literal enumerate_nested(const std::vector<int> &stages, const cell4 &cellp,
                         const accuracy_model &a) {
  struct group {
    int stage, from, to, parent;
  };
  std::vector<group> groups{{1, 0, stages[0], -1}};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const group here = groups[g];
    if (static_cast<std::size_t>(here.stage) == stages.size()) continue;
    const int size = stages[static_cast<std::size_t>(here.stage)];
    for (int f = here.from; f < here.to; f += size)
      groups.push_back({here.stage + 1, f, std::min(here.to, f + size),
                        static_cast<int>(g)});
  }
  const int m = stages[0];
  literal r;
  std::vector<int> cell(static_cast<std::size_t>(m));
  std::vector<long double> tested(groups.size()), pos(groups.size());
  for (long code = 0; code < (1L << (2 * m)); ++code) {
    long double p = 1;
    for (int i = 0; i < m; ++i) {
      cell[i] = static_cast<int>((code >> (2 * i)) & 3);
      p *= cellp[cell[i]];
    }
    if (p == 0) continue;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      int truth = 0;
      for (int i = groups[g].from; i < groups[g].to; ++i) truth |= cell[i];
      pos[g] =
          positive(a, groups[g].stage, groups[g].to - groups[g].from, truth);
      tested[g] = groups[g].parent < 0
                      ? 1.0L
                      : tested[groups[g].parent] * pos[groups[g].parent];
      r.tests += p * tested[g] / m;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (static_cast<std::size_t>(groups[g].stage) != stages.size()) continue;
      for (int i = groups[g].from; i < groups[g].to; ++i) {
        const long double reach = tested[g] * pos[g];
        r.tests += p * reach / m;
        add_calls(r, p / m, reach, cell[i], a);
      }
    }
  }
  return r;
}

// An array written out: every cell of every specimen, every pattern of
// row and column outcomes, and the rule applied specimen by specimen.
literal enumerate_array(int rows, int cols, const cell4 &cellp,
                        const accuracy_model &a) {
  const int n = rows * cols;
  literal r;
  std::vector<int> cell(static_cast<std::size_t>(n));
  std::vector<long double> pos(static_cast<std::size_t>(rows + cols));
  std::vector<double> tested(static_cast<std::size_t>(n));
  for (long code = 0; code < (1L << (2 * n)); ++code) {
    long double p = 1;
    for (int i = 0; i < n; ++i) {
      cell[i] = static_cast<int>((code >> (2 * i)) & 3);
      p *= cellp[cell[i]];
    }
    if (p == 0) continue;
    for (int k = 0; k < rows + cols; ++k) {
      int truth = 0;
      for (int i = 0; i < n; ++i)
        if (k < rows ? i / cols == k : i % cols == k - rows) truth |= cell[i];
      pos[k] = positive(a, 1, k < rows ? cols : rows, truth);
    }
    // Each specimen's chance of being tested given the cells, over every
    // pattern of outcomes (a short sum, in double).
    std::fill(tested.begin(), tested.end(), 0.0);
    for (int pattern = 0; pattern < (1 << (rows + cols)); ++pattern) {
      double q = 1;
      for (int k = 0; k < rows + cols; ++k)
        q *= static_cast<double>((pattern >> k) & 1 ? pos[k] : 1.0L - pos[k]);
      const bool any_row = (pattern & ((1 << rows) - 1)) != 0;
      const bool any_col = (pattern >> rows) != 0;
      for (int i = 0; i < n; ++i) {
        const bool rp = (pattern >> (i / cols)) & 1;
        const bool cp = (pattern >> (rows + i % cols)) & 1;
        if (any_row && any_col ? rp && cp : rp || cp) tested[i] += q;
      }
    }
    r.tests += p * (rows + cols) / n;
    for (int i = 0; i < n; ++i) {
      r.tests += p * tested[i] / n;
      add_calls(r, p / n, tested[i], cell[i], a);
    }
  }
  return r;
}

void expect_close(double got, long double want, double tol,
                  const std::string &what) {
  if (std::isnan(static_cast<double>(want))) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got << ", want NaN";
    return;
  }
  EXPECT_NEAR(got, static_cast<double>(want), tol) << what;
}

long double share(long double part, long double other) {
  return part + other > 0 ? part / (part + other)
                          : std::numeric_limits<long double>::quiet_NaN();
}

void expect_matches(const protocol_point &got, const literal &want,
                    const std::string &where) {
  // The enumeration's long double sums of up to 4^9 * 64 terms carry
  // errors near 1e-15; the engine's short double sums near 1e-15 too.
  const double tol = 1e-12;
  expect_close(got.tests_per_individual, want.tests, tol, where + " tests");
  for (int t = 0; t < 2; ++t) {
    const auto &w = want.calls[t];
    const std::string tr = where + " trait " + std::to_string(t + 1);
    for (int truth = 0; truth < 2; ++truth)
      for (int call = 0; call < 2; ++call)
        expect_close(
            got.calls[t][truth][call], w[truth][call], tol,
            tr + " mass " + std::to_string(truth) + std::to_string(call));
    // Ratios divide by masses of at least 0.04: 50 times the tolerance.
    expect_close(got.sensitivity[t], share(w[1][1], w[1][0]), 50 * tol,
                 tr + " sensitivity");
    expect_close(got.specificity[t], share(w[0][0], w[0][1]), 50 * tol,
                 tr + " specificity");
    expect_close(got.ppv[t], share(w[1][1], w[0][1]), 50 * tol, tr + " ppv");
    expect_close(got.npv[t], share(w[0][0], w[1][0]), 50 * tol, tr + " npv");
  }
}

// Accuracies that tell the stages and sizes apart: pools and subpools
// each their own, and a dilution table losing sensitivity with size.
accuracy_model by_stage() {
  accuracy_model a;
  a.individual = {{0.95, 0.9}, {0.97, 0.96}};
  a.pooled = {{{0.85, 0.8}, {0.99, 0.98}}, {{0.9, 0.7}, {0.93, 0.95}}};
  return a;
}

accuracy_model diluted() {
  accuracy_model a;
  a.individual = {{0.95, 0.9}, {0.97, 0.96}};
  a.dilution = {{1, {{0.95, 0.9}, {0.97, 0.96}}},
                {4, {{0.9, 0.8}, {0.98, 0.97}}},
                {9, {{0.7, 0.6}, {0.995, 0.99}}}};
  return a;
}

// The accuracies a case is read with.
enum class reading { by_stage, diluted };

struct protocol_case {
  const char *name;
  protocol p;
  const char *sizes;  // as configuration_name writes them, commas only
  reading accuracy;
};

// Cells above 0 for every pair, with the traits linked.
const cell4 cellp{0.7, 0.12, 0.08, 0.1};

// Printed by name: gtest would print the bytes, padding included.
void PrintTo(const protocol_case &c, std::ostream *os) { *os << c.name; }

const protocol_case protocol_cases[] = {
    {"pool_of_one", protocol::two_stage, "1", reading::by_stage},
    {"pools_of_four", protocol::two_stage, "4", reading::diluted},
    {"three_stages", protocol::hierarchical, "6,3,1", reading::by_stage},
    // Subpools of 3, 3 and a subpool of one, tested and retested.
    {"three_stages_with_a_rest", protocol::hierarchical, "7,3,1",
     reading::by_stage},
    {"four_stages_diluted", protocol::hierarchical, "8,4,2,1",
     reading::diluted},
    {"master_of_five_in_twos", protocol::hierarchical, "5,2,1",
     reading::diluted},
    {"array_2x2", protocol::array, "2,2", reading::by_stage},
    {"array_2x3", protocol::array, "2,3", reading::diluted},
    {"array_3x2", protocol::array, "3,2", reading::diluted},
    {"array_3x3", protocol::array, "3,3", reading::by_stage},
    {"individual", protocol::individual, "1", reading::by_stage},
};

configuration configuration_of(const protocol_case &c) {
  configuration out{c.p, {}};
  for (const char *at = c.sizes; *at;) {
    char *end = nullptr;
    out.sizes.push_back(static_cast<int>(std::strtol(at, &end, 10)));
    at = *end == ',' ? end + 1 : end;
  }
  return out;
}

class ProtocolEnumeration : public ::testing::TestWithParam<protocol_case> {};

TEST_P(ProtocolEnumeration, MatchesEveryCellAndOutcome) {
  const protocol_case &c = GetParam();
  const configuration config = configuration_of(c);
  const accuracy_model a =
      c.accuracy == reading::by_stage ? by_stage() : diluted();
  const protocol_point got = operating_characteristics(config, cellp, a, {});
  literal want;
  if (c.p == protocol::array) {
    want = enumerate_array(config.sizes[0], config.sizes[1], cellp, a);
  } else if (c.p == protocol::individual) {
    for (int cell = 0; cell < 4; ++cell) {
      add_calls(want, cellp[cell], 1.0L, cell, a);
      want.tests += cellp[cell];
    }
  } else {
    std::vector<int> stages = config.sizes;
    if (c.p == protocol::hierarchical) stages.pop_back();
    want = enumerate_nested(stages, cellp, a);
  }
  expect_matches(got, want, c.name);
}

INSTANTIATE_TEST_SUITE_P(Configurations, ProtocolEnumeration,
                         ::testing::ValuesIn(protocol_cases),
                         [](const auto &p) {
                           return std::string(p.param.name);
                         });

// One trait (nobody carries trait 2, whose tests never err positive), the
// pool test with its own accuracy: Dorfman's screening with errors.
// Tests: 1/k + P(pool +); a carrier is found by two positive tests; a
// non-carrier is called positive when its pool is (its k - 1 mates with a
// carrier among them, or a false positive) and its own test errs.
TEST(ProtocolClosedForm, OneTraitTwoStageWithItsOwnPoolAccuracy) {
  const double p = 0.04, se_pool = 0.88, sp_pool = 0.97, se = 0.95, sp = 0.99;
  accuracy_model a;
  a.individual = {{se, 0.5}, {sp, 1.0}};
  a.pooled = {{{se_pool, 0.5}, {sp_pool, 1.0}}};
  const cell4 one_trait{1 - p, p, 0, 0};
  for (int k : {1, 2, 5, 11, 30}) {
    const protocol_point o =
        operating_characteristics({protocol::two_stage, {k}}, one_trait, a, {});
    const auto pool_pos = [&](int members) {
      const double clean = std::pow(1 - p, members);
      return se_pool * (1 - clean) + (1 - sp_pool) * clean;
    };
    const std::string where = "k = " + std::to_string(k);
    EXPECT_NEAR(o.tests_per_individual, 1.0 / k + pool_pos(k), 1e-14) << where;
    EXPECT_NEAR(o.sensitivity[0], se_pool * se, 1e-14) << where;
    const double mates = 1 - std::pow(1 - p, k - 1);
    const double neg_pool_pos = se_pool * mates + (1 - sp_pool) * (1 - mates);
    EXPECT_NEAR(o.specificity[0], 1 - neg_pool_pos * (1 - sp), 1e-14) << where;
    const double called = p * se_pool * se + (1 - p) * neg_pool_pos * (1 - sp);
    EXPECT_NEAR(o.ppv[0], p * se_pool * se / called, 1e-13) << where;
    EXPECT_TRUE(std::isnan(o.sensitivity[1])) << where;
    EXPECT_EQ(o.specificity[1], 1.0) << where;
  }
}

// Perfect tests and one trait: a three-stage hierarchy tests its master
// pool, its subpools when the master pool carries the trait, and the
// members of each subpool that carries it.
TEST(ProtocolClosedForm, PerfectTestsCountTheCarriers) {
  accuracy_model a;
  a.individual = {{1, 1}, {1, 1}};
  const double p = 0.05, q = 1 - p;
  const cell4 one_trait{q, p, 0, 0};
  const protocol_point h = operating_characteristics(
      {protocol::hierarchical, {12, 4, 1}}, one_trait, a, {});
  EXPECT_NEAR(h.tests_per_individual,
              (1 + 3 * (1 - std::pow(q, 12)) + 12 * (1 - std::pow(q, 4))) / 12,
              1e-14);
  EXPECT_EQ(h.sensitivity[0], 1.0);
  EXPECT_EQ(h.specificity[0], 1.0);
}

// An array and its transpose have the same figures, and a hierarchy whose
// subpools are individuals is the two-stage protocol.
TEST(ProtocolClosedForm, SymmetriesOfTheConfigurations) {
  const accuracy_model a = diluted();
  const protocol_point rc =
      operating_characteristics({protocol::array, {2, 7}}, cellp, a, {});
  const protocol_point cr =
      operating_characteristics({protocol::array, {7, 2}}, cellp, a, {});
  EXPECT_NEAR(rc.tests_per_individual, cr.tests_per_individual, 1e-15);
  for (int t = 0; t < 2; ++t) {
    EXPECT_NEAR(rc.sensitivity[t], cr.sensitivity[t], 1e-15);
    EXPECT_NEAR(rc.specificity[t], cr.specificity[t], 1e-15);
  }
  const protocol_point two =
      operating_characteristics({protocol::two_stage, {6}}, cellp, a, {});
  const protocol_point hier =
      operating_characteristics({protocol::hierarchical, {6, 1}}, cellp, a, {});
  EXPECT_EQ(two.tests_per_individual, hier.tests_per_individual);
  EXPECT_EQ(two.calls, hier.calls);
}

// --- the comparison ----------------------------------------------------------

comparison_options all_protocols(int max_size) {
  comparison_options o;
  o.protocols = {protocol::two_stage, protocol::hierarchical, protocol::array,
                 protocol::individual};
  o.max_size = max_size;
  return o;
}

TEST(ProtocolComparison, CoversEveryConfigurationAndPicksTheCheapest) {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  const cell4 demo{0.9, 0.05, 0.035, 0.015};
  const comparison c = compare_protocols(demo, a, all_protocols(10));
  // 10 pools, splits m,s,1 of 3..10 (1 + ... + 8 = 36), arrays 2..10 with
  // r <= c (45), and one individual test.
  ASSERT_EQ(c.points.size(), 10u + 36u + 45u + 1u);
  EXPECT_EQ(c.left_out, 0);
  ASSERT_TRUE(c.best.has_value());
  for (const protocol_point &o : c.points)
    EXPECT_GE(o.cost_per_individual, c.points[*c.best].cost_per_individual);
  ASSERT_EQ(c.best_by_protocol.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(c.best_by_protocol[k].has_value());
    const protocol_point &b = c.points[*c.best_by_protocol[k]];
    EXPECT_EQ(b.config.p, c.options.protocols[k]);
    for (const protocol_point &o : c.points) {
      if (o.config.p == b.config.p) {
        EXPECT_GE(o.cost_per_individual, b.cost_per_individual);
      }
    }
    // Those near the best are within 2% of it, the best among them.
    bool has_best = false;
    for (const std::size_t i : c.near_best_by_protocol[k]) {
      EXPECT_LE(c.points[i].cost_per_individual, 1.02 * b.cost_per_individual);
      has_best = has_best || i == *c.best_by_protocol[k];
    }
    EXPECT_TRUE(has_best);
  }
  EXPECT_EQ(c.points[*c.best_by_protocol[3]].tests_per_individual, 1.0);
}

// Pooling sensitivity falls with the pool size under the dilution table,
// so a level the laboratory must keep pulls the choice to smaller pools
// (by cost alone, larger pools would look cheaper still: they are
// retested less, missing carriers); without dilution the same level leaves
// the choice where it was.
TEST(ProtocolComparison, DilutionMovesTheBestPoolSizeDown) {
  const cell4 cells{0.96, 0.02, 0.015, 0.005};
  accuracy_model flat;
  flat.individual = {{0.97, 0.95}, {0.99, 0.99}};
  accuracy_model diluting = flat;
  diluting.dilution = {{1, {{0.97, 0.95}, {0.99, 0.99}}},
                       {4, {{0.93, 0.9}, {0.99, 0.99}}},
                       {16, {{0.7, 0.65}, {0.995, 0.995}}},
                       {32, {{0.5, 0.45}, {0.998, 0.998}}}};
  comparison_options o;
  o.protocols = {protocol::two_stage};
  o.max_size = 32;
  o.min_sensitivity = 0.87;
  const comparison without = compare_protocols(cells, flat, o);
  const comparison with = compare_protocols(cells, diluting, o);
  ASSERT_TRUE(without.best && with.best);
  const int plain = without.points[*without.best].config.sizes[0];
  const int lower = with.points[*with.best].config.sizes[0];
  o.min_sensitivity = nan;
  EXPECT_EQ(compare_protocols(cells, flat, o).best, without.best);
  EXPECT_LT(lower, plain);
  EXPECT_GE(with.points[*with.best].sensitivity[1], 0.87);
  // The two-stage table chooses the same way.
  design_options d;
  for (int k = 1; k <= 32; ++k) d.pool_sizes.push_back(k);
  d.min_sensitivity = 0.87;
  EXPECT_EQ(design(cells, diluting, d).choice.best_meeting_both, lower);
  EXPECT_EQ(design(cells, flat, d).choice.best_meeting_both, plain);
}

TEST(ProtocolComparison, LeavesOutWhatTheDilutionTableDoesNotCover) {
  accuracy_model a = diluted();  // pools of 1 to 9
  const comparison c = compare_protocols(cellp, a, all_protocols(12));
  for (const protocol_point &o : c.points)
    for (const std::int64_t k : pooled_sizes(o.config))
      EXPECT_LE(k, 9) << configuration_name(o.config);
  // Two-stage 10..12 (3), splits of 10..12 (8 + 9 + 10), arrays with a
  // side of 10..12 (9 + 10 + 11 + ... : r <= c, c >= 10: 9 + 10 + 11).
  EXPECT_EQ(c.left_out, 3 + 27 + 30);
  comparison_options pools_only = all_protocols(12);
  pools_only.protocols = {protocol::two_stage};
  a.dilution.erase(a.dilution.begin());  // from 4 up: pools of 1 to 3 out
  const comparison d = compare_protocols(cellp, a, pools_only);
  EXPECT_EQ(d.points.front().config.sizes, std::vector<int>{4});
}

TEST(ProtocolComparison, NamesConfigurationsAndTheirPooledSizes) {
  struct named {
    protocol_case c;
    const char *name;
    const char *pooled;  // every pooled group's size, ascending
  };
  const named cases[] = {
      {{"", protocol::two_stage, "5", reading::by_stage}, "5", "5"},
      {{"", protocol::hierarchical, "16,4,1", reading::by_stage},
       "16,4,1",
       "4,16"},
      {{"", protocol::hierarchical, "7,3,1", reading::by_stage},
       "7,3,1",
       "1,3,7"},
      {{"", protocol::hierarchical, "10,4,2,1", reading::by_stage},
       "10,4,2,1",
       "2,4,10"},
      {{"", protocol::array, "10,12", reading::by_stage}, "10x12", "10,12"},
      {{"", protocol::individual, "1", reading::by_stage}, "1", ""},
  };
  for (const named &n : cases) {
    const configuration c = configuration_of(n.c);
    EXPECT_EQ(configuration_name(c), n.name);
    std::string pooled;
    for (const std::int64_t k : pooled_sizes(c))
      pooled += (pooled.empty() ? "" : ",") + std::to_string(k);
    EXPECT_EQ(pooled, n.pooled) << n.name;
  }
}

TEST(ProtocolComparison, RefusesBadConfigurationsAndOptions) {
  const accuracy_model a = by_stage();
  for (const configuration &c :
       {configuration{protocol::two_stage, {0}},
        configuration{protocol::two_stage, {2, 1}},
        configuration{protocol::hierarchical, {4, 4, 1}},
        configuration{protocol::hierarchical, {8, 2}},
        configuration{protocol::array, {3}},
        configuration{protocol::individual, {2}},
        configuration{protocol::any, {1}}})
    EXPECT_THROW(operating_characteristics(c, cellp, a, {}), usage_error)
        << configuration_name(c);
  struct bad {
    std::function<void(comparison_options &)> change;
    const char *message;
  };
  const bad cases[] = {
      {[](comparison_options &o) { o.protocols.clear(); }, "no protocol"},
      {[](comparison_options &o) { o.protocols.push_back(protocol::array); },
       "the protocol array is given twice"},
      {[](comparison_options &o) { o.protocols = {protocol::any}; },
       "\"any\" is no protocol to plan"},
      {[](comparison_options &o) { o.max_size = 0; }, "from 1 to 1000, not 0"},
      {[](comparison_options &o) {
         o.costs = {0, 0};
       },
       "are both 0"},
      {[](comparison_options &o) { o.min_sensitivity = 2; },
       "a probability in [0, 1], not 2"},
  };
  for (const bad &b : cases) {
    comparison_options o = all_protocols(5);
    b.change(o);
    try {
      compare_protocols(cellp, a, o);
      ADD_FAILURE() << "accepted: " << b.message;
    } catch (const usage_error &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
          << e.what();
    }
  }
  accuracy_model high = diluted();
  high.dilution.erase(high.dilution.begin(), high.dilution.begin() + 2);
  comparison_options pools = all_protocols(5);
  pools.protocols = {protocol::two_stage};
  EXPECT_THROW(compare_protocols(cellp, high, pools), usage_error);
  EXPECT_THROW(compare_protocols({0.5, 0.5, 0.5, 0.5}, a, all_protocols(5)),
               input_error);
}

}  // namespace
}  // namespace pairgibbs::host
