// diagnostics.h - convergence of several chains from their draws:
// rank-normalised split R-hat and bulk and tail effective sample sizes
// (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021).
//
// The posterior has no single draws to offer, only counts per batch of
// sweeps, so it passes batch means as the draws; the sizes then count
// batch means, not sweeps.
#ifndef PAIRGIBBS_HOST_GIBBS_DIAGNOSTICS_H
#define PAIRGIBBS_HOST_GIBBS_DIAGNOSTICS_H

#include <utility>
#include <vector>

namespace pairgibbs::host {

struct convergence {
  double rhat;      // max of the bulk and the folded (tail) split R-hat
  double ess_bulk;  // of the rank-normalised split chains
  double ess_tail;  // the smaller of those of the 5% and 95% quantiles
};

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
  std::vector<double> x, sorted, z, f;
  value_groups groups;
  std::vector<int> by;
  std::vector<double> distance, score_of, ess_scratch, scores;
};

// Draws of `chains` chains of n each, chain c at draws[c * n, (c + 1) * n).
// Each chain is split in halves (the middle draw dropped when n is odd).
// All fields are NaN when n < 4 or every draw is the same; ess_tail alone is
// NaN when one tail has no draw on its far side.
convergence diagnose(const double *draws, int chains, int n,
                     diagnostics_workspace &w);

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
