// joint_estimate_test.cpp - the joint MLE of cells and accuracies against
// its KKT conditions worked out by hand from the gradient, and against a
// plain direct search over the same feasible set; boundaries, the
// identifiability constraint and data that do not identify the accuracies.
#include "host/exact/joint_estimate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/data/simulate.h"
#include "host/exact/accuracy_engine.h"
#include "host/report/accuracy_report.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

struct joint_point {
  cell4 p;
  accuracy4 a;
};

bool feasible(const accuracy4 &a) {
  for (double v : a)
    if (v < 0 || v > 1) return false;
  return a[0] + a[2] >= 1 && a[1] + a[3] >= 1;
}

// A compass search to compare with: moves a fraction h of one cell's
// probability to another, or a free accuracy by h times its distance to the
// bound it moves towards, while that helps; h doubles after a success and
// halves when nothing helps. It knows nothing of gradients or faces. With
// `held` a cell (0..3), that cell keeps its probability.
joint_point direct_search(const accuracy_engine &e, joint_point x,
                          const accuracy_flags &free, int held = -1) {
  double best = e.loglik(x.p, x.a);
  for (double h = 0.25; h > 1e-11;) {
    bool moved = false;
    for (std::size_t a = 0; a < 4; ++a)
      for (std::size_t b = 0; b < 4; ++b) {
        if (a == b || static_cast<int>(a) == held ||
            static_cast<int>(b) == held)
          continue;
        joint_point y = x;
        y.p[a] -= h * x.p[a];
        y.p[b] += h * x.p[a];
        const double l = e.loglik(y.p, y.a);
        if (l > best) best = l, x = y, moved = true;
      }
    for (std::size_t j = 0; j < 4; ++j) {
      if (!free[j]) continue;
      for (double dir : {-1.0, 1.0}) {
        joint_point y = x;
        y.a[j] += dir * h * (dir > 0 ? 1 - x.a[j] : x.a[j]);
        if (!feasible(y.a)) continue;
        const double l = e.loglik(y.p, y.a);
        if (l > best) best = l, x = y, moved = true;
      }
    }
    h = moved ? std::min(2 * h, 0.5) : h / 2;
  }
  return x;
}

model truth_with(accuracy4 a) {
  model m;
  set_accuracies(m, a);
  m.cellp = {0.85, 0.07, 0.05, 0.03};
  return m;
}

struct mle_case {
  const char *name;
  accuracy4 truth;  // sens1, sens2, spec1, spec2
  accuracy_flags free;
  std::int64_t n;
  int pool_size;
  std::uint64_t seed;
};

void PrintTo(const mle_case &c, std::ostream *os) { *os << c.name; }

class JointMle : public ::testing::TestWithParam<mle_case> {};

