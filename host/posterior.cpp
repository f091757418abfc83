/*
 * Turns Gibbs sampling into pooled posterior probabilities with error and convergence figures.
 * posterior() checks its input, builds one starting state, runs the chains in parallel, each
 * filling its own tally, and hands the tallies to summarise(). That divides counts by the counted
 * sweeps, averages over chains, and compares the chains with one another. The tallies move into
 * the result at the end.
 */
#include "host/posterior.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/exact_estimate.h"
#include "host/progress.h"

namespace pairgibbs::host {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Count of quantity q (cells 00, 10, 01, 11, trait 1, trait 2) for row j.
std::int64_t quantity(const std::vector<std::int32_t> &t, std::size_t nind,
                      std::size_t j, int q) {
  // Tallies are column-major, so cell k of row j sits at k * nind + j. Widening to 64 bits first
  // keeps the two-cell sums below from overflowing.
  auto cell = [&](std::size_t k) { return std::int64_t{t[k * nind + j]}; };
  switch (q) {
    case 4:
      return cell(1) + cell(3);
    case 5:
      return cell(2) + cell(3);
    default:
      return cell(static_cast<std::size_t>(q));
  }
}
}  // namespace

posterior_result summarise(std::vector<std::vector<std::int32_t>> tallies,
                           std::int32_t nind, std::int64_t counted,
                           int threads) {
  posterior_result r;
  r.nind = nind;
  r.chains = static_cast<int>(tallies.size());
  r.counted = counted;
  const std::size_t n = static_cast<std::size_t>(nind);
  if (r.chains < 1 || counted < 1)
    throw std::invalid_argument("summarise: no counted sweeps");
  // This check keeps k * nind + j in bounds for the four cells read below.
  for (const auto &t : tallies)
    if (t.size() != n * 4)
      throw std::invalid_argument("summarise: tally of the wrong size");
  r.mean.assign(n, {});
  r.se.assign(n, {});
  const double draws = static_cast<double>(counted);
  const double c = r.chains;

  // Blocks of individuals on threads; each keeps its own maxima, merged in
  // block order so that ties resolve as in one pass.
  struct block_max {
    double se = 0, psrf = 1;
    std::int32_t individual = -1;
    int quantity = -1;
  };
  // The block count rounds up: 20000 individuals give (20000 + 8191) / 8192 = 3 blocks, the last
  // holding rows 16384 to 19999.
  constexpr std::size_t block = 8192;
  std::vector<block_max> maxima((n + block - 1) / block);
  // No lock is needed: a block writes only its own rows of mean and se and its own entry of
  // maxima.
  parallel_for(threads, maxima.size(), [&](std::size_t b) {
    block_max &mx = maxima[b];
    std::vector<double> p(tallies.size());
    for (std::size_t j = b * block; j < std::min(n, (b + 1) * block); ++j) {
      for (int q = 0; q < 6; ++q) {
        double sum = 0;
        for (std::size_t k = 0; k < tallies.size(); ++k) {
          p[k] = static_cast<double>(quantity(tallies[k], n, j, q)) / draws;
          sum += p[k];
        }
        const double mean = sum / c;
        r.mean[j][q] = mean;
        // With one chain c - 1 is 0, so there is no spread between chains to estimate.
        if (r.chains < 2) {
          r.se[j][q] = nan;
          continue;
        }
        double between = 0, within = 0;
        for (double pk : p) {
          between += (pk - mean) * (pk - mean);
          within += pk * (1 - pk);
        }
        // Chain estimates 0.4 and 0.6 give between = 0.02 and an error of sqrt(0.02 / 1 / 2) =
        // 0.1.
        const double se = std::sqrt(between / (c - 1) / c);
        r.se[j][q] = se;
        if (se > mx.se) mx.se = se;
        if (counted < 2) continue;
        // Indicator draws: a chain's sample variance is N/(N-1) p (1 - p).
        const double w = within / c * draws / (draws - 1);
        // Continuing with 0.4 and 0.6 over 100 draws: w = 0.24 * 100 / 99 = 0.2424, bt = 2, and
        // psrf = sqrt((0.24 + 0.02) / 0.2424), about 1.036.
        const double bt = draws * between / (c - 1);
        double psrf;
        // w is 0 when each chain's share is 0 or 1; the ratio would then divide by zero.
        if (w > 0)
          psrf = std::sqrt(((draws - 1) / draws * w + bt / draws) / w);
        else
          psrf = bt > 0 ? std::numeric_limits<double>::infinity() : 1.0;
        // Ratios of 1 or less leave the individual at -1.
        if (psrf > mx.psrf) {
          mx.psrf = psrf;
          mx.individual = static_cast<std::int32_t>(j);
          mx.quantity = q;
        }
      }
    }
  });

  r.max_psrf = r.chains > 1 && counted > 1 ? 1.0 : nan;
  r.max_se = r.chains > 1 ? 0.0 : nan;
  if (r.chains > 1)
    for (const block_max &mx : maxima) {
      r.max_se = std::max(r.max_se, mx.se);
      if (counted > 1 && mx.psrf > r.max_psrf) {
        r.max_psrf = mx.psrf;
        r.max_psrf_individual = mx.individual;
        r.max_psrf_quantity = mx.quantity;
      }
    }
  r.tallies = std::move(tallies);
  return r;
}

posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog) {
  check(m);
  check(o);
  check_possible(s, m, true);
  std::unique_ptr<progress> line;
  // The total covers all chains because they share this one progress line; without a factory they
  // get a null pointer.
  if (prog) line = prog("posterior", o.sweeps * o.chains);
  const tdata start = build_tdata(s, start_state::own_tests);
  // Each chain copies and checks its matrix on its own thread.
  std::vector<std::vector<std::int32_t>> tallies(
      static_cast<std::size_t>(o.chains));
  std::vector<double> lib_seconds(tallies.size());
  parallel_for(o.threads, tallies.size(), [&](std::size_t c) {
    chain ch(lib, start, o.seed, c, o.max_unif);
    ch.tally(m, o.sweeps, o.burn, tallies[c], line.get());
    lib_seconds[c] = ch.library_seconds();
  });
  posterior_result r =
      summarise(std::move(tallies), start.nind, o.sweeps - o.burn, o.threads);
  for (double t : lib_seconds) r.library_seconds += t;
  return r;
}

}  // namespace pairgibbs::host
