// protocol_engine_test.cpp - the exact engine on screenings of any protocol
// (hierarchies of two and three levels, arrays of 2x2, 2x3 and 3x3, pools of
// one, mixed group sizes, accuracy by stage and by pool size) against
// brute-force enumeration of all 4^n status assignments; its derivatives
// against finite differences; the array limit refused with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/data/tests.h"
#include "host/exact/engine.h"
#include "protocol_cases.h"

namespace pairgibbs::host {
namespace {

using namespace test;

// Error of a against the reference b: absolute while |b| is at most 1, relative beyond that. With
// b = 200 and a = 200.02 it gives 0.02 / 200 = 1e-4, and the floor of 1 keeps a derivative of zero
// from dividing by zero. The arguments are not interchangeable, since only b sets the scale.
double rel(double a, double b) {
  return std::abs(a - b) / std::max(1.0, std::abs(b));
}

TEST(ProtocolEngine, MatchesEnumeration) {
  const cell4 p{0.7, 0.12, 0.1, 0.08};
  for (const protocol_case &c : cases()) {
    SCOPED_TRACE(c.name);
    const screening_tests s = make(c.n, c.tests);
    const exact_engine e(s, c.accuracy);
    const brute b = enumerate(s, c.accuracy, p);
    const exact_derivatives d = e.derivatives(p, true);
    // Purely relative, without the floor that rel() applies, so the allowed error shrinks with the
    // log-likelihood itself. The value returned beside the derivatives is held to the same bound
    // as loglik().
    EXPECT_LE(std::abs(e.loglik(p) - b.loglik), 1e-12 * std::abs(b.loglik));
    EXPECT_LE(std::abs(d.loglik - b.loglik), 1e-12 * std::abs(b.loglik));
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_LE(rel(d.gradient[k], b.gradient[k]), 1e-11) << k;
      for (std::size_t j = 0; j < 4; ++j)
        EXPECT_LE(rel(d.hessian[k][j], b.hessian[k][j]), 1e-10) << k << j;
    }
    // The case is picked out by the text of its name, so renaming it in the case list would drop
    // this check without any failure.
    if (std::string(c.name) == "two arrays alike") {
      EXPECT_EQ(e.array_passes(), 1u);
    }
    const std::vector<posterior_row> post = e.posterior(p);
    // Fatal on a mismatch, because the loop below indexes b.post by the positions of post.
    ASSERT_EQ(post.size(), b.post.size());
    for (std::size_t i = 0; i < post.size(); ++i)
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(post[i][k], b.post[i][k], 1e-12) << "individual " << i;
  }
}

TEST(ProtocolEngine, DerivativesMatchFiniteDifferences) {
  const cell4 p{0.6, 0.15, 0.15, 0.1};
  const double h = 1e-5;
  for (const protocol_case &c : cases()) {
    SCOPED_TRACE(c.name);
    const exact_engine e(make(c.n, c.tests), c.accuracy);
    const exact_derivatives d = e.derivatives(p, true);
    for (std::size_t k = 0; k < 4; ++k) {
      // One cell moves at a time and nothing is rescaled, so for k = 0 the cells sum to 1.00001
      // and 0.99999. The derivatives are therefore those of four free variables, not of
      // probabilities held to a sum of 1.
      cell4 up = p, down = p;
      up[k] += h;
      down[k] -= h;
      EXPECT_NEAR(d.gradient[k], (e.loglik(up) - e.loglik(down)) / (2 * h),
                  1e-6 * std::max(1.0, std::abs(d.gradient[k])));
      // Differencing the gradient along cell k gives column k of the Hessian, hence the index
      // order [j][k] below. The gradient it relies on is itself checked against loglik() just
      // above.
      const cell4 gu = e.gradient(up), gd = e.gradient(down);
      for (std::size_t j = 0; j < 4; ++j)
        EXPECT_NEAR(d.hessian[j][k], (gu[j] - gd[j]) / (2 * h),
                    1e-5 * std::max(1.0, std::abs(d.hessian[j][k])));
    }
  }
}

// The two-stage reading through its tests gives the two-stage engine's
// numbers.
TEST(ProtocolEngine, TwoStageThroughTestsAsBefore) {
  screening s;
  s.source = "t";
  // Pool A is positive with both members retested, B is negative with its retests blank, and C is
  // a positive pool of one.
  const char *rows[][6] = {{"a", "A", "1", "0", "1", "0"},
                           {"b", "A", "1", "0", "0", "0"},
                           {"c", "B", "0", "0", "", ""},
                           {"d", "B", "0", "0", "", ""},
                           {"e", "C", "1", "1", "1", "1"}};
  long line = 2;
  for (const auto &r : rows) {
    screening_row x;
    x.id = r[0];
    x.pool = r[1];
    x.pooltest1 = r[2][0] - '0';
    x.pooltest2 = r[3][0] - '0';
    // A blank outcome is an empty string whose first character is the terminator, so the condition
    // is false and both individual outcomes stay unset. The comma keeps the two assignments under
    // the one condition.
    if (*r[4]) x.indtest1 = r[4][0] - '0', x.indtest2 = r[5][0] - '0';
    x.line = line++;
    s.rows.push_back(x);
  }
  const checked_screening cs = check(s);
  const model m{{0.95, 0.9}, {0.98, 0.97}, {0.8, 0.1, 0.06, 0.04}};
  const exact_engine two(cs, m), general(tests_of(cs), single_accuracy(m));
  EXPECT_NEAR(two.loglik(m.cellp), general.loglik(m.cellp), 1e-13);
  const auto a = two.posterior(m.cellp), b = general.posterior(m.cellp);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(a[i][k], b[i][k], 1e-14);
  EXPECT_EQ(two.pools(), general.pools());
}

TEST(ProtocolEngine, RefusesWhatItCannotDo) {
  // A 3x3 array over a limit of 4^2 states; groups that overlap without
  // crossing as an array (three pools pairwise overlapping).
  const screening_tests big = make(9, {{"A1 row 1", 0, 1, {0, 1, 2}},
                                       {"A1 row 2", 0, 1, {3, 4, 5}},
                                       {"A1 row 3", 0, 1, {6, 7, 8}},
                                       {"A1 col 1", 0, 1, {0, 3, 6}},
                                       {"A1 col 2", 0, 1, {1, 4, 7}},
                                       {"A1 col 3", 0, 1, {2, 5, 8}}});
  try {
    // The refusal has to come from the constructor, as the engine is a temporary that is never
    // asked for anything.
    exact_engine(big, by_stage(), 16);
    FAIL() << "no error";
  } catch (const input_error &x) {
    EXPECT_NE(std::string(x.what()).find(
                  "4^3 = 64 states, more than the limit of 16"),
              std::string::npos)
        << x.what();
    EXPECT_NE(std::string(x.what()).find("--method gibbs"), std::string::npos);
  }
  // The limit is inclusive: 64 states are accepted under a limit of exactly 64.
  EXPECT_NO_THROW(exact_engine(big, by_stage(), 64));
  // Each pair of pools shares one individual, so no two of the three are disjoint and they cannot
  // be sorted into rows and columns.
  const screening_tests odd =
      make(3, {{"X", 0, 1, {0, 1}}, {"Y", 0, 1, {1, 2}}, {"Z", 0, 1, {0, 2}}});
  EXPECT_THROW(exact_engine(odd, by_stage()), input_error);
  // A pool larger than the dilution table covers.
  const screening_tests seven = make(7, {{"P", 0, 1, {0, 1, 2, 3, 4, 5, 6}}});
  try {
    exact_engine(seven, by_size());
    FAIL() << "no error";
  } catch (const input_error &x) {
    EXPECT_EQ(
        std::string(x.what()),
        "t:2: pool \"P\": a pool of 7 is outside the dilution table, which "
        "covers pools of 1 to 6; accuracies are not extrapolated");
  }
}

}  // namespace
}  // namespace pairgibbs::host