TEST_P(JointMle, MeetsKktAndNoDirectSearchDoesBetter) {
  const mle_case &c = GetParam();
  const model truth = truth_with(c.truth);
  const checked_screening s =
      check(simulate(truth, c.n, c.pool_size, c.seed).data);
  // Start the free accuracies away from the truth.
  model start = truth;
  accuracy4 a0 = c.truth;
  for (std::size_t j = 0; j < 4; ++j)
    if (c.free[j]) a0[j] = 0.85;
  set_accuracies(start, a0);
  const joint_result r = estimate_joint(s, start, c.free);
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  EXPECT_LE(r.cells.kkt_residual, 1e-9);
  const accuracy_engine e(s, start, c.free);
  EXPECT_DOUBLE_EQ(r.cells.loglik, e.loglik(r.cells.p, r.accuracy));

  // KKT by hand: at the maximum over the simplex every cell above 0 has
  // gradient N and none at 0 more; a free accuracy strictly inside its
  // range has gradient 0, one at 1 a gradient >= 0, one at 0 <= 0.
  const joint_derivatives d = e.derivatives(r.cells.p, r.accuracy, false);
  const double n = static_cast<double>(c.n);
  for (std::size_t k = 0; k < 4; ++k) {
    if (r.cells.boundary[k])
      EXPECT_LE(d.gradient[k], n * (1 + 1e-9)) << "cell " << k;
    else
      EXPECT_NEAR(d.gradient[k], n, 1e-9 * n) << "cell " << k;
  }
  for (std::size_t j = 0; j < 4; ++j) {
    if (!c.free[j]) {
      EXPECT_EQ(r.accuracy[j], c.truth[j]);
      continue;
    }
    const double g = d.gradient[static_cast<std::size_t>(e.var_of(j))];
    if (r.accuracy[j] == 1) {
      EXPECT_GE(g, -1e-9 * n) << accuracy_names[j];
    } else if (r.accuracy[j] == 0) {
      EXPECT_LE(g, 1e-9 * n) << accuracy_names[j];
    } else if (!r.constraint_active[j % 2]) {
      EXPECT_NEAR(g, 0, 1e-9 * n) << accuracy_names[j];
    }
  }

  const joint_point direct =
      direct_search(e, {{0.25, 0.25, 0.25, 0.25}, a0}, c.free);
  const double l_direct = e.loglik(direct.p, direct.a);
  EXPECT_LE(l_direct, r.cells.loglik + 1e-9 * std::fabs(r.cells.loglik))
      << "the direct search went higher";
  // Within a small share of a standard error, where there is one.
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(direct.p[k], r.cells.p[k], 2e-3) << "cell " << k;
  for (std::size_t j = 0; j < 4; ++j)
    EXPECT_NEAR(direct.a[j], r.accuracy[j], 2e-3) << accuracy_names[j];

  // Profile intervals hold the estimate; Wald ones, where given, too.
  for (std::size_t j = 0; j < 4; ++j) {
    if (!c.free[j]) {
      EXPECT_TRUE(std::isnan(r.accuracy_ci95_profile[j][0]));
      continue;
    }
    EXPECT_LE(r.accuracy_ci95_profile[j][0], r.accuracy[j]);
    EXPECT_GE(r.accuracy_ci95_profile[j][1], r.accuracy[j]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JointMle,
                         ::testing::Values(mle_case{"all free",
                                                    {0.95, 0.92, 0.98, 0.97},
                                                    {true, true, true, true},
                                                    4000,
                                                    5,
                                                    11},
                                           mle_case{"sens1 and spec2 free",
                                                    {0.9, 0.92, 0.98, 0.95},
                                                    {true, false, false, true},
                                                    3000,
                                                    4,
                                                    12},
                                           mle_case{"sens1 at 1",
                                                    {1.0, 0.92, 0.98, 0.97},
                                                    {true, false, true, false},
                                                    2000,
                                                    5,
                                                    13},
                                           mle_case{"pools of 2, all free",
                                                    {0.9, 0.85, 0.95, 0.9},
                                                    {true, true, true, true},
                                                    1500,
                                                    2,
                                                    14}),
                         [](const auto &i) {
                           return test::test_name(i.param.name);
                         });

// A poor assay for trait 1 (sens1 + spec1 = 0.9 in truth, so the maximum is
// the mirrored reading, spec1 near 0.4): from every start the maximisation
// reaches the same maximum and its KKT conditions. A step along a face
// whose null-space rounding left it a rate of -1e-17 into an active bound
// once counted as blocked there, and Newton's steps stalled short of it.
TEST(JointMleStarts, EveryStartReachesTheMaximumOfAPoorAssay) {
  const checked_screening s =
      check(simulate(truth_with({0.6, 0.92, 0.3, 0.97}), 2000, 5, 3).data);
  const accuracy_flags free{true, false, true, false};
  const std::array<std::array<double, 2>, 6> starts{{{0.9, 0.95},
                                                     {0.6, 0.6},
                                                     {0.7, 0.5},
                                                     {0.5, 0.7},
                                                     {0.99, 0.3},
                                                     {0.3, 0.99}}};
  double first = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    model m;
    set_accuracies(m, {starts[i][0], 0.92, starts[i][1], 0.97});
    exact_options o;
    o.starts = 1;
    const joint_result r = estimate_joint(s, m, free, o);
    ASSERT_TRUE(r.cells.converged) << "start " << starts[i][0] << ", "
                                   << starts[i][1] << ": " << r.cells.note;
    if (i == 0) first = r.cells.loglik;
    EXPECT_NEAR(r.cells.loglik, first, 1e-6)
        << "start " << starts[i][0] << ", " << starts[i][1];
  }
}

// A poor assay for trait 1 (sens1 + spec1 = 0.9 in truth): from the given
// start the maximisation stops on the constraint face sens1 + spec1 = 1 at
// a lower maximum; other starts of the fixed set climb higher. The
// estimate is the best maximum, and the face's is reported beside it.
TEST(JointMleStarts, TheBestOfSeveralStartsIsTheEstimate) {
  const checked_screening s =
      check(simulate(truth_with({0.5, 0.92, 0.4, 0.97}), 3000, 5, 1).data);
  model start;
  set_accuracies(start, {0.9, 0.92, 0.95, 0.97});
  const accuracy_flags free{true, false, true, false};
  exact_options one;
  one.starts = 1;
  const joint_result alone = estimate_joint(s, start, free, one);
  ASSERT_TRUE(alone.cells.converged) << alone.cells.note;
  ASSERT_TRUE(alone.constraint_active[0]) << alone.cells.note;
  EXPECT_EQ(alone.starts.count, 1);

  const joint_result r = estimate_joint(s, start, free);
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  EXPECT_FALSE(r.constraint_active[0]);
  EXPECT_GT(r.cells.loglik, alone.cells.loglik + 0.1);
  EXPECT_EQ(r.starts.count, 8);
  EXPECT_GE(r.starts.reached_best, 1);
  EXPECT_LT(r.starts.reached_best, 8);
  // The given start's maximum, within 2 of the best, is listed.
  ASSERT_FALSE(r.starts.other_maxima.empty()) << r.cells.note;
  const joint_result::local_maximum &face = r.starts.other_maxima.back();
  EXPECT_NEAR(face.loglik, alone.cells.loglik, 1e-6);
  EXPECT_NEAR(face.accuracy[0] + face.accuracy[2], 1, 1e-12);
  for (const joint_result::local_maximum &m : r.starts.other_maxima) {
    EXPECT_LT(m.loglik, r.cells.loglik - 1e-6);
    EXPECT_GE(m.loglik, r.cells.loglik - 2);
  }
  const ordered_json j = joint_json(r)["starts"];
  EXPECT_EQ(j["count"], 8);
  EXPECT_EQ(j["reached_best"], r.starts.reached_best);
  ASSERT_EQ(j["other_maxima"].size(), r.starts.other_maxima.size());
  EXPECT_EQ(j["other_maxima"].back()["loglik"].get<double>(), face.loglik);
  EXPECT_EQ(j["other_maxima"].back()["sens"][0].get<double>(),
            face.accuracy[0]);
  EXPECT_EQ(j["other_maxima"].back()["spec"][0].get<double>(),
            face.accuracy[2]);
  EXPECT_NE(r.cells.note.find(fmt::format(
                "Another local maximum lies within 2 log-likelihood units: "
                "log-likelihood {:.6f}",
                face.loglik)),
            std::string::npos)
      << r.cells.note;
  EXPECT_NE(joint_note_lines(r).find("warning: another local maximum"),
            std::string::npos);
  // The same starts every run.
  const joint_result again = estimate_joint(s, start, free);
  EXPECT_EQ(again.cells.p, r.cells.p);
  EXPECT_EQ(again.accuracy, r.accuracy);
  EXPECT_EQ(again.starts.reached_best, r.starts.reached_best);
}

// Trait 2 barely informative (sens2 0.55, spec2 0.5 in truth): every
// parameter identified, but along the weakest direction of the
// information the SD is 0.37, sens2's SE. The note names it; Wald
// intervals that the profile ones dwarf, the accuracies' among them, are
// marked (spec2's profile interval reaches 1 along a second branch of the
// likelihood, where trait 2 is common and sens2 near 0.5).
TEST(JointMleWeak, AWeakDirectionIsNamedAndItsWaldIntervalsMarked) {
  model truth;
  set_accuracies(truth, {0.95, 0.55, 0.98, 0.5});
  truth.cellp = {0.9, 0.05, 0.035, 0.015};
  struct weak_case {
    std::uint64_t seed;
    const char *weakest;
    std::vector<std::size_t> unreliable_accuracies;
  };
  for (const weak_case &w :
       {weak_case{2, "sens2", {3}}, weak_case{1, nullptr, {1, 3}}}) {
    const checked_screening s = check(simulate(truth, 3000, 5, w.seed).data);
    model start;
    set_accuracies(start, {0.95, 0.9, 0.98, 0.95});
    const joint_result r = estimate_joint(s, start, {true, true, true, true});
    ASSERT_TRUE(r.cells.converged) << r.cells.note;
    ASSERT_TRUE(r.cells.identified) << r.cells.note;
    const std::string note = r.cells.note;
    const bool weak = r.cells.min_information < weak_information;
    EXPECT_EQ(weak, w.weakest != nullptr) << r.cells.min_information;
    EXPECT_EQ(note.find("weak along one direction") != std::string::npos, weak)
        << note;
    EXPECT_EQ(joint_note_lines(r).find("warning: the information is weak") !=
                  std::string::npos,
              weak);
    if (w.weakest) {
      EXPECT_NE(note.find(fmt::format("along which {} moves", w.weakest)),
                std::string::npos)
          << note;
      EXPECT_NEAR(r.accuracy_se[1], 1 / std::sqrt(r.cells.min_information),
                  0.01);
    }
    const ordered_json j = joint_json(r);
    const std::string table = joint_table(r);
    for (std::size_t a = 0; a < 4; ++a) {
      const bool want = std::find(w.unreliable_accuracies.begin(),
                                  w.unreliable_accuracies.end(),
                                  a) != w.unreliable_accuracies.end();
      EXPECT_EQ(r.accuracy_wald_unreliable[a], want) << accuracy_names[a];
      EXPECT_EQ(
          j[a < 2 ? "sens_wald_unreliable" : "spec_wald_unreliable"][a % 2],
          want);
      const std::vector<std::string> row =
          test::table_row(table, accuracy_names[a]);
      bool marked = false;
      for (const std::string &word : row) marked = marked || word.back() == '*';
      EXPECT_EQ(marked, want) << table;
    }
  }
}

// With every accuracy known the joint route's information is the exact
// route's: the same SEs, covariance, Wald intervals, verdict and free
// parameters, from a separate computation on the same data.
TEST(JointStandardErrors, WithNoAccuracyFreeAreTheExactRoutes) {
  for (const std::uint64_t seed : {21u, 22u}) {
    const model truth = truth_with({0.95, 0.92, 0.98, 0.97});
    const checked_screening s = check(simulate(truth, 3000, 5, seed).data);
    const joint_result j =
        estimate_joint(s, truth, {false, false, false, false});
    const exact_result x = estimate_exact(s, truth);
    ASSERT_TRUE(std::isfinite(x.se[0]));
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(j.cells.se[k], x.se[k], 1e-9 * x.se[k]) << "cell " << k;
      for (std::size_t l = 0; l < 4; ++l)
        EXPECT_NEAR(j.cells.cov[k][l], x.cov[k][l], 1e-9 * x.se[k] * x.se[l]);
      for (std::size_t side = 0; side < 2; ++side)
        EXPECT_NEAR(j.cells.ci95[k][side], x.ci95[k][side], 1e-9);
    }
    for (std::size_t t = 0; t < 2; ++t) {
      EXPECT_NEAR(j.cells.prevalence_se[t], x.prevalence_se[t],
                  1e-9 * x.prevalence_se[t])
          << "trait " << t + 1;
      for (std::size_t side = 0; side < 2; ++side)
        EXPECT_NEAR(j.cells.prevalence_ci95[t][side],
                    x.prevalence_ci95[t][side], 1e-9);
    }
    EXPECT_EQ(j.cells.identified, x.identified);
    EXPECT_EQ(j.cells.df, x.df);
    EXPECT_EQ(j.cells.df, 3);
  }
}

