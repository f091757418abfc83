// chi_square.cpp - Q(a, x) by its series below a + 1 and its continued
// fraction above; see chi_square.h.
#include "host/util/chi_square.h"

#include <cmath>
#include <limits>

#include "host/util/special_functions.h"

namespace pairgibbs::host {

double upper_incomplete_gamma(double a, double x) {
  if (!(a > 0) || !(x >= 0)) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return 1;
  const double front = std::exp(a * std::log(x) - x - log_gamma(a));
  if (x < a + 1) {
    // P(a, x) = front * sum_n x^n / (a (a + 1) ... (a + n)).
    double term = 1 / a, sum = term;
    for (int n = 1; n < 1000 && std::fabs(term) > 1e-17 * sum; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return 1 - front * sum;
  }
  // Lentz's method for Q(a, x) = front / (x + 1 - a - 1 (1 - a) / (x + 3 -
  // a - ...)).
  constexpr double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, f = d;
  for (int n = 1; n < 1000; ++n) {
    const double an = -n * (n - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double step = c * d;
    f *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return front * f;
}

double chi_square_upper_tail(double x, double df) {
  if (!(x > 0)) return 1;
  return upper_incomplete_gamma(df / 2, x / 2);
}

double normal_two_sided(double z) {
  return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

}  // namespace pairgibbs::host
