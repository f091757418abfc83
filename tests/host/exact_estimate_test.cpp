// exact_estimate_test.cpp - the exact MLE, its standard errors and
// intervals, cells on the boundary and data that cannot have happened.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/data/protocol_csv.h"
#include "host/data/simulate.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/possible.h"
#include "host/exact/posterior.h"
#include "host/util/errors.h"
#include "host/util/small_matrix.h"
#include "protocol_cases.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Checks the exact estimator against independent arithmetic on simulated data, and its refusals on
// small hand-written data sets. The numerical tests draw screening data from a known model, pass
// it through check and estimate_exact, then evaluate a separately built exact_engine on the same
// data. pattern_search supplies a second maximiser that uses only log-likelihood values, and both
// the maximum and the profile interval ends are compared with it. The later tests feed in outcomes
// of probability 0 and compare the error's text and field with what is expected. Cells are ordered
// 00, 10, 01, 11 throughout, so trait 1 is cells 1 and 3 and trait 2 is cells 2 and 3.
model demo_truth(cell4 p = {0.90, 0.05, 0.035, 0.015}) {
  model m;
  m.sens = {0.95, 0.92};
  m.spec = {0.98, 0.97};
  m.cellp = p;
  return m;
}

// A plain maximiser to compare with: moves a fraction h of one cell's
// probability to another cell of the same group while that helps (so rare
// cells move in proportion), doubling h after a success and halving it when
// nothing helps. `group` keeps each group's total, as the profile does.
cell4 pattern_search(const exact_engine &e, cell4 p,
                     const std::array<int, 4> &group) {
  double best = e.loglik(p);
  // With no success at all the search ends after 32 sweeps, since 0.25 / 2^32 is the first step
  // below 1e-10. The cap of 0.5 further down means one move takes at most half of a cell, so a
  // positive start stays positive and a cell can approach 0 without being set to it.
  for (double h = 0.25; h > 1e-10;) {
    bool moved = false;
    for (std::size_t a = 0; a < 4; ++a)
      for (std::size_t b = 0; b < 4; ++b) {
        // Mass moves only between different cells with the same label. {0, 0, 0, 0} frees all
        // four, {0, 1, 0, 0} freezes cell 10 because it has no partner, and {0, 0, 1, 1} keeps
        // both 00 + 10 and 01 + 11 fixed.
        if (a == b || group[a] != group[b]) continue;
        cell4 q = p;
        q[a] -= h * p[a];
        q[b] += h * p[a];
        const double l = e.loglik(q);
        // The comma expression puts all three assignments under the if. An accepted move is used
        // at once by the remaining pairs of the sweep, and a NaN log-likelihood compares false and
        // so is never accepted.
        if (l > best) best = l, p = q, moved = true;
      }
    h = moved ? std::min(2 * h, 0.5) : h / 2;
  }
  return p;
}

// One simulated data set: n individuals drawn from truth with a fixed seed, so that a failure can
// be reproduced.
struct mle_case {
  const char *name;
  cell4 truth;
  std::int64_t n;
  std::uint64_t seed;
};

class ExactMle : public ::testing::TestWithParam<mle_case> {};

