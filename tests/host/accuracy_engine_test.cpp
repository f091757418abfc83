// accuracy_engine_test.cpp - the joint pass in cells and accuracies against
// the log-likelihood summed over all 4^k status patterns of every pool, its
// derivatives against finite differences of that sum.
#include "host/exact/accuracy_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/exact/engine.h"
#include "host/util/errors.h"
#include "pool_exact.h"
#include "protocol_cases.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// The observed-data log-likelihood by enumeration, with the four cells
// taken as free variables (they need not sum to 1), as the engine takes
// them.
double brute_loglik(const screening &s, const model &m) {
  std::map<std::string, std::vector<std::size_t>> pools;
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    pools[s.rows[i].pool].push_back(i);
  double total = 0;
  for (const auto &[id, rows] : pools) {
    const std::size_t k = rows.size();
    double lik = 0;
    for (std::size_t code = 0; code < (std::size_t{1} << (2 * k)); ++code) {
      double w = 1;
      bool pos[2] = {false, false};
      for (std::size_t i = 0; i < k; ++i) {
        const std::size_t cell = (code >> (2 * i)) & 3;
        const screening_row &r = s.rows[rows[i]];
        w *= m.cellp[cell];
        pos[0] = pos[0] || (cell & 1);
        pos[1] = pos[1] || (cell & 2);
        if (r.retested())
          w *= test::outcome_chance(m, 0, cell & 1, *r.indtest1) *
               test::outcome_chance(m, 1, cell & 2, *r.indtest2);
      }
      const screening_row &first = s.rows[rows[0]];
      lik += w * test::outcome_chance(m, 0, pos[0], first.pooltest1) *
             test::outcome_chance(m, 1, pos[1], first.pooltest2);
    }
    total += std::log(lik);
  }
  return total;
}

// Variable v of the joint vector moved by h: a cell, or the v - 4th free
// accuracy.
model moved(model m, const accuracy_flags &free, int v, double h) {
  if (v < 4) {
    m.cellp[static_cast<std::size_t>(v)] += h;
    return m;
  }
  int seen = 4;
  accuracy4 a = accuracies_of(m);
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j] && seen++ == v) a[j] += h;
  set_accuracies(m, a);
  return m;
}

const char header[] = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";

struct fixture {
  const char *name;
  std::string rows;
  model m;
  accuracy_flags free;
};

void PrintTo(const fixture &f, std::ostream *os) { *os << f.name; }

const model usual{{0.9, 0.85}, {0.95, 0.9}, {0.7, 0.12, 0.1, 0.08}};
const accuracy_flags all{true, true, true, true};

const fixture fixtures[] = {
    {"mixed pools, all free",
     "a1,A,1,1,1,0\nb1,B,1,0,0,0\nc1,C,0,0,,\na2,A,1,1,0,1\nb2,B,1,0,0,0\n"
     "d1,D,0,1,0,1\na3,A,1,1,0,0\nc2,C,0,0,,\nb3,B,1,0,0,0\n",
     usual, all},
    {"mixed pools, sens1 and spec2 free",
     "a1,A,1,1,1,0\nb1,B,1,0,0,0\nc1,C,0,0,,\na2,A,1,1,0,1\nb2,B,1,0,0,0\n"
     "d1,D,0,1,0,1\na3,A,1,1,0,0\nc2,C,0,0,,\nb3,B,1,0,0,0\n",
     usual,
     {true, false, false, true}},
    {"one pool of 7, spec free",
     "a1,A,1,1,1,0\na2,A,1,1,0,1\na3,A,1,1,0,0\na4,A,1,1,1,1\na5,A,1,1,0,0\n"
     "a6,A,1,1,0,0\na7,A,1,1,1,0\n",
     usual,
     {false, false, true, true}},
    {"negative pools only, sens2 free",
     "a1,A,0,0,,\na2,A,0,0,,\nb1,B,0,0,,\nb2,B,0,0,,\nb3,B,0,0,,\n",
     usual,
     {false, true, false, false}},
    {"pools sharing leading members, all free",
     "a1,A,1,0,0,0\na2,A,1,0,0,0\na3,A,1,0,1,0\nb1,B,1,1,0,0\nb2,B,1,1,0,0\n"
     "b3,B,1,1,0,1\nc1,C,0,1,0,0\nc2,C,0,1,0,0\nc3,C,0,1,0,0\nc4,C,0,1,1,1\n"
     "d1,D,1,0,0,0\nd2,D,1,0,1,0\n",
     usual, all},
};

class AccuracyEngine : public ::testing::TestWithParam<fixture> {};

