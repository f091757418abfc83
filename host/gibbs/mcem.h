// mcem.h - the control of Monte-Carlo EM: its settings, the E-step's batch
// summary and the stopping rule.
//
// After each M-step, for every cell k:
//   d(k)     = |p_t(k) - p_{t-1}(k)|                       the EM step
//   scale(k) = sqrt(max(p_t(k) (1 - p_t(k)), 1/N) / N)     binomial SE
//   mcse(k)  = batch-means MC standard error of p_t(k)
//   small:   d(k) <= tol * scale(k)
//   noisy:   d(k) <= z * sqrt(mcse_t(k)^2 + mcse_{t-1}(k)^2)
// When every cell is noisy, the step cannot be told from Monte-Carlo noise,
// so the sweeps per chain grow by `growth` (up to max_sweeps). An iteration
// in which every cell is both small and noisy counts towards convergence;
// `settle` such iterations in a row stop the run. Measuring the step against
// the binomial SE makes one tolerance fit large and small cells alike, and
// the sweeps this needs do not depend on N.
#ifndef PAIRGIBBS_HOST_GIBBS_MCEM_H
#define PAIRGIBBS_HOST_GIBBS_MCEM_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"

namespace pairgibbs::host {

// mcem_settings and check(mcem_settings) are in pairgibbs_host.h.

// One E-step's result: batch means of the cell proportions E[n(k)] / N.
struct estep_summary {
  cell4 mean{};  // the M-step's new p
  cell4 mcse{};  // batch-means MC standard error of mean
  // The batch-means covariance of mean (its diagonal is mcse^2).
  std::array<std::array<double, 4>, 4> cov{};
};

// Means and MC SE over equally sized batches, each batch the cell totals
// (summed over individuals and sweeps) of `sweeps` sweeps over N individuals.
estep_summary summarise_batches(
    const std::vector<std::array<std::int64_t, 4>> &totals, int sweeps,
    double nind);

// Tracks the iterations and decides, after every M-step, whether to grow the
// sweeps and whether to stop.
class mcem_monitor {
 public:
  // `start` is p_0, the point of the first E-step.
  mcem_monitor(const mcem_settings &s, double nind, const cell4 &start);

  struct decision {
    bool small = false;  // every cell's step within tol binomial SEs
    bool noisy = false;  // every cell's step within the MC noise band
    bool stop = false;   // settled for `settle` iterations in a row
    int next_sweeps = 0;
  };

  // Feeds the E-step that produced p_t at `sweeps` counted sweeps per chain.
  decision update(const estep_summary &e, int sweeps);

  int iterations() const { return iter_; }
  int settled() const { return settled_; }

 private:
  mcem_settings s_;
  double nind_;
  int iter_ = 0;
  int settled_ = 0;
  estep_summary prev_;
};

}  // namespace pairgibbs::host

#endif
