// joint_protocol_test.cpp - the joint MLE of cells and accuracies on
// hierarchical and array screenings, against a direct search over the
// likelihood enumerated over every status assignment of each component;
// which accuracy classes (by stage) the data identify; the two-stage data
// read as tests giving the two-stage numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/exact/joint_estimate.h"
#include "host/report/accuracy_report.h"
#include "host/util/errors.h"
#include "protocol_cases.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// The screening's components (individuals joined by the tests they share)
// as screenings of their own, each with how often it occurs: the
// likelihood is their product, and identical ones need one enumeration.
std::vector<std::pair<screening_tests, int>> components(
    const screening_tests &s) {
  const std::size_t n = s.ids.size();
  std::vector<std::size_t> up(n);
  for (std::size_t i = 0; i < n; ++i) up[i] = i;
  const auto root = [&](std::size_t x) {
    while (up[x] != x) x = up[x] = up[up[x]];
    return x;
  };
  for (std::size_t t = 0; t < s.ntests(); ++t)
    for (std::int64_t m = s.offsets[t] + 1; m < s.offsets[t + 1]; ++m)
      up[root(
          static_cast<std::size_t>(s.members[static_cast<std::size_t>(m)]))] =
          root(static_cast<std::size_t>(
              s.members[static_cast<std::size_t>(s.offsets[t])]));
  std::map<std::size_t, std::vector<std::size_t>> tests_of;
  for (std::size_t t = 0; t < s.ntests(); ++t)
    tests_of[root(static_cast<std::size_t>(
                 s.members[static_cast<std::size_t>(s.offsets[t])]))]
        .push_back(t);
  std::map<std::string, std::pair<screening_tests, int>> seen;
  for (const auto &[r, tests] : tests_of) {
    screening_tests c;
    std::map<std::int32_t, std::int32_t> local;
    std::string key;
    for (std::size_t t : tests) {
      std::vector<std::int32_t> covered;
      for (std::int64_t m = s.offsets[t]; m < s.offsets[t + 1]; ++m) {
        const std::int32_t i = s.members[static_cast<std::size_t>(m)];
        const auto [it, added] =
            local.emplace(i, static_cast<std::int32_t>(local.size()));
        if (added) {
          c.ids.push_back(s.ids[static_cast<std::size_t>(i)]);
          c.lines.push_back(0);
        }
        covered.push_back(it->second);
      }
      std::sort(covered.begin(), covered.end());
      c.add_test("g", s.outcomes[t], s.stages[t], 0, covered);
      key += std::to_string(s.stages[t]) + ":" + std::to_string(s.outcomes[t]) +
             ":";
      for (std::int32_t i : covered) key += std::to_string(i) + ",";
      key += ";";
    }
    auto [it, added] = seen.emplace(key, std::make_pair(c, 0));
    ++it->second.second;
  }
  std::vector<std::pair<screening_tests, int>> r;
  for (auto &[k, v] : seen) r.push_back(v);
  return r;
}

// The log-likelihood of the components, each summed over its 4^n status
// assignments (without the derivatives test::enumerate also forms).
double brute_loglik(const std::vector<std::pair<screening_tests, int>> &parts,
                    const accuracy_model &a, const cell4 &p) {
  double l = 0;
  std::vector<int> cell;
  for (const auto &[c, count] : parts) {
    const std::size_t n = c.ids.size();
    // Each test's chance of its outcome by the group's truth.
    std::vector<cell4> chance(c.ntests());
    for (std::size_t k = 0; k < c.ntests(); ++k)
      for (int truth = 0; truth < 4; ++truth)
        chance[k][static_cast<std::size_t>(truth)] = outcome_probability(
            a, c.stages[k], c.size(k), truth, c.outcomes[k]);
    cell.assign(n, 0);
    double lik = 0;
    for (std::size_t code = 0; code < (std::size_t{1} << (2 * n)); ++code) {
      double t = 1;
      for (std::size_t i = 0; i < n; ++i) {
        cell[i] = static_cast<int>((code >> (2 * i)) & 3);
        t *= p[static_cast<std::size_t>(cell[i])];
      }
      for (std::size_t k = 0; k < c.ntests() && t > 0; ++k) {
        int truth = 0;
        for (std::int64_t m = c.offsets[k]; m < c.offsets[k + 1]; ++m)
          truth |= cell[static_cast<std::size_t>(
              c.members[static_cast<std::size_t>(m)])];
        t *= chance[k][static_cast<std::size_t>(truth)];
      }
      lik += t;
    }
    l += count * std::log(lik);
  }
  return l;
}