TEST(JointMleBoundary, AnAccuracyAtOneHasNoStandardError) {
  // Pools of one. 30 individuals test positive twice for trait 1, 30
  // negative. At sens1 = 1 the log-likelihood's slope in sens1 is about 2
  // per double positive (each outcome's chance is sens1) less about
  // p / ((1 - p) spec1) = 1.02 per single negative outcome of the 20 not
  // retested (two negatives have slope 0 there): 60 - 20.4 > 0, so the
  // maximum is at sens1 = 1.
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  const char *rows[4] = {"1,0,1,0", "0,0,,", "0,1,0,1", "1,1,1,1"};
  const int counts[4] = {20, 20, 10, 10};
  int id = 0;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < counts[k]; ++i, ++id)
      csv += "i" + std::to_string(id) + ",P" + std::to_string(id) + "," +
             rows[k] + "\n";
  const checked_screening s = check(test::parse(csv));
  model start;
  set_accuracies(start, {0.9, 0.92, 0.98, 0.97});
  const joint_result r = estimate_joint(s, start, {true, false, false, false});
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  ASSERT_EQ(r.accuracy[0], 1.0) << r.cells.note;
  EXPECT_TRUE(r.accuracy_boundary[0]);
  EXPECT_TRUE(std::isnan(r.accuracy_se[0]));
  EXPECT_EQ(r.accuracy_ci95_profile[0][1], 1.0);
  EXPECT_LT(r.accuracy_ci95_profile[0][0], 1.0);
  EXPECT_NE(r.cells.note.find("sens1 = 1 is on the boundary"),
            std::string::npos)
      << r.cells.note;
  for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(r.cells.se[k]));
}

