// diagnostics.h - convergence of several chains from their draws:
// rank-normalised split R-hat and bulk and tail effective sample sizes
// (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021).
//
// The posterior has no single draws to offer, only counts per batch of
// sweeps, so it passes batch means as the draws; the sizes then count
// batch means, not sweeps.
#ifndef PAIRGIBBS_HOST_GIBBS_DIAGNOSTICS_H
#define PAIRGIBBS_HOST_GIBBS_DIAGNOSTICS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "host/gibbs/api.h"

namespace pairgibbs::host {

// struct convergence is in host/gibbs/api.h.

// Draws grouped by value: the distinct values in increasing order, how
// many draws have each, and each draw's group.
struct value_groups {
  std::vector<double> values;
  std::vector<int> sizes;
  std::vector<int> of;                        // by draw
  std::vector<std::pair<double, int>> order;  // scratch
  std::vector<int> by_value, rank_of;         // scratch
};

// Groups x[0..s) by value. Batch means of short batches take few distinct
// values, which are collected in one pass over a short list; past
// `most_distinct` of them (or with a NaN) the draws are sorted instead. The
// groups are the same either way.
void group_values(const double *x, int s, value_groups &g,
                  std::size_t most_distinct = 32);

// Reusable buffers, so that millions of calls allocate nothing.
struct diagnostics_workspace {
  std::vector<double> x, sorted, z, z_tail, f;
  value_groups groups;
  std::vector<int> by;
  std::vector<double> distance, score_of, ess_scratch, scores;
};

// Draws of `chains` chains of n each, chain c at draws[c * n, (c + 1) * n).
// Each chain is split in halves (the middle draw dropped when n is odd).
// All fields are NaN when n < 4 or every draw is the same; ess_tail alone is
// NaN when one tail has no draw on its far side. Given `order`, a
// permutation of the split draws (split_draws(chains, n) of them; see
// null_order), rhat_null is the R-hat of the draws in that order: under
// convergence the batch means are exchangeable, so it is drawn from the
// R-hat's own distribution for these very values, ties included.
convergence diagnose(const double *draws, int chains, int n,
                     diagnostics_workspace &w, const int *order = nullptr);

// The draws diagnose keeps: 2 chains x (n / 2).
inline int split_draws(int chains, int n) { return 2 * chains * (n / 2); }

// A random permutation of 0..s) from a generator seeded with (seed,
// stream): the same for the same pair, whatever the thread.
void null_order(std::uint64_t seed, std::uint64_t stream, int s,
                std::vector<int> &order);

// The chance that converged chains give a largest R-hat at least as large
// as these quantities' (draws[q] as for diagnose, all with the same chains
// and n): over `orders` random orders of the split draws, applied to every
// quantity alike so that their dependence stays, (1 + the orders whose
// largest R-hat is as large) / (1 + orders); order k from null_order(seed,
// stream + k). 1 when no R-hat is measured.
double largest_rhat_chance(const std::vector<const double *> &draws, int chains,
                           int n, int orders, std::uint64_t seed,
                           std::uint64_t stream, diagnostics_workspace &w);

// The effective sample size of m chains of n draws (chain c at x[c * n]),
// by Geyer's initial monotone sequence over the chains' pooled
// autocorrelations; `scratch` is reused between calls. NaN when every draw
// is the same.
double effective_size(const double *x, int m, int n,
                      std::vector<double> &scratch);

// The chance that chains which have converged give an R-hat of at least
// `rhat` from m split chains of n draws each (both the bulk and the folded
// R-hat counted), taking the normal scores as independent normal draws:
// then n R-hat^2 - (n - 1) follows Fisher's F with m - 1 and m (n - 1)
// degrees of freedom. 1 when m or n is below 2.
double rhat_chance(double rhat, int m, int n);

}  // namespace pairgibbs::host

#endif