TEST_P(AccuracyEngine, MatchesEnumerationAndFiniteDifferences) {
  const fixture &f = GetParam();
  const screening s = test::parse(header + f.rows);
  const accuracy_engine e(check(s), f.m, f.free);
  const accuracy4 a = accuracies_of(f.m);
  const double want = brute_loglik(s, f.m);
  // The pass and the sum add the same terms in other orders.
  EXPECT_NEAR(e.loglik(f.m.cellp, a), want, 1e-12 * std::fabs(want));
  const joint_derivatives d = e.derivatives(f.m.cellp, a, true);
  EXPECT_NEAR(d.loglik, want, 1e-12 * std::fabs(want));
  const int nv = e.vars();
  // Central differences of the enumerated sum: error h^2 times its third
  // derivatives (h = 1e-5 for the gradient, 1e-4 for the Hessian) plus
  // rounding of about 1e-16 |loglik| / h^2; the bounds below allow both
  // with a factor of 10 to spare for these O(1) to O(100) entries.
  for (int v = 0; v < nv; ++v) {
    const double h = 1e-5;
    const double fd = (brute_loglik(s, moved(f.m, f.free, v, h)) -
                       brute_loglik(s, moved(f.m, f.free, v, -h))) /
                      (2 * h);
    EXPECT_NEAR(d.gradient[v], fd, 1e-6 * (1 + std::fabs(fd)))
        << "gradient " << v;
    for (int g = 0; g <= v; ++g) {
      const double k = 1e-4;
      auto at = [&](double sv, double sg) {
        return brute_loglik(
            s, moved(moved(f.m, f.free, v, sv * k), f.free, g, sg * k));
      };
      const double fd2 =
          (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * k * k);
      EXPECT_NEAR(d.hessian[v][g], fd2, 1e-4 * (1 + std::fabs(fd2)))
          << "hessian " << v << "," << g;
      EXPECT_EQ(d.hessian[v][g], d.hessian[g][v]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AccuracyEngine,
                         ::testing::ValuesIn(fixtures), [](const auto &i) {
                           return test::test_name(i.param.name);
                         });

// With no accuracy free the joint pass is the exact engine's in other
// words: the same log-likelihood, gradient and Hessian to rounding.
TEST(AccuracyEngineFixed, AgreesWithTheExactEngine) {
  const screening s = test::parse(
      std::string(header) +
      "a1,A,1,1,1,0\nb1,B,1,0,0,0\nc1,C,0,0,,\na2,A,1,1,0,1\nb2,B,1,0,0,0\n"
      "d1,D,0,1,0,1\na3,A,1,1,0,0\nc2,C,0,0,,\nb3,B,1,0,0,0\n");
  const checked_screening cs = check(s);
  const accuracy_engine joint(cs, usual, {});
  const exact_engine known(cs, usual);
  ASSERT_EQ(joint.vars(), 4);
  const joint_derivatives j =
      joint.derivatives(usual.cellp, accuracies_of(usual), true);
  const exact_derivatives k = known.derivatives(usual.cellp, true);
  EXPECT_NEAR(j.loglik, k.loglik, 1e-13 * std::fabs(k.loglik));
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_NEAR(j.gradient[c], k.gradient[c], 1e-12 * std::fabs(k.gradient[c]));
    for (std::size_t g = 0; g < 4; ++g)
      EXPECT_NEAR(j.hessian[c][g], k.hessian[c][g],
                  1e-11 * std::fabs(k.hessian[c][c]));
  }
}

// Every protocol, with the accuracies of every class (by stage, or by the
// rows of a dilution table) as variables: the log-likelihood against the
// enumerated sum, its gradient against central differences of that sum, its
// Hessian against central differences of the gradient; then a few
// accuracies of two classes free, to see each lands on its own variable.
std::vector<double> values_of(const accuracy_model &a) {
  std::vector<double> v;
  for (std::int32_t k = 0; k < accuracy_classes(a); ++k) {
    const test_accuracy c = class_accuracy(a, k);
    v.insert(v.end(), {c.sens[0], c.sens[1], c.spec[0], c.spec[1]});
  }
  return v;
}

accuracy_model with_values(accuracy_model a, const std::vector<double> &v) {
  for (std::int32_t k = 0; k < accuracy_classes(a); ++k) {
    const auto at = [&](std::size_t j) {
      return v[4 * static_cast<std::size_t>(k) + j];
    };
    test_accuracy c;
    c.sens = {at(0), at(1)};
    c.spec = {at(2), at(3)};
    set_class_accuracy(a, k, c);
  }
  return a;
}

TEST(AccuracyEngineProtocols, MatchesEnumerationAndFiniteDifferences) {
  const cell4 p{0.6, 0.15, 0.15, 0.1};
  for (const test::protocol_case &c : test::cases()) {
    SCOPED_TRACE(c.name);
    const screening_tests s = test::make(c.n, c.tests);
    const auto nclasses =
        static_cast<std::size_t>(accuracy_classes(c.accuracy));
    const std::vector<accuracy_flags> every(nclasses, all);
    // Class 1's sens1 and class 0's spec2 alone.
    std::vector<accuracy_flags> two(nclasses, accuracy_flags{});
    two[0][3] = true;
    two[1][0] = true;
    for (const auto &free : {every, two}) {
      const accuracy_engine e(s, c.accuracy, free);
      const std::vector<double> a = values_of(c.accuracy);
      const auto brute = [&](const cell4 &q, const std::vector<double> &v) {
        return test::enumerate(s, with_values(c.accuracy, v), q).loglik;
      };
      const double want = brute(p, a);
      EXPECT_NEAR(e.loglik(p, a), want, 1e-12 * std::fabs(want));
      const joint_derivatives d = e.derivatives(p, a, true);
      EXPECT_NEAR(d.loglik, want, 1e-12 * std::fabs(want));
      ASSERT_EQ(d.vars(), e.vars());
      // Variable v moved by h: a cell, or the accuracy it stands for.
      const auto moved = [&](int v, double h, cell4 &q,
                             std::vector<double> &w) {
        q = p;
        w = a;
        if (v < 4) {
          q[static_cast<std::size_t>(v)] += h;
          return;
        }
        for (std::size_t k = 0; k < nclasses; ++k)
          for (std::size_t j = 0; j < 4; ++j)
            if (e.var_of(static_cast<std::int32_t>(k), j) == v)
              w[4 * k + j] += h;
      };
      for (int v = 0; v < e.vars(); ++v) {
        const double h = 1e-5;
        cell4 up, down;
        std::vector<double> wu, wd;
        moved(v, h, up, wu);
        moved(v, -h, down, wd);
        const double fd = (brute(up, wu) - brute(down, wd)) / (2 * h);
        EXPECT_NEAR(d.gradient[static_cast<std::size_t>(v)], fd,
                    1e-6 * (1 + std::fabs(fd)))
            << "gradient " << v;
        const joint_derivatives gu = e.derivatives(up, wu, false),
                                gd = e.derivatives(down, wd, false);
        for (int g = 0; g < e.vars(); ++g) {
          const auto gs = static_cast<std::size_t>(g);
          const double fd2 = (gu.gradient[gs] - gd.gradient[gs]) / (2 * h);
          EXPECT_NEAR(d.hessian[gs][static_cast<std::size_t>(v)], fd2,
                      1e-5 * (1 + std::fabs(fd2)))
              << "hessian " << g << "," << v;
        }
      }
    }
  }
}

// Where a cell is 0 the derivatives in it still count the groups that
// could hold it: against one-sided differences of the enumerated sum, on
// nested groups and on arrays, with the accuracies known and free.
TEST(AccuracyEngineProtocols, DerivativesInACellAtZero) {
  const cell4 p{0.7, 0.2, 0.1, 0};
  for (const test::protocol_case &c : test::cases()) {
    SCOPED_TRACE(c.name);
    const screening_tests s = test::make(c.n, c.tests);
    const auto brute = [&](const cell4 &q) {
      return test::enumerate(s, c.accuracy, q).loglik;
    };
    const double h = 1e-7;
    cell4 up = p;
    up[3] += h;
    const double fd = (brute(up) - brute(p)) / h;
    const exact_engine known(s, c.accuracy);
    const accuracy_engine joint(
        s, c.accuracy,
        std::vector<accuracy_flags>(
            static_cast<std::size_t>(accuracy_classes(c.accuracy)), all));
    const double tol = 1e-4 * (1 + std::fabs(fd));
    EXPECT_NEAR(known.derivatives(p, true).gradient[3], fd, tol);
    EXPECT_NEAR(joint.derivatives(p, values_of(c.accuracy), true).gradient[3],
                fd, tol);
  }
}

TEST(AccuracyList, ParsesNamesAndRefusesOthers) {
  EXPECT_EQ(parse_accuracy_list("all"),
            (accuracy_flags{true, true, true, true}));
  EXPECT_EQ(parse_accuracy_list("spec2,sens1"),
            (accuracy_flags{true, false, false, true}));
  EXPECT_THROW(parse_accuracy_list("sens3"), usage_error);
  EXPECT_THROW(parse_accuracy_list("sens1,"), usage_error);
  EXPECT_THROW(parse_accuracy_list(""), usage_error);
}

}  // namespace
}  // namespace pairgibbs::host
