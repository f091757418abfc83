// posterior_test.cpp - long chains against exact posteriors.
//
// For small pools the posterior of every individual's status pair is
// computed exactly by enumerating every joint configuration of its pool:
// prior (product of cellp) x probability of the two pool outcomes given
// whether the pool truly holds a positive for each trait x, when either pool
// outcome is positive, probability of each member's own outcomes given its
// own statuses. Pools are independent, so each is enumerated on its own.
// pairtally_ counts must estimate these probabilities and the mean pairscore_
// row the expected complete-data score, E[n(k)]/cellp(k) - E[n(4)]/cellp(4),
// both within Monte Carlo error estimated by batch means.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "guarded.h"
#include "samplers.h"

namespace {

using pairgibbs::test::guarded;

struct poolspec {
  std::int32_t pooltest1, pooltest2;
  // Own outcomes of each member; read only when a pool outcome is positive.
  std::vector<std::array<std::int32_t, 2>> own;
};

struct model {
  std::array<double, 2> sens, spec;
  std::array<double, 4> cellp;  // cells (0,0), (1,0), (0,1), (1,1)
};

// Names the model in test listings.
void PrintTo(const model &m, std::ostream *os) {
  *os << "sens " << m.sens[0] << "," << m.sens[1] << " spec " << m.spec[0]
      << "," << m.spec[1] << " cellp " << m.cellp[0] << "," << m.cellp[1] << ","
      << m.cellp[2] << "," << m.cellp[3];
}

// Probability of outcome y of a test of something whose true status is s.
double outcome_prob(const model &m, int trait, std::int32_t y, int s) {
  const double ppos = m.sens[static_cast<std::size_t>(trait)];
  const double pneg = 1.0 - m.spec[static_cast<std::size_t>(trait)];
  const double p1 = s ? ppos : pneg;  // probability of a positive outcome
  return y ? p1 : 1.0 - p1;
}

// Exact posterior cell probabilities of each member of one pool.
std::vector<std::array<double, 4>> exact_posterior(const model &m,
                                                   const poolspec &pool) {
  const std::size_t n = pool.own.size();
  const bool retest = pool.pooltest1 + pool.pooltest2 > 0;
  std::vector<std::array<double, 4>> post(n, {0.0, 0.0, 0.0, 0.0});
  double total = 0.0;
  std::vector<int> cell(n, 0);  // configuration, as an odometer in base 4
  for (;;) {
    double w = 1.0;
    int any1 = 0, any2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int s1 = cell[i] & 1, s2 = cell[i] >> 1;
      w *= m.cellp[static_cast<std::size_t>(cell[i])];
      any1 |= s1;
      any2 |= s2;
      if (retest)
        w *= outcome_prob(m, 0, pool.own[i][0], s1) *
             outcome_prob(m, 1, pool.own[i][1], s2);
    }
    w *= outcome_prob(m, 0, pool.pooltest1, any1) *
         outcome_prob(m, 1, pool.pooltest2, any2);
    for (std::size_t i = 0; i < n; ++i)
      post[i][static_cast<std::size_t>(cell[i])] += w;
    total += w;
    std::size_t d = 0;
    while (d < n && ++cell[d] == 4) cell[d++] = 0;
    if (d == n) break;
  }
  for (auto &p : post)
    for (double &v : p) v /= total;
  return post;
}