TEST_P(ExactMle, MeetsKktAndNoDirectSearchDoesBetter) {
  const mle_case &c = GetParam();
  const model truth = demo_truth(c.truth);
  const checked_screening s = check(simulate(truth, c.n, 5, c.seed).data);
  const exact_result r = estimate_exact(s, truth);
  const exact_engine e(s, truth);
  ASSERT_TRUE(r.converged) << r.note;
  EXPECT_LE(r.kkt_residual, 1e-9);
  // The engine here is built separately from the one behind the estimate, so this ties the
  // reported log-likelihood to the reported cells and not to an earlier iterate.
  EXPECT_DOUBLE_EQ(r.loglik, e.loglik(r.p));
  EXPECT_NEAR(r.p[0] + r.p[1] + r.p[2] + r.p[3], 1.0, 1e-14);
  // KKT by hand: equal gradients over the cells above 0, none larger at 0.
  const cell4 g = e.gradient(r.p);
  // The common gradient is n because the likelihood is a sum of products with one cell probability
  // per individual. It is therefore homogeneous of degree n, and the sum of p[k] * g[k] is n
  // whatever p is. With n = 2000, gradients of cells above 0 must lie within 2e-6 of 2000.
  const double n = static_cast<double>(c.n);
  for (std::size_t k = 0; k < 4; ++k) {
    if (r.boundary[k])
      EXPECT_LE(g[k], n * (1 + 1e-9)) << k;
    else
      EXPECT_NEAR(g[k], n, 1e-9 * n) << k;
  }
  // Starting from equal cells keeps the search from being handed the estimator's answer, and the
  // single group lets it reach any split of the total.
  const cell4 direct =
      pattern_search(e, {0.25, 0.25, 0.25, 0.25}, {0, 0, 0, 0});
  // This is one-sided because a search that stops early can only end lower; the slack covers
  // rounding.
  EXPECT_LE(e.loglik(direct), r.loglik + 1e-9) << "direct search went higher";
  // The cells get a much looser tolerance than the log-likelihood: near a maximum the surface is
  // flat, so a tiny loss in height allows a far larger shift in p. On the boundary the search also
  // stops at a small positive value, not at 0.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(direct[k], r.p[k], 1e-4) << k;
}

// The last case has the same truth, size and seed as the ExactBoundary test below, where cell 11
// ends at exactly 0, so it exercises the boundary branch of the KKT check.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ExactMle,
    ::testing::Values(mle_case{"interior", {0.90, 0.05, 0.035, 0.015}, 2000, 3},
                      mle_case{"rare both", {0.85, 0.1, 0.049, 0.001}, 1000, 5},
                      mle_case{"no trait 2", {0.9, 0.1, 0, 0}, 1000, 2}),
    [](const auto &i) { return test::test_name(i.param.name); });

// log-likelihood in the free parameters (p00, p10, p01; p11 = the rest)
double loglik3(const exact_engine &e, const cell4 &p, std::size_t a, double da,
               std::size_t b, double db) {
  // a and b may be the same cell, in which case the two shifts add up. Cell 11 is recomputed last
  // so that it absorbs both shifts and the total stays 1.
  cell4 q = p;
  q[a] += da;
  q[b] += db;
  q[3] = 1 - q[0] - q[1] - q[2];
  return e.loglik(q);
}

TEST(ExactSe, MatchesAFiniteDifferenceHessian) {
  const model truth = demo_truth();
  const checked_screening s = check(simulate(truth, 3000, 5, 17).data);
  const exact_result r = estimate_exact(s, truth);
  const exact_engine e(s, truth);
  // Central second differences of the exact log-likelihood at steps h and
  // h / 2, Richardson-combined so that truncation is O(h^4); rounding is
  // eps |l| / h^2, far below.
  auto second = [&](std::size_t a, std::size_t b, double h) {
    // For a == b the four points collapse to +2h, 0, 0 and -2h, which gives (l(2h) - 2 l(0) +
    // l(-2h)) / (2h)^2, the usual second difference with step 2h. One formula thus serves the
    // diagonal and the mixed terms.
    return (loglik3(e, r.p, a, h, b, h) - loglik3(e, r.p, a, h, b, -h) -
            loglik3(e, r.p, a, -h, b, h) + loglik3(e, r.p, a, -h, b, -h)) /
           (4 * h * h);
  };
  // The information is minus the Hessian. If the error at step h is c h^2, it is c h^2 / 4 at h /
  // 2, so 4 times the finer value minus the coarser one cancels it, and dividing by 3 restores the
  // scale.
  double info[3][3];
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b)
      info[a][b] = -(4 * second(a, b, 5e-5) - second(a, b, 1e-4)) / 3;
  // Inverse of the 3 x 3 information by cofactors.
  const double det =
      info[0][0] * (info[1][1] * info[2][2] - info[1][2] * info[2][1]) -
      info[0][1] * (info[1][0] * info[2][2] - info[1][2] * info[2][0]) +
      info[0][2] * (info[1][0] * info[2][1] - info[1][1] * info[2][0]);
  const double cov00 =
      (info[1][1] * info[2][2] - info[1][2] * info[2][1]) / det;
  const double cov11 =
      (info[0][0] * info[2][2] - info[0][2] * info[2][0]) / det;
  const double cov22 =
      (info[0][0] * info[1][1] - info[0][1] * info[1][0]) / det;
  // Only the first three cells are compared, because p11 is not a free parameter here and has no
  // row in this inverse.
  EXPECT_NEAR(r.se[0], std::sqrt(cov00), 1e-5 * r.se[0]);
  EXPECT_NEAR(r.se[1], std::sqrt(cov11), 1e-5 * r.se[1]);
  EXPECT_NEAR(r.se[2], std::sqrt(cov22), 1e-5 * r.se[2]);
  // The engine's own information in the same parameters.
  const matrix3 ei = e.information(r.p);
  // The tolerance is scaled by the diagonal entry of the row, since an off-diagonal entry may be
  // close to 0 and a tolerance relative to itself would then be too strict.
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b)
      EXPECT_NEAR(ei[a][b], info[a][b], 1e-5 * std::fabs(info[a][a])) << a << b;
}