TEST(JointMleIdentification, NegativePoolsAloneGiveNoStandardErrors) {
  // Every pool negative, nobody retested: the chance of a negative pool
  // mixes trait 1's prevalence with sens1 and spec1, which these data
  // cannot tell apart.
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  for (int i = 0; i < 40; ++i)
    csv += "i" + std::to_string(i) + ",P" + std::to_string(i / 4) + ",0,0,,\n";
  const checked_screening s = check(test::parse(csv));
  model start;
  set_accuracies(start, {0.9, 0.9, 0.95, 0.95});
  const joint_result r = estimate_joint(s, start, {true, false, true, false});
  EXPECT_FALSE(r.unidentified.empty()) << r.cells.note;
  EXPECT_TRUE(std::isnan(r.accuracy_se[0]));
  EXPECT_TRUE(std::isnan(r.accuracy_se[2]));
  EXPECT_NE(r.cells.note.find("do not identify"), std::string::npos)
      << r.cells.note;
}

// n individuals in pools of 5, every test negative; then `extra` rows.
checked_screening negatives_and(int n, const std::vector<std::string> &extra) {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  for (int i = 0; i < n; ++i)
    csv += "i" + std::to_string(i) + ",P" + std::to_string(i / 5) + ",0,0,,\n";
  for (const std::string &row : extra) csv += row + "\n";
  return check(test::parse(csv));
}