// The model with the free accuracies (by class, then sens1 .. spec2) set
// from x.
accuracy_model with_free(accuracy_model a,
                         const std::vector<accuracy_flags> &free,
                         const std::vector<double> &x) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < free.size(); ++k) {
    test_accuracy c = class_accuracy(a, static_cast<std::int32_t>(k));
    for (std::size_t j = 0; j < 4; ++j)
      if (free[k][j]) (j < 2 ? c.sens[j] : c.spec[j - 2]) = x[at++];
    set_class_accuracy(a, static_cast<std::int32_t>(k), c);
  }
  return a;
}

// A compass search over the cells and the free accuracies, knowing nothing
// of gradients or faces: moves a fraction h of one cell's probability to
// another, or an accuracy by h times its distance to the bound it moves
// towards, while that helps, keeping sens + spec >= 1; h doubles after a
// success and halves when nothing helps.
struct search_point {
  cell4 p;
  std::vector<double> a;  // the free accuracies
};

search_point direct_search(
    const std::function<double(const cell4 &, const std::vector<double> &)> &f,
    const std::function<bool(const std::vector<double> &)> &feasible,
    search_point x) {
  double best = f(x.p, x.a);
  for (double h = 0.25; h > 1e-9;) {
    bool moved = false;
    for (std::size_t a = 0; a < 4; ++a)
      for (std::size_t b = 0; b < 4; ++b) {
        if (a == b) continue;
        search_point y = x;
        y.p[a] -= h * x.p[a];
        y.p[b] += h * x.p[a];
        const double l = f(y.p, y.a);
        if (l > best) best = l, x = y, moved = true;
      }
    for (std::size_t j = 0; j < x.a.size(); ++j)
      for (double dir : {-1.0, 1.0}) {
        search_point y = x;
        y.a[j] += dir * h * (dir > 0 ? 1 - x.a[j] : x.a[j]);
        if (!feasible(y.a)) continue;
        const double l = f(y.p, y.a);
        if (l > best) best = l, x = y, moved = true;
      }
    h = moved ? std::min(2 * h, 0.5) : h / 2;
  }
  return x;
}

// The free accuracies of r in the order of with_free, and their SEs.
std::vector<double> free_values(const joint_result &r,
                                const std::vector<accuracy_flags> &free,
                                bool se = false) {
  std::vector<double> v;
  for (std::size_t k = 0; k < free.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j) {
      if (!free[k][j]) continue;
      if (k == 0)
        v.push_back(se ? r.accuracy_se[j] : r.accuracy[j]);
      else
        v.push_back(se ? r.pooled[k - 1].se[j] : r.pooled[k - 1].accuracy[j]);
    }
  return v;
}

struct protocol_mle_case {
  const char *name;
  bool array;              // else hierarchical
  std::vector<int> shape;  // pool sizes, or rows and columns
  std::int64_t n;
  std::uint64_t seed;
  std::vector<accuracy_flags> free;
};

void PrintTo(const protocol_mle_case &c, std::ostream *os) { *os << c.name; }

// The truth: accuracy by stage, individual tests the best.
accuracy_model staged() {
  accuracy_model a;
  a.individual = test::acc(0.97, 0.95, 0.99, 0.98);
  a.pooled = {test::acc(0.9, 0.88, 0.96, 0.95),
              test::acc(0.93, 0.9, 0.97, 0.97)};
  return a;
}

const cell4 truth_cells{0.8, 0.09, 0.07, 0.04};

screening_tests simulated(const protocol_mle_case &c, const accuracy_model &a) {
  if (c.array) {
    const array_simulation sim =
        simulate_array(a, truth_cells, c.n, c.shape[0], c.shape[1], c.seed);
    return array_tests(sim.rows, "a.csv");
  }
  const hierarchical_simulation sim =
      simulate_hierarchical(a, truth_cells, c.n, c.shape, c.seed);
  return hierarchical_tests(sim.rows, sim.stages, "h.csv");
}

