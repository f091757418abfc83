// estimate_test.cpp - Louis's method against exact enumeration, the MCEM
// bookkeeping, and estimation on simulated data.
#include "host/gibbs/estimate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/start.h"
#include "host/exact/estimate.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/samplers.h"
#include "host/gibbs/tdata.h"
#include "host/util/eigen_convert.h"
#include "host/util/errors.h"
#include "host/util/small_matrix.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

Eigen::Vector3d vec(const vector3 &v) { return {v[0], v[1], v[2]}; }

// ---------------------------------------------------------------------------
// Exact computations by enumeration over every pool's 4^size cell patterns:
// the independent reference for Louis's formula and for the MCEM estimate.
// ---------------------------------------------------------------------------

struct exact_pool {
  int pooltest[2] = {0, 0};
  std::vector<std::array<int, 2>> own;  // own outcomes; ignored unless retested
  bool retested() const { return pooltest[0] + pooltest[1] > 0; }
};

struct accuracy {
  double sens[2];
  double spec[2];
};

// P(outcome | truly positive or not) for trait t.
double outcome_prob(const accuracy &a, int t, bool positive, int outcome) {
  if (positive) return outcome ? a.sens[t] : 1.0 - a.sens[t];
  return outcome ? 1.0 - a.spec[t] : a.spec[t];
}

// Calls f(cells, weight) for every cell pattern of the pool, weight being
// P(pattern, outcomes).
template <class F>
void for_each_pattern(const exact_pool &pool, const accuracy &a, const cell4 &p,
                      F f) {
  const std::size_t m = pool.own.size();
  std::size_t total = 1;
  for (std::size_t j = 0; j < m; ++j) total *= 4;
  std::vector<int> cells(m);
  for (std::size_t code = 0; code < total; ++code) {
    std::size_t c = code;
    double w = 1.0;
    bool any[2] = {false, false};
    for (std::size_t j = 0; j < m; ++j) {
      cells[j] = static_cast<int>(c % 4);
      c /= 4;
      w *= p[static_cast<std::size_t>(cells[j])];
      const bool s1 = cells[j] == 1 || cells[j] == 3;
      const bool s2 = cells[j] == 2 || cells[j] == 3;
      any[0] = any[0] || s1;
      any[1] = any[1] || s2;
      if (pool.retested()) {
        w *= outcome_prob(a, 0, s1, pool.own[j][0]);
        w *= outcome_prob(a, 1, s2, pool.own[j][1]);
      }
    }
    for (int t = 0; t < 2; ++t)
      w *= outcome_prob(a, t, any[t], pool.pooltest[t]);
    f(cells, w);
  }
}

double exact_loglik(const std::vector<exact_pool> &pools, const accuracy &a,
                    const cell4 &p) {
  double ll = 0;
  for (const auto &pool : pools) {
    double lik = 0;
    for_each_pattern(pool, a, p,
                     [&](const std::vector<int> &, double w) { lik += w; });
    ll += std::log(lik);
  }
  return ll;
}

// Exact E[n] and Cov[n] given the outcomes; pools are independent.
struct exact_moments {
  cell4 mean{};
  Eigen::Matrix4d cov = Eigen::Matrix4d::Zero();
};

exact_moments exact_count_moments(const std::vector<exact_pool> &pools,
                                  const accuracy &a, const cell4 &p) {
  exact_moments r;
  for (const auto &pool : pools) {
    double lik = 0;
    Eigen::Vector4d m1 = Eigen::Vector4d::Zero();
    Eigen::Matrix4d m2 = Eigen::Matrix4d::Zero();
    for_each_pattern(pool, a, p, [&](const std::vector<int> &cells, double w) {
      Eigen::Vector4d n = Eigen::Vector4d::Zero();
      for (int c : cells) n[c] += 1;
      lik += w;
      m1 += w * n;
      m2 += w * n * n.transpose();
    });
    m1 /= lik;
    m2 /= lik;
    for (int k = 0; k < 4; ++k) r.mean[static_cast<std::size_t>(k)] += m1[k];
    r.cov += m2 - m1 * m1.transpose();
  }
  return r;
}

// Louis's ingredients from exact moments: S = A n, so Var[S] = A Cov[n] A'.
louis_result exact_louis(const std::vector<exact_pool> &pools,
                         const accuracy &a, const cell4 &p) {
  const exact_moments m = exact_count_moments(pools, a, p);
  Eigen::Matrix<double, 3, 4> amat = Eigen::Matrix<double, 3, 4>::Zero();
  for (int k = 0; k < 3; ++k) {
    amat(k, k) = 1.0 / p[static_cast<std::size_t>(k)];
    amat(k, 3) = -1.0 / p[3];
  }
  return louis_information(p, m.mean,
                           from_eigen<3>(amat * m.cov * amat.transpose()));
}

// -d^2 L / d theta^2 by central differences, theta = (p1, p2, p3).
Eigen::Matrix3d numeric_observed_info(const std::vector<exact_pool> &pools,
                                      const accuracy &a, const cell4 &p,
                                      double h) {
  auto ll = [&](int i, double di, int j, double dj) {
    cell4 q = p;
    q[static_cast<std::size_t>(i)] += di;
    q[static_cast<std::size_t>(j)] += dj;
    q[3] = 1.0 - q[0] - q[1] - q[2];
    return exact_loglik(pools, a, q);
  };
  Eigen::Matrix3d hmat;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      hmat(i, j) = (ll(i, h, j, h) - ll(i, h, j, -h) - ll(i, -h, j, h) +
                    ll(i, -h, j, -h)) /
                   (4 * h * h);
  return -hmat;
}