checked_screening simulated(accuracy4 a, std::int64_t n, std::uint64_t seed) {
  return check(simulate(truth_with(a), n, 5, seed).data);
}

struct identification_case {
  const char *name;
  std::function<checked_screening()> data;
  accuracy4 start;
  accuracy_flags free;
  bool identified;
};

void PrintTo(const identification_case &c, std::ostream *os) { *os << c.name; }

class JointIdentification
    : public ::testing::TestWithParam<identification_case> {};

// One verdict in every place the joint estimate speaks: the flag, the list
// of unidentified parameters and their missing SEs, the JSON, the table's
// method line, the warnings of the estimate and of a posterior at it.
// Before, these data printed "identified": true and "converged" while
// `unidentified` listed every cell. The profile intervals, found by
// maximising at every value, are given and hold the estimate.
TEST_P(JointIdentification, IsSaidTheSameEverywhere) {
  const identification_case &c = GetParam();
  model start;
  set_accuracies(start, c.start);
  const joint_result r = estimate_joint(c.data(), start, c.free);
  const std::string note = r.cells.note;
  EXPECT_EQ(r.cells.identified, c.identified) << note;
  EXPECT_EQ(r.unidentified.empty(), r.cells.identified) << note;
  const ordered_json j = joint_json(r);
  EXPECT_EQ(j["identified"], r.cells.identified);
  EXPECT_EQ(j["joint_covariance"].is_null(), !r.cells.identified);
  const std::string table = joint_table(r);
  const std::string method = table.substr(0, table.find('\n'));
  EXPECT_EQ(method.find("not identified") != std::string::npos, !c.identified)
      << method;
  if (!c.identified) {
    EXPECT_EQ(method.find("converged"), std::string::npos) << method;
  }
  const std::string warning = "warning: the data do not identify";
  EXPECT_EQ(joint_note_lines(r).find(warning) != std::string::npos,
            !c.identified);
  EXPECT_EQ(joint_identification_warning(r, true).find(warning) == 0,
            !c.identified);
  EXPECT_EQ(note.find("do not identify") != std::string::npos, !c.identified)
      << note;

  // Every parameter by its name in `unidentified`, with its estimate, SE
  // and profile interval.
  struct named {
    std::string name;
    double estimate, se;
    interval profile;
  };
  std::vector<named> all;
  for (std::size_t k = 0; k < 4; ++k)
    all.push_back({std::string("cell ") + cell_names[k], r.cells.p[k],
                   r.cells.se[k], r.cells.ci95_profile[k]});
  for (std::size_t t = 0; t < 2; ++t)
    all.push_back({"prev" + std::to_string(t + 1), r.cells.prevalence[t],
                   r.cells.prevalence_se[t],
                   r.cells.prevalence_ci95_profile[t]});
  for (std::size_t a = 0; a < 4; ++a)
    if (c.free[a])
      all.push_back({accuracy_names[a], r.accuracy[a], r.accuracy_se[a],
                     r.accuracy_ci95_profile[a]});
  for (const named &p : all) {
    const bool listed = std::find(r.unidentified.begin(), r.unidentified.end(),
                                  p.name) != r.unidentified.end();
    if (listed) {
      EXPECT_TRUE(std::isnan(p.se)) << p.name;
    }
    EXPECT_TRUE(p.profile[0] <= p.estimate && p.estimate <= p.profile[1])
        << p.name << ": " << p.profile[0] << ", " << p.profile[1] << "\n"
        << note;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JointIdentification,
    ::testing::Values(
        identification_case{"200 all negative",
                            [] { return negatives_and(200, {}); },
                            {0.9, 0.9, 0.95, 0.95},
                            {true, true, true, true},
                            false},
        identification_case{"10 individuals",
                            [] {
                              std::vector<std::string> rows;
                              for (int i = 5; i < 10; ++i)
                                rows.push_back("i" + std::to_string(i) +
                                               ",P9,1,0," +
                                               (i == 5 ? "1" : "0") + ",0");
                              return negatives_and(5, rows);
                            },
                            {0.9, 0.9, 0.95, 0.95},
                            {true, true, true, true},
                            false},
        identification_case{"one positive pool",
                            [] {
                              std::vector<std::string> rows;
                              for (int i = 195; i < 200; ++i)
                                rows.push_back("i" + std::to_string(i) +
                                               ",P39,1,0,0,0");
                              return negatives_and(195, rows);
                            },
                            {0.9, 0.9, 0.95, 0.95},
                            {true, true, true, true},
                            false},
        identification_case{"sens1 plus spec1 0.9",
                            [] {
                              return simulated({0.5, 0.92, 0.4, 0.97}, 2000, 2);
                            },
                            {0.9, 0.92, 0.95, 0.97},
                            {true, false, true, false},
                            false},
        // Identified, though weakly (an eigenvalue of about 3).
        identification_case{
            "sens1 plus spec1 1.05",
            [] {
              return simulated({0.6, 0.92, 0.45, 0.97}, 2000, 2);
            },
            {0.9, 0.92, 0.95, 0.97},
            {true, false, true, false},
            true},
        identification_case{
            "a good assay",
            [] {
              return simulated({0.95, 0.92, 0.98, 0.97}, 2000, 2);
            },
            {0.9, 0.9, 0.95, 0.95},
            {true, true, true, true},
            true}),
    [](const auto &i) { return test::test_name(i.param.name); });

// All negative and the same for both traits: the likelihood is 1 wherever
// the specificities are 1 and either the prevalence or the sensitivity of
// each trait is 0, so the profile of every cell, prevalence and
// sensitivity is flat at the maximum and its interval is [0, 1]. Before,
// those of cell 10 and prev2 stopped at 0.0106, where a profile
// maximisation had stalled, while prev1's reached 1.
TEST(JointIdentification, AFlatLikelihoodGivesTheWholeRange) {
  model start;
  set_accuracies(start, {0.9, 0.9, 0.95, 0.95});
  const joint_result r =
      estimate_joint(negatives_and(200, {}), start, {true, true, true, true});
  EXPECT_EQ(r.cells.loglik, 0.0);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(r.cells.ci95_profile[k], (interval{0, 1})) << "cell " << k;
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(r.cells.prevalence_ci95_profile[t], (interval{0, 1}));
    EXPECT_EQ(r.accuracy_ci95_profile[sens_index(static_cast<int>(t))],
              (interval{0, 1}));
  }
  // The specificities are held by the data: a false positive would show.
  EXPECT_EQ(r.accuracy_ci95_profile[2], r.accuracy_ci95_profile[3]);
  EXPECT_GT(r.accuracy_ci95_profile[2][0], 0.9);
}

