// regression_test.cpp - the regression engine's pass against enumeration,
// its derivatives against finite differences, the fit against the exact
// estimate where the two must agree, its profile ends against a separate
// maximisation, and the data it must refuse.
#include "host/exact/regression.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/regression_engine.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// P(outcome | truly positive or not), written out apart from the engine.
double chance(double sens, double spec, bool positive, int outcome) {
  if (positive) return outcome ? sens : 1 - sens;
  return outcome ? 1 - spec : spec;
}

// A pool's likelihood and members' posteriors by summing over all 4^k
// status patterns, each member with its own cells.
pool_pass_result enumerate(int pt1, int pt2, const std::vector<int> &codes,
                           const std::vector<cell4> &cellp, const model &m) {
  const std::size_t k = cellp.size();
  pool_pass_result r;
  r.posterior.assign(k, {0, 0, 0, 0});
  double total = 0;
  for (std::size_t pattern = 0; pattern < (std::size_t{1} << (2 * k));
       ++pattern) {
    double w = 1;
    bool pos[2] = {false, false};
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t cell = (pattern >> (2 * i)) & 3;
      w *= cellp[i][cell];
      pos[0] = pos[0] || (cell & 1);
      pos[1] = pos[1] || (cell & 2);
      if (codes[i] > 0) {
        const int o1 = (codes[i] - 1) & 1, o2 = (codes[i] - 1) >> 1;
        w *= chance(m.sens[0], m.spec[0], cell & 1, o1) *
             chance(m.sens[1], m.spec[1], cell & 2, o2);
      }
    }
    w *= chance(m.sens[0], m.spec[0], pos[0], pt1) *
         chance(m.sens[1], m.spec[1], pos[1], pt2);
    total += w;
    for (std::size_t i = 0; i < k; ++i)
      r.posterior[i][(pattern >> (2 * i)) & 3] += w;
  }
  for (cell4 &p : r.posterior)
    for (double &v : p) v /= total;
  r.loglik = std::log(total);
  return r;
}

cell4 random_cells(std::mt19937_64 &rng) {
  std::uniform_real_distribution<double> u(0.02, 1.0);
  cell4 c{u(rng), u(rng), u(rng), u(rng)};
  const double s = c[0] + c[1] + c[2] + c[3];
  for (double &v : c) v /= s;
  return c;
}

