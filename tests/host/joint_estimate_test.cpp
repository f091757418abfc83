// joint_estimate_test.cpp - the joint MLE of cells and accuracies against
// its KKT conditions worked out by hand from the gradient, and against a
// plain direct search over the same feasible set; boundaries, the
// identifiability constraint and data that do not identify the accuracies.
#include "host/exact/joint_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/data/simulate.h"
#include "host/exact/accuracy_engine.h"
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
// halves when nothing helps. It knows nothing of gradients or faces.
joint_point direct_search(const accuracy_engine &e, joint_point x,
                          const accuracy_flags &free) {
  double best = e.loglik(x.p, x.a);
  for (double h = 0.25; h > 1e-11;) {
    bool moved = false;
    for (std::size_t a = 0; a < 4; ++a)
      for (std::size_t b = 0; b < 4; ++b) {
        if (a == b) continue;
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
    const joint_result r = estimate_joint(s, m, free);
    ASSERT_TRUE(r.cells.converged) << "start " << starts[i][0] << ", "
                                   << starts[i][1] << ": " << r.cells.note;
    if (i == 0) first = r.cells.loglik;
    EXPECT_NEAR(r.cells.loglik, first, 1e-6)
        << "start " << starts[i][0] << ", " << starts[i][1];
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
