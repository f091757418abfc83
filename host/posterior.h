// posterior.h - posterior probabilities of every individual's status pair.
#ifndef PAIRGIBBS_HOST_POSTERIOR_H
#define PAIRGIBBS_HOST_POSTERIOR_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/chain.h"
#include "host/progress.h"
#include "host/screening.h"

namespace pairgibbs::host {

struct posterior_result {
  std::int32_t nind = 0;
  int chains = 0;
  std::int64_t counted = 0;  // counted sweeps per chain (sweeps - burn)

  // Per chain: the library's tally, nind x 4 column-major.
  std::vector<std::vector<std::int32_t>> tallies;

  // Per individual, pooled over chains: cells 00, 10, 01, 11, then trait 1
  // positive (10 + 11) and trait 2 positive (01 + 11).
  std::vector<std::array<double, 6>> mean;
  // Monte-Carlo standard error of each mean: the standard deviation of the
  // chain-wise estimates over sqrt(chains). NaN with one chain.
  std::vector<std::array<double, 6>> se;

  // Convergence: the largest potential scale reduction factor (Gelman and
  // Rubin) over individuals and the six quantities, each draw being the 0/1
  // indicator of the quantity; an indicator's within-chain variance follows
  // from its tally alone. 1 means the chains agree; NaN with one chain;
  // infinite when chains stuck in different states never moved.
  double max_psrf = 0;
  std::int32_t max_psrf_individual = -1;  // 0-based row, -1 if none
  int max_psrf_quantity = -1;             // 0..5 as in `mean`
  double max_se = 0;                      // the largest of `se`

  // Seconds spent inside the library, summed over chains.
  double library_seconds = 0;
};

// Checked data and model in, posterior out (input_error for a bad model):
// builds tdata (starting from own outcomes), runs o.chains chains of o.sweeps sweeps on threads and
// summarises. The result depends on o.seed only, never on o.threads.
posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog = {});

// The summary from per-chain tallies, on up to `threads` threads (0: the
// hardware's count); the result does not depend on `threads`.
posterior_result summarise(std::vector<std::vector<std::int32_t>> tallies,
                           std::int32_t nind, std::int64_t counted,
                           int threads = 1);

}  // namespace pairgibbs::host

#endif
