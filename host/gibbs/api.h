// api.h - the gibbs module's public part, installed with
// pairgibbs_host.h: the Gibbs posterior over the samplers, the Gibbs
// (MCEM) estimate with Louis's standard errors, and the Bayesian route.
#ifndef PAIRGIBBS_HOST_GIBBS_API_H
#define PAIRGIBBS_HOST_GIBBS_API_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/data/api.h"
#include "host/exact/api.h"
#include "host/gibbs/samplers.h"
#include "host/util/api.h"

namespace pairgibbs::host {

// --- the Gibbs posterior ---------------------------------------------------

// Default bound on one chain's buffer of uniform numbers (doubles): a chunk
// of sweeps holds at most this many, and at least one sweep.
inline constexpr std::size_t default_max_unif = std::size_t{1} << 18;

// Rows per block of whole pools: large enough that a block's sweeps run
// long inside the library, small enough that a million rows make hundreds
// of tasks.
inline constexpr std::int32_t default_block_rows = 4096;

struct chain_options {
  std::int64_t sweeps = 2000;  // sweeps per chain, burn-in included
  std::int64_t burn = 500;     // leading sweeps not counted
  int chains = 4;
  int threads = 0;  // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;
  std::size_t max_unif = default_max_unif;  // doubles per chunk of sweeps
  // Rows per block of whole pools; part of the result, like the seed,
  // since the blocks have streams of their own.
  std::int32_t block_rows = default_block_rows;
  // Keep sweeping until the largest MC standard error is at most this (0:
  // no target), up to max_sweeps sweeps per chain in all (0: sweeps).
  double mcse_target = 0;
  std::int64_t max_sweeps = 0;
};

// Throws usage_error unless sweeps >= 1, 0 <= burn < sweeps, sweeps fits
// 32 bits, chains >= 1, threads >= 0, max_unif >= 1, block_rows >= 1,
// mcse_target is finite and >= 0 and max_sweeps is 0 or in
// sweeps..2^31 - 1.
void check(const chain_options &o);

// Convergence of one quantity from several chains' draws (batch means):
// rank-normalised split R-hat and bulk and tail effective sample sizes
// (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021).
struct convergence {
  double rhat;      // max of the bulk and the folded (tail) split R-hat
  double ess_bulk;  // of the rank-normalised split chains
  double ess_tail;  // the smaller of those of the 5% and 95% quantiles
  // The same R-hat with the split draws in a random order: one draw of
  // what chains that have converged give for these values.
  double rhat_null = std::numeric_limits<double>::quiet_NaN();
};

// An individual's quantity counts as unsettled above this R-hat (Vehtari et
// al.'s threshold), and the summary flags a problem at this level.
inline constexpr double rhat_limit = 1.01;
inline constexpr double convergence_level = 0.001;
// Draws enough to judge convergence at all (Vehtari et al. ask for an ESS
// of 100 per chain before R-hat and ESS are trusted), and batches long
// enough and many enough for batch means.
inline constexpr double min_ess_per_chain = 100;
inline constexpr int min_batches = 20;
inline constexpr std::int64_t min_batch_sweeps = 10;

struct posterior_result {
  std::int32_t nind = 0;
  int chains = 0;
  std::size_t blocks = 0;         // blocks of whole pools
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
  // chains: chains x batches - 1 degrees of freedom, and a bound from the
  // number of draws where the chains never left one state.
  std::vector<std::array<double, 6>> se;
  double max_se = 0;  // the largest of `se`
  // Whether there are standard errors at all (NaN max_se: none).
  bool has_se() const { return !std::isnan(max_se); }
  std::int32_t max_se_individual = -1;  // 0-based row
  int max_se_quantity = -1;             // 0..5 as in `mean`

  // Convergence over the batch means as draws (rank-normalised split R-hat
  // and bulk and tail ESS), per individual the worst of its six
  // quantities: NaN where every batch mean was the same.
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
  // large among the six (the same batch means in 1,999 random orders).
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

