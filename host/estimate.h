// estimate.h - maximum-likelihood cell probabilities by Monte-Carlo EM, with
// standard errors by Louis's method.
//
// Parameters: the three free cell probabilities theta = (p1, p2, p3); cell 4
// is the reference, p4 = 1 - p1 - p2 - p3 (p1..p4 are cells 00, 10, 01, 11,
// indices 0..3 in code). The complete-data log-likelihood is
// sum_k n(k) log p(k), so the complete-data MLE is n / N.
//
// E-step: chains of pairtally_ at the current p estimate E[n(k) | data]. The
// chains go on from one E-step to the next, so only the first needs a long
// burn-in. M-step: p <- E[n] / N.
//
// Stopping rule. After each M-step, for every cell k:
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
//
// Louis's method at p-hat:
//   I_obs = E[B_c] - Var[S_c],
//   B_c(a, b) = n(a)/p(a)^2 delta(a, b) + n(4)/p(4)^2      (a, b in 1..3)
//   S_c(a)    = n(a)/p(a) - n(4)/p(4)                      (a pairscore_ row)
// Var[S_c] is the covariance of the rows about their mean, which is exact at
// any p (Louis's E[S S'] - E[S] E[S]'), not only where E[S] = 0. E[n] comes
// from the same rows: n(4)/p(4) = N - sum_a p(a) S(a), n(a) = p(a) (S(a) +
// n(4)/p(4)). cov(theta-hat) = I_obs^-1; p4 by the delta method.
#ifndef PAIRGIBBS_HOST_ESTIMATE_H
#define PAIRGIBBS_HOST_ESTIMATE_H

#include <Eigen/Dense>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/model.h"
#include "host/samplers.h"
#include "host/screening.h"

namespace pairgibbs::host {

using cell4 = std::array<double, 4>;

// ---------------------------------------------------------------------------
// Louis's observed information
// ---------------------------------------------------------------------------

// Running moments of pairscore_ rows taken at one p over N individuals.
class score_moments {
 public:
  score_moments(const cell4 &p, double nind);

  // Adds score rows, one per sweep, as chain::score returns them.
  void add(const std::array<double, 3> *rows, std::size_t nrows);
  // Adds another accumulator's rows (same p and N), as if added row by row.
  void merge(const score_moments &other);

  std::int64_t rows() const { return n_; }
  Eigen::Vector3d mean() const { return mean_; }
  // Covariance about the mean, divided by rows - 1.
  Eigen::Matrix3d covariance() const;
  // E[n(k)] recovered from the mean row.
  cell4 mean_counts() const;