// Pools of 1 to 6 members, each with its own random cells, every pool
// outcome and own outcome mixed, against enumeration. 1e-12: both sum a
// few thousand positive terms in double precision.
TEST(RegressionPoolPass, EqualsEnumerationWithCellsPerMember) {
  std::mt19937_64 rng(11);
  const model accuracies[] = {
      {{0.95, 0.92}, {0.98, 0.97}, nan4()},
      {{0.7, 0.6}, {0.8, 0.65}, nan4()},
      {{1, 1}, {0.9, 1}, nan4()},
  };
  for (const model &m : accuracies)
    for (std::size_t k = 1; k <= 6; ++k)
      for (int pooltests = 0; pooltests < 4; ++pooltests) {
        std::vector<cell4> cells;
        std::vector<int> codes;
        for (std::size_t i = 0; i < k; ++i) {
          cells.push_back(random_cells(rng));
          codes.push_back(pooltests == 0 ? 0 : 1 + static_cast<int>(rng() % 4));
        }
        const int pt1 = pooltests & 1, pt2 = pooltests >> 1;
        const pool_pass_result want = enumerate(pt1, pt2, codes, cells, m);
        if (std::isinf(want.loglik)) continue;  // impossible under m
        const pool_pass_result got = pool_pass(pt1, pt2, codes, cells, m);
        SCOPED_TRACE(testing::Message() << "k " << k << " pooltests "
                                        << pooltests << " sens " << m.sens[0]);
        EXPECT_NEAR(got.loglik, want.loglik,
                    1e-12 * std::fabs(want.loglik) + 1e-13);
        ASSERT_EQ(got.posterior.size(), k);
        for (std::size_t i = 0; i < k; ++i)
          for (std::size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(got.posterior[i][c], want.posterior[i][c], 1e-12);
      }
}

const model demo{{0.95, 0.92}, {0.98, 0.97}, {0.90, 0.05, 0.035, 0.015}};

// A simulated screening with an intercept, a normal and a binary covariate
// drawn apart from the screening (they need not drive it here).
struct small_case {
  checked_screening s;
  design_matrix x;
};

small_case covariate_case(std::int64_t n, int pool_size, std::uint64_t seed,
                          cell4 truth = {0.7, 0.12, 0.1, 0.08}) {
  model m = demo;
  m.cellp = truth;
  small_case c{check(simulate(m, n, pool_size, seed).data), {}};
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  c.x.terms = {"(Intercept)", "z", "b"};
  for (std::int64_t i = 0; i < n; ++i) {
    c.x.values.push_back(1);
    c.x.values.push_back(z(rng));
    c.x.values.push_back(static_cast<double>(rng() % 2));
  }
  return c;
}

// Central differences: truncation about h^2 times the third derivative
// (h = 1e-5 against coefficients of order 1), rounding about 1e-16 |l| / h.
// With |l| of a few hundred both stay below 1e-7; 1e-6 of the value's scale
// leaves room and would still catch a wrong term, which is of order 1.
TEST(RegressionEngine, GradientAndHessianMatchFiniteDifferences) {
  const small_case c = covariate_case(90, 4, 5);
  const regression_engine e(c.s, demo, c.x);
  const std::vector<double> beta = {-1.5, 0.3,  -0.4, -2.0, -0.2,
                                    0.5,  -2.5, 0.6,  0.2};
  const regression_derivatives d = e.evaluate(beta, 2, 1);
  const std::size_t n = beta.size();
  ASSERT_EQ(d.gradient.size(), n);
  ASSERT_EQ(d.hessian.size(), n * n);
  const double h = 1e-5;
  for (std::size_t a = 0; a < n; ++a) {
    std::vector<double> up = beta, down = beta;
    up[a] += h;
    down[a] -= h;
    const double fd =
        (e.evaluate(up, 0, 1).loglik - e.evaluate(down, 0, 1).loglik) / (2 * h);
    EXPECT_NEAR(d.gradient[a], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << a;
    const regression_derivatives gu = e.evaluate(up, 1, 1),
                                 gd = e.evaluate(down, 1, 1);
    for (std::size_t b = 0; b < n; ++b) {
      const double fh = (gu.gradient[b] - gd.gradient[b]) / (2 * h);
      EXPECT_NEAR(d.hessian[a * n + b], fh, 1e-6 * std::max(1.0, std::fabs(fh)))
          << a << "," << b;
    }
  }
  // The same sums on several threads, in the same order: the same bits.
  const regression_derivatives t = e.evaluate(beta, 2, 4);
  EXPECT_EQ(t.loglik, d.loglik);
  EXPECT_EQ(t.gradient, d.gradient);
  EXPECT_EQ(t.hessian, d.hessian);
}

// The engine's posterior of every individual against enumeration of its
// pool at its own fitted cells.
TEST(RegressionEngine, PosteriorEqualsEnumerationPerPool) {
  const small_case c = covariate_case(40, 3, 8);
  const regression_engine e(c.s, demo, c.x);
  const std::vector<double> beta = {-1, 0.8, -0.5, -1.5, 0.2, 1, -2, -0.7, 0.4};
  const std::vector<posterior_row> post = e.posterior(beta, 2);
  const std::vector<posterior_row> prior = e.fitted(beta);
  const auto &rows = c.s.rows();
  for (std::size_t first = 0; first < rows.size(); first += 3) {
    std::vector<cell4> cells;
    std::vector<int> codes;
    for (std::size_t i = first; i < std::min(rows.size(), first + 3); ++i) {
      const cell4 f = fitted_cells(c.x.row(i), 3, beta.data());
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(prior[i][k], f[k]);
      cells.push_back(f);
      codes.push_back(rows[i].retested()
                          ? 1 + *rows[i].indtest1 + 2 * *rows[i].indtest2
                          : 0);
    }
    const pool_pass_result want = enumerate(
        rows[first].pooltest1, rows[first].pooltest2, codes, cells, demo);
    for (std::size_t m = 0; m < cells.size(); ++m)
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(post[first + m][k], want.posterior[m][k], 1e-12);
  }
}

// With the intercept alone the model is the exact estimate's: from beta = 0
// and from the intercept-only start, the fitted cells equal its MLE to
// 1e-9 (both maximisations stop within about 1e-11 of it) and the
// log-likelihoods agree to 1e-9 relative.
TEST(RegressionFit, InterceptOnlyEqualsTheExactEstimate) {
  const checked_screening s = check(simulate(demo, 5000, 5, 3).data);
  const exact_result x = estimate_exact(s, demo);
  for (bool zero : {true, false}) {
    regression_options o;
    o.start_from_zero = zero;
    regression_rows rows;
    const regression_result r =
        fit_regression(s, demo, intercept_only(5000), o, &rows);
    SCOPED_TRACE(zero ? "from zero" : "from the intercept-only fit");
    ASSERT_TRUE(r.converged) << r.note;
    EXPECT_NEAR(r.loglik, x.loglik, 1e-9 * std::fabs(x.loglik));
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(rows.fitted[0][k], x.p[k], 1e-9);
      EXPECT_NEAR(rows.fitted[4999][k], x.p[k], 1e-9);
    }
    EXPECT_FALSE(r.has_lr_test);
  }
}

// The exact log-likelihood with log(p_c / p_00) = b for cell `held` and
// the other two log odds maximised, apart from the regression's refits:
// Newton in those two with the gradient by the chain rule from the exact
// engine's and its Hessian by central differences of that gradient,
// from the exact MLE's log odds, halving a step that does not climb.
double held_profile(const exact_engine &e, const cell4 &mle, std::size_t held,
                    double b) {
  std::array<double, 4> eta{};
  for (std::size_t c = 1; c < 4; ++c) eta[c] = std::log(mle[c] / mle[0]);
  eta[held] = b;
  std::array<std::size_t, 2> free{};
  for (std::size_t c = 1, n = 0; c < 4; ++c)
    if (c != held) free[n++] = c;
  const auto cells = [&](const std::array<double, 4> &t) {
    cell4 p;
    const double z =
        std::exp(t[0]) + std::exp(t[1]) + std::exp(t[2]) + std::exp(t[3]);
    for (std::size_t k = 0; k < 4; ++k) p[k] = std::exp(t[k]) / z;
    return p;
  };
  const auto gradient = [&](const std::array<double, 4> &t) {
    const cell4 p = cells(t), g = e.gradient(p);
    const double gp = g[0] * p[0] + g[1] * p[1] + g[2] * p[2] + g[3] * p[3];
    return std::array<double, 2>{p[free[0]] * (g[free[0]] - gp),
                                 p[free[1]] * (g[free[1]] - gp)};
  };
  for (int it = 0; it < 100; ++it) {
    const std::array<double, 2> g = gradient(eta);
    double h[2][2];
    for (std::size_t j = 0; j < 2; ++j) {
      std::array<double, 4> up = eta, down = eta;
      up[free[j]] += 1e-5;
      down[free[j]] -= 1e-5;
      const std::array<double, 2> gu = gradient(up), gd = gradient(down);
      for (std::size_t i = 0; i < 2; ++i) h[i][j] = (gu[i] - gd[i]) / 2e-5;
    }
    const double off = (h[0][1] + h[1][0]) / 2,
                 det = h[0][0] * h[1][1] - off * off;
    const double s0 = -(h[1][1] * g[0] - off * g[1]) / det;
    const double s1 = -(h[0][0] * g[1] - off * g[0]) / det;
    const double l = e.loglik(cells(eta));
    double scale = 1;
    for (int half = 0; half < 50; ++half, scale /= 2) {
      std::array<double, 4> next = eta;
      next[free[0]] += scale * s0;
      next[free[1]] += scale * s1;
      if (e.loglik(cells(next)) >= l) {
        eta = next;
        break;
      }
    }
    if (std::fabs(s0) + std::fabs(s1) < 1e-12) break;
  }
  return e.loglik(cells(eta));
}

// With the intercept alone, each log odds' profile interval: it holds the
// estimate, and at each end the exact log-likelihood maximised over the
// other two log odds (held_profile), doubled, lies chi-square(1)'s 95%
// point q = 3.841459 (R: qchisq(0.95, 1)) below the exact MLE's. 1e-6:
// the ends are found to 1e-10 in the signed root and both maximisations
// converge far inside that (the deviances come out within 5e-12 of q),
// while a critical value of 3.84 or ends searched without refitting the
// other log odds (both tried) miss q by 1.5e-3 and 0.016.
TEST(RegressionFit, InterceptOnlyProfileEndsAreWhereTheDevianceReachesQ) {
  const checked_screening s = check(simulate(demo, 5000, 5, 3).data);
  const exact_result x = estimate_exact(s, demo);
  const exact_engine e(s, demo);
  regression_options o;
  o.profile = true;
  const regression_result r = fit_regression(s, demo, intercept_only(5000), o);
  ASSERT_TRUE(r.converged) << r.note;
  ASSERT_EQ(r.coefficients.size(), 3u);
  for (const coefficient &c : r.coefficients) {
    SCOPED_TRACE(coefficient_name(c.cell, c.term));
    const interval ends = c.ci95_profile;
    EXPECT_LT(ends[0], c.estimate);
    EXPECT_GT(ends[1], c.estimate);
    for (double end : ends) {
      const std::size_t cell = static_cast<std::size_t>(c.cell);
      const double deviance = 2 * (x.loglik - held_profile(e, x.p, cell, end));
      EXPECT_NEAR(deviance, 3.841458820694124, 1e-6) << "end " << end;
    }
  }
}

// Screenings a and b as one, b's ids and pools prefixed with "B", and x
// the intercept and the indicator `b_term` of b's rows.
screening two_groups(screening a, const screening &b, const char *b_term,
                     design_matrix &x) {
  const std::size_t na = a.rows.size();
  for (screening_row r : b.rows) {
    r.id = "B" + r.id;
    r.pool = "B" + r.pool;
    a.rows.push_back(r);
  }
  x.terms = {"(Intercept)", b_term};
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    x.values.insert(x.values.end(), {1.0, i < na ? 0.0 : 1.0});
  return a;
}

// Two screenings with different truths, pools never mixing them, and a
// binary covariate for which one: the two-parameter logit is saturated for
// the two groups, so its fitted cells are each group's exact estimate and
// its log-likelihood their sum.
TEST(RegressionFit, BinaryCovariateEqualsTwoSeparateEstimates) {
  model a = demo, b = demo;
  b.cellp = {0.8, 0.1, 0.06, 0.04};
  design_matrix x;
  const checked_screening s =
      check(two_groups(simulate(a, 3000, 5, 21).data,
                       simulate(b, 2000, 4, 22).data, "groupB", x));
  regression_rows rows;
  const regression_result r = fit_regression(s, demo, x, {}, &rows);
  const exact_result ea =
      estimate_exact(check(simulate(a, 3000, 5, 21).data), demo);
  const exact_result eb =
      estimate_exact(check(simulate(b, 2000, 4, 22).data), demo);
  ASSERT_TRUE(r.converged) << r.note;
  EXPECT_NEAR(r.loglik, ea.loglik + eb.loglik,
              1e-9 * std::fabs(ea.loglik + eb.loglik));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(rows.fitted[0][k], ea.p[k], 1e-9);
    EXPECT_NEAR(rows.fitted[4999][k], eb.p[k], 1e-9);
  }
  // The LR test against one set of cells for everyone.
  ASSERT_TRUE(r.has_lr_test);
  EXPECT_EQ(r.lr_df, 3);
  const exact_result pooled = estimate_exact(s, demo);
  EXPECT_NEAR(r.lr_statistic, 2 * (ea.loglik + eb.loglik - pooled.loglik),
              1e-6);
}