// Twice the log-likelihood ratio with cell 10 held at `end` and the others
// maximised by the plain search.
double cell10_ratio(const exact_engine &e, const exact_result &r, double end) {
  cell4 p = r.p;
  // Rescaling the other three cells restores the total to 1 once cell 10 becomes end. For example,
  // moving it from 0.05 to 0.06 multiplies the others by 0.94 / 0.95. The search needs this,
  // because it only moves mass and never corrects the sum.
  const double scale = (1 - end) / (1 - p[1]);
  for (std::size_t k : {0u, 2u, 3u}) p[k] *= scale;
  p[1] = end;
  p = pattern_search(e, p, {0, 1, 0, 0});
  return 2 * (r.loglik - e.loglik(p));
}

TEST(ExactIntervals,
     ProfileEndsLieWhereTheLikelihoodRatioIsTheChiSquareQuantile) {
  const model truth = demo_truth();
  const checked_screening s = check(simulate(truth, 1500, 5, 23).data);
  const exact_result r = estimate_exact(s, truth);
  const exact_engine e(s, truth);
  // The ends are found to 1e-10 in the cell, where twice the log-likelihood
  // ratio climbs by about 2 x 1.96 / SE (~1e3) per unit: about 1e-7 of the
  // chi-square point; the plain search maximises to far better than 1e-6.
  // Cell 10 held fixed: the others maximised by the plain search.
  for (double end : r.ci95_profile[1]) {
    EXPECT_NEAR(cell10_ratio(e, r, end), 3.841458820694124, 1e-6) << end;
  }
  // Trait 2 prevalence held fixed: cells 01 + 11 against 00 + 10.
  for (double end : r.prevalence_ci95_profile[1]) {
    cell4 p = r.p;
    // The factors turn the fitted prevalence into end while keeping the proportions inside each
    // pair. With a prevalence of 0.05 and an end of 0.06, cells 01 and 11 are multiplied by 1.2
    // and cells 00 and 10 by 0.94 / 0.95. The grouped search then changes only the split within
    // each pair.
    const double in = (end) / r.prevalence[1],
                 out = (1 - end) / (1 - r.prevalence[1]);
    p = {p[0] * out, p[1] * out, p[2] * in, p[3] * in};
    p = pattern_search(e, p, {0, 0, 1, 1});
    EXPECT_NEAR(2 * (r.loglik - e.loglik(p)), 3.841458820694124, 1e-6) << end;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_LT(r.ci95_profile[k][0], r.p[k]);
    EXPECT_GT(r.ci95_profile[k][1], r.p[k]);
    EXPECT_GE(r.ci95_profile[k][0], 0.0);
    EXPECT_LE(r.ci95_profile[k][1], 1.0);
  }
}

// Intervals at other levels: the chi-square(1) and two-sided normal points
// from the standard tables.
struct level_case {
  // chi2 is the square of z at the same level, for example 1.64485^2 = 2.70554 at 0.90, so a new
  // row must keep the two in step.
  double level, chi2, z;
};

