// regression_accuracy_test.cpp - the regression with accuracies estimated:
// the engine's derivatives in the accuracy tables against differences of
// its log-likelihood, the intercept-only fit against the joint estimate of
// the cells (the same model in other coordinates), the coefficients
// against the known-accuracy fit at the estimated accuracies, a boundary,
// data that do not identify the accuracies, and the starts refused.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/data/covariates.h"
#include "host/data/simulate.h"
#include "host/data/simulate_covariates.h"
#include "host/exact/engine.h"
#include "host/exact/regression.h"
#include "host/exact/regression_engine.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

model accuracies(const accuracy4 &a) {
  model m;
  set_accuracies(m, a);
  return m;
}

const model truth = [] {
  model m = accuracies({0.93, 0.9, 0.97, 0.96});
  m.cellp = {0.82, 0.08, 0.06, 0.04};
  return m;
}();

// The engine's table derivatives, combined with each table entry's slope
// in an accuracy, against central differences of its log-likelihood in
// that accuracy: pools of 1 to 4 with retests, two covariate rows.
TEST(RegressionAccuracyEngine, TableDerivativesAreTheAccuraciesGradient) {
  for (const int k : {1, 4}) {
    const simulation sim = simulate(truth, 240, k, 5);
    const checked_screening s = check(sim.data);
    design_matrix x;
    x.terms = {"(Intercept)", "x"};
    for (std::size_t i = 0; i < s.rows().size(); ++i)
      x.values.insert(x.values.end(), {1.0, (i % 3) ? 0.5 : -1.0});
    const std::vector<double> beta = {-2.3, 0.4, -2.6, -0.3, -3.0, 0.2};
    const accuracy4 a = {0.91, 0.88, 0.95, 0.97};
    regression_engine e(s, accuracies(a), x);
    const regression_derivatives d = e.evaluate(beta, 1, 1, nullptr, true);
    for (std::size_t j = 0; j < 4; ++j) {
      std::array<cell4, own_codes> own[2];
      std::array<cell4, 4> pool[2];
      for (int end = 0; end < 2; ++end) {
        accuracy4 b = a;
        b[j] = end;
        fill_tables(accuracies(b), own[end], pool[end]);
      }
      double g = 0;
      for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t code = 0; code < own_codes; ++code)
          g += d.own_table[code][c] * (own[1][code][c] - own[0][code][c]);
        for (std::size_t o = 0; o < 4; ++o)
          g += d.pool_table[o][c] * (pool[1][o][c] - pool[0][o][c]);
      }
      const double h = 1e-5;
      accuracy4 up = a, down = a;
      up[j] += h;
      down[j] -= h;
      e.set_accuracy(accuracies(up));
      const double lu = e.evaluate(beta, 0, 1).loglik;
      e.set_accuracy(accuracies(down));
      const double ld = e.evaluate(beta, 0, 1).loglik;
      e.set_accuracy(accuracies(a));
      EXPECT_NEAR(g, (lu - ld) / (2 * h), 1e-6 * std::fabs(g) + 1e-6)
          << "pools of " << k << ", " << accuracy_names[j];
    }
  }
}

struct joint_case {
  const char *name;
  accuracy_flags free;
  int pool_size;
  std::uint64_t seed;
};

void PrintTo(const joint_case &c, std::ostream *os) { *os << c.name; }

class RegressionAccuracyIntercept
    : public ::testing::TestWithParam<joint_case> {};

