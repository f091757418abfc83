// regression_test.cpp - the regression engine's pass against enumeration,
// its derivatives against finite differences, the fit against the exact
// estimate where the two must agree, its profile ends against a separate
// maximisation, and the data it must refuse.
#include "host/exact/regression.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/data/simulate_covariates.h"
#include "host/exact/engine.h"
#include "host/exact/estimate.h"
#include "host/exact/regression_engine.h"
#include "host/report/regression_report.h"
#include "host/util/errors.h"
#include "host/util/progress.h"
#include "regression_fixtures.h"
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

// --- finite maxima with tiny probabilities, and data without a maximum ------

// The regression log-likelihood written out apart from the engine: each
// pool's likelihood by enumeration (enumerate() above), each member's
// cells by a softmax of its own.
double enumerated_loglik(const checked_screening &s, const design_matrix &x,
                         const std::vector<double> &beta) {
  const std::size_t p = x.cols();
  std::map<std::int32_t, std::vector<std::size_t>> pools;
  for (std::size_t i = 0; i < s.rows().size(); ++i)
    pools[s.pool_first()[i]].push_back(i);
  double total = 0;
  for (const auto &[head, members] : pools) {
    std::vector<cell4> cells;
    std::vector<int> codes;
    for (std::size_t i : members) {
      std::array<double, 4> eta{0, 0, 0, 0};
      for (std::size_t c = 1; c < 4; ++c)
        for (std::size_t j = 0; j < p; ++j)
          eta[c] += x.row(i)[j] * beta[(c - 1) * p + j];
      const double top = std::max({eta[0], eta[1], eta[2], eta[3]});
      double z = 0;
      for (double e : eta) z += std::exp(e - top);
      cell4 cell;
      for (std::size_t c = 0; c < 4; ++c) cell[c] = std::exp(eta[c] - top) / z;
      cells.push_back(cell);
      const screening_row &r = s.rows()[i];
      codes.push_back(r.retested() ? 1 + *r.indtest1 + 2 * *r.indtest2 : 0);
    }
    const screening_row &r = s.rows()[static_cast<std::size_t>(head)];
    total += enumerate(r.pooltest1, r.pooltest2, codes, cells, demo).loglik;
  }
  return total;
}

// Newton's method on f with central differences (steps h) for the
// gradient and the Hessian and Gaussian elimination for the step, halving
// a step that does not climb: a maximisation that shares nothing with the
// regression's.
std::vector<double> climb(
    const std::function<double(const std::vector<double> &)> &f,
    std::vector<double> b, const std::vector<double> &h) {
  const std::size_t n = b.size();
  const auto at = [&](std::size_t i, double di, std::size_t j, double dj) {
    std::vector<double> c = b;
    c[i] += di;
    c[j] += dj;
    return f(c);
  };
  for (int it = 0; it < 30; ++it) {
    std::vector<double> g(n), a(n * (n + 1));
    for (std::size_t i = 0; i < n; ++i)
      g[i] = (at(i, h[i], i, 0) - at(i, -h[i], i, 0)) / (2 * h[i]);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j)
        a[i * (n + 1) + j] = -(at(i, h[i], j, h[j]) - at(i, h[i], j, -h[j]) -
                               at(i, -h[i], j, h[j]) + at(i, -h[i], j, -h[j])) /
                             (4 * h[i] * h[j]);
      a[i * (n + 1) + n] = g[i];
    }
    for (std::size_t k = 0; k < n; ++k)  // -H step = g, no pivoting needed
      for (std::size_t i = k + 1; i < n; ++i) {
        const double m = a[i * (n + 1) + k] / a[k * (n + 1) + k];
        for (std::size_t j = k; j <= n; ++j)
          a[i * (n + 1) + j] -= m * a[k * (n + 1) + j];
      }
    std::vector<double> step(n);
    for (std::size_t k = n; k-- > 0;) {
      double v = a[k * (n + 1) + n];
      for (std::size_t j = k + 1; j < n; ++j) v -= a[k * (n + 1) + j] * step[j];
      step[k] = v / a[k * (n + 1) + k];
    }
    const double now = f(b);
    double t = 1;
    std::vector<double> next(n);
    for (int half = 0; half < 40; ++half, t /= 2) {
      for (std::size_t k = 0; k < n; ++k) next[k] = b[k] + t * step[k];
      if (f(next) >= now) break;
    }
    b = next;
    double longest = 0;
    for (std::size_t k = 0; k < n; ++k)
      longest = std::max(longest, std::fabs(t * step[k]) / h[k]);
    if (longest < 1e-6) break;
  }
  return b;
}

