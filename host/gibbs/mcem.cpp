// mcem.cpp - the Monte-Carlo EM stopping rule; see mcem.h.
#include "host/gibbs/mcem.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {
// Returns the first violated rule, or null when all hold. The floating-point tests are negated so
// that NaN fails them, and isfinite excludes infinity.
const char *first_problem(const mcem_settings &s) {
  if (s.chains < 1) return "chains must be at least 1";
  // Two batches give a spread even with a single chain; summarise_batches divides by the number of
  // batches less one.
  if (s.batches < 2) return "batches must be at least 2";
  if (s.first_burn < 0 || s.burn < 0 || s.score_burn < 0)
    return "burn-in sweeps must not be negative";
  // Guarantees at least one sweep per batch after the integer division in estimate().
  if (s.sweeps < s.batches)
    return "sweeps must be at least the number of batches";
  if (s.max_sweeps < s.sweeps)
    return "max sweeps must be at least the starting sweeps";
  if (!(s.growth >= 1.0) || !std::isfinite(s.growth))
    return "growth must be at least 1";
  if (s.max_iter < 1) return "max iterations must be at least 1";
  if (!(s.tol > 0.0) || !std::isfinite(s.tol))
    return "tolerance must be positive";
  if (!(s.z > 0.0) || !std::isfinite(s.z)) return "noise band must be positive";
  if (s.settle < 1) return "settle must be at least 1";
  if (s.score_sweeps < 2) return "score sweeps must be at least 2";
  if (s.rate_sweeps < 2) return "rate sweeps must be at least 2";
  return nullptr;
}
}  // namespace

void check(const mcem_settings &s) {
  if (const char *problem = first_problem(s)) throw usage_error(problem);
}

// The 1/N floor keeps the scale positive at p = 0 or 1. With N = 100 it is 0.05 at p = 0.5 and
// 0.01 at p = 0.
double binomial_scale(double p, double nind) {
  return std::sqrt(std::max(p * (1.0 - p), 1.0 / nind) / nind);
}

// Expects at least one batch, since the mean divides by their number. A cell total of 300 over 10
// sweeps of 100 individuals is a share of 0.3.
estep_summary summarise_batches(
    const std::vector<std::array<std::int64_t, 4>> &totals, int sweeps,
    double nind) {
  estep_summary e;
  const double b = static_cast<double>(totals.size());
  const double denom = static_cast<double>(sweeps) * nind;
  auto share = [&](const std::array<std::int64_t, 4> &t, int k) {
    return static_cast<double>(t[static_cast<std::size_t>(k)]) / denom;
  };
  for (int k = 0; k < 4; ++k) {
    double sum = 0;
    for (const auto &t : totals) sum += share(t, k);
    e.mean[k] = sum / b;
  }
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l) {
      double ss = 0;
      for (const auto &t : totals)
        ss += (share(t, k) - e.mean[k]) * (share(t, l) - e.mean[l]);
      // The first division gives the covariance of single batches, the second that of their mean.
      // One batch alone yields 0, not NaN.
      e.cov[k][l] = totals.size() > 1 ? ss / (b - 1) / b : 0.0;
    }
  for (int k = 0; k < 4; ++k) e.mcse[k] = std::sqrt(e.cov[k][k]);
  return e;
}

mcem_monitor::mcem_monitor(const mcem_settings &s, double nind,
                           const cell4 &start)
    : s_(s), nind_(nind) {
  prev_.mean = start;
  // The start is a given point without Monte-Carlo error, so the first noise band comes from the
  // new E-step alone.
  prev_.mcse.fill(0.0);
}

// Call once per E-step and in order, because each call advances the streak and the previous point.
mcem_monitor::decision mcem_monitor::update(const estep_summary &e,
                                            int sweeps) {
  decision d;
  ++iter_;
  d.small = true;
  d.noisy = true;
  for (int k = 0; k < 4; ++k) {
    const double step = std::fabs(e.mean[k] - prev_.mean[k]);
    const double scale = binomial_scale(e.mean[k], nind_);
    const double band =
        s_.z * std::sqrt(e.mcse[k] * e.mcse[k] + prev_.mcse[k] * prev_.mcse[k]);
    // One failing cell clears the flag for all. A NaN step fails both tests, so it can neither
    // grow the sweeps nor count towards stopping.
    if (!(step <= s_.tol * scale)) d.small = false;
    if (!(step <= band)) d.noisy = false;
  }
  // The streak must be unbroken: one iteration that misses either test sets it back to 0.
  settled_ = (d.small && d.noisy) ? settled_ + 1 : 0;
  d.stop = settled_ >= s_.settle;
  d.next_sweeps = sweeps;
  if (d.noisy) {
    const double grown = std::ceil(static_cast<double>(sweeps) * s_.growth);
    // Capped while still a double, so the cast to int cannot overflow. 100 sweeps at growth 1.5
    // become 150, or 120 if that is the maximum.
    d.next_sweeps =
        static_cast<int>(std::min(grown, static_cast<double>(s_.max_sweeps)));
  }
  prev_ = e;
  return d;
}

}  // namespace pairgibbs::host