  // The whole sample's six means sweep by sweep, each chain's counted
  // sweeps its draws: the smallest bulk and tail ESS among them (NaN where
  // none moves). Runs of more than 2^16 counted sweeps per chain take the
  // means of equal groups of sweeps as the draws, whose ESS is a lower
  // bound on the sweeps'.
  double headline_ess_bulk = std::numeric_limits<double>::quiet_NaN();
  double headline_ess_tail = std::numeric_limits<double>::quiet_NaN();
  std::int64_t headline_draws = 0;  // per chain
  // Draws enough to judge convergence and to trust the MC standard errors:
  // at least min_batches batches per chain of at least min_batch_sweeps
  // sweeps, and those ESS at least min_ess_per_chain per chain. Without
  // them the summary says "too few draws to judge convergence" instead of
  // "no sign of non-convergence".
  bool enough_draws() const;
  // When there are not: about the counted sweeps per chain that would do
  // (ESS grow in proportion to the sweeps; a tenth to spare); else 0.
  std::int64_t sweeps_needed = 0;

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
// usage_error for bad options, memory_error when the chains would not fit
// in memory): builds the samplers' matrix (starting from own outcomes),
// splits it into blocks of pools, runs o.chains chains over every block on
// threads and summarises. The result depends on o.seed and the options
// other than o.threads only.
posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog = {});

// --- the Gibbs estimate ------------------------------------------------------
//
// Monte-Carlo EM through pairtally_, standard errors by Louis's method
// through pairscore_. After each M-step, for every cell k:
//   d(k)     = |p_t(k) - p_{t-1}(k)|                       the EM step
//   scale(k) = sqrt(max(p_t(k) (1 - p_t(k)), 1/N) / N)     binomial SE
//   mcse(k)  = batch-means MC standard error of p_t(k)
//   small:   d(k) <= tol * scale(k)
//   noisy:   d(k) <= z * sqrt(mcse_t(k)^2 + mcse_{t-1}(k)^2)
// When every cell is noisy, the sweeps per chain grow by `growth` (up to
// max_sweeps). An iteration in which every cell is both small and noisy
// counts towards convergence; `settle` such iterations in a row end plain
// MCEM.
//
// A small EM step is not a small distance from EM's fixed point: where EM
// is slow (a large missing fraction, its rate) the distance is about
// step / (1 - rate), and plain MCEM stops short of the MLE by much more than
// its Monte-Carlo error. So it goes on with steps to the fixed point: the
// rate matrix J = I_c^-1 I_miss from rate_sweeps score sweeps at the point
// reached, then E-steps each followed by the step (I - J)^-1 (M(p) - p)
// (Louis, 1982, section 4), until one such step is small and noisy in every
// cell as above (with its own MC errors; growing the sweeps while it is in
// the noise but not yet small; halving the steps should they grow). Louis's
// standard errors are taken at that settled point, and the estimate is one
// more step from a fresh E-step with Louis's J there, its sweeps chosen so
// that each cell's MC error is at most tol / z binomial SEs: the step that
// stopped the search was chosen for its small noise.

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

// Throws usage_error naming the first setting out of range.
void check(const mcem_settings &s);

struct estimate_options {
  mcem_settings mcem;
  int threads = 0;         // 0: one per chain, up to the hardware's count
  std::uint64_t seed = 1;  // chain c draws from stream c of this seed
  // Starting cell probabilities; by default those of exact_options::start.
  std::optional<cell4> start;
};

struct mcem_iteration {
  cell4 p{};       // after the M-step, or after the step to the fixed point
  cell4 mcse{};    // MC standard error of p
  int sweeps = 0;  // counted sweeps per chain in its E-step
  bool small = false, noisy = false;
  bool to_fixed_point = false;  // a step to the fixed point
};

// Running moments of pairscore_ rows taken at one p over N individuals:
// Louis's observed information is E[B_c] - Var[S_c], the complete-data
// information less the covariance of the complete-data score rows.
class score_moments {
 public:
  score_moments(const cell4 &p, double nind);

  // Adds score rows, one per sweep.
  void add(const vector3 *rows, std::size_t nrows);
  // Adds another accumulator's rows (same p and N), as if added row by row.
  void merge(const score_moments &other);

  std::int64_t rows() const { return n_; }
  const vector3 &mean() const { return mean_; }
  // Covariance about the mean, divided by rows - 1 (NaN below two rows).
  matrix3 covariance() const;
  // E[n(k)] recovered from the mean row.
  cell4 mean_counts() const;