// With every accuracy known the joint route's problem is the exact
// route's, solved by other code: the same profile intervals, each end
// found within 1e-10 and the maximisations converged far beyond that.
TEST(JointProfile, WithNoAccuracyFreeTheIntervalsAreTheExactRoutes) {
  const model truth = truth_with({0.95, 0.92, 0.98, 0.97});
  const checked_screening s = check(simulate(truth, 3000, 5, 21).data);
  const joint_result j = estimate_joint(s, truth, {false, false, false, false});
  const exact_result x = estimate_exact(s, truth);
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t side = 0; side < 2; ++side)
      EXPECT_NEAR(j.cells.ci95_profile[k][side], x.ci95_profile[k][side], 1e-9)
          << "cell " << k << " side " << side;
  for (std::size_t t = 0; t < 2; ++t)
    for (std::size_t side = 0; side < 2; ++side)
      EXPECT_NEAR(j.cells.prevalence_ci95_profile[t][side],
                  x.prevalence_ci95_profile[t][side], 1e-9)
          << "trait " << t + 1 << " side " << side;
}

// At each end of a free accuracy's profile interval, the joint MLE with
// that accuracy fixed there (the main maximisation, not the profile's)
// lies below the maximum by half of chi-square(1)'s 95% point,
// 3.841458820694124 (tables). An end 1e-10 off moves twice the fall by
// about 1e-8 here (2 x 1.96 / SE, SE about 0.01 to 0.05), so 1e-6 allows
// for that and catches any end off by more than about 1e-7.
TEST(JointProfile, AtAnAccuracysEndsTheFallIsTheCriticalValue) {
  const accuracy4 truth_a{0.9, 0.92, 0.98, 0.95};
  const model truth = truth_with(truth_a);
  const checked_screening s = check(simulate(truth, 3000, 4, 12).data);
  const accuracy_flags free{true, false, false, true};
  const joint_result r = estimate_joint(s, truth, free);
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  for (std::size_t j = 0; j < 4; ++j) {
    if (!free[j]) continue;
    for (std::size_t side = 0; side < 2; ++side) {
      const double end = r.accuracy_ci95_profile[j][side];
      ASSERT_GT(end, 0.5) << accuracy_names[j];
      ASSERT_LT(end, 1.0) << accuracy_names[j];
      accuracy4 held = r.accuracy;
      held[j] = end;
      model at = truth;
      set_accuracies(at, held);
      accuracy_flags rest = free;
      rest[j] = false;
      const joint_result p = estimate_joint(s, at, rest);
      ASSERT_TRUE(p.cells.converged) << p.cells.note;
      EXPECT_NEAR(2 * (r.cells.loglik - p.cells.loglik), 3.841458820694124,
                  1e-6)
          << accuracy_names[j] << " side " << side;
    }
  }
}

