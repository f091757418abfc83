// mcem.h - the control of Monte-Carlo EM: the E-step's batch summary, the
// binomial scale steps are measured against, and plain MCEM's stopping
// rule (mcem_monitor). The whole rule, the steps to EM's fixed point
// included, is described with mcem_settings in host/gibbs/api.h.
#ifndef PAIRGIBBS_HOST_GIBBS_MCEM_H
#define PAIRGIBBS_HOST_GIBBS_MCEM_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/gibbs/api.h"

namespace pairgibbs::host {

// mcem_settings and check(mcem_settings) are in host/gibbs/api.h.

// One E-step's result: batch means of the cell proportions E[n(k)] / N.
struct estep_summary {
  cell4 mean{};  // the M-step's new p
  cell4 mcse{};  // batch-means MC standard error of mean
  // The batch-means covariance of mean (its diagonal is mcse^2).
  std::array<std::array<double, 4>, 4> cov{};
};

// The binomial standard error that steps are measured against:
// sqrt(max(p (1 - p), 1 / N) / N).
double binomial_scale(double p, double nind);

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
