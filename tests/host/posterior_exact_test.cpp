// posterior_exact_test.cpp - the posterior from file to summary against exact
// enumeration over every status pattern of a small screening.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "host/gibbs/posterior.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Nine individuals in four pools, rows interleaved: pool A positive for both
// traits, B positive for trait 1 with every member negative on retest, C
// negative, D a single individual positive for trait 2.
const char csv[] =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
    "a1,A,1,1,1,0\n"
    "b1,B,1,0,0,0\n"
    "c1,C,0,0,,\n"
    "a2,A,1,1,0,1\n"
    "b2,B,1,0,0,0\n"
    "d1,D,0,1,0,1\n"
    "a3,A,1,1,0,0\n"
    "c2,C,0,0,,\n"
    "b3,B,1,0,0,0\n";

const model m{{0.9, 0.85}, {0.95, 0.9}, {0.7, 0.12, 0.1, 0.08}};

// P(outcome | the tested pool or individual is truly positive or not).
double outcome_prob(int t, bool positive, int outcome) {
  if (positive) return outcome ? m.sens[t] : 1 - m.sens[t];
  return outcome ? 1 - m.spec[t] : m.spec[t];
}

// Exact posterior of each individual's cell, straight from the model.
std::vector<std::array<double, 4>> enumerate(const screening &s) {
  const std::size_t n = s.rows.size();
  std::vector<std::array<double, 4>> post(n, {0, 0, 0, 0});
  std::vector<int> cell(n);
  std::size_t patterns = 1;
  for (std::size_t i = 0; i < n; ++i) patterns *= 4;
  double total = 0;
  for (std::size_t code = 0; code < patterns; ++code) {
    double w = 1;
    for (std::size_t i = 0, c = code; i < n; ++i, c /= 4) {
      cell[i] = static_cast<int>(c % 4);
      w *= m.cellp[cell[i]];
    }
    // Each pool's tests, once per pool: taken at its first member.
    for (std::size_t i = 0; i < n; ++i) {
      const screening_row &r = s.rows[i];
      bool first = true;
      for (std::size_t k = 0; k < i; ++k)
        first = first && s.rows[k].pool != r.pool;
      if (first) {
        bool pos[2] = {false, false};
        for (std::size_t k = 0; k < n; ++k)
          if (s.rows[k].pool == r.pool) {
            pos[0] = pos[0] || (cell[k] & 1);
            pos[1] = pos[1] || (cell[k] & 2);
          }
        w *= outcome_prob(0, pos[0], r.pooltest1) *
             outcome_prob(1, pos[1], r.pooltest2);
      }
      if (r.retested())
        w *= outcome_prob(0, cell[i] & 1, *r.indtest1) *
             outcome_prob(1, cell[i] & 2, *r.indtest2);
    }
    total += w;
    for (std::size_t i = 0; i < n; ++i) post[i][cell[i]] += w;
  }
  for (auto &p : post)
    for (double &v : p) v /= total;
  return post;
}

TEST(PosteriorExact, AgreesWithEnumerationInOneBlockOrMany) {
  const screening s = test::parse(csv);
  const auto exact = enumerate(s);
  // All pools in one block; then a block per pool (A, B, C + D).
  for (std::int32_t block_rows : {4096, 3}) {
    chain_options o{50000, 1000, 8, 0, 2024};
    o.block_rows = block_rows;
    const posterior_result r =
        posterior(test::built_samplers(), check(s), m, o);
    ASSERT_EQ(r.nind, 9);
    EXPECT_EQ(r.blocks, block_rows == 3 ? 3u : 1u);
    for (std::size_t i = 0; i < exact.size(); ++i) {
      const auto &e = exact[i];
      const double want[6] = {e[0], e[1], e[2], e[3], e[1] + e[3], e[2] + e[3]};
      for (int q = 0; q < 6; ++q) {
        EXPECT_NEAR(r.mean[i][q], want[q], 0.004)
            << s.rows[i].id << " quantity " << q << ", blocks " << r.blocks;
        // The chains' spread is a Monte-Carlo error, not a bias: small here.
        EXPECT_LT(r.se[i][q], 0.004) << s.rows[i].id << " quantity " << q;
      }
    }
    // No more disagreement between chains than chance gives.
    EXPECT_GT(r.max_psrf_chance, 0.001) << r.max_psrf;
  }
}

}  // namespace
}  // namespace pairgibbs::host
