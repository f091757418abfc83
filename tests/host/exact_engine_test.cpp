// exact_engine_test.cpp - the exact engine's pass against brute-force
// enumeration of every status pattern of small pools.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/exact/engine.h"
#include "host/util/small_matrix.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// P(outcome | the tested pool or individual is truly positive or not).
double outcome_prob(const model &m, int t, bool positive, int outcome) {
  // With the `usual` model and t = 0, a true positive reads 1 with probability 0.9 and 0 with 0.1,
  // while a true negative reads 1 with probability 1 - 0.95 = 0.05.
  if (positive) return outcome ? m.sens[t] : 1 - m.sens[t];
  return outcome ? 1 - m.spec[t] : m.spec[t];
}

// The likelihood of one pool and its derivatives in the four cell
// probabilities, summed over all 4^k status patterns; each pattern's weight
// is a product of one prior per member, so a derivative drops that factor.
struct brute_pool {
  double lik = 0;
  // The four cells count as free variables here, with no sum-to-one constraint, so the engine's
  // gradient and Hessian must follow the same convention to match.
  cell4 dlik{};
  // Sums over ordered pairs of distinct members. A pool of one has no such pair, so this stays
  // zero and its log-likelihood Hessian is just minus the gradient's outer product.
  matrix4 d2lik{};
  std::vector<cell4> joint;  // per member: sum of weights by its cell
};

// Needs at least one member, and takes the pool outcomes from the first, so all members must carry
// the same ones. The work grows as 4^k times k^3, which is why the fixtures stop at 7 members
// (16384 patterns).
brute_pool enumerate(const std::vector<const screening_row *> &pool,
                     const model &m, const cell4 &p) {
  const std::size_t k = pool.size();
  brute_pool b;
  b.joint.assign(k, cell4{});
  std::size_t patterns = 1;
  for (std::size_t i = 0; i < k; ++i) patterns *= 4;
  std::vector<std::size_t> cell(k);
  for (std::size_t code = 0; code < patterns; ++code) {
    bool pos[2] = {false, false};
    double rest = 1;  // everything but the priors
    // Reads `code` as base-4 digits, one cell per member. In a cell, bit 0 is trait 1 and bit 1 is
    // trait 2. For k = 2, code 6 gives cells 2 and 1, so the pool is positive for both traits
    // though neither member is.
    for (std::size_t i = 0, c = code; i < k; ++i, c /= 4) {
      cell[i] = c % 4;
      pos[0] = pos[0] || (cell[i] & 1);
      pos[1] = pos[1] || (cell[i] & 2);
      const screening_row &r = *pool[i];
      // The individual outcomes are dereferenced only for retested members; the others contribute
      // no factor.
      if (r.retested())
        rest *= outcome_prob(m, 0, cell[i] & 1, *r.indtest1) *
                outcome_prob(m, 1, cell[i] & 2, *r.indtest2);
    }
    // The pool tests happen once per pool, so their factors enter once per pattern, after the loop
    // has settled both pool states.
    rest *= outcome_prob(m, 0, pos[0], pool[0]->pooltest1) *
            outcome_prob(m, 1, pos[1], pool[0]->pooltest2);
    // Leaves out the priors of members a and bb; an index of k matches nobody and so drops
    // nothing. Multiplying afresh, instead of dividing the full weight by a prior, keeps the
    // derivatives finite when a cell probability is 0.
    auto prior_without = [&](std::size_t a, std::size_t bb) {
      double w = rest;
      for (std::size_t i = 0; i < k; ++i)
        if (i != a && i != bb) w *= p[cell[i]];
      return w;
    };
    const double w = prior_without(k, k);
    b.lik += w;
    for (std::size_t i = 0; i < k; ++i) {
      b.joint[i][cell[i]] += w;
      b.dlik[cell[i]] += prior_without(i, k);
      for (std::size_t j = 0; j < k; ++j)
        if (j != i) b.d2lik[cell[i]][cell[j]] += prior_without(i, j);
    }
  }
  return b;
}

struct brute_total {
  double loglik = 0;
  cell4 gradient{};
  matrix4 hessian{};
  std::vector<cell4> post;  // in row order
};