 private:
  cell4 p_;
  double nind_;
  std::int64_t n_ = 0;
  Eigen::Vector3d mean_ = Eigen::Vector3d::Zero();
  Eigen::Matrix3d m2_ = Eigen::Matrix3d::Zero();  // sum of centred outer products
};

inline cell4 nan4() {
  const double n = std::numeric_limits<double>::quiet_NaN();
  return {n, n, n, n};
}

struct louis_result {
  Eigen::Matrix3d complete_info;  // E[B_c]
  Eigen::Matrix3d missing_info;   // Var[S_c]
  Eigen::Matrix3d observed_info;  // their difference
  // The smallest eigenvalue of observed_info relative to the largest of
  // complete_info; positive_definite is false when it is not clearly > 0,
  // and then cov and se are NaN.
  double min_eigen_ratio = 0;
  bool positive_definite = false;
  // Largest eigenvalue of complete_info^-1 missing_info: the EM rate.
  double missing_fraction = 0;
  // Covariance of (p1, p2, p3, p4) and the standard errors; NaN when not
  // positive definite.
  Eigen::Matrix4d cov = Eigen::Matrix4d::Constant(std::numeric_limits<double>::quiet_NaN());
  cell4 se{nan4()};
};

// I_obs from E[n] and Var[S_c] at p.
louis_result louis_information(const cell4 &p, const cell4 &mean_counts,
                               const Eigen::Matrix3d &score_cov);

// Complete-data score of one sweep's counts at p (what pairscore_ adds).
Eigen::Vector3d complete_score(const cell4 &p, const cell4 &counts);

// ---------------------------------------------------------------------------
// MCEM stopping rule
// ---------------------------------------------------------------------------

struct mcem_settings {
  int chains = 4;            // independent chains; fixed, so results do not
                             // depend on the thread count
  int batches = 5;           // batches per chain per E-step, for the MC SE
  int first_burn = 200;      // burn-in sweeps of the first E-step
  int burn = 10;             // burn-in of later E-steps (the chains go on)
  int sweeps = 50;           // counted sweeps per chain, first E-step
  double growth = 2.0;       // sweep factor when a step is lost in the noise
  int max_sweeps = 20000;    // cap on counted sweeps per chain
  int max_iter = 200;        // cap on EM iterations
  double tol = 0.05;         // step limit as a fraction of the binomial SE
  double z = 2.0;            // MC noise band, in MC standard errors
  int settle = 3;            // consecutive settled iterations to stop
  int score_sweeps = 1000;   // pairscore_ sweeps per chain for Louis
  int score_burn = 20;       // pairscore_ rows discarded per chain
};

// Checks the settings; returns an empty string or a message.
std::string validate(const mcem_settings &s);

// One E-step's result: batch means of the cell proportions E[n(k)] / N.
struct estep_summary {
  cell4 mean{};  // the M-step's new p
  cell4 mcse{};  // batch-means MC standard error of mean
};

// Means and MC SE over equally sized batches, each batch the cell totals
// (summed over individuals and sweeps) of `sweeps` sweeps over N individuals.
estep_summary summarise_batches(const std::vector<std::array<std::int64_t, 4>> &totals,
                                int sweeps, double nind);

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
  bool have_prev_ = false;
  estep_summary prev_;
};

// ---------------------------------------------------------------------------
// The estimator
// ---------------------------------------------------------------------------

class progress;

struct estimate_options {
  mcem_settings mcem;
  int threads = 0;         // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;  // chain c draws from stream c of this seed
  // Starting cell probabilities; by default the cells of the own outcomes
  // (00 where not retested), with one individual added to every cell so
  // that none starts at 0, which EM could never leave.
  std::optional<cell4> start;
};

struct mcem_iteration {
  cell4 p{};        // after the M-step
  cell4 mcse{};     // MC standard error of p
  int sweeps = 0;   // counted sweeps per chain in its E-step
  bool small = false, noisy = false;
};

struct estimate_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;           // sens, spec as given; cellp = the estimate
  cell4 start{};
  cell4 p{};                // the estimate: the last M-step
  cell4 mcse{};             // its MC standard error (of the last E-step)
  bool converged = false;   // the stopping rule was met within max_iter
  int iterations = 0;
  std::int64_t sweeps = 0;        // counted sweeps per chain, last E-step
  std::int64_t total_sweeps = 0;  // all sweeps per chain, Louis's included
  std::vector<mcem_iteration> history;
  // Louis's method at p, from score_sweeps rows per chain.
  score_moments scores{cell4{}, 0};
  louis_result louis;
  // Why se/cov are not available, when they are not: empty otherwise.
  std::string se_problem;
  estimate_options options;
};

// Creates a progress line for a stage of `total` sweeps (all chains); may
// return nullptr.
using progress_factory =
    std::function<std::unique_ptr<progress>(const std::string &label, std::int64_t total)>;

// Validated data and accuracies in, estimate out. Depends on the seed and
// the settings only, never on the thread count. Throws std::invalid_argument
// for bad settings or a bad start.
estimate_result estimate(const samplers &lib, const screening &s, const model &accuracy,
                         const estimate_options &o, const progress_factory &prog = {});

// The default start described at estimate_options::start.
cell4 default_start(const screening &s);

// Wald interval p +- 1.96 se, cut to [0, 1].
std::array<double, 2> interval95(double p, double se);

}  // namespace pairgibbs::host

#endif
