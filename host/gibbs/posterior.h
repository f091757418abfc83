// posterior.h - posterior probabilities of every individual's status pair.
#ifndef PAIRGIBBS_HOST_GIBBS_POSTERIOR_H
#define PAIRGIBBS_HOST_GIBBS_POSTERIOR_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/data/screening.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/diagnostics.h"
#include "host/util/progress.h"

namespace pairgibbs::host {

// An individual's quantity counts as unsettled above this R-hat (Vehtari et
// al.'s threshold), and the summary flags a problem at this level.
inline constexpr double rhat_limit = 1.01;
inline constexpr double convergence_level = 0.001;

struct posterior_result {
  std::int32_t nind = 0;
  int chains = 0;
  std::size_t blocks = 0;         // blocks of whole pools (see blocks.h)
  std::int64_t sweeps = 0;        // sweeps per chain in all, burn-in included
  std::int64_t counted = 0;       // counted sweeps per chain (the final run's)
  int batches = 0;                // batches per chain in the final run
  std::int64_t batch_sweeps = 0;  // sweeps per batch

  // Per chain: its tally over the counted sweeps, nind x 4 column-major.
  std::vector<std::vector<std::int32_t>> tallies;

  // Per individual, pooled over chains: cells 00, 10, 01, 11, then trait 1
  // positive (10 + 11) and trait 2 positive (01 + 11).
  std::vector<std::array<double, 6>> mean;
  // Monte-Carlo standard error of each mean by batch means, pooled over
  // chains (see mcse.h): chains x batches - 1 degrees of freedom, and a
  // bound from the number of draws where the chains never left one state.
  std::vector<std::array<double, 6>> se;
  double max_se = 0;  // the largest of `se`
  // Whether there are standard errors at all (NaN max_se: none).
  bool has_se() const { return !std::isnan(max_se); }
  std::int32_t max_se_individual = -1;  // 0-based row
  int max_se_quantity = -1;             // 0..5 as in `mean`

  // Convergence over the batch means as draws (see diagnostics.h), per
  // individual the worst of its six quantities: NaN where every batch mean
  // was the same.
  std::vector<double> rhat, ess_bulk, ess_tail;
  // The largest R-hat (rank-normalised split R-hat), its row and quantity;
  // 1 and -1 when no R-hat could be measured.
  double max_psrf = 1;
  std::int32_t max_psrf_individual = -1;
  int max_psrf_quantity = -1;
  // Chance of an R-hat at least max_psrf in one quantity of chains that
  // have converged, times the quantities measured: below 0.001 the largest
  // R-hat is more than chance among so many.
  double max_psrf_chance = 1;
  double min_ess_bulk = 0, min_ess_tail = 0;  // NaN when none was measured
  std::vector<std::int32_t> worst;  // up to 5 rows by R-hat, worst first

  // Convergence of what does not grow with the data: each cell's and each
  // trait's mean over all individuals (quantities as in `mean`), over the
  // chains' batch means as draws. The largest R-hat is the headline;
  // overall_chance is how often chains that have converged give one as
  // large among the six (largest_rhat_chance, 1999 random orders).
  std::array<convergence, 6> overall{};
  int overall_worst = -1;  // the quantity of the headline; -1: none
  double overall_chance = 1;
  // Per individual: quantities with an R-hat, those above rhat_limit, and
  // those whose R-hat with the same batch means in a random order is above
  // it (what chance gives at the same number of batches). The excess of
  // the one over the other in its own standard errors, with pools as the
  // independent units (no two pools share a state or a number).
  std::int64_t rhat_measured = 0, rhat_above = 0, rhat_above_by_chance = 0;
  double rhat_excess_z = 0;
  // A sign of non-convergence: overall_chance below convergence_level, or
  // an excess above the one-sided convergence_level point of the normal.
  bool convergence_flagged() const;

  // The --mcse target (0: none), whether max_se came within it, and the
  // runs it took: every run after the first continues the chains, and the
  // sweeps before it count as burn-in.
  double mcse_target = 0;
  bool mcse_reached = false;
  int runs = 1;

  // Seconds spent inside the library, summed over chains.
  double library_seconds = 0;
};

// Checked data and model in, posterior out (input_error for a bad model,
// std::invalid_argument for bad options): builds tdata (starting from own
// outcomes), splits it into blocks of pools, runs o.chains chains over every
// block on threads and summarises. The result depends on o.seed and the
// options other than o.threads only.
posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
