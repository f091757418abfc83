// profile_end_test.cpp - the profile interval's end finder on profile
// log-likelihoods whose ends are known in closed form or by bisection.
#include "host/util/profile_end.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support.h"

namespace pairgibbs::host {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double chi2_95 = 3.841458820694124;  // chi-square(1) 0.95 (tables)
const double z = std::sqrt(chi2_95);

// A normal log-likelihood with maximum 0 at m and standard error s: twice
// its fall is ((v - m) / s)^2, so the ends are m -+ z s.
profile_loglik quadratic(double m, double s) {
  return [=](double v) { return -0.5 * (v - m) * (v - m) / (s * s); };
}

// The binomial log-likelihood of 3 successes in 20, less its maximum at
// 0.15: curved and skewed, as a prevalence's profile near 0 is.
double binomial(double p) {
  const auto l = [](double q) {
    return 3 * std::log(q) + 17 * std::log(1 - q);
  };
  return l(p) - l(0.15);
}

// Where twice binomial's fall reaches chi2_95 between a (below) and b
// (above), by plain bisection to 1e-14: an oracle that shares nothing with
// the finder but the function.
double bisected_binomial_end(double a, double b) {
  const auto f = [](double p) { return -2 * binomial(p) - chi2_95; };
  const bool rising = f(b) > 0;
  while (b - a > 1e-14) {
    const double c = (a + b) / 2;
    ((f(c) > 0) == rising ? b : a) = c;
  }
  return (a + b) / 2;
}

struct end_case {
  const char *name;
  profile_loglik loglik;
  double inside, outside, step;
  double want;  // NaN: the finder must say it found none
};

void PrintTo(const end_case &c, std::ostream *os) { *os << c.name; }

class ProfileEnd : public ::testing::TestWithParam<end_case> {};

TEST_P(ProfileEnd, IsWithinTolOfTheEnd) {
  const end_case &c = GetParam();
  profile_search s;
  s.loglik_max = 0;
  s.critical = chi2_95;
  s.inside = c.inside;
  s.outside = c.outside;
  s.step = c.step;
  const double got = profile_end(s, c.loglik);
  if (std::isnan(c.want))
    EXPECT_TRUE(std::isnan(got)) << got;
  else if (c.want == c.outside)
    EXPECT_EQ(got, c.want);
  else
    EXPECT_NEAR(got, c.want, s.tol);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileEnd,
    ::testing::Values(
        // The first step short of the end, past it, and far too small.
        end_case{"normal upper end from a short step", quadratic(0.3, 0.01),
                 0.3, 1, 0.005, 0.3 + z * 0.01},
        end_case{"normal lower end from a step past it", quadratic(0.3, 0.01),
                 0.3, 0, 0.06, 0.3 - z * 0.01},
        end_case{"normal end from a tiny step", quadratic(0.3, 0.01), 0.3, 1,
                 1e-9, 0.3 + z * 0.01},
        // A cell on the boundary: the log-likelihood falls linearly, by
        // 500 per unit, so the end is at chi2_95 / 1000.
        end_case{"linear fall from the boundary",
                 [](double v) { return -500 * v; }, 0, 1, 1e-4, chi2_95 / 1000},
        end_case{"skewed binomial, lower end", binomial, 0.15, 0, 0.08,
                 bisected_binomial_end(1e-6, 0.15)},
        end_case{"skewed binomial, upper end", binomial, 0.15, 1, 0.08,
                 bisected_binomial_end(0.15, 0.9)},
        // No parameter bound (a regression coefficient).
        end_case{"no bound", quadratic(-2, 0.5), -2, -inf, 0.98, -2 - z * 0.5},
        // The bound comes before the likelihood has fallen far enough.
        end_case{"bound first", quadratic(0.3, 0.01), 0.3, 0.31, 0.0196, 0.31},
        end_case{"estimate at the bound", quadratic(0, 0.01), 0, 0, 0.01, 0},
        // The data have probability 0 beyond 0.31, before the normal end.
        end_case{"impossible beyond a point",
                 [](double v) { return v > 0.31 ? -inf : -0.5 * v * v; }, 0.3,
                 1, 0.0196, 0.31},
        // Without a bound, a profile that levels off below the critical
        // fall has no end to find; nor has one whose maximisation fails.
        end_case{"levels off without a bound",
                 [](double v) { return -std::fmin(0.5 * v * v, 1.0); }, 0, inf,
                 1, std::nan("")},
        end_case{"maximisation fails",
                 [](double v) { return v == 0 ? 0 : std::nan(""); }, 0, 1, 0.1,
                 std::nan("")}),
    [](const auto &i) { return test::test_name(i.param.name); });

// A search resumed from a point short of the end (where the profile turned
// out higher than the path to it said), its log-likelihood given, finds the
// same end; resumed from a point already past it, it ends there.
TEST(ProfileEndResumed, FindsTheEndBeyondThePoint) {
  struct resumed {
    profile_loglik loglik;
    double inside, outside, want;
  };
  for (const resumed &c :
       {resumed{quadratic(0.3, 0.01), 0.31, 1, 0.3 + z * 0.01},
        resumed{binomial, 0.05, 0, bisected_binomial_end(1e-6, 0.15)},
        resumed{quadratic(0.3, 0.01), 0.33, 1, 0.33}}) {
    profile_search s;
    s.loglik_max = 0;
    s.critical = chi2_95;
    s.inside = c.inside;
    s.inside_loglik = c.loglik(c.inside);
    s.outside = c.outside;
    s.step = 0.01;
    EXPECT_NEAR(profile_end(s, c.loglik), c.want, s.tol) << c.inside;
  }
}

}  // namespace
}  // namespace pairgibbs::host