class JointProtocolMle : public ::testing::TestWithParam<protocol_mle_case> {};

TEST_P(JointProtocolMle, NoDirectSearchOfTheEnumeratedLikelihoodDoesBetter) {
  const protocol_mle_case &c = GetParam();
  accuracy_model truth = staged();
  if (c.array) truth.pooled.resize(1);  // rows and columns are stage 1
  const screening_tests s = simulated(c, truth);
  // Start the free accuracies away from the truth.
  std::vector<double> start_values;
  for (std::size_t k = 0; k < c.free.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j)
      if (c.free[k][j]) start_values.push_back(0.85);
  const accuracy_model start = with_free(truth, c.free, start_values);
  const joint_result r = estimate_joint(s, start, c.free);
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  ASSERT_TRUE(r.cells.identified) << r.cells.note;

  const auto parts = components(s);
  const auto f = [&](const cell4 &p, const std::vector<double> &a) {
    return brute_loglik(parts, with_free(truth, c.free, a), p);
  };
  const std::vector<double> at = free_values(r, c.free);
  // The engine's likelihood is the enumerated one.
  EXPECT_NEAR(r.cells.loglik, f(r.cells.p, at),
              1e-10 * std::fabs(r.cells.loglik));

  const auto feasible = [&](const std::vector<double> &a) {
    accuracy_model m = with_free(truth, c.free, a);
    for (std::int32_t k = 0; k < accuracy_classes(m); ++k) {
      const test_accuracy x = class_accuracy(m, k);
      for (std::size_t t = 0; t < 2; ++t)
        if (!(x.sens[t] >= 0 && x.sens[t] <= 1 && x.spec[t] >= 0 &&
              x.spec[t] <= 1 && x.sens[t] + x.spec[t] >= 1))
          return false;
    }
    return true;
  };
  const search_point direct =
      direct_search(f, feasible, {{0.25, 0.25, 0.25, 0.25}, start_values});
  const double l_direct = f(direct.p, direct.a);
  EXPECT_LE(l_direct, r.cells.loglik + 1e-9 * std::fabs(r.cells.loglik))
      << "the direct search went higher";
  // The same point, within a tenth of a standard error.
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(direct.p[k], r.cells.p[k], 0.1 * r.cells.se[k]) << "cell " << k;
  const std::vector<double> se = free_values(r, c.free, true);
  for (std::size_t j = 0; j < at.size(); ++j) {
    ASSERT_TRUE(std::isfinite(se[j])) << "free accuracy " << j;
    EXPECT_NEAR(direct.a[j], at[j], 0.1 * se[j]) << "free accuracy " << j;
  }
}

accuracy_flags flags(bool s1, bool s2, bool c1, bool c2) {
  return {s1, s2, c1, c2};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JointProtocolMle,
    ::testing::Values(
        // Three stages: master pools of 4, subpools of 2; the individual
        // tests' trait-1 sensitivity and the master pools' trait-1
        // accuracies free.
        protocol_mle_case{"three stages",
                          false,
                          {4, 2, 1},
                          2000,
                          21,
                          {flags(true, false, false, false),
                           flags(true, false, true, false)}},
        // 2 x 2 arrays: the row and column pools' trait-2 specificity and
        // the individual tests' trait-2 sensitivity free.
        protocol_mle_case{"2x2 arrays",
                          true,
                          {2, 2},
                          1600,
                          22,
                          {flags(false, true, false, false),
                           flags(false, false, false, true)}}),
    [](const auto &i) { return test::test_name(i.param.name); });

// Which stages' accuracies the data identify: estimable where their tests
// carry information, "not identified" where no test takes them or where
// their pools never tested positive.
struct identification_case {
  const char *name;
  std::vector<test::test_row> tests;  // empty: simulate three stages
  int n;
  std::vector<accuracy_flags> free;
  std::vector<std::string> unidentified;  // those that must be listed
  std::vector<std::string> identified;    // those that must not be
};

void PrintTo(const identification_case &c, std::ostream *os) { *os << c.name; }