// Pools are independent given p, so their log-likelihoods and derivatives add. Grouping by id lets
// a pool's rows lie anywhere in the input.
brute_total enumerate(const screening &s, const model &m, const cell4 &p) {
  std::map<std::string, std::vector<std::size_t>> pools;
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    pools[s.rows[i].pool].push_back(i);
  brute_total t;
  t.post.resize(s.rows.size());
  for (const auto &[id, rows] : pools) {
    std::vector<const screening_row *> members;
    for (std::size_t i : rows) members.push_back(&s.rows[i]);
    const brute_pool b = enumerate(members, m, p);
    t.loglik += std::log(b.lik);
    for (std::size_t c = 0; c < 4; ++c) {
      // Derivatives of log L from those of L: the gradient is L'/L and the Hessian L''/L -
      // L'L'/L^2, both taken per pool before summing.
      t.gradient[c] += b.dlik[c] / b.lik;
      for (std::size_t d = 0; d < 4; ++d)
        t.hessian[c][d] +=
            b.d2lik[c][d] / b.lik - b.dlik[c] * b.dlik[d] / (b.lik * b.lik);
    }
    // `rows[i]` maps member i back to its input row, so the posterior comes out in input order
    // even when pools are interleaved.
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t c = 0; c < 4; ++c)
        t.post[rows[i]][c] = b.joint[i][c] / b.lik;
  }
  return t;
}

const char header[] = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";

struct fixture {
  const char *name;
  std::string rows;
  model m;
};

// Named, so that gtest does not print the struct's bytes, padding included.
void PrintTo(const fixture &f, std::ostream *os) { *os << f.name; }

const model usual{{0.9, 0.85}, {0.95, 0.9}, {0.7, 0.12, 0.1, 0.08}};

// Takes the model by value, so `usual` itself stays unchanged for the other fixtures.
model with(model m, std::array<double, 2> sens, std::array<double, 2> spec,
           cell4 p) {
  m.sens = sens;
  m.spec = spec;
  m.cellp = p;
  return m;
}

// Besides ordinary pools, these reach the edges: interleaved rows, a single member, perfect
// sensitivity or specificity that gives some patterns weight exactly 0, and a cell probability of
// 0.
const fixture fixtures[] = {
    {"mixed pools, rows interleaved",
     "a1,A,1,1,1,0\nb1,B,1,0,0,0\nc1,C,0,0,,\na2,A,1,1,0,1\nb2,B,1,0,0,0\n"
     "d1,D,0,1,0,1\na3,A,1,1,0,0\nc2,C,0,0,,\nb3,B,1,0,0,0\n",
     usual},
    {"no retests", "a1,A,0,0,,\na2,A,0,0,,\na3,A,0,0,,\nb1,B,0,0,,\n", usual},
    {"a pool of one", "x,X,1,1,1,1\n", usual},
    {"pool of 7 positive for both",
     "a1,A,1,1,1,0\na2,A,1,1,0,1\na3,A,1,1,0,0\na4,A,1,1,1,1\na5,A,1,1,0,0\n"
     "a6,A,1,1,0,0\na7,A,1,1,1,0\n",
     usual},
    {"pool of 7, not retested",
     "a1,A,0,0,,\na2,A,0,0,,\na3,A,0,0,,\na4,A,0,0,,\n"
     "a5,A,0,0,,\na6,A,0,0,,\na7,A,0,0,,\n",
     usual},
    {"sens at 1",
     "a1,A,1,0,1,0\na2,A,1,0,0,0\nb1,B,0,1,0,1\nb2,B,0,1,0,0\nb3,B,0,1,0,0\n",
     with(usual, {1, 1}, {0.95, 0.9}, {0.7, 0.12, 0.1, 0.08})},
    {"spec at 1", "a1,A,1,1,1,1\na2,A,1,1,0,0\nb1,B,1,0,0,0\nb2,B,1,0,0,0\n",
     with(usual, {0.9, 0.85}, {1, 1}, {0.7, 0.12, 0.1, 0.08})},
    {"pools sharing leading members",
     "a1,A,1,0,0,0\na2,A,1,0,0,0\na3,A,1,0,1,0\nb1,B,1,1,0,0\nb2,B,1,1,0,0\n"
     "b3,B,1,1,0,1\nc1,C,0,1,0,0\nc2,C,0,1,0,0\nc3,C,0,1,0,0\nc4,C,0,1,1,1\n"
     "d1,D,1,0,0,0\nd2,D,1,0,1,0\n",
     usual},
    {"a cell at 0", "a1,A,1,1,1,0\na2,A,1,1,0,1\na3,A,1,1,0,0\nb1,B,0,1,0,1\n",
     with(usual, {0.9, 0.85}, {0.95, 0.9}, {0.8, 0.12, 0.08, 0})},
};