// Covariance of (p1, p2, p3, p4) from an information matrix of (p1, p2, p3).
Eigen::Matrix4d cov4_of(const Eigen::Matrix3d &info) {
  const Eigen::Matrix3d inv = info.inverse();
  Eigen::Matrix4d c;
  c.topLeftCorner<3, 3>() = inv;
  for (int i = 0; i < 3; ++i) c(i, 3) = c(3, i) = -inv.row(i).sum();
  c(3, 3) = inv.sum();
  return c;
}

// A small screening with every kind of pool: negative, positive for one or
// both traits, with own outcomes that agree and that contradict the pool.
std::vector<exact_pool> tiny_pools() {
  std::vector<exact_pool> v;
  auto add = [&](int y1, int y2, std::vector<std::array<int, 2>> own) {
    exact_pool p;
    p.pooltest[0] = y1;
    p.pooltest[1] = y2;
    p.own = std::move(own);
    v.push_back(p);
  };
  add(0, 0, {{0, 0}, {0, 0}, {0, 0}});
  add(0, 0, {{0, 0}, {0, 0}});
  add(1, 0, {{1, 0}, {0, 0}, {0, 0}});
  add(1, 1, {{1, 1}, {0, 1}, {0, 0}});
  add(0, 1, {{0, 0}, {0, 0}, {0, 0}});  // positive pool, no positive member
  add(1, 0, {{1, 0}, {1, 1}});
  add(1, 1, {{0, 0}, {1, 0}, {0, 1}});
  return v;
}

TEST(LouisExact, MatchesNumericHessianOfObservedLoglik) {
  const accuracy acc{{0.9, 0.85}, {0.95, 0.9}};
  const std::vector<exact_pool> pools = tiny_pools();
  // Louis's identity holds at any p, not only at the MLE.
  const cell4 points[] = {
      {0.7, 0.12, 0.1, 0.08}, {0.5, 0.2, 0.2, 0.1}, {0.85, 0.05, 0.06, 0.04}};
  for (const cell4 &p : points) {
    const louis_result r = exact_louis(pools, acc, p);
    const Eigen::Matrix3d num = numeric_observed_info(pools, acc, p, 1e-5);
    const double scale = to_eigen(r.complete_info).cwiseAbs().maxCoeff();
    EXPECT_LT((to_eigen(r.observed_info) - num).cwiseAbs().maxCoeff(),
              1e-5 * scale)
        << "p1 = " << p[0] << "\nlouis\n"
        << to_eigen(r.observed_info) << "\nnumeric\n"
        << num;
    // Missing information is real here: Louis differs from complete data.
    EXPECT_GT(to_eigen(r.missing_info).cwiseAbs().maxCoeff(), 0.05 * scale);
    ASSERT_TRUE(r.positive_definite);
    // Covariance of all four cells, p4 = 1 - p1 - p2 - p3 included.
    const Eigen::Matrix4d want = cov4_of(num);
    EXPECT_LT((to_eigen(r.cov) - want).cwiseAbs().maxCoeff(),
              1e-4 * want.cwiseAbs().maxCoeff())
        << "louis\n"
        << to_eigen(r.cov) << "\nnumeric\n"
        << want;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(r.se[static_cast<std::size_t>(k)], std::sqrt(want(k, k)),
                  1e-4 * std::sqrt(want(k, k)));
  }
}

TEST(LouisInformation, RefusesAnInformationThatIsNotPositiveDefinite) {
  const cell4 p{0.7, 0.1, 0.1, 0.1};
  const cell4 n{70, 10, 10, 10};
  Eigen::Matrix3d ic = Eigen::Matrix3d::Constant(n[3] / (p[3] * p[3]));
  for (int a = 0; a < 3; ++a) ic(a, a) += n[a] / (p[a] * p[a]);
  struct {
    const char *name;
    Eigen::Matrix3d missing;
    bool pd;
  } cases[] = {
      {"no missing information", Eigen::Matrix3d::Zero(), true},
      {"half missing", 0.5 * ic, true},
      {"all missing", ic, false},
      {"more than all", 1.5 * ic, false},
      {"not a number", Eigen::Matrix3d::Constant(std::nan("")), false},
  };
  for (const auto &c : cases) {
    const louis_result r = louis_information(p, n, from_eigen<3>(c.missing));
    EXPECT_EQ(r.positive_definite, c.pd) << c.name;
    for (double se : r.se) EXPECT_EQ(std::isfinite(se), c.pd) << c.name;
  }
  // Without missing information the result is the multinomial's.
  const louis_result r = louis_information(p, n, matrix3{});
  for (int k = 0; k < 4; ++k) {
    const double pk = p[static_cast<std::size_t>(k)];
    EXPECT_NEAR(r.se[static_cast<std::size_t>(k)],
                std::sqrt(pk * (1 - pk) / 100), 1e-12);
  }
  EXPECT_NEAR(r.missing_fraction, 0.0, 1e-12);
  EXPECT_NEAR(louis_information(p, n, from_eigen<3>(0.5 * ic)).missing_fraction,
              0.5, 1e-12);
}