class JointStageIdentification
    : public ::testing::TestWithParam<identification_case> {};

TEST_P(JointStageIdentification, IsSaidForEachStage) {
  const identification_case &c = GetParam();
  accuracy_model start = staged();
  // A third pooled stage that no test reaches.
  start.pooled.push_back(test::acc(0.9, 0.9, 0.95, 0.95));
  screening_tests s;
  if (c.tests.empty()) {
    const hierarchical_simulation sim =
        simulate_hierarchical(staged(), truth_cells, c.n, {4, 2, 1}, 31);
    s = hierarchical_tests(sim.rows, sim.stages, "h.csv");
  } else {
    s = test::make(c.n, c.tests);
  }
  const joint_result r = estimate_joint(s, start, c.free);
  const auto listed = [&](const std::string &name) {
    return std::find(r.unidentified.begin(), r.unidentified.end(), name) !=
           r.unidentified.end();
  };
  for (const std::string &name : c.unidentified)
    EXPECT_TRUE(listed(name))
        << name << " should be not identified; note: " << r.cells.note;
  for (const std::string &name : c.identified)
    EXPECT_FALSE(listed(name))
        << name << " should be identified; note: " << r.cells.note;
  EXPECT_EQ(r.cells.identified, c.unidentified.empty());
  ASSERT_EQ(r.pooled.size(), 3u);
  EXPECT_FALSE(r.pooled[2].tested);
  // A parameter not identified has no standard error.
  for (std::size_t k = 0; k < r.pooled.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j)
      if (listed(r.pooled[k].name + " " + accuracy_names[j])) {
        EXPECT_TRUE(std::isnan(r.pooled[k].se[j]));
      }
}

std::vector<test::test_row> negative_master_pools() {
  std::vector<test::test_row> rows;
  for (int g = 0; g < 10; ++g)
    rows.push_back({"M", 0, 1, {4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3}});
  return rows;
}

const accuracy_flags none{};

INSTANTIATE_TEST_SUITE_P(
    Cases, JointStageIdentification,
    ::testing::Values(
        identification_case{
            "stage accuracies with tests",
            {},
            4000,
            {flags(true, false, true, false), flags(true, false, false, false)},
            {},
            {"sens1", "spec1", "stage 1 sens1"}},
        identification_case{"a stage with no tests",
                            {},
                            4000,
                            {flags(true, false, false, false), none, none,
                             flags(true, false, false, false)},
                            {"stage 3 sens1"},
                            {"sens1"}},
        identification_case{"pools that never tested positive",
                            negative_master_pools(),
                            40,
                            {none, flags(true, false, false, false)},
                            {"stage 1 sens1"},
                            {}}),
    [](const auto &i) { return test::test_name(i.param.name); });

// Two-stage data read as tests, with one pair of accuracies, give the
// two-stage joint MLE.
TEST(JointProtocolTwoStage, ThroughTestsAsTheTwoStageRoute) {
  const model truth{{0.93, 0.9}, {0.97, 0.96}, {0.85, 0.07, 0.05, 0.03}};
  const checked_screening cs = check(simulate(truth, 1500, 5, 41).data);
  const accuracy_flags free{true, false, false, true};
  const joint_result a = estimate_joint(cs, truth, free);
  const joint_result b =
      estimate_joint(tests_of(cs), single_accuracy(truth), {free});
  EXPECT_TRUE(b.pooled.empty());
  EXPECT_NEAR(a.cells.loglik, b.cells.loglik, 1e-9 * std::fabs(a.cells.loglik));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(a.cells.p[k], b.cells.p[k], 1e-7);
    EXPECT_NEAR(a.cells.se[k], b.cells.se[k], 1e-7);
  }
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(a.accuracy[j], b.accuracy[j], 1e-7);
    if (free[j]) {
      EXPECT_NEAR(a.accuracy_se[j], b.accuracy_se[j], 1e-7);
    }
  }
}

