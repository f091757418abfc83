// mcse.cpp - batch-means Monte-Carlo standard errors; see mcse.h.
#include "host/gibbs/mcse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/util/errors.h"

namespace pairgibbs::host {

batch_plan plan_batches(std::int64_t sweeps, std::int64_t burn, int batches) {
  if (burn < 0 || burn >= sweeps || batches < 1)
    throw internal_error(fmt::format(
        "batches: {} sweeps, {} burn-in, {} batches", sweeps, burn, batches));
  const std::int64_t counted = sweeps - burn;
  batch_plan p;
  // Capping at the counted sweeps, at least 1 after the check above, keeps the length from
  // reaching 0.
  p.batches = static_cast<int>(std::min<std::int64_t>(batches, counted));
  p.length = counted / p.batches;
  // The remainder joins the burn-in: 1050 sweeps with 100 burned and 20 batches give length 47 and
  // burn 110.
  p.burn = sweeps - p.length * p.batches;
  return p;
}

double batch_means_se(const double *x, int n) {
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  const double mean = sum / n;
  double ss = 0;
  for (int i = 0; i < n; ++i) ss += (x[i] - mean) * (x[i] - mean);
  return batch_means_se_of_squares(ss, n);
}

double batch_means_se_of_squares(double ss, int n) {
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(ss / (n - 1) / n);
}

double autocorrelation_time(double se, double p, double draws) {
  const double v = p * (1 - p);
  // The negated test also catches a NaN p, and v = 0 never reaches the division.
  if (!(v > 0) || std::isnan(se)) return 1;
  return std::max(1.0, draws * se * se / v);
}

double reported_se(double se, double p, double draws, int n, double tau) {
  if (std::isnan(se)) return se;
  // Visits to the rarer of the two states (in and out of the quantity).
  const double rare = std::round(std::min(p, 1 - p) * draws);
  // With at least n visits to the rarer state, or a NaN p, the batch-means error stands unchanged.
  if (!(rare < n)) return se;
  const double q = (rare + 1) / (draws + 2);
  double floor = std::sqrt(tau * q * (1 - q) / draws);
  // With 1000 draws and tau 1 the binomial floor is about 0.001, so 3 / draws = 0.003 takes over;
  // a tau above about 9 reverses that.
  if (rare == 0) floor = std::max(floor, 3 / draws);
  return std::max(se, floor);
}

}  // namespace pairgibbs::host