// Sizes 1 to 5: negative pools, pools positive for one trait only and for
// both, own outcomes that agree and disagree with the pool's, and a positive
// pool whose members all test negative on their own.
const std::vector<poolspec> &pools() {
  static const std::vector<poolspec> p = {
      {0, 0, {{0, 0}}},
      {1, 1, {{1, 0}}},
      {1, 0, {{1, 0}, {0, 0}}},
      {1, 1, {{1, 1}, {0, 1}, {0, 0}}},
      {0, 1, {{0, 1}, {0, 0}, {1, 0}, {0, 0}}},
      {0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {1, 1, {{1, 1}, {0, 0}, {0, 0}, {1, 0}, {0, 0}}},
      {1, 0, {{0, 0}, {0, 0}, {0, 0}}},
  };
  return p;
}

// The individuals of all pools, in a scattered row order so that member
// lists are not runs of neighbouring rows. Each row lists its whole pool,
// itself included. Everyone starts positive for both traits.
struct layout {
  std::size_t nind = 0;
  std::vector<std::vector<std::size_t>> rows;  // rows[pool][member], 0-based
  guarded<std::int32_t> tdata;
};

layout make_layout() {
  layout lay;
  for (const poolspec &p : pools()) lay.nind += p.own.size();
  std::vector<std::size_t> order(lay.nind);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  std::size_t width = 7;
  for (const poolspec &p : pools()) width = std::max(width, 7 + p.own.size());

  const std::size_t nind = lay.nind;
  std::vector<std::int32_t> t(nind * width, 0);
  std::size_t next = 0;
  for (const poolspec &p : pools()) {
    std::vector<std::size_t> r(
        order.begin() + static_cast<std::ptrdiff_t>(next),
        order.begin() + static_cast<std::ptrdiff_t>(next + p.own.size()));
    next += p.own.size();
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t j = r[i];
      const std::int32_t col[7] = {1,
                                   1,
                                   p.pooltest1,
                                   p.pooltest2,
                                   p.own[i][0],
                                   p.own[i][1],
                                   static_cast<std::int32_t>(r.size())};
      for (std::size_t c = 0; c < 7; ++c) t[c * nind + j] = col[c];
      for (std::size_t e = 0; e < r.size(); ++e)
        t[(7 + e) * nind + j] = static_cast<std::int32_t>(r[e] + 1);
    }
    lay.rows.push_back(r);
  }
  lay.tdata = guarded<std::int32_t>(t);
  return lay;
}

// Uniforms in [0, 1) from the top 53 bits of a 64-bit Mersenne twister.
class uniforms {
 public:
  explicit uniforms(std::uint64_t seed) : gen_(seed) {}
  void fill(guarded<double> &u) {
    for (std::size_t i = 0; i < u.size(); ++i)
      u[i] = static_cast<double>(gen_() >> 11) * 0x1.0p-53;
  }

 private:
  std::mt19937_64 gen_;
};

constexpr std::int32_t burn = 1000;      // sweeps discarded before the batches
constexpr std::int32_t batchlen = 2000;  // sweeps per batch
constexpr int nbatch = 100;

// Mean and batch-means standard error of a series of batch averages.
struct estimate {
  double mean, se;
};
estimate batch_estimate(const std::vector<double> &b) {
  const double n = static_cast<double>(b.size());
  const double mean = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double ss = 0.0;
  for (double x : b) ss += (x - mean) * (x - mean);
  return {mean, std::sqrt(ss / (n - 1.0) / n)};
}

// Within 4.5 standard errors, plus a small floor for cells so improbable
// that a chain of this length hardly ever visits them.
void expect_agrees(const estimate &e, double exact, double floor,
                   const std::string &what) {
  EXPECT_LE(std::fabs(e.mean - exact), 4.5 * e.se + floor)
      << what << ": chain " << e.mean << " +- " << e.se << ", exact " << exact;
}

class Posterior : public ::testing::TestWithParam<model> {};

// One chain over the layout: a burn-in call of `burn` sweeps, then nbatch
// calls of batchlen sweeps, each on fresh uniforms. call(niter, unif,
// counted) makes one call; counted is false for the burn-in.
template <class Call>
void run_chain(std::size_t nind, std::uint64_t seed, Call call) {
  uniforms rng(seed);
  guarded<double> first(nind * burn);
  rng.fill(first);
  call(burn, first, false);
  guarded<double> unif(nind * batchlen);
  for (int b = 0; b < nbatch; ++b) {
    rng.fill(unif);
    call(batchlen, unif, true);
  }
}