// A pooled class's accuracies in the table, the notes and the JSON, each
// under its class's name, and in the joint parameters and covariance.
TEST(JointProtocolReport, PooledClassesAreNamed) {
  const hierarchical_simulation sim =
      simulate_hierarchical(staged(), truth_cells, 3000, {4, 2, 1}, 32);
  const screening_tests s = hierarchical_tests(sim.rows, sim.stages, "h.csv");
  const joint_result r = estimate_joint(s, staged(),
                                        {flags(true, false, false, false), none,
                                         flags(false, false, true, false)});
  ASSERT_EQ(r.pooled.size(), 2u);
  const std::string table = joint_table(r);
  EXPECT_NE(table.find("the cells and sens1, stage 2 spec1:"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("Individual tests:\n"), std::string::npos) << table;
  EXPECT_NE(table.find("Pooled tests, stage 1:\n"), std::string::npos) << table;
  EXPECT_NE(table.find("Pooled tests, stage 2:\nsens1 "), std::string::npos)
      << table;
  const ordered_json j = joint_json(r);
  ASSERT_EQ(j["pooled_accuracy"].size(), 2u);
  EXPECT_EQ(j["pooled_accuracy"][1]["name"], "stage 2");
  EXPECT_EQ(j["pooled_accuracy"][1]["free"], ordered_json::array({"spec1"}));
  EXPECT_EQ(j["pooled_accuracy"][1]["spec"][0], r.pooled[1].accuracy[2]);
  EXPECT_EQ(
      j["joint_parameters"],
      ordered_json::array({"00", "10", "01", "11", "sens1", "stage 2 spec1"}));
  ASSERT_TRUE(j["joint_covariance"].is_array());
  const double var = r.pooled[1].se[2] * r.pooled[1].se[2];
  EXPECT_NEAR(j["joint_covariance"][5][5].get<double>(), var, 1e-12 * var);
  EXPECT_EQ(estimated_accuracy(r, staged()).pooled[1].spec[0],
            r.pooled[1].accuracy[2]);
}

// The rows of a dilution table as accuracy classes: the master pools of 4
// take row 4's accuracy, the subpools of 2 row 2's; row 4's trait-1
// accuracies estimated near the truth, under the row's name.
TEST(JointProtocolDilution, ARowIsEstimated) {
  accuracy_model truth;
  truth.individual = test::acc(0.97, 0.95, 0.99, 0.98);
  truth.dilution = {{2, test::acc(0.93, 0.9, 0.97, 0.97)},
                    {4, test::acc(0.88, 0.86, 0.96, 0.95)}};
  const hierarchical_simulation sim =
      simulate_hierarchical(truth, truth_cells, 6000, {4, 2, 1}, 33);
  const screening_tests s = hierarchical_tests(sim.rows, sim.stages, "h.csv");
  accuracy_model start = truth;
  start.dilution[1].accuracy = test::acc(0.8, 0.86, 0.9, 0.95);
  const joint_result r =
      estimate_joint(s, start, {none, none, flags(true, false, true, false)});
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  ASSERT_TRUE(r.cells.identified) << r.cells.note;
  ASSERT_EQ(r.pooled.size(), 2u);
  EXPECT_EQ(r.pooled[1].name, "pool size 4");
  for (std::size_t j : {std::size_t{0}, std::size_t{2}}) {
    const double want = j == 0 ? 0.88 : 0.96;
    EXPECT_NEAR(r.pooled[1].accuracy[j], want, 4 * r.pooled[1].se[j])
        << accuracy_names[j];
  }
  EXPECT_EQ(joint_json(r)["joint_parameters"],
            ordered_json::array({"00", "10", "01", "11", "pool size 4 sens1",
                                 "pool size 4 spec1"}));
}

TEST(JointProtocolStart, AClassOutOfRangeIsNamed) {
  accuracy_model start = staged();
  start.pooled[1].sens[0] = 0.4;
  start.pooled[1].spec[0] = 0.5;
  const screening_tests s = test::make(4, {{"M", 0, 1, {0, 1, 2, 3}}});
  try {
    estimate_joint(s, start, {none, none, flags(true, false, false, false)});
    FAIL() << "no error";
  } catch (const usage_error &e) {
    EXPECT_NE(std::string(e.what()).find("stage 2 sens1 + stage 2 spec1"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(estimate_joint(s, start, std::vector<accuracy_flags>(5, none)),
               usage_error);
}

}  // namespace
}  // namespace pairgibbs::host