// ---------------------------------------------------------------------------
// score rows
// ---------------------------------------------------------------------------

TEST(ScoreMoments, RecoversCountsAndCovarianceFromRows) {
  const cell4 p{0.9, 0.05, 0.035, 0.015};
  const double nind = 5000;
  // Sweeps' counts near the expectation, as a sampler leaves them.
  std::vector<cell4> counts;
  for (int i = 0; i < 40; ++i) {
    const double a = (i * 7) % 11 - 5, b = (i * 3) % 5 - 2, c = (i % 3) - 1;
    counts.push_back({4500 - a - b - c, 250 + a, 175 + b, 75 + c});
  }
  // The rows, whole and split unevenly over three "chains".
  const std::size_t nrows = counts.size();
  std::vector<std::array<double, 3>> rows;
  for (const cell4 &n : counts) {
    rows.push_back(complete_score(p, n));
  }
  score_moments whole(p, nind);
  whole.add(rows.data(), nrows);
  const std::size_t cut[] = {0, 7, 30, nrows};
  score_moments merged(p, nind);
  for (int c = 0; c < 3; ++c) {
    score_moments m(p, nind);
    m.add(rows.data() + cut[c], cut[c + 1] - cut[c]);
    merged.merge(m);
  }

  // Reference: two-pass moments of the scores, and the mean counts.
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  cell4 mean_n{};
  for (const cell4 &n : counts) {
    mean += vec(complete_score(p, n));
    for (std::size_t k = 0; k < 4; ++k)
      mean_n[k] += n[k] / static_cast<double>(nrows);
  }
  mean /= static_cast<double>(nrows);
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const cell4 &n : counts) {
    const Eigen::Vector3d d = vec(complete_score(p, n)) - mean;
    cov += d * d.transpose();
  }
  cov /= static_cast<double>(nrows - 1);

  for (const score_moments *m : {&whole, &merged}) {
    EXPECT_EQ(m->rows(), static_cast<std::int64_t>(nrows));
    EXPECT_LT((to_eigen(m->covariance()) - cov).cwiseAbs().maxCoeff(),
              1e-9 * cov.cwiseAbs().maxCoeff());
    const cell4 got = m->mean_counts();
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(got[static_cast<std::size_t>(k)],
                  mean_n[static_cast<std::size_t>(k)], 1e-8);
  }
}

// ---------------------------------------------------------------------------
// stopping rule
// ---------------------------------------------------------------------------

TEST(McemMonitor, GrowsWhenLostInNoiseAndStopsWhenSettled) {
  mcem_settings s;
  s.tol = 0.05;
  s.z = 2.0;
  s.settle = 3;
  s.growth = 2.0;
  s.max_sweeps = 300;
  const double nind = 10000;
  const cell4 p0{0.9, 0.05, 0.035, 0.015};
  // Binomial SE of cell 4: sqrt(0.015 * 0.985 / 1e4) = 1.2e-3, so tol * SE
  // is about 6e-5.
  auto step4 = [&](double d, double mcse) {
    estep_summary e;
    e.mean = {p0[0] - d, p0[1], p0[2], p0[3] + d};
    e.mcse = {mcse, mcse, mcse, mcse};
    return e;
  };
  struct {
    const char *name;
    double d, mcse;
    bool small, noisy;
  } cases[] = {
      {"big step, little noise", 1e-3, 1e-5, false, false},
      {"big step within noise", 1e-3, 1e-3, false, true},
      {"small step beyond noise", 4e-5, 1e-6, true, false},
      {"small step within noise", 4e-5, 4e-5, true, true},
  };
  for (const auto &c : cases) {
    mcem_monitor m(s, nind, p0);
    const auto d = m.update(step4(c.d, c.mcse), 100);
    EXPECT_EQ(d.small, c.small) << c.name;
    EXPECT_EQ(d.noisy, c.noisy) << c.name;
    EXPECT_EQ(d.next_sweeps, c.noisy ? 200 : 100) << c.name;
    EXPECT_FALSE(d.stop) << c.name;
  }

  // Settling must be consecutive; growth stops at max_sweeps.
  mcem_monitor m(s, nind, p0);
  cell4 p = p0;
  auto settled = [&](int sweeps) {
    estep_summary e;
    e.mean = p;
    e.mcse.fill(4e-5);
    return m.update(e, sweeps);
  };
  EXPECT_FALSE(settled(100).stop);
  EXPECT_FALSE(settled(200).stop);
  p[0] -= 1e-3;  // a jump resets the count
  p[3] += 1e-3;
  estep_summary jump;
  jump.mean = p;
  jump.mcse.fill(1e-6);
  EXPECT_FALSE(m.update(jump, 300).stop);
  EXPECT_EQ(m.settled(), 0);
  EXPECT_FALSE(settled(300).stop);
  EXPECT_FALSE(settled(300).stop);
  const auto last = settled(300);
  EXPECT_TRUE(last.stop);
  EXPECT_EQ(last.next_sweeps, 300);
  EXPECT_EQ(m.iterations(), 6);
}