TEST(ExactIntervals, EveryLevelHasItsOwnLikelihoodRatioAndNormalPoint) {
  const model truth = demo_truth();
  const checked_screening s = check(simulate(truth, 1500, 5, 23).data);
  const exact_engine e(s, truth);
  for (const level_case c :
       {level_case{0.90, 2.705543454095404, 1.6448536269514722},
        level_case{0.99, 6.634896601021214, 2.5758293035489004},
        level_case{0.50, 0.454936423119572, 0.6744897501960817}}) {
    exact_options o;
    o.level = c.level;
    const exact_result r = estimate_exact(s, truth, o);
    for (double end : r.ci95_profile[1]) {
      EXPECT_NEAR(cell10_ratio(e, r, end), c.chi2, 1e-6) << c.level;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // The upper Wald end is expected at the full z * se above the estimate. The lower one is cut
      // at 0: with p = 0.015 and z * se = 0.026 the distance down is 0.015, which is why the next
      // check takes the minimum.
      EXPECT_NEAR(r.ci95[k][1] - r.p[k], c.z * r.se[k], 1e-15) << c.level;
      EXPECT_NEAR(r.p[k] - r.ci95[k][0], std::min(c.z * r.se[k], r.p[k]), 1e-15)
          << c.level;
    }
    EXPECT_NEAR(r.prevalence_ci95[0][1] - r.prevalence[0],
                c.z * r.prevalence_se[0], 1e-15);
  }
  // Both ends of the range are refused as well as values outside it. NaN needs its own case
  // because it fails every ordered comparison, so a plain test for too low or too high would let
  // it through.
  for (double bad : {0.0, 1.0, -0.5, std::nan("")}) {
    exact_options o;
    o.level = bad;
    EXPECT_THROW(estimate_exact(s, truth, o), usage_error) << bad;
  }
}

TEST(ExactBoundary, ZeroCellsAreExactlyZeroWithoutWaldErrorsAndSaySo) {
  // No trait 2 in the truth: false trait-2 positives keep cell 01 above
  // 0, but nothing calls for cell 11.
  const model truth = demo_truth({0.9, 0.1, 0, 0});
  const checked_screening s = check(simulate(truth, 1000, 5, 2).data);
  const exact_result r = estimate_exact(s, truth);
  ASSERT_TRUE(r.converged);
  // Exact equality is intended: a cell left at some tiny positive value would not count as being
  // on the boundary.
  EXPECT_EQ(r.p[3], 0.0);
  EXPECT_EQ(r.boundary, (std::array<bool, 4>{false, false, false, true}));
  EXPECT_TRUE(std::isnan(r.se[3]));
  EXPECT_TRUE(std::isnan(r.ci95[3][0]));
  EXPECT_EQ(r.ci95_profile[3][0], 0.0);
  EXPECT_GT(r.ci95_profile[3][1], 0.0);
  // On the face p11 = 0, trait 1's prevalence is cell 10 alone.
  EXPECT_GT(r.se[1], 0.0);
  // The prevalence is p10 + p11, and cell 11 contributes neither variance nor covariance on this
  // face, as the zero row of cov checked next confirms. Its standard error therefore reduces to
  // that of cell 10.
  EXPECT_NEAR(r.prevalence_se[0], r.se[1], 1e-12 * r.se[1]);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.cov[3][k], 0.0);
  // rfind with position 0 can match only at the start, so this tests a prefix and lets the note go
  // on with further text.
  EXPECT_EQ(
      r.note.rfind(
          "Cell 11 (both traits) is on the boundary: its maximum-likelihood "
          "estimate is exactly 0",
          0),
      0u)
      << r.note;
}

const char header[] = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";