struct finite_case {
  const char *name;
  std::function<double(std::mt19937_64 &)> draw;  // the covariate
  std::vector<double> beta;
  std::uint64_t seed = 17;       // the screening's
  bool empty_without_x = false;  // the intercept-only fit has a cell at 0
};

void PrintTo(const finite_case &c, std::ostream *os) { *os << c.name; }

class RegressionFinite : public ::testing::TestWithParam<finite_case> {};

// Slopes that drive some fitted probabilities below 1e-10, which the old
// rule (any fitted probability below 1e-10 that the next Newton step would
// lower meant separation) refused, one of them with a cell that the
// intercept-only fit puts at 0 (also refused before): each has a finite
// maximum, and the fit finds it. An independent Newton's method on the
// enumerated likelihood, started half a standard error away in every
// coefficient, climbs back to the same point: to 1e-4 standard errors (its
// central differences with steps of 1e-3 SE leave an error near 1e-8 SE; a fit
// stopped short, or a wrong likelihood, is off by far more), with the
// log-likelihoods equal to 1e-10 relative (two sums of the same terms in other
// orders).
TEST_P(RegressionFinite, FitsAndAgreesWithAnIndependentMaximum) {
  const finite_case &c = GetParam();
  std::mt19937_64 rng(41);
  covariate_table t;
  t.design.terms = {"(Intercept)", "x"};
  for (int i = 0; i < 1200; ++i)
    t.design.values.insert(t.design.values.end(), {1.0, c.draw(rng)});
  const checked_screening s =
      check(simulate_regression(demo, t, c.beta, 2, c.seed).data);
  if (c.empty_without_x) {
    const exact_result null_fit = estimate_exact(s, demo);
    EXPECT_TRUE(null_fit.boundary[0] || null_fit.boundary[1] ||
                null_fit.boundary[2] || null_fit.boundary[3]);
  }
  regression_rows rows;
  const regression_result r = fit_regression(s, demo, t.design, {}, &rows);
  ASSERT_TRUE(r.converged) << r.note;
  double smallest = 1;
  for (const posterior_row &f : rows.fitted)
    for (std::size_t k = 0; k < 4; ++k) smallest = std::min(smallest, f[k]);
  EXPECT_LT(smallest, 1e-10) << "the case should hold tiny probabilities";
  EXPECT_NEAR(enumerated_loglik(s, t.design, r.beta), r.loglik,
              1e-10 * std::fabs(r.loglik));
  std::vector<double> start = r.beta, h(r.beta.size());
  for (std::size_t k = 0; k < start.size(); ++k) {
    start[k] += (k % 2 ? 0.5 : -0.5) * r.coefficients[k].se;
    h[k] = 1e-3 * r.coefficients[k].se;
  }
  const std::vector<double> b = climb(
      [&](const std::vector<double> &v) {
        return enumerated_loglik(s, t.design, v);
      },
      start, h);
  for (std::size_t k = 0; k < b.size(); ++k)
    EXPECT_NEAR(b[k], r.beta[k], 1e-4 * r.coefficients[k].se)
        << coefficient_name(r.coefficients[k].cell, r.coefficients[k].term);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionFinite,
    ::testing::Values(
        finite_case{"WideUniformStrongSlopes",
                    [](std::mt19937_64 &g) {
                      return std::uniform_real_distribution<double>(-10, 10)(g);
                    },
                    {-2, 2.5, -2.5, -2.5, -3, 1.25}},
        finite_case{"LognormalBiomarker",
                    [](std::mt19937_64 &g) {
                      return std::lognormal_distribution<double>(0, 1.2)(g);
                    },
                    {-4, 1, -2.5, -0.8, -3, 0.5}},
        finite_case{"StudentT3Outliers",
                    [](std::mt19937_64 &g) {
                      return std::student_t_distribution<double>(3)(g);
                    },
                    {-2, 3, -2.5, -3, -3, 1.5}},
        // Cell 11 is at 0 without the covariate, yet above 0 with it: the
        // fit starts it at 1e-4 rather than refusing the data.
        finite_case{"ACellAtZeroOnlyWithoutTheCovariate",
                    [](std::mt19937_64 &g) {
                      return std::uniform_real_distribution<double>(-10, 10)(g);
                    },
                    {-2, 5, -2.5, -5, -3, 2.5},
                    14,
                    true}),
    [](const auto &c) { return std::string(c.param.name); });

