// bayes.h - the Bayesian route: cells and accuracies drawn by data
// augmentation, the status pairs by the library's own sweeps.
//
// Model: cellp ~ Dirichlet(alpha); each free accuracy ~ Beta(a, b), the
// others fixed; sens(t) + spec(t) > 1 for every trait (the identifiability
// constraint, see exact/joint_estimate.h). One iteration of a chain:
//   1. one sweep of pairtally_ over every block of pools (one sweep per
//      call, on the pool-blocked chain of gibbs/blocks.h), every block
//      finishing its sweep before the parameters move;
//   2. cellp ~ Dirichlet(alpha + n), n the status pairs' counts;
//   3. each free accuracy from its Beta full conditional: for trait t,
//      every tested unit (each pool, truly positive when a member is, and
//      each retested individual) counts its outcome by its true status:
//      sens(t) ~ Beta(a + positives, b + negatives) over the truly
//      positive units, spec(t) ~ Beta(a + negatives, b + positives) over
//      the truly negative ones, in the order sens1, sens2, spec1, spec2,
//      each truncated to sens(t) + spec(t) > 1 given the other's current
//      value. The truncated Beta is drawn by rejection (up to 64 tries),
//      then by inverting its distribution function: either way an exact
//      draw.
// Gamma variates (Marsaglia and Tsang, with U^(1/a) for shape a < 1) and
// the Betas and Dirichlets made of them come from the chain's own PCG
// stream, apart from its blocks' streams, so every draw depends on the
// seed and the chain alone, never on the threads.
#ifndef PAIRGIBBS_HOST_GIBBS_BAYES_H
#define PAIRGIBBS_HOST_GIBBS_BAYES_H

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/exact/accuracy_engine.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/samplers.h"
#include "host/util/progress.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

struct beta_prior {
  double a = std::numeric_limits<double>::quiet_NaN();
  double b = std::numeric_limits<double>::quiet_NaN();
  // Either parameter set: check() then wants both finite and above 0.
  bool given() const { return !std::isnan(a) || !std::isnan(b); }
};

struct bayes_prior {
  cell4 cellp{1, 1, 1, 1};  // Dirichlet parameters, cells 00, 10, 01, 11
  // sens1, sens2, spec1, spec2; an accuracy without a prior is fixed.
  std::array<beta_prior, 4> accuracy{};
  accuracy_flags free() const {
    return {accuracy[0].given(), accuracy[1].given(), accuracy[2].given(),
            accuracy[3].given()};
  }
};

// Throws usage_error for a prior parameter that is not finite and above 0.
void check(const bayes_prior &p);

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

struct bayes_result {
  std::int32_t nind = 0;
  std::size_t pools = 0, blocks = 0;
  bayes_options options;
  bayes_prior prior;
  model start;  // fixed accuracies and starting values
  accuracy_flags free{};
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
