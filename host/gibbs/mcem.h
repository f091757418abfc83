// mcem.h - the control of Monte-Carlo EM: its settings, the E-step's batch
// summary and the stopping rules.
//
// Plain MCEM first. After each M-step, for every cell k:
//   d(k)     = |p_t(k) - p_{t-1}(k)|                       the EM step
//   scale(k) = sqrt(max(p_t(k) (1 - p_t(k)), 1/N) / N)     binomial SE
//   mcse(k)  = batch-means MC standard error of p_t(k)
//   small:   d(k) <= tol * scale(k)
//   noisy:   d(k) <= z * sqrt(mcse_t(k)^2 + mcse_{t-1}(k)^2)
// When every cell is noisy, the step cannot be told from Monte-Carlo noise,
// so the sweeps per chain grow by `growth` (up to max_sweeps). An iteration
// in which every cell is both small and noisy counts towards convergence;
// `settle` such iterations in a row end this part. Measuring the step
// against the binomial SE makes one tolerance fit large and small cells
// alike, and the sweeps this needs do not depend on N.
//
// A small EM step is not a small distance from EM's fixed point: where EM
// is slow (a large missing fraction, its rate) the distance is about
// step / (1 - rate), and plain MCEM stops short of the MLE by much more than
// its Monte-Carlo error. So it goes on with steps to the fixed point
// (mcem_error.h): the rate matrix from rate_sweeps score sweeps at the
// point reached, then E-steps each followed by the step (I - J)^-1 (M(p) -
// p), until one such step is within tol binomial SEs and within z of its
// own MC standard errors in every cell (growing the sweeps while it is
// within the noise but not yet small). The estimate is that last point,
// with that step's MC error. The rule is a rate-aware distance to the fixed
// point (Louis, 1982, section 4; Dempster, Laird and Rubin, 1977, for EM's
// linear rate).
#ifndef PAIRGIBBS_HOST_GIBBS_MCEM_H
#define PAIRGIBBS_HOST_GIBBS_MCEM_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"

namespace pairgibbs::host {

struct mcem_settings {
  int chains = 4;           // independent chains; fixed, so results do not
                            // depend on the thread count
  int batches = 5;          // batches per chain per E-step, for the MC SE
  int first_burn = 200;     // burn-in sweeps of the first E-step
  int burn = 10;            // burn-in of later E-steps (the chains go on)
  int sweeps = 50;          // counted sweeps per chain, first E-step
  double growth = 2.0;      // sweep factor when a step is lost in the noise
  int max_sweeps = 20000;   // cap on counted sweeps per chain
  int max_iter = 200;       // cap on EM iterations
  double tol = 0.05;        // step limit as a fraction of the binomial SE
  double z = 2.0;           // MC noise band, in MC standard errors
  int settle = 1;           // consecutive settled iterations to stop
  int score_sweeps = 1000;  // pairscore_ sweeps per chain for Louis
  int score_burn = 20;      // pairscore_ rows discarded per chain
  int rate_sweeps = 1000;   // pairscore_ sweeps per chain for EM's rate
};

// Throws std::invalid_argument naming the first setting out of range.
void check(const mcem_settings &s);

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