struct end_case {
  const char *name;
  cell4 cellp;
  accuracy4 truth;
  accuracy_flags free;
  std::int64_t n;
  std::uint64_t seed;
  accuracy4 start;
};

void PrintTo(const end_case &c, std::ostream *os) { *os << c.name; }

class JointProfileEnds : public ::testing::TestWithParam<end_case> {};

// Every profile end of a cell or a free accuracy inside (0, 1): there,
// twice the fall of the likelihood maximised over the rest is
// chi-square(1)'s 95% point, 3.841458820694124, within 1e-6. For a cell the
// maximisation is the compass search, which shares nothing with the
// profile's maximiser; for an accuracy, the joint MLE with it fixed (the
// compass crawls along the weak trait's ridge). On the weak trait's data
// the upper end of cell 01 lies where cell 11 meets its boundary; an end
// left where a profile maximisation stopped short gave a fall of 3.8347
// there.
TEST_P(JointProfileEnds, FallByTheCriticalValue) {
  const end_case &c = GetParam();
  model truth;
  set_accuracies(truth, c.truth);
  truth.cellp = c.cellp;
  const checked_screening s = check(simulate(truth, c.n, 5, c.seed).data);
  model start;
  set_accuracies(start, c.start);
  const joint_result r = estimate_joint(s, start, c.free);
  ASSERT_TRUE(r.cells.converged) << r.cells.note;
  const accuracy_engine e(s, start, c.free);
  const double top = r.cells.loglik;
  const auto fall_at = [&](int what, double v) {
    joint_point x{r.cells.p, r.accuracy};
    accuracy_flags rest = c.free;
    int held = -1;
    if (what < 4) {
      const std::size_t k = static_cast<std::size_t>(what);
      const double others = 1 - x.p[k];
      for (std::size_t i = 0; i < 4; ++i)
        x.p[i] = i == k ? v : x.p[i] * (1 - v) / others;
      held = what;
    } else {
      const std::size_t j = static_cast<std::size_t>(what - 4);
      x.a[j] = v;
      rest[j] = false;
      model at = start;
      set_accuracies(at, x.a);
      // From the MLE's other accuracies, which keep sens + spec > 1.
      const joint_result p = estimate_joint(s, at, rest);
      EXPECT_TRUE(p.cells.converged) << p.cells.note;
      return 2 * (top - p.cells.loglik);
    }
    const joint_point y = direct_search(e, x, rest, held);
    return 2 * (top - e.loglik(y.p, y.a));
  };
  int checked = 0;
  // With every accuracy known, the known-accuracy route's ends too.
  const bool known = c.free == accuracy_flags{};
  const exact_result x = known ? estimate_exact(s, start) : exact_result{};
  for (std::size_t k = 0; known && k < 4; ++k)
    for (std::size_t side = 0; side < 2; ++side) {
      const double end = x.ci95_profile[k][side];
      if (!(end > 0 && end < 1)) continue;
      ++checked;
      EXPECT_NEAR(fall_at(static_cast<int>(k), end), 3.841458820694124, 1e-6)
          << "known accuracies, cell " << cell_names[k]
          << (side == 0 ? " lower" : " upper") << " end " << end;
    }
  for (int what = 0; what < 8; ++what) {
    if (what >= 4 && !c.free[static_cast<std::size_t>(what - 4)]) continue;
    const interval ci =
        what < 4 ? r.cells.ci95_profile[static_cast<std::size_t>(what)]
                 : r.accuracy_ci95_profile[static_cast<std::size_t>(what - 4)];
    for (std::size_t side = 0; side < 2; ++side) {
      if (!(ci[side] > 0 && ci[side] < 1)) continue;
      ++checked;
      EXPECT_NEAR(fall_at(what, ci[side]), 3.841458820694124, 1e-6)
          << (what < 4 ? std::string("cell ") + cell_names[what]
                       : std::string(accuracy_names[what - 4]))
          << (side == 0 ? " lower" : " upper") << " end " << ci[side];
    }
  }
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JointProfileEnds,
    ::testing::Values(end_case{"identified",
                               {0.85, 0.07, 0.05, 0.03},
                               {0.95, 0.92, 0.98, 0.97},
                               {true, true, true, true},
                               4000,
                               11,
                               {0.95, 0.92, 0.98, 0.97}},
                      end_case{"weak trait 2",
                               {0.9, 0.05, 0.035, 0.015},
                               {0.95, 0.55, 0.98, 0.5},
                               {true, true, true, true},
                               3000,
                               2,
                               {0.95, 0.9, 0.98, 0.95}},
                      // Cell 11 on the boundary, as
                      // there.
                      end_case{"weak trait 2 known",
                               {0.9, 0.05, 0.035, 0.015},
                               {0.95, 0.55, 0.98, 0.5},
                               {false, false, false, false},
                               3000,
                               2,
                               {0.95, 0.55, 0.98, 0.5}}),
    [](const auto &i) { return test::test_name(i.param.name); });

struct start_case {
  const char *name;
  accuracy4 start;
  accuracy_flags free;
};

// Named, so that gtest does not print the struct's bytes, padding included.
void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

class JointStart : public ::testing::TestWithParam<start_case> {};

TEST_P(JointStart, IsAUsageError) {
  model m;
  set_accuracies(m, GetParam().start);
  EXPECT_THROW(check_joint_start(m, GetParam().free), usage_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JointStart,
    ::testing::Values(start_case{"free sens at 1",
                                 {1, 0.9, 0.95, 0.95},
                                 {true, false, false, false}},
                      start_case{"free spec at 0",
                                 {0.9, 0.9, 0.95, 0},
                                 {false, false, false, true}},
                      start_case{"sens plus spec at 1",
                                 {0.5, 0.9, 0.5, 0.95},
                                 {false, false, true, false}},
                      start_case{"sens plus spec below 1",
                                 {0.9, 0.3, 0.95, 0.6},
                                 {false, true, false, false}}),
    [](const auto &i) { return test::test_name(i.param.name); });

}  // namespace
}  // namespace pairgibbs::host