 private:
  cell4 p_;
  double nind_;
  std::int64_t n_ = 0;
  vector3 mean_{};
  matrix3 m2_{};  // sum of centred outer products
};

// Louis's method at p, in the three free cell probabilities (cell 11 the
// reference).
struct louis_result {
  matrix3 complete_info{};  // E[B_c]
  matrix3 missing_info{};   // Var[S_c]
  matrix3 observed_info{};  // their difference
  // The smallest eigenvalue of observed_info relative to the largest of
  // complete_info; positive_definite is false when it is not clearly > 0,
  // and then cov and se are NaN.
  double min_eigen_ratio = 0;
  bool positive_definite = false;
  // Largest eigenvalue of complete_info^-1 missing_info: the EM rate.
  double missing_fraction = 0;
  // Covariance of (p1, p2, p3, p4) and the standard errors; NaN when not
  // positive definite.
  matrix4 cov = nan_matrix4();
  cell4 se = nan4();
};

struct estimate_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;  // sens, spec as given; cellp = the estimate
  cell4 start{};
  // The estimate: the last step to EM's fixed point; the last M-step when
  // EM's rate could not be had (a cell at 0, information not positive
  // definite).
  cell4 p{};
  // Its MC standard error: that step's, else the last E-step's own. Over
  // chain seeds the estimates spread by about as much.
  cell4 mcse{};
  cell4 estep_mcse{};  // the last E-step's own MC standard error
  // Jackknife MC standard error of louis.se over groups of score rows; NaN
  // when louis.se is not available.
  cell4 se_mcse = nan4();
  bool converged = false;         // the stopping rules were met within max_iter
  int iterations = 0;             // M-steps and steps to the fixed point
  std::int64_t sweeps = 0;        // counted sweeps per chain, last E-step
  std::int64_t total_sweeps = 0;  // all sweeps of all chains, Louis's too
  std::vector<mcem_iteration> history;
  // Louis's method at the settled point (within mcse of p), from
  // score_sweeps rows per chain.
  score_moments scores{cell4{}, 0};
  louis_result louis;
  // Why se/cov are not available, when they are not: empty otherwise.
  std::string se_problem;
  estimate_options options;
};

// Checked data and accuracies in, estimate out. Depends on the seed and the
// settings only, never on the thread count. Throws input_error for bad
// accuracies, usage_error for bad settings or a bad start and memory_error
// when the chains would not fit in memory.
estimate_result estimate(const samplers &lib, const checked_screening &s,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog = {});

// --- the Bayesian route ---------------------------------------------------

// The Bayesian route: cellp ~ Dirichlet(prior.cellp), each accuracy with a
// prior ~ Beta(a, b) (the others fixed), sens(t) + spec(t) > 1; each
// iteration one sweep of pairtally_ over blocks of pools, then the cells
// and the free accuracies from their full conditionals. Draws depend on the
// seed and the options, never on the threads.
struct beta_prior {
  double a = std::numeric_limits<double>::quiet_NaN();
  double b = std::numeric_limits<double>::quiet_NaN();
  // Either parameter set: check() then wants both finite and above 0.
  bool given() const { return !std::isnan(a) || !std::isnan(b); }
};

struct bayes_prior {
  cell4 cellp{1, 1, 1, 1};  // Dirichlet parameters, cells 00, 10, 01, 11
  // sens1, sens2, spec1, spec2; an accuracy without a prior is fixed. On
  // a screening read with accuracies by stage (the general route), these
  // are the individual tests' accuracies, and of every test when no
  // pooled stage is listed.
  std::array<beta_prior, 4> accuracy{};
  // The general route with accuracies by stage: per pooled stage listed,
  // outermost first, its priors (a stage past the list takes the last, as
  // accuracy_model reads it); shorter than the list leaves the rest fixed.
  std::vector<std::array<beta_prior, 4>> pooled;
  accuracy_flags free() const {
    return {accuracy[0].given(), accuracy[1].given(), accuracy[2].given(),
            accuracy[3].given()};
  }
};

// Throws usage_error for a prior parameter that is not finite and above 0;
// with an option_prefix ("--") the message starts with the option
// ("--sens-prior: "), as check_parameters does, else it names none.
void check(const bayes_prior &p, const std::string &option_prefix = "");