TEST_P(Posterior, TallyEstimatesTheExactCellProbabilities) {
  const model m = GetParam();
  const pairtally_fn tally_entry = pairgibbs::test::load_pairtally();
  layout lay = make_layout();
  const std::size_t nind = lay.nind;
  const std::int32_t n = static_cast<std::int32_t>(nind), zero = 0;

  // batch[j * 4 + k]: cell-k frequency of row j in each batch
  std::vector<std::vector<double>> batch(nind * 4);
  run_chain(
      nind, 20261222,
      [&](const std::int32_t &niter, const guarded<double> &unif,
          bool counted) {
        guarded<std::int32_t> tally(std::vector<std::int32_t>(nind * 4, 0));
        tally_entry(&n, lay.tdata.data(), nullptr, &niter,
                    counted ? &zero : &niter, m.sens.data(), m.spec.data(),
                    m.cellp.data(), tally.data(), unif.data());
        if (!counted) return;
        for (std::size_t j = 0; j < nind; ++j)
          for (std::size_t k = 0; k < 4; ++k)
            batch[j * 4 + k].push_back(tally[k * nind + j] /
                                       static_cast<double>(niter));
      });

  for (std::size_t p = 0; p < pools().size(); ++p) {
    const auto post = exact_posterior(m, pools()[p]);
    for (std::size_t i = 0; i < post.size(); ++i)
      for (std::size_t k = 0; k < 4; ++k)
        expect_agrees(batch_estimate(batch[lay.rows[p][i] * 4 + k]), post[i][k],
                      5e-4,
                      "pool " + std::to_string(p) + " member " +
                          std::to_string(i) + " cell " + std::to_string(k + 1));
  }
}

TEST_P(Posterior, MeanScoreIsTheExpectedCompleteDataScore) {
  const model m = GetParam();
  const pairscore_fn score_entry = pairgibbs::test::load_pairscore();
  layout lay = make_layout();
  const std::size_t nind = lay.nind;
  const std::int32_t n = static_cast<std::int32_t>(nind);

  std::array<std::vector<double>, 3> batch;  // mean score row of each batch
  run_chain(nind, 1222,
            [&](const std::int32_t &niter, const guarded<double> &unif,
                bool counted) {
              const std::size_t rows = static_cast<std::size_t>(niter);
              guarded<double> score(std::vector<double>(3 * rows, 0.0));
              score_entry(&n, lay.tdata.data(), nullptr, &niter, nullptr,
                          m.sens.data(), m.spec.data(), m.cellp.data(),
                          score.data(), unif.data());
              if (!counted) return;
              for (std::size_t k = 0; k < 3; ++k) {
                double sum = 0.0;
                for (std::size_t i = 0; i < rows; ++i)
                  sum += score[k * rows + i];
                batch[k].push_back(sum / static_cast<double>(rows));
              }
            });

  std::array<double, 4> expected_n = {0.0, 0.0, 0.0, 0.0};  // E[n(k)]
  for (const poolspec &p : pools())
    for (const auto &cellprob : exact_posterior(m, p))
      for (std::size_t k = 0; k < 4; ++k) expected_n[k] += cellprob[k];
  for (std::size_t k = 0; k < 3; ++k)
    expect_agrees(batch_estimate(batch[k]),
                  expected_n[k] / m.cellp[k] - expected_n[3] / m.cellp[3], 1e-3,
                  "score column " + std::to_string(k + 1));
}

// Moderate tests and asymmetric cells; then one near-perfect test, one poor
// one and a rare double positive, so the traits cannot be swapped unseen.
INSTANTIATE_TEST_SUITE_P(
    Models, Posterior,
    ::testing::Values(model{{0.9, 0.8}, {0.85, 0.9}, {0.55, 0.2, 0.15, 0.1}},
                      model{{0.99, 0.7}, {0.6, 0.98}, {0.3, 0.35, 0.3, 0.05}}),
    [](const ::testing::TestParamInfo<model> &p) {
      return std::string(p.index == 0 ? "moderate" : "lopsided");
    });

}  // namespace