// With the intercept alone the regression's cells are the softmax of its
// coefficients, so the joint MLE is the joint estimate's; the accuracies'
// standard errors and profile intervals do not depend on how the cells
// are written either, so they check the information's blocks in the
// accuracies and the refits with an accuracy held.
TEST_P(RegressionAccuracyIntercept, IsTheJointEstimate) {
  const joint_case &c = GetParam();
  const checked_screening s =
      check(simulate(truth, 3000, c.pool_size, c.seed).data);
  model start = truth;
  accuracy4 a0 = accuracies_of(truth);
  for (std::size_t j = 0; j < 4; ++j)
    if (c.free[j]) a0[j] = 0.86;
  set_accuracies(start, a0);
  const joint_result ref = estimate_joint(s, start, c.free);
  ASSERT_TRUE(ref.cells.converged) << ref.cells.note;
  regression_options o;
  o.estimate_accuracy = c.free;
  o.profile = true;
  const regression_result r =
      fit_regression(s, start, intercept_only(s.rows().size()), o);
  ASSERT_TRUE(r.converged) << r.note;
  EXPECT_NEAR(r.loglik, ref.cells.loglik, 1e-10 * std::fabs(ref.cells.loglik));
  // The profile intervals of the accuracies are the joint estimate's too
  // (each end found to 1e-10 by both; the refits stop at 1e-10 SE).
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t end = 0; end < 2 && c.free[j]; ++end)
      EXPECT_NEAR(r.accuracy_ci95_profile[j][end],
                  ref.accuracy_ci95_profile[j][end], 1e-7)
          << accuracy_names[j] << " end " << end;
  const accuracy4 a = accuracies_of(r.accuracy);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(r.free[j], c.free[j]);
    EXPECT_NEAR(a[j], ref.accuracy[j], 1e-8) << accuracy_names[j];
    if (!c.free[j]) {
      EXPECT_TRUE(std::isnan(r.accuracy_se[j]));
      continue;
    }
    EXPECT_NEAR(r.accuracy_se[j], ref.accuracy_se[j], 1e-5 * ref.accuracy_se[j])
        << accuracy_names[j];
  }
  const cell4 p =
      fitted_cells(std::vector<double>{1.0}.data(), 1, r.beta.data());
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(p[k], ref.cells.p[k], 1e-8) << cell_names[k];
  EXPECT_EQ(r.parameters, 3 + static_cast<int>(std::count(c.free.begin(),
                                                          c.free.end(), true)));
  EXPECT_TRUE(r.unidentified.empty()) << r.note;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionAccuracyIntercept,
    ::testing::Values(
        joint_case{"AllFour", {true, true, true, true}, 4, 11},
        joint_case{"Sens1Spec2", {true, false, false, true}, 5, 12},
        joint_case{"Spec1Alone", {false, false, true, false}, 3, 13}),
    [](const ::testing::TestParamInfo<joint_case> &i) {
      return std::string(i.param.name);
    });

struct covariate_case {
  const char *name;
  std::int64_t n;
  std::vector<double> beta;
  accuracy4 start;
  std::uint64_t seed;
  bool sens1_at_one;
};

void PrintTo(const covariate_case &c, std::ostream *os) { *os << c.name; }

class RegressionAccuracyCovariates
    : public ::testing::TestWithParam<covariate_case> {};

// With covariates: refitted with the accuracies known at the joint
// estimate, the coefficients stay where the joint fit has them (the joint
// maximum is the maximum in beta at its accuracies); the known fit at the
// true accuracies is no higher; an accuracy in the interior has a
// log-likelihood no higher a little either side, one on a bound no higher
// a little inside.
TEST_P(RegressionAccuracyCovariates, IsTheMaximumOverBothAndTheKnownFitAtIt) {
  const covariate_case &c = GetParam();
  const covariate_table t = standard_covariates(c.n, c.seed);
  const checked_screening s =
      check(simulate_regression(truth, t, c.beta, 4, c.seed + 1).data);
  regression_options o;
  o.estimate_accuracy = {true, true, true, true};
  const regression_result r =
      fit_regression(s, accuracies(c.start), t.design, o);
  ASSERT_TRUE(r.converged) << r.note;
  const regression_result at_estimate = fit_regression(s, r.accuracy, t.design);
  for (std::size_t k = 0; k < r.beta.size(); ++k)
    EXPECT_NEAR(at_estimate.beta[k], r.beta[k], 1e-5 * r.coefficients[k].se)
        << k;
  EXPECT_NEAR(at_estimate.loglik, r.loglik, 1e-10 * std::fabs(r.loglik));
  EXPECT_LE(fit_regression(s, truth, t.design).loglik, r.loglik);
  const accuracy4 a = accuracies_of(r.accuracy);
  for (std::size_t j = 0; j < 4; ++j)
    for (const double h : {-1e-3, 1e-3}) {
      accuracy4 b = a;
      b[j] += h;
      if (b[j] > 1 || b[j] < 0) continue;
      EXPECT_LE(fit_regression(s, accuracies(b), t.design).loglik, r.loglik)
          << accuracy_names[j] << " moved by " << h;
    }
  // The joint information's coefficient SEs are at least the known
  // accuracies' (at the same point, less is known).
  for (std::size_t k = 0; k < r.beta.size(); ++k)
    EXPECT_GE(r.coefficients[k].se, at_estimate.coefficients[k].se * (1 - 1e-9))
        << k;
  for (std::size_t j = 0; j < 4; ++j)
    EXPECT_EQ(std::isnan(r.accuracy_se[j]), r.accuracy_boundary[j])
        << accuracy_names[j];
  EXPECT_TRUE(r.has_lr_test);
  EXPECT_EQ(r.lr_df, 6);
  EXPECT_GE(r.lr_statistic, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionAccuracyCovariates,
    ::testing::Values(covariate_case{"Interior",
                                     4000,
                                     {-2.2, 0.5, 0.3, -2.6, -0.4, 0.0, -3.1,
                                      0.3, 0.5},
                                     {0.88, 0.86, 0.94, 0.93},
                                     21,
                                     false},
                      // sens1's maximum lies at 1 here, reached from 0.95.
                      covariate_case{"Sens1AtOne",
                                     2000,
                                     {-2.5, 0.6, 0, -3, 0, 0.8, -3.5, 0.4, 0.5},
                                     {0.95, 0.92, 0.98, 0.97},
                                     7,
                                     true}),
    [](const ::testing::TestParamInfo<covariate_case> &i) {
      return std::string(i.param.name);
    });

// Pools of one; 30 individuals positive twice for trait 1, 30 negative
// (the joint estimate's own boundary case): sens1's maximum is at 1.
TEST(RegressionAccuracyBoundary, AnAccuracyAtOneIsHeldAndSaidSo) {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  const char *rows[4] = {"1,0,1,0", "0,0,,", "0,1,0,1", "1,1,1,1"};
  const int counts[4] = {20, 20, 10, 10};
  int id = 0;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < counts[k]; ++i, ++id)
      csv += "i" + std::to_string(id) + ",P" + std::to_string(id) + "," +
             rows[k] + "\n";
  const checked_screening s = check(test::parse(csv));
  const model start = accuracies({0.9, 0.92, 0.98, 0.97});
  regression_options o;
  o.estimate_accuracy = {true, false, false, false};
  const regression_result r =
      fit_regression(s, start, intercept_only(s.rows().size()), o);
  const joint_result ref = estimate_joint(s, start, o.estimate_accuracy);
  ASSERT_TRUE(r.converged) << r.note;
  EXPECT_EQ(r.accuracy.sens[0], 1.0) << r.note;
  EXPECT_TRUE(r.accuracy_boundary[0]);
  EXPECT_TRUE(std::isnan(r.accuracy_se[0]));
  EXPECT_NEAR(r.loglik, ref.cells.loglik, 1e-10 * std::fabs(r.loglik));
  EXPECT_NE(r.note.find("sens1 = 1 is on the boundary"), std::string::npos)
      << r.note;
  for (const coefficient &c : r.coefficients)
    EXPECT_TRUE(std::isfinite(c.se)) << c.term;
  // Counted as the joint estimate counts them: sens1 held is no direction.
  EXPECT_EQ(r.parameters, 3);
}