// ---------------------------------------------------------------------------
// with the samplers
// ---------------------------------------------------------------------------

accuracy accuracy_of(const model &m) {
  return {{m.sens[0], m.sens[1]}, {m.spec[0], m.spec[1]}};
}

// The pools of a screening, for enumeration.
std::vector<exact_pool> pools_of(const screening &s) {
  std::map<std::string, std::size_t> index;
  std::vector<exact_pool> v;
  for (const auto &r : s.rows) {
    auto it = index.find(r.pool);
    if (it == index.end()) {
      it = index.emplace(r.pool, v.size()).first;
      v.emplace_back();
      v.back().pooltest[0] = r.pooltest1;
      v.back().pooltest[1] = r.pooltest2;
    }
    v[it->second].own.push_back(
        {r.indtest1.value_or(0), r.indtest2.value_or(0)});
  }
  return v;
}

// The MLE by EM with exact E-steps.
cell4 exact_mle(const std::vector<exact_pool> &pools, const accuracy &a,
                cell4 p, double nind) {
  for (int it = 0; it < 100000; ++it) {
    const exact_moments m = exact_count_moments(pools, a, p);
    double change = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      change = std::max(change, std::fabs(m.mean[k] / nind - p[k]));
      p[k] = m.mean[k] / nind;
    }
    if (change < 1e-13) break;
  }
  return p;
}

// The truth of the demo, where a status pair's cells are far from equal.
model demo_truth() {
  model m;
  m.sens = {0.95, 0.92};
  m.spec = {0.98, 0.97};
  m.cellp = {0.90, 0.05, 0.035, 0.015};
  return m;
}

TEST(LouisSampled, ScoreRowsOfTheSamplerGiveTheExactInformation) {
  // The tiny screening as a file would give it, pool after pool.
  screening s;
  int id = 0, pool = 0;
  for (const exact_pool &p : tiny_pools()) {
    ++pool;
    for (const auto &own : p.own) {
      screening_row r;
      r.id = "I" + std::to_string(++id);
      r.pool = "P" + std::to_string(pool);
      r.pooltest1 = p.pooltest[0];
      r.pooltest2 = p.pooltest[1];
      if (p.retested()) {
        r.indtest1 = own[0];
        r.indtest2 = own[1];
      }
      s.rows.push_back(r);
    }
  }
  const checked_screening cs = check(s);
  model m;
  m.sens = {0.9, 0.85};
  m.spec = {0.95, 0.9};
  m.cellp = {0.7, 0.12, 0.1, 0.08};
  const louis_result want = exact_louis(pools_of(s), accuracy_of(m), m.cellp);

  chain_options o;
  o.chains = 4;
  o.seed = 7;
  std::vector<chain> chains =
      make_chains(test::built_samplers(), build_tdata(cs), o);
  score_moments sm(m.cellp, static_cast<double>(s.rows.size()));
  for (chain &c : chains) {
    const auto rows = c.score(m, 25000);
    score_moments part(m.cellp, static_cast<double>(s.rows.size()));
    part.add(rows.data() + 100, rows.size() - 100);
    sm.merge(part);
  }
  const louis_result got =
      louis_information(m.cellp, sm.mean_counts(), sm.covariance());
  const double scale = to_eigen(want.complete_info).cwiseAbs().maxCoeff();
  EXPECT_LT((to_eigen(got.complete_info) - to_eigen(want.complete_info))
                .cwiseAbs()
                .maxCoeff(),
            0.02 * scale)
      << "sampled\n"
      << to_eigen(got.complete_info) << "\nexact\n"
      << to_eigen(want.complete_info);
  EXPECT_LT((to_eigen(got.observed_info) - to_eigen(want.observed_info))
                .cwiseAbs()
                .maxCoeff(),
            0.03 * scale)
      << "sampled\n"
      << to_eigen(got.observed_info) << "\nexact\n"
      << to_eigen(want.observed_info);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(got.se[k], want.se[k], 0.05 * want.se[k]);
}

TEST(Estimate, MatchesTheExactMleAndStandardErrors) {
  // 600 individuals in pools of 5: small enough to enumerate every pool.
  const model truth = demo_truth();
  const simulation sim = simulate(truth, 600, 5, 11);
  const auto pools = pools_of(sim.data);
  const accuracy acc = accuracy_of(truth);
  const cell4 mle = exact_mle(pools, acc, default_start(sim.data), 600);
  // Standard errors from the curvature of the exact log-likelihood.
  const Eigen::Matrix4d cov =
      cov4_of(numeric_observed_info(pools, acc, mle, 1e-5));
  cell4 exact_se;
  for (std::size_t k = 0; k < 4; ++k) exact_se[k] = std::sqrt(cov(k, k));

  estimate_options o;
  o.seed = 3;
  const estimate_result r =
      estimate(test::built_samplers(), check(sim.data), truth, o);
  EXPECT_TRUE(r.converged);
  ASSERT_TRUE(r.louis.positive_definite) << r.se_problem;
  EXPECT_EQ(r.nind, 600);
  EXPECT_EQ(r.pools, 120u);
  for (std::size_t k = 0; k < 4; ++k) {
    // Monte-Carlo error far below the sampling error, as the rule intends.
    EXPECT_NEAR(r.p[k], mle[k], 0.1 * exact_se[k]) << "cell " << k;
    EXPECT_NEAR(r.louis.se[k], exact_se[k], 0.05 * exact_se[k]) << "cell " << k;
    EXPECT_LT(r.mcse[k], 0.1 * exact_se[k]) << "cell " << k;
    EXPECT_NEAR(r.p[k], mle[k], 5 * r.mcse[k] + 1e-12) << "cell " << k;
    // The standard errors' own MC error: positive, and small enough for the
    // 5% agreement above.
    EXPECT_GT(r.se_mcse[k], 0) << "cell " << k;
    EXPECT_LT(r.se_mcse[k], 0.02 * exact_se[k]) << "cell " << k;
  }
}