struct separated_case {
  const char *name;
  std::function<test::separated()> make;
  std::vector<std::string> named;      // in the message, each
  std::vector<std::string> not_named;  // nowhere in it
  const char *emptied;  // the cells emptied for f.emptied individuals
};

void PrintTo(const separated_case &c, std::ostream *os) { *os << c.name; }

class RegressionSeparated : public ::testing::TestWithParam<separated_case> {};

// Data whose log-likelihood keeps rising as coefficients run off, with
// error-prone tests: the refusal names every runaway coefficient in every
// cell, and the cells emptied with the number of individuals concerned.
TEST_P(RegressionSeparated, NameEveryRunawayCoefficient) {
  const separated_case &c = GetParam();
  const test::separated f = c.make();
  const std::string what = refusal(check(f.s), demo, f.x);
  EXPECT_NE(what.find("(separation)"), std::string::npos) << what;
  for (const std::string &n : c.named)
    EXPECT_NE(what.find(n), std::string::npos) << n << "\n" << what;
  for (const std::string &n : c.not_named)
    EXPECT_EQ(what.find(n), std::string::npos) << n << "\n" << what;
  const std::string count =
      fmt::format("{} empty for the {} individuals", c.emptied, f.emptied);
  EXPECT_NE(what.find(count), std::string::npos) << count << "\n" << what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionSeparated,
    ::testing::Values(
        separated_case{
            "LevelWithoutTrait2",
            [] { return test::level_without_trait2(150, 3); },
            {"01:g=c (to -infinity)", "11:g=c (to -infinity)", "with g=c."},
            {"10:", "g=b (to", "(Intercept) (to"},
            "cells 01 (trait 2 only) and 11 (both traits)"},
        separated_case{"Trait2ExactlyWhereXIsPositive",
                       [] { return test::trait2_where_x_positive(150, 4); },
                       {"01:x (to +infinity)", "11:x (to +infinity)",
                        "01:(Intercept) (to", "11:(Intercept) (to",
                        "cells 00 (negative for both) and 10 (trait 1 only) "
                        "empty for the"},
                       {"10:"},
                       "cells 01 (trait 2 only) and 11 (both traits)"},
        separated_case{"NoTrait2AtAllWithTheInterceptAlone",
                       [] {
                         model m = demo;
                         m.cellp = {0.9, 0.1, 0, 0};
                         m.spec[1] = 1;  // no false trait-2 positive either
                         test::separated f{simulate(m, 500, 4, 6).data,
                                           intercept_only(500), 500, 0};
                         return f;
                       },
                       {"01:(Intercept) (to -infinity) and 11:(Intercept) "
                        "(to -infinity)",
                        "individuals. A cell that is empty for everyone"},
                       {"10:"},
                       "cells 01 (trait 2 only) and 11 (both traits)"}),
    [](const auto &c) { return std::string(c.param.name); });