std::string refusal(const checked_screening &s, const model &m,
                    const design_matrix &x) {
  try {
    fit_regression(s, m, x);
  } catch (const input_error &e) {
    return e.what();
  }
  return "no error";
}

// Error-free tests make a group's empty cell certain: group B has nobody
// in cell 11, so its coefficient 11:g runs to -infinity.
TEST(RegressionFit, SeparationNamesTheCoefficient) {
  model perfect{{1, 1}, {1, 1}, {0.7, 0.12, 0.1, 0.08}};
  model b = perfect;
  b.cellp = {0.8, 0.12, 0.08, 0};
  design_matrix x;
  const screening both = two_groups(simulate(perfect, 600, 3, 4).data,
                                    simulate(b, 600, 3, 5).data, "g", x);
  const std::string what = refusal(check(both), perfect, x);
  EXPECT_NE(what.find("separation"), std::string::npos) << what;
  EXPECT_NE(what.find("cell 11"), std::string::npos) << what;
  EXPECT_NE(what.find("11:g (to -infinity)"), std::string::npos) << what;
  EXPECT_EQ(what.find("11:(Intercept)"), std::string::npos) << what;
}

TEST(RegressionFit, CollinearCovariatesAreNamed) {
  const small_case c = covariate_case(200, 4, 9);
  design_matrix x = c.x;
  x.terms.push_back("twice_z");
  x.values.clear();
  for (std::size_t i = 0; i < c.x.rows(); ++i) {
    const double *r = c.x.row(i);
    x.values.insert(x.values.end(), {r[0], r[1], r[2], 2 * r[1] - 3 * r[0]});
  }
  const std::string what = refusal(c.s, demo, x);
  EXPECT_NE(what.find("collinear: twice_z = -3 x (Intercept) + 2 x z"),
            std::string::npos)
      << what;
}

}  // namespace
}  // namespace pairgibbs::host