// The joint estimate's own case of data that do not identify the
// accuracies: every pool negative, nobody retested. The estimate gives
// sens1 and spec1 no standard error; the regression refuses the data,
// since with trait 2's accuracies known its cells run off to 0 whatever
// sens1 and spec1 are (separation, every runaway coefficient named).
TEST(RegressionAccuracyIdentification, NegativePoolsAloneAreRefused) {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  for (int i = 0; i < 40; ++i) csv += fmt::format("i{},P{},0,0,,\n", i, i / 4);
  const checked_screening s = check(test::parse(csv));
  const model start = accuracies({0.9, 0.9, 0.95, 0.95});
  const accuracy_flags free = {true, false, true, false};
  const joint_result ref = estimate_joint(s, start, free);
  EXPECT_FALSE(ref.unidentified.empty());
  regression_options o;
  o.estimate_accuracy = free;
  try {
    fit_regression(s, start, intercept_only(s.rows().size()), o);
    FAIL() << "accepted";
  } catch (const input_error &e) {
    const std::string what = e.what();
    for (const char *name : {"01:(Intercept)", "11:(Intercept)"})
      EXPECT_NE(what.find(name), std::string::npos) << what;
  }
}

struct start_case {
  const char *name;
  accuracy4 start;
  accuracy_flags free;
  const char *says;
};

void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

class RegressionAccuracyStart : public ::testing::TestWithParam<start_case> {};

TEST_P(RegressionAccuracyStart, IsAUsageError) {
  const start_case &c = GetParam();
  const checked_screening s = check(simulate(truth, 200, 4, 3).data);
  regression_options o;
  o.estimate_accuracy = c.free;
  try {
    fit_regression(s, accuracies(c.start), intercept_only(s.rows().size()), o);
    FAIL() << "accepted";
  } catch (const usage_error &e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionAccuracyStart,
    ::testing::Values(start_case{"AtOne",
                                 {1, 0.9, 0.95, 0.95},
                                 {true, false, false, false},
                                 "strictly between 0 and 1"},
                      start_case{"NoBetterThanChance",
                                 {0.5, 0.9, 0.5, 0.95},
                                 {false, false, true, false},
                                 "must be above 1"}),
    [](const ::testing::TestParamInfo<start_case> &i) {
      return std::string(i.param.name);
    });

}  // namespace
}  // namespace pairgibbs::host