// Accuracies worse than chance taken as known (sens1 and spec1 swapped for
// their error rates, say) make the data look like the wrong cells; the
// fit's note would warn of them, but a refusal has no note, so its words
// carry the warning. Accuracies better than chance add nothing.
TEST(RegressionFit, ARefusalNamesAccuraciesWorseThanChance) {
  const test::separated f = test::level_without_trait2(150, 3);
  const checked_screening s = check(f.s);
  model swapped = demo;
  swapped.sens[0] = 0.3;
  swapped.spec[0] = 0.6;
  const std::string plain = refusal(s, demo, f.x);
  const std::string mirrored = refusal(s, swapped, f.x);
  ASSERT_NE(mirrored.find("(separation)"), std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find("The accuracies may be why: sens1 + spec1 = 0.9, "
                          "below 1"),
            std::string::npos)
      << mirrored;
  EXPECT_NE(mirrored.find("sens1 = 0.7 and spec1 = 0.4"), std::string::npos)
      << mirrored;
  EXPECT_EQ(mirrored.find("warning:"), std::string::npos) << mirrored;
  EXPECT_EQ(plain.find("accuracies may be why"), std::string::npos) << plain;
}

// A covariate is judged on its own scale: one of 1e-200 (whose squares
// underflow) or 1e200 is fitted, to the same log-likelihood and the same
// slope in its units, as the covariate itself (1e-9 relative: the scaled
// columns differ from the plain ones in their last bits); one that is 0
// for everyone is refused.
TEST(RegressionFit, CovariatesAreJudgedOnTheirOwnScale) {
  const small_case c = covariate_case(800, 4, 12);
  const regression_result plain = fit_regression(c.s, demo, c.x);
  ASSERT_TRUE(plain.converged) << plain.note;
  double largest = 0;
  for (std::size_t i = 0; i < c.x.rows(); ++i)
    largest = std::max(largest, std::fabs(c.x.values[i * 3 + 1]));
  // Largest |value| 1.5 x 2^1023: its power-of-two scale, 2^1024, would
  // overflow (the column read as 0 and NaN, "collinear").
  const double beyond = 0x1.8p1023 / largest;
  for (double scale : {1e-200, 1e200, 0.5, beyond}) {
    SCOPED_TRACE(scale);
    design_matrix x = c.x;
    for (std::size_t i = 0; i < x.rows(); ++i) x.values[i * 3 + 1] *= scale;
    const regression_result r = fit_regression(c.s, demo, x);
    ASSERT_TRUE(r.converged) << r.note;
    EXPECT_NEAR(r.loglik, plain.loglik, 1e-9 * std::fabs(plain.loglik));
    for (std::size_t k = 1; k < 9; k += 3) {
      EXPECT_NEAR(r.beta[k] * scale, plain.beta[k],
                  1e-9 * std::fabs(plain.beta[k]));
      EXPECT_NEAR(r.coefficients[k].se * scale, plain.coefficients[k].se,
                  1e-9 * plain.coefficients[k].se);
    }
  }
  design_matrix zero = c.x;
  for (std::size_t i = 0; i < zero.rows(); ++i) zero.values[i * 3 + 1] = 0;
  EXPECT_NE(refusal(c.s, demo, zero)
                .find("the covariate z is 0 for every "
                      "individual"),
            std::string::npos);
}

// The table's columns hold coefficients of any size: on a covariate of
// scale 1e-200 the slopes are of order 1e200, and their Wald and profile
// intervals, which fixed notation wrote in some 200 digits, keep within
// the 22 characters the header gives them, so the columns after stay in
// line.
TEST(RegressionTable, IntervalsOfAnySizeKeepToTheirColumns) {
  const small_case c = covariate_case(800, 4, 12);
  design_matrix x = c.x;
  for (std::size_t i = 0; i < x.rows(); ++i) x.values[i * 3 + 1] *= 1e-200;
  regression_options o;
  o.profile = true;
  const regression_result r = fit_regression(c.s, demo, x, o);
  ASSERT_TRUE(r.converged) << r.note;
  std::istringstream lines(regression_table(r, {}));
  std::size_t wald = 0, profile = 0;
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("term", 0) == 0) {
      wald = line.find("95% Wald");
      profile = line.find("95% profile");
      ASSERT_NE(profile, std::string::npos) << line;
      continue;
    }
    if (line.rfind("z ", 0) != 0) continue;
    ++rows;
    for (const std::size_t at : {wald, profile}) {
      ASSERT_EQ(line.substr(at, 1), "[") << line;
      EXPECT_LE(line.find(']', at), at + 21) << line;
    }
  }
  EXPECT_EQ(rows, 3);
}