TEST(Estimate, EStepsNeverPassMaxSweeps) {
  // Growth from 7 by 2 towards a cap of 13 that no number of equal batches
  // of 5 fills: every E-step's counted sweeps stay within the cap.
  const simulation sim = simulate(demo_truth(), 200, 5, 4);
  estimate_options o;
  o.mcem.sweeps = 7;
  o.mcem.batches = 5;
  o.mcem.max_sweeps = 13;
  o.mcem.max_iter = 12;
  const estimate_result r =
      estimate(test::built_samplers(), check(sim.data), demo_truth(), o);
  ASSERT_FALSE(r.history.empty());
  for (const mcem_iteration &it : r.history) {
    EXPECT_LE(it.sweeps, o.mcem.max_sweeps);
    EXPECT_EQ(it.sweeps % o.mcem.batches, 0);
  }
}

TEST(Estimate, SameSeedSameResultWhateverTheThreads) {
  const model truth = demo_truth();
  const simulation sim = simulate(truth, 1000, 5, 5);
  estimate_options o;
  o.seed = 9;
  o.threads = 1;
  const estimate_result one =
      estimate(test::built_samplers(), check(sim.data), truth, o);
  o.threads = 4;
  const estimate_result four =
      estimate(test::built_samplers(), check(sim.data), truth, o);
  o.seed = 10;
  const estimate_result other =
      estimate(test::built_samplers(), check(sim.data), truth, o);
  EXPECT_EQ(one.iterations, four.iterations);
  EXPECT_EQ(one.total_sweeps, four.total_sweeps);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(one.p[k], four.p[k]);
    EXPECT_EQ(one.louis.se[k], four.louis.se[k]);
  }
  EXPECT_NE(one.p, other.p);
}

TEST(Estimate, RejectsBadSettingsAndStarts) {
  const simulation sim = simulate(demo_truth(), 50, 5, 1);
  struct {
    const char *name;
    void (*change)(estimate_options &);
  } cases[] = {
      {"no chains", [](estimate_options &o) { o.mcem.chains = 0; }},
      {"one batch", [](estimate_options &o) { o.mcem.batches = 1; }},
      {"shrinking sweeps", [](estimate_options &o) { o.mcem.growth = 0.5; }},
      {"zero tolerance", [](estimate_options &o) { o.mcem.tol = 0; }},
      {"cap below start", [](estimate_options &o) { o.mcem.max_sweeps = 10; }},
      {"negative threads", [](estimate_options &o) { o.threads = -1; }},
      {"start with a zero cell",
       [](estimate_options &o) {
         o.start = cell4{0.9, 0.1, 0.0, 0.0};
       }},
      {"start not summing to 1",
       [](estimate_options &o) {
         o.start = cell4{0.5, 0.2, 0.2, 0.2};
       }},
  };
  for (const auto &c : cases) {
    estimate_options o;
    c.change(o);
    EXPECT_THROW(
        estimate(test::built_samplers(), check(sim.data), demo_truth(), o),
        usage_error)
        << c.name;
  }
}

TEST(Estimate, ReportsMissingStandardErrorsOnTheBoundary) {
  // Nobody positive for both traits and perfect tests: p(11) goes to 0.
  model m = demo_truth();
  m.cellp = {0.9, 0.06, 0.04, 0.0};
  m.sens = {1.0, 1.0};
  m.spec = {1.0, 1.0};
  const simulation sim = simulate(m, 200, 4, 2);
  estimate_options o;
  o.mcem.max_iter = 30;
  const estimate_result r =
      estimate(test::built_samplers(), check(sim.data), m, o);
  EXPECT_EQ(r.p[3], 0.0);
  EXPECT_FALSE(r.louis.positive_definite);
  EXPECT_FALSE(r.se_problem.empty());
  for (double se : r.louis.se) EXPECT_TRUE(std::isnan(se));
}

// ---------------------------------------------------------------------------
// the estimate and demo subcommands, run as a user runs them
// ---------------------------------------------------------------------------
#ifdef PAIRGIBBS_TOOL

namespace fs = std::filesystem;
using nlohmann::json;

class EstimateCli : public test::scratch_test {
 protected:
  using run_result = test::tool_result;

  // `args` are shell words; runs in dir with this build's samplers.
  run_result run(const std::string &args) {
    return test::run_tool(
        dir, PAIRGIBBS_TOOL, args,
        "PAIRGIBBS_LIBDIR=" + test::shell_quote(PAIRGIBBS_TEST_LIBDIR));
  }
};

constexpr const char *acc = " --sens 0.95,0.92 --spec 0.98,0.97";

