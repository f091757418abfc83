// special_functions.cpp - the normal and chi-square quantiles and tails,
// log-gamma, the incomplete beta and the F distribution's tail through
// Boost.Math; see special_functions.h.
#include "host/util/special_functions.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace pairgibbs::host {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Errors are ruled out by the checks below, so none should reach Boost's
// handlers; if one does, it yields NaN or infinity rather than an exception
// through the diagnostics' threads. Double stays double: promoted to long
// double, the results would depend on the x87 unit, which valgrind, for
// one, runs at double precision.
using quiet = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<
        boost::math::policies::ignore_error>,
    boost::math::policies::promote_double<false>,
    boost::math::policies::promote_float<false>>;
}  // namespace

double normal_quantile(double p) {
  if (!(p > 0 && p < 1)) return nan;
  return boost::math::quantile(
      boost::math::normal_distribution<double, quiet>(), p);
}

double chi_square_quantile(double p, double df) {
  if (!(p >= 0 && p < 1) || !(df > 0) || std::isinf(df)) return nan;
  return boost::math::quantile(
      boost::math::chi_squared_distribution<double, quiet>(df), p);
}

double chi_square_upper_tail(double x, double df) {
  if (!(df > 0) || std::isinf(df) || std::isnan(x)) return nan;
  if (!(x > 0)) return 1;
  if (std::isinf(x)) return 0;
  return boost::math::cdf(boost::math::complement(
      boost::math::chi_squared_distribution<double, quiet>(df), x));
}

double normal_two_sided(double z) {
  return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

double log_gamma(double x) {
  if (!(x > 0) || std::isinf(x)) return std::isinf(x) && x > 0 ? x : nan;
  return boost::math::lgamma(x, quiet());
}

double incomplete_beta(double x, double a, double b) {
  if (!(a > 0) || !(b > 0)) return nan;
  if (!(x > 0)) return 0;
  if (!(x < 1)) return 1;
  return boost::math::ibeta(a, b, x, quiet());
}

double f_upper_tail(double f, double d1, double d2) {
  if (!(f > 0)) return 1;
  // P(F > f) = I_{d2 / (d2 + d1 f)}(d2 / 2, d1 / 2).
  return incomplete_beta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2);
}

}  // namespace pairgibbs::host