// tol must be a finite number in (0, 0.1]; the messages name the options
// as the caller does (the C API's, R's and Python's by default).
TEST(RegressionOptions, AreCheckedWithTheCallersNames) {
  struct option_case {
    double tol;
    int max_iter, threads;
    bool tool;
    const char *message;  // "" when accepted
  };
  const double inf = std::numeric_limits<double>::infinity();
  const option_case cases[] = {
      {inf, 100, 0, false, "tol must be a finite number in (0, 0.1], not inf"},
      {1e300, 100, 0, false,
       "tol must be a finite number in (0, 0.1], not 1e+300"},
      {0, 100, 0, false, "tol must be a finite number in (0, 0.1], not 0"},
      {std::nan(""), 100, 0, false, "tol must be a finite number"},
      {0.1, 100, 0, false, ""},
      {1e300, 100, 0, true,
       "--tol must be a finite number in (0, 0.1], not 1e+300"},
      {1e-10, 0, 0, false, "max_iter must be at least 1, not 0"},
      {1e-10, 100, -1, true, "--threads must be at least 0, not -1"},
  };
  for (const option_case &c : cases) {
    regression_options o;
    o.tol = c.tol;
    o.max_iter = c.max_iter;
    o.threads = c.threads;
    std::string what;
    try {
      if (c.tool)
        check(o, {"--tol", "--max-iter", "--threads"});
      else
        check(o);
    } catch (const usage_error &e) {
      what = e.what();
    }
    SCOPED_TRACE(c.message);
    if (*c.message == 0) {
      EXPECT_EQ(what, "");
    } else {
      EXPECT_EQ(what.rfind(c.message, 0), 0u) << what;
    }
  }
}

// Above 300 coefficients each Newton step gets a progress line over the
// pool patterns; a small fit gets none.
TEST(RegressionFit, ManyCoefficientsShowEachNewtonStep) {
  std::vector<std::pair<std::string, std::int64_t>> lines;
  const progress_factory record = [&](const std::string &label,
                                      std::int64_t total) {
    lines.emplace_back(label, total);
    return std::make_unique<progress>(label, total);
  };
  const small_case c = covariate_case(300, 4, 5);
  fit_regression(c.s, demo, c.x, {}, nullptr, record);
  EXPECT_TRUE(lines.empty());
  // 101 terms, their slopes 0 in truth, on 3000 individuals whose cells
  // are all common.
  const model common{{0.95, 0.92}, {0.98, 0.97}, {0.4, 0.2, 0.2, 0.2}};
  const checked_screening s = check(simulate(common, 3000, 2, 9).data);
  std::mt19937_64 rng(9);
  std::normal_distribution<double> z;
  design_matrix x;
  x.terms = {"(Intercept)"};
  for (int j = 1; j <= 100; ++j) x.terms.push_back(fmt::format("z{}", j));
  for (int i = 0; i < 3000; ++i) {
    x.values.push_back(1);
    for (int j = 1; j <= 100; ++j) x.values.push_back(z(rng));
  }
  const regression_result r = fit_regression(s, demo, x, {}, nullptr, record);
  ASSERT_TRUE(r.converged) << r.note;
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(r.iterations) + 1);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].first,
              fmt::format("regress: Newton step {} (303 coefficients)", k));
    EXPECT_EQ(lines[k].second, static_cast<std::int64_t>(r.patterns));
  }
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
