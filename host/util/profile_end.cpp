// profile_end.cpp - the profile interval's end by bracketing and TOMS 748;
// see profile_end.h.
#include "host/util/profile_end.h"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace pairgibbs::host {

double profile_end(const profile_search &s, const profile_loglik &loglik) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (s.inside == s.outside) return s.outside;
  // The signed root of twice the log-likelihood ratio, less its value at
  // the end: nearly linear in the parameter, so that few evaluations (each
  // a maximisation) find where it crosses 0.
  const double z = std::sqrt(s.critical);
  auto excess = [&](double v) {
    const double fall = 2 * (s.loglik_max - loglik(v));
    return std::isnan(fall) ? fall : std::sqrt(std::max(0.0, fall)) - z;
  };
  const double dir = s.outside > s.inside ? 1 : -1;
  const double span = std::fabs(s.outside - s.inside);  // may be infinite
  // Bracket [a, b] with excess(a) < 0 < excess(b): each step goes 10%
  // beyond where the line through the start and the last point reaches 0,
  // by 1.1 to 4 times the distance so far.
  const double start =
      std::isnan(s.inside_loglik)
          ? 0.0
          : std::sqrt(std::max(0.0, 2 * (s.loglik_max - s.inside_loglik)));
  if (!(start < z)) return s.inside;
  double a = s.inside, fa = start - z, b = s.outside, fb = 0;
  double h = s.step;
  for (int steps = 0;; ++steps) {
    if (std::isinf(span) && steps > s.max_steps) return nan;
    const double v = std::fabs(h) < span ? s.inside + dir * h : s.outside;
    const double fv = excess(v);
    if (std::isnan(fv)) return nan;
    if (fv > 0) {
      b = v;
      fb = fv;
      break;
    }
    if (v == s.outside) return s.outside;
    a = v;
    fa = fv;
    h *= std::clamp(
        fv + z - start > 0 ? 1.1 * (z - start) / (fv + z - start) : 4.0, 1.1,
        4.0);
  }
  // TOMS 748 interpolates, so an end where the data have probability 0
  // (excess +inf) is first bisected away.
  while (!std::isfinite(fb) && std::fabs(b - a) > s.tol) {
    const double v = (a + b) / 2, fv = excess(v);
    if (std::isnan(fv)) return nan;
    if (fv > 0) {
      b = v;
      fb = fv;
    } else {
      a = v;
      fa = fv;
    }
  }
  if (!std::isfinite(fb)) return (a + b) / 2;
  // A returned 0 stops TOMS 748 at that point: where an evaluation gives
  // NaN, and where the secant through the last two points puts the end
  // within a tenth of tol of it (a margin for the secant's own error), so
  // that the bracket's far side need not be closed in as well.
  bool failed = false;
  double last_v = b, last_f = fb;
  auto search = [&](double v) {
    const double f = excess(v);
    failed = failed || std::isnan(f);
    const bool close = std::fabs(f) * std::fabs(v - last_v) <=
                       0.1 * s.tol * std::fabs(f - last_f);
    last_v = v;
    last_f = f;
    return failed || close ? 0.0 : f;
  };
  if (a > b) {
    std::swap(a, b);
    std::swap(fa, fb);
  }
  std::uintmax_t evaluations = 100;
  const auto ends = boost::math::tools::toms748_solve(
      search, a, b, fa, fb,
      [&](double lo, double hi) { return hi - lo <= s.tol; }, evaluations);
  return failed ? nan : (ends.first + ends.second) / 2;
}

}  // namespace pairgibbs::host