TEST(ExactImpossible, DataThatCannotHappenAreRefusedWithTheReason) {
  model perfect;
  perfect.sens = {1, 1};
  perfect.spec = {1, 1};
  // All four cells are positive, so the refusal can come only from the outcomes and the perfect
  // accuracies, not from a cell set to 0.
  perfect.cellp = {0.25, 0.25, 0.25, 0.25};
  // Pool P negative for trait 1, yet a2 is positive for it on its own.
  const checked_screening bad = check(test::parse(
      std::string(header) + "a1,Q,0,0,,\nb1,P,0,1,0,1\nb2,P,0,1,1,0\n"));
  // Both the estimate and the posterior must refuse the data with the same pool, field and
  // message. ADD_FAILURE does not return, so the second route still runs if the first accepts the
  // data.
  for (int route = 0; route < 2; ++route) {
    try {
      if (route == 0)
        estimate_exact(bad, perfect);
      else
        posterior_exact(bad, perfect);
      ADD_FAILURE() << "accepted, route " << route;
    } catch (const input_error &err) {
      EXPECT_EQ(err.where().pool, "P");
      EXPECT_EQ(err.field(), "pooltest1");
      EXPECT_EQ(
          std::string(err.what()),
          "t.csv:3: pool \"P\": the outcomes (pooltest1 = 0, pooltest2 = 1) "
          "have probability 0: whatever the cell probabilities, with sens1 = "
          "1, spec1 = "
          "1, pooltest1 = 0 rules out a positive pool, yet member \"b2\" has "
          "indtest1 = "
          "1, which rules out its being negative");
    }
  }
  // Possible data, but not where the given cellp puts a needed cell at 0.
  const checked_screening ok =
      check(test::parse(std::string(header) + "a1,P,1,0,1,0\na2,P,1,0,0,0\n"));
  // Member a1 is positive for trait 1 under perfect tests, so cell 10 or cell 11 must be above 0,
  // and this cellp has both at 0. The last argument of check_possible decides whether cellp
  // counts: without it the data pass, with it they are refused.
  model at = perfect;
  at.cellp = {0.9, 0, 0.1, 0};
  EXPECT_NO_THROW(check_possible(ok, at, false));
  try {
    check_possible(ok, at, true);
    ADD_FAILURE() << "accepted at cellp";
  } catch (const input_error &err) {
    EXPECT_NE(std::string(err.what())
                  .find("not at the given cellp = 0.9, 0, 0.1, 0, which "
                        "puts cells 10, 11 at 0"),
              std::string::npos)
        << err.what();
  }
}