TEST_F(EstimateCli, DemoPrintsTruthEstimatesAndIntervalsThatAgreeWithItsJson) {
  const run_result table = run("demo --quiet -n 2000");
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  const run_result js = run("demo --quiet -n 2000 --json");
  ASSERT_EQ(js.status, 0) << js.err;
  const json j = json::parse(js.out);
  EXPECT_EQ(j["command"], "demo");
  EXPECT_EQ(j["simulation"]["individuals"], 2000);
  EXPECT_TRUE(j["converged"].get<bool>());
  EXPECT_EQ(j["truth"], json::array({0.90, 0.05, 0.035, 0.015}));

  double sum = 0;
  const char *labels[] = {"00    negative for both", "10    trait 1 only",
                          "01    trait 2 only", "11    both traits"};
  for (std::size_t k = 0; k < 4; ++k) {
    const double t = j["truth"][k], p = j["estimate"][k], se = j["se"][k];
    const double lo = j["ci95"][k][0], hi = j["ci95"][k][1];
    sum += p;
    EXPECT_LT(std::fabs(p - t), 4 * se) << "cell " << k;
    EXPECT_NEAR(lo, p - 1.96 * se, 1e-3 * se);
    EXPECT_NEAR(hi, p + 1.96 * se, 1e-3 * se);
    EXPECT_EQ(j["covered"][k].get<bool>(), lo <= t && t <= hi);
    // Table columns: truth, estimate, SE, Wald [lo, hi], profile [lo, hi],
    // whether the profile interval covers the truth.
    const auto w = test::table_row(table.out, labels[k]);
    ASSERT_EQ(w.size(), 8u) << table.out;
    EXPECT_EQ(w[0], fmt::format("{:.5f}", t));
    EXPECT_EQ(w[1], fmt::format("{:.5f}", p));
    EXPECT_EQ(w[2], fmt::format("{:.5f}", se));
    EXPECT_EQ(w[3] + " " + w[4], fmt::format("[{:.5f}, {:.5f}]", lo, hi));
    const double plo = j["ci95_profile"][k][0], phi = j["ci95_profile"][k][1];
    EXPECT_EQ(w[5] + " " + w[6], fmt::format("[{:.5f}, {:.5f}]", plo, phi));
    EXPECT_EQ(w[7], j["covered_profile"][k].get<bool>() ? "yes" : "NO");
    EXPECT_EQ(j["covered_profile"][k].get<bool>(), plo <= t && t <= phi);
    // Covariance: symmetric, SE on its diagonal, rows summing to 0 since
    // the four cells sum to 1.
    double rowsum = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      EXPECT_DOUBLE_EQ(j["covariance"][k][b].get<double>(),
                       j["covariance"][b][k].get<double>());
      rowsum += j["covariance"][k][b].get<double>();
    }
    EXPECT_NEAR(rowsum, 0.0, 1e-9 * se * se);
    EXPECT_NEAR(std::sqrt(j["covariance"][k][k].get<double>()), se, 1e-12);
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // Trait 1 prevalence is cells 10 + 11.
  const double p1 = j["prevalence"]["trait1"]["estimate"];
  EXPECT_NEAR(p1,
              j["estimate"][1].get<double>() + j["estimate"][3].get<double>(),
              1e-15);
  const auto w = test::table_row(table.out, "trait 1 prevalence");
  ASSERT_EQ(w.size(), 8u) << table.out;
  EXPECT_EQ(w[1], fmt::format("{:.5f}", p1));
  // The Gibbs route ran on the same data, and says so beside the exact one.
  EXPECT_EQ(j["method"], "exact");
  EXPECT_EQ(j["gibbs"]["method"], "gibbs");
  EXPECT_NE(table.out.find("The Gibbs route on the same data"),
            std::string::npos);
}