class ExactEngine : public ::testing::TestWithParam<fixture> {};

// Relative agreement, with exact zeros required to be zero.
void expect_close(double got, double want, const std::string &what) {
  // The tolerance scales with `want`, so at want = 0 it is 0 too: in the "a cell at 0" fixture the
  // posterior of cell 3 must be exactly 0.
  EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << what;
}

TEST_P(ExactEngine, MatchesEnumeration) {
  const fixture &f = GetParam();
  const screening s = test::parse(header + f.rows);
  // The engine gets the checked data and the model, but the cell probabilities are passed again to
  // each call, so p must be the fixture's own for both sides to agree.
  const exact_engine e(check(s), f.m);
  const cell4 &p = f.m.cellp;
  const brute_total want = enumerate(s, f.m, p);

  expect_close(e.loglik(p), want.loglik, "loglik");
  const exact_derivatives d = e.derivatives(p, true);
  expect_close(d.loglik, want.loglik, "loglik with derivatives");
  for (std::size_t c = 0; c < 4; ++c) {
    expect_close(d.gradient[c], want.gradient[c],
                 "gradient " + std::to_string(c));
    for (std::size_t g = 0; g < 4; ++g)
      // d2L/L - g g' cancels: relative to the diagonal's scale.
      EXPECT_NEAR(
          d.hessian[c][g], want.hessian[c][g],
          1e-10 * std::sqrt(std::fabs(want.hessian[c][c] * want.hessian[g][g])))
          << "hessian " << c << g;
  }
  const std::vector<posterior_row> post = e.posterior(p);
  ASSERT_EQ(post.size(), s.rows.size());
  for (std::size_t i = 0; i < post.size(); ++i) {
    const cell4 &w = want.post[i];
    // The six posterior quantities are the four cells, then trait 1 (cells 1 and 3) and trait 2
    // (cells 2 and 3).
    const double q[6] = {w[0], w[1], w[2], w[3], w[1] + w[3], w[2] + w[3]};
    for (std::size_t k = 0; k < 6; ++k)
      expect_close(post[i][k], q[k],
                   s.rows[i].id + " quantity " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExactEngine, ::testing::ValuesIn(fixtures),
                         [](const auto &i) {
                           // gtest accepts only letters, digits and underscores in these names,
                           // and the fixture names contain spaces and commas.
                           return test::test_name(i.param.name);
                         });

TEST(ExactEngineScale, LargePoolsNeitherUnderflowNorLoseMass) {
  // 1000 negative members, not retested: the state probabilities have a
  // closed form, P(no trait 1) = (p00 + p01)^k and so on.
  std::string csv = header;
  for (int i = 0; i < 1000; ++i) csv += "m" + std::to_string(i) + ",P,0,0,,\n";
  const screening s = test::parse(csv);
  const model &m = usual;
  const exact_engine e(check(s), m);
  const double k = 1000;
  const cell4 &p = m.cellp;
  // These stay representable in a double: 0.7^1000 is about 1e-155, and 0.8^1000 about 1e-97.
  const double none = std::pow(p[0], k), no1 = std::pow(p[0] + p[2], k),
               no2 = std::pow(p[0] + p[1], k);
  // Indexed by the same trait bits as the cells. State 1 is "no trait 2, but not free of both",
  // hence no2 - none; state 3 follows by inclusion and exclusion. It is practically 1 here, so lik
  // is close to 0.1 * 0.15 = 0.015.
  const double state[4] = {none, no2 - none, no1 - none, 1 - no1 - no2 + none};
  double lik = 0;
  for (int st = 0; st < 4; ++st)
    lik += state[st] * outcome_prob(m, 0, st & 1, 0) *
           outcome_prob(m, 1, st & 2, 0);
  EXPECT_NEAR(e.loglik(p), std::log(lik), 1e-9 * std::fabs(std::log(lik)));
  const auto post = e.posterior(p);
  // All members are alike, so checking the first is enough to show that no probability mass is
  // lost.
  EXPECT_NEAR(post[0][0] + post[0][1] + post[0][2] + post[0][3], 1.0, 1e-12);
  EXPECT_EQ(e.pools(), 1u);
  EXPECT_EQ(e.patterns().size(), 1u);
}

}  // namespace
}  // namespace pairgibbs::host