// The priors of a run that also lists accuracies to estimate (`listed`:
// a list was given): one listed without a prior gets Beta(1, 1), and a
// prior on one that the list leaves fixed is a usage_error. Unlisted runs
// keep p as it is.
bayes_prior merge_priors(bayes_prior p, const accuracy_flags &list,
                         bool listed);

struct bayes_options {
  std::int64_t sweeps = 4000;  // iterations per chain, burn-in included
  std::int64_t burn = 500;     // leading iterations not kept
  int chains = 4;
  int threads = 0;  // 0: as many as useful, up to the hardware's count
  std::uint64_t seed = 1;
  std::int32_t block_rows = default_block_rows;
  // Per-individual posterior probabilities, averaged over the kept
  // iterations (for posterior).
  bool individuals = false;
};

// Throws usage_error unless sweeps >= 1 (and fits 32 bits), 0 <= burn <
// sweeps, chains >= 1, threads >= 0 and block_rows >= 1.
void check(const bayes_options &o);

// One parameter's posterior over every kept iteration of every chain.
struct parameter_summary {
  std::string name;  // p00, p10, p01, p11, prev1, prev2, sens1, ...
  double mean = 0, sd = 0, median = 0;
  interval ci95{};   // 2.5% and 97.5% points
  double mc_se = 0;  // of the mean: sd / sqrt(ESS of the mean)
  double ess_bulk = 0, ess_tail = 0, rhat = 0;
};

// One accuracy of the Bayesian route: its name (sens1, ..., or with
// accuracies by stage sens1.ind, sens1.pool, sens1.pool2, ...), whether
// it has a prior, the prior, and its fixed or starting value.
struct accuracy_parameter {
  std::string name;
  bool free = false;
  beta_prior prior;
  double start = 0;
};

// A free parameter the data do not identify, and why in words.
struct unidentified_parameter {
  std::string name, why;
};

struct bayes_result {
  std::int32_t nind = 0;
  std::size_t pools = 0, blocks = 0;
  bayes_options options;
  bayes_prior prior;
  model start;  // fixed accuracies and starting values
  accuracy_flags free{};
  // Every accuracy, free or fixed: sens1, sens2, spec1, spec2, then with
  // accuracies by stage each pooled stage's four.
  std::vector<accuracy_parameter> accuracies;
  // Free accuracies that no test informs (none takes them) or whose trait
  // never came out positive (a sensitivity: a low one cannot be told from
  // a low prevalence) or never negative (a specificity): their posterior
  // is their prior's, truncated by sens + spec > 1.
  std::vector<unidentified_parameter> unidentified;
  // Swept by the general sweep over blocks of linked groups, not by the
  // samplers over blocks of pools.
  bool general = false;
  // Columns of the draws: p00, p10, p01, p11, prev1, prev2, then the free
  // accuracies.
  std::vector<std::string> names;
  // Per chain, its kept iterations one after another, a row of
  // names.size() values each.
  std::vector<std::vector<double>> draws;
  std::int64_t kept = 0;                   // iterations kept per chain
  std::vector<parameter_summary> summary;  // in the order of names
  // In words: every parameter with R-hat above 1.01 or an ESS below 400.
  std::vector<std::string> warnings;
  // With options.individuals: per individual, the posterior probabilities
  // (cells, traits) and their MC standard errors by batch means.
  std::vector<posterior_row> mean, se;
  double library_seconds = 0;  // inside the library, all chains
  // In the parameter steps, all chains: counting the statuses and units
  // after each sweep, and the draws from the full conditionals.
  double parameter_seconds = 0;
};

// Checked data in; start.sens, start.spec are the fixed accuracies and the
// starting values of the free ones (those with a prior), start.cellp the
// starting cells when set (else data/start.h's default). Throws usage_error
// for bad priors or options, a free accuracy outside (0, 1) or a start
// with sens + spec <= 1 where an accuracy of the trait is free, and
// input_error for data impossible under the fixed accuracies.
bayes_result bayes(const samplers &lib, const checked_screening &s,
                   const model &start, const bayes_prior &prior,
                   const bayes_options &o, const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