TEST_F(EstimateCli, EstimateReadsAFileAndWritesTableOrJson) {
  ASSERT_EQ(run("simulate --quiet -n 800 --seed 4 -o s.csv").status, 0);
  const run_result t = run(
      std::string("estimate s.csv --method gibbs --quiet -o table.txt") + acc);
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.out, "");
  const std::string table = test::slurp(dir / "table.txt");
  EXPECT_NE(table.find("800 individuals in 160 pools"), std::string::npos)
      << table;
  EXPECT_NE(table.find("converged"), std::string::npos) << table;
  // Estimate, SE, [lo, hi] and MC SE after each label.
  for (const char *cell : {"00    negative for both", "10    trait 1 only",
                           "01    trait 2 only", "11    both traits"})
    EXPECT_EQ(test::table_row(table, cell).size(), 5u) << table;

  const run_result js =
      run(std::string("estimate s.csv --method gibbs --quiet --json --seed 5") +
          acc);
  ASSERT_EQ(js.status, 0) << js.err;
  const json j = json::parse(js.out);
  EXPECT_EQ(j["command"], "estimate");
  EXPECT_EQ(j["individuals"], 800);
  EXPECT_EQ(j["seed"], 5);
  EXPECT_EQ(j["covariance"].size(), 4u);
  EXPECT_GE(j["iterations"].get<int>(), 1);
  EXPECT_EQ(j["history"].size(), j["iterations"].get<std::size_t>());
  EXPECT_EQ(j["se_problem"], nullptr);

  // Stopped by the iteration cap: said so, not claimed converged.
  const run_result capped = run(
      std::string("estimate s.csv --method gibbs --json --max-iter 2") + acc);
  ASSERT_EQ(capped.status, 0) << capped.err;
  EXPECT_NE(capped.err.find("did not converge within 2 iterations"),
            std::string::npos)
      << capped.err;
  const json jc = json::parse(capped.out);
  EXPECT_FALSE(jc["converged"].get<bool>());
  EXPECT_EQ(jc["iterations"], 2);
  // On the demo's data plain MCEM settles within 4 iterations; the steps to
  // EM's fixed point that follow have not settled by the 10th.
  const run_result steps = run("demo --json --max-iter 10");
  ASSERT_EQ(steps.status, 0) << steps.err;
  const json jg = json::parse(steps.out)["gibbs"];
  EXPECT_FALSE(jg["converged"].get<bool>()) << steps.out;
  EXPECT_EQ(jg["iterations"], 10);
  ASSERT_EQ(jg["history"].size(), 10u);
  EXPECT_TRUE(jg["history"][9]["to_fixed_point"].get<bool>());
  EXPECT_NE(steps.err.find("did not converge within 10 iterations"),
            std::string::npos)
      << steps.err;

  // A start of our own is used, and reaches the same estimate.
  const run_result s =
      run(std::string("estimate s.csv --method gibbs --quiet --json --seed 5 "
                      "--cellp 0.7,0.1,0.1,0.1") +
          acc);
  ASSERT_EQ(s.status, 0) << s.err;
  const json js2 = json::parse(s.out);
  EXPECT_EQ(js2["start"], json::array({0.7, 0.1, 0.1, 0.1}));
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(js2["estimate"][k].get<double>(),
                j["estimate"][k].get<double>(), 0.2 * j["se"][k].get<double>());
}

TEST_F(EstimateCli, SameSeedSameOutputWhateverTheThreads) {
  ASSERT_EQ(run("simulate --quiet -n 600 --seed 8 -o s.csv").status, 0);
  for (const std::string &cmd :
       {std::string("demo -n 1500 --json"),
        std::string("estimate s.csv --method gibbs") + acc}) {
    const run_result one = run(cmd + " --quiet --seed 3 --threads 1");
    ASSERT_EQ(one.status, 0) << one.err;
    for (const char *threads : {"2", "4", "0"}) {
      const run_result many =
          run(cmd + " --quiet --seed 3 --threads " + threads);
      EXPECT_EQ(many.out, one.out) << cmd << " --threads " << threads;
    }
    EXPECT_NE(run(cmd + " --quiet --seed 4").out, one.out) << cmd;
  }
}