// Each reason an outcome cannot have happened, on two-stage data as the
// messages have always read, and on the other layouts naming the group,
// the test and the member or pool within it.
struct impossible_case {
  // One set of outcomes with its expected error. layout picks the parser, and members is passed on
  // only for "long", so the other layouts leave it empty.
  const char *name;
  const char *layout;  // "two-stage", "wide" (any rule), "long"
  std::string text, members;
  accuracy_model accuracy;
  const char *field;
  std::string message;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in place of
// its raw bytes.
void PrintTo(const impossible_case &c, std::ostream *os) { *os << c.name; }

// Both sensitivities come first, then both specificities. accurate(1, 0.9, 0, 0.9) therefore gives
// trait 1 sens 1 and spec 0, a test that reads positive for everyone, so that a 0 is impossible
// for either status.
accuracy_model accurate(double s1, double s2, double c1, double c2) {
  accuracy_model a;
  a.individual.sens = {s1, s2};
  a.individual.spec = {c1, c2};
  return a;
}

// This constant and the strings after it must stay above impossible_cases. Namespace-scope objects
// in one source file are initialised in order of definition, and the table's entries copy from
// them.
const accuracy_model perfect_tests = accurate(1, 1, 1, 1);
const std::string hier =
    "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
    "indtest2\n";
const std::string two_stage_pool =
    "t.csv:3: pool \"P\": the outcomes (pooltest1 = ";
const std::string whatever =
    "the outcomes of this group and the tests within it have probability 0 "
    "whatever the cell probabilities, ";

const impossible_case impossible_cases[] = {
    {"a retest ruled out either way", "two-stage",
     std::string(header) + "a1,Q,1,0,1,0\nb1,P,1,0,0,0\nb2,P,1,0,1,0\n", "",
     accurate(1, 0.9, 0, 0.9), "pooltest1",
     two_stage_pool +
         "1, pooltest2 = 0) have probability 0: whatever the cell "
         "probabilities, member \"b1\" has indtest1 = 0, which sens1 = 1, "
         "spec1 = 0 rules out for a positive and for a negative individual "
         "alike"},
    {"a pool test ruled out either way", "two-stage",
     std::string(header) + "a1,Q,1,0,1,0\nb1,P,0,0,,\nb2,P,0,0,,\n", "",
     accurate(1, 0.9, 0, 0.9), "pooltest1",
     two_stage_pool +
         "0, pooltest2 = 0) have probability 0: whatever the cell "
         "probabilities, sens1 = 1, spec1 = 0 rules out pooltest1 = 0 for a "
         "positive and for a negative pool alike"},
    {"a negative pool holding a positive member, trait 2", "two-stage",
     std::string(header) + "a1,Q,0,0,,\nb1,P,1,0,0,0\nb2,P,1,0,0,1\n", "",
     accurate(0.9, 1, 0.9, 1), "pooltest2",
     two_stage_pool +
         "1, pooltest2 = 0) have probability 0: whatever the cell "
         "probabilities, with sens2 = 1, spec2 = 1, pooltest2 = 0 rules out a "
         "positive pool, yet member \"b2\" has indtest2 = 1, which rules out "
         "its being negative"},
    {"a positive pool of negative members", "two-stage",
     std::string(header) + "a1,Q,0,0,,\nb1,P,1,0,0,0\nb2,P,1,0,0,0\n", "",
     perfect_tests, "pooltest1",
     two_stage_pool +
         "1, pooltest2 = 0) have probability 0: whatever the cell "
         "probabilities, with sens1 = 1, spec1 = 1, pooltest1 = 1 rules out a "
         "negative pool, yet every member's own trait-1 outcome rules out its "
         "being positive"},
    {"a positive master pool of negative subpools", "wide",
     hier + "a,P1,P1.1,1,0,0,0,,\nb,P1,P1.1,1,0,0,0,,\nc,P1,P1.2,1,0,0,0,,\n"
            "d,P1,P1.2,1,0,0,0,,\n",
     "", perfect_tests, "pooltest1",
     "t.csv:2: pool \"P1\": " + whatever +
         "with sens1 = 1, spec1 = 1, pooltest1 = 1 rules out a negative pool, "
         "yet every member is ruled out from being positive, by its own "
         "trait-1 outcome or by a pool holding it whose outcome rules out a "
         "positive pool (\"P1.1\" and \"P1.2\")"},
    {"a negative master pool around a positive subpool", "wide",
     hier + "a,P1,P1.1,0,0,1,0,,\nb,P1,P1.1,0,0,1,0,,\nc,P1,P1.2,0,0,,,,\n", "",
     perfect_tests, "pooltest1",
     "t.csv:2: pool \"P1\": " + whatever +
         "with sens1 = 1, spec1 = 1, pooltest1 = 0 rules out a positive pool, "
         "yet pool \"P1.1\" within it has pool2test1 = 1, which rules out "
         "its being negative"},
    {"a negative subpool around a positive member, with its own accuracy",
     "wide",
     hier + "a,P1,P1.1,1,0,0,0,1,0\nb,P1,P1.1,1,0,0,0,0,0\n"
            "c,P1,P1.2,1,0,1,0,1,0\nd,P1,P1.2,1,0,1,0,0,0\n",
     "",
     [] {
       // The individual test gets sens1 = 0.99 while the pooled entry stays perfect, so the
       // message has to quote a different accuracy for each. Member "a" is still proven positive,
       // because spec1 = 1 alone rules out a false positive.
       accuracy_model a = accurate(0.99, 1, 1, 1);
       a.pooled = {test::acc(1, 1, 1, 1)};
       return a;
     }(),
     "pool2test1",
     "t.csv:2: pool \"P1\": " + whatever +
         "with sens1 = 1, spec1 = 1, pool2test1 = 0 rules out a positive "
         "pool, yet member \"a\" has indtest1 = 1, which with sens1 = 0.99, "
         "spec1 = 1 rules out its being negative"},
    {"a positive row across negative columns", "wide",
     "id,array,row,col,rowtest1,rowtest2,coltest1,coltest2,indtest1,indtest2"
     "\na,A1,1,1,1,0,0,0,,\nb,A1,1,2,1,0,0,0,,\nc,A1,2,1,0,0,0,0,,\n"
     "d,A1,2,2,0,0,0,0,,\n",
     "", perfect_tests, "rowtest1",
     "t.csv:2: pool \"A1 row 1\": " + whatever +
         "with sens1 = 1, spec1 = 1, rowtest1 = 1 rules out a negative pool, "
         "yet every member is ruled out from being positive, by its own "
         "trait-1 outcome or by a pool holding it whose outcome rules out a "
         "positive pool (\"A1 col 1\" and \"A1 col 2\")"},
    {"a negative column holding a positive specimen", "wide",
     "id,array,row,col,rowtest1,rowtest2,coltest1,coltest2,indtest1,indtest2"
     "\na,A1,1,1,0,1,0,1,,\nb,A1,1,2,0,1,0,0,0,1\nc,A1,2,1,0,1,0,1,,\n"
     "d,A1,2,2,0,1,0,0,,\n",
     "", perfect_tests, "coltest2",
     "t.csv:2: pool \"A1 row 1\": " + whatever +
         "with sens2 = 1, spec2 = 1, coltest2 = 0 rules out a positive pool, "
         "yet member \"b\" has indtest2 = 1, which rules out its being "
         "negative"},
    {"long form: a negative group holding a positive member", "long",
     "test,stage,test1,test2\nG,1,0,0\nH,1,1,0\nt,individual,1,0\n",
     "test,id\nG,a\nG,b\nH,b\nH,c\nt,a\n", perfect_tests, "test1",
     "t.csv:2: pool \"G\": " + whatever +
         "with sens1 = 1, spec1 = 1, test1 = 0 rules out a positive pool, yet "
         "member \"a\" has test1 = 1, which rules out its being negative"},
    {"an individual's own tests ruling out either status", "long",
     "test,stage,test1,test2\nP,1,1,0\nt,individual,0,0\n",
     "test,id\nP,a\nt,a\n", perfect_tests, "test1",
     "t.csv:2: individual \"a\": its own outcomes have probability 0 "
     "whatever the cell probabilities, member \"a\" has test1 = 0, which "
     "with sens1 = 1, spec1 = 1 rules out its being positive, and test1 = 1, "
     "which with sens1 = 1, spec1 = 1 rules out its being negative"},
};

class ExactImpossibleCases : public ::testing::TestWithParam<impossible_case> {
};

// Runs one row of the table through the parser and estimator for its layout, then requires the
// whole message to match, so any change of wording, line number or number format shows up here.
TEST_P(ExactImpossibleCases, NameTheReason) {
  const impossible_case &c = GetParam();
  try {
    if (std::string(c.layout) == "two-stage") {
      // The two-stage route takes a plain model, so only the individual accuracies are copied; an
      // entry in accuracy.pooled would have no effect on such a case.
      model m;
      m.sens = c.accuracy.individual.sens;
      m.spec = c.accuracy.individual.spec;
      estimate_exact(check(test::parse(c.text)), m);
    } else {
      // The wide and long cases are parsed without naming a particular protocol, which lets one
      // branch handle subpools, arrays and free-form groups.
      protocol_options any;
      any.named = protocol::any;
      const screening_tests s =
          std::string(c.layout) == "long"
              ? parse_long_form(c.text, "t.csv", c.members, "m.csv", any)
              : parse_protocol(c.text, "t.csv", any);
      estimate_exact(s, c.accuracy);
    }
    FAIL() << "accepted";
  } catch (const input_error &err) {
    EXPECT_EQ(std::string(err.what()), c.message);
    EXPECT_EQ(err.field(), c.field);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactImpossibleCases,
                         ::testing::ValuesIn(impossible_cases),
                         [](const auto &i) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the descriptive case names, with their spaces and commas, go through
                           // test_name first.
                           return test::test_name(i.param.name);
                         });

}  // namespace
}  // namespace pairgibbs::host