TEST_F(EstimateCli, BadInputFailsWithoutLeavingAnOutputFile) {
  ASSERT_EQ(run("simulate --quiet -n 100 -o s.csv").status, 0);
  std::ofstream(dir / "bad.csv")
      << "id,pool,pooltest1,pooltest2,indtest1,indtest2\nA,P,1,0,,\n";
  struct {
    std::string args, message;
  } cases[] = {
      {std::string("estimate missing.csv -o out.txt") + acc, "missing.csv"},
      {std::string("estimate bad.csv -o out.txt") + acc, "indtest1"},
      {"estimate s.csv -o out.txt --sens 1.2,0.9 --spec 0.98,0.97", "sens1"},
      {std::string(
           "estimate s.csv --method gibbs -o out.txt --cellp 0.9,0.1,0,0") +
           acc,
       "strictly between"},
      {std::string("estimate s.csv -o out.txt --tol 0") + acc, "tol"},
      {"demo -o out.txt --cellp 0.9,0.1,0,0", "above 0"},
  };
  for (const auto &c : cases) {
    const run_result r = run(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << c.args << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.args;
  }
  EXPECT_NE(run("estimate s.csv").status, 0);  // the accuracies are required
}

#endif  // PAIRGIBBS_TOOL

// Replicate datasets from a known truth: estimates near the truth, and
// standard errors that match the spread of the estimates.
TEST(EstimateRecovery, CoversTheTruthAndStandardErrorsMatchTheSpread) {
  const model truth = demo_truth();
  constexpr int reps = 40;
  std::vector<cell4> est, se;
  for (int rep = 0; rep < reps; ++rep) {
    const simulation sim =
        simulate(truth, 2000, 5, 1000 + static_cast<std::uint64_t>(rep));
    estimate_options o;
    o.seed = 77 + static_cast<std::uint64_t>(rep);
    const estimate_result r =
        estimate(test::built_samplers(), check(sim.data), truth, o);
    ASSERT_TRUE(r.louis.positive_definite)
        << "replicate " << rep << ": " << r.se_problem;
    EXPECT_TRUE(r.converged) << "replicate " << rep;
    est.push_back(r.p);
    se.push_back(r.louis.se);
  }
  for (std::size_t k = 0; k < 4; ++k) {
    double mean = 0, mean_se = 0, far = 0;
    for (int i = 0; i < reps; ++i) {
      mean += est[static_cast<std::size_t>(i)][k] / reps;
      mean_se += se[static_cast<std::size_t>(i)][k] / reps;
      const double z = (est[static_cast<std::size_t>(i)][k] - truth.cellp[k]) /
                       se[static_cast<std::size_t>(i)][k];
      if (std::fabs(z) > 3) ++far;
    }
    double ss = 0;
    for (int i = 0; i < reps; ++i) {
      const double d = est[static_cast<std::size_t>(i)][k] - mean;
      ss += d * d;
    }
    const double sd = std::sqrt(ss / (reps - 1));
    // With 40 replicates the SD itself is uncertain by about 11%; the band
    // allows three such errors either way.
    EXPECT_GT(mean_se / sd, 0.7)
        << "cell " << k << " mean SE " << mean_se << " SD " << sd;
    EXPECT_LT(mean_se / sd, 1.45)
        << "cell " << k << " mean SE " << mean_se << " SD " << sd;
    // Beyond 3 SE happens 0.3% of the time: more than one in 40 is a fault.
    EXPECT_LE(far, 1) << "cell " << k;
  }
}

// The reported Monte-Carlo standard error against the spread of estimates
// over chain seeds on one dataset.
TEST(EstimateRecovery, MonteCarloErrorMatchesTheSpreadOverChainSeeds) {
  const model truth = demo_truth();
  const simulation sim = simulate(truth, 600, 5, 12);
  constexpr int runs = 20;
  std::vector<cell4> est;
  cell4 mean_mcse{};
  for (int run = 0; run < runs; ++run) {
    estimate_options o;
    o.seed = 100 + static_cast<std::uint64_t>(run);
    const estimate_result r =
        estimate(test::built_samplers(), check(sim.data), truth, o);
    est.push_back(r.p);
    for (std::size_t k = 0; k < 4; ++k) mean_mcse[k] += r.mcse[k] / runs;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    double mean = 0, ss = 0;
    for (const cell4 &e : est) mean += e[k] / runs;
    for (const cell4 &e : est) ss += (e[k] - mean) * (e[k] - mean);
    const double ratio = std::sqrt(ss / (runs - 1)) / mean_mcse[k];
    // The SD of `runs` estimates has a relative error of about
    // 1 / sqrt(2 (runs - 1)); the ratio may stray 4 of them on a log scale.
    const double band = 4 / std::sqrt(2.0 * (runs - 1));
    EXPECT_LT(std::fabs(std::log(ratio)), band)
        << "cell " << k << " ratio " << ratio;
  }
}

// On data where EM is slow (1,000 individuals in pools of 10, poor
// accuracies: about three quarters of the information missing), Monte-Carlo
// EM must reach the exact MLE, not stop short of it, and its mc_se must say
// how far its estimates spread over chain seeds. Before the steps to the
// fixed point, 32 seeds on such data all stopped 1.4e-4 short in cell 00,
// 6.6 to 9.7 of their own errors from the MLE, with mc_se/SD 0.39 to 0.49.
// The criteria are the issue's: for every cell the mean mc_se over the SD of
// the estimates in [0.75, 1.33], and the mean within 3 of its standard
// errors (SD / sqrt(runs)) of the MLE. With 64 runs and calibrated errors
// the SD is within 8.9% of the truth (one SD), so the ratio leaves the band
// by chance with about 0.3% per cell and |z| exceeds 3 with 0.27%: about 2%
// for the four cells together.
TEST(EstimateRecovery, McemReachesTheMleAndItsMcseMatchesItsSpread) {
  const model slow{{0.85, 0.80}, {0.90, 0.92}, {0.85, 0.07, 0.05, 0.03}};
  const checked_screening cs = check(simulate(slow, 1000, 10, 5).data);
  const exact_result mle = estimate_exact(cs, slow);
  ASSERT_TRUE(mle.converged);
  constexpr int runs = 64;
  std::vector<cell4> est;
  cell4 mean_mcse{};
  double missing = 0;
  for (int run = 0; run < runs; ++run) {
    estimate_options o;
    o.seed = 500 + static_cast<std::uint64_t>(run);
    const estimate_result r = estimate(test::built_samplers(), cs, slow, o);
    ASSERT_TRUE(r.converged) << "run " << run;
    est.push_back(r.p);
    for (std::size_t k = 0; k < 4; ++k) mean_mcse[k] += r.mcse[k] / runs;
    missing += r.louis.missing_fraction / runs;
  }
  EXPECT_GT(missing, 0.7) << "not the slow EM this is about";
  for (std::size_t k = 0; k < 4; ++k) {
    double mean = 0, ss = 0;
    for (const cell4 &e : est) mean += e[k] / runs;
    for (const cell4 &e : est) ss += (e[k] - mean) * (e[k] - mean);
    const double sd = std::sqrt(ss / (runs - 1));
    const double ratio = mean_mcse[k] / sd;
    const double z = (mean - mle.p[k]) / (sd / std::sqrt(double{runs}));
    EXPECT_GE(ratio, 0.75) << "cell " << k << " SD " << sd;
    EXPECT_LE(ratio, 1.33) << "cell " << k << " SD " << sd;
    EXPECT_LE(std::fabs(z), 3.0)
        << "cell " << k << " mean " << mean << " MLE " << mle.p[k];
    std::printf("cell %zu: mc_se/SD %.2f, z %+.2f\n", k, ratio, z);
  }
}

}  // namespace
}  // namespace pairgibbs::host
