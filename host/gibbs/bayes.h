// bayes.h - the Bayesian route: cells and accuracies drawn by data
// augmentation, the status pairs by the library's own sweeps.
//
// Model: cellp ~ Dirichlet(alpha); each free accuracy ~ Beta(a, b), the
// others fixed; sens(t) + spec(t) > 1 for every trait (the identifiability
// constraint, see exact/joint_estimate.h). One iteration of a chain:
//   1. one sweep of pairtally_ over every block of pools (one sweep per
//      call, on the pool-blocked chain of gibbs/blocks.h), every block
//      finishing its sweep before the parameters move; on screenings of
//      other protocols, or with accuracies by stage, one general sweep
//      over every block of linked groups instead, and step 3 class by
//      class (below);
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
//
// Its priors, options, result and bayes() are declared in host/gibbs/api.h.
#ifndef PAIRGIBBS_HOST_GIBBS_BAYES_H
#define PAIRGIBBS_HOST_GIBBS_BAYES_H

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/exact/accuracy_engine.h"
#include "host/gibbs/api.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/samplers.h"
#include "host/util/memory.h"
#include "host/util/progress.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

// A credible interval of `level` in (0, 1) from the values of a parameter's
// draws, sorted ascending: equal-tailed, between the (1 - level) / 2 and
// (1 + level) / 2 quantiles (interpolated between order statistics, as R's
// default quantile; at 0.95 the 2.5% and 97.5% points of the summary, bit
// for bit), or the highest-density one, the shortest interval between two
// draws that holds ceil(level x n) of them (the lowest such on ties). NaN
// for no draws.
enum class credible_method { equal_tailed, hpd };
interval credible_interval(const std::vector<double> &sorted, double level,
                           credible_method method);

// Refuses (memory_error) a Bayesian run that would not fit in memory: each
// chain's state over the screening (its copy of the samplers' matrix and
// its counts), and each chain's kept iterations of every parameter, which
// the summaries need whole; `draw_copies` more copies of the draws for a
// caller that hands them out (the C API's fit holds one). The message names
// both costs; the note returned names them for a failed allocation while
// it lives. bayes() calls it before it allocates.
[[nodiscard]] allocation_note check_bayes_memory(const checked_screening &s,
                                                 const bayes_options &o,
                                                 const bayes_prior &prior,
                                                 int draw_copies = 0);

// The Bayesian route on a screening of any protocol by the general sweep.
// The accuracies are start's classes: the individual tests' (every test's
// when start lists no pooled stage) with prior.accuracy, and each pooled
// stage listed with prior.pooled's entry; accuracies without a prior, and
// the pooled tests' under a dilution table, stay fixed. Each iteration one
// general sweep over every block of linked groups, then the cells and the
// free accuracies class by class (each class's tests by the truth of their
// groups), with sens + spec > 1 in every class; the same stream map as the
// two-stage route. start_cells: the chains' starting cells (default
// data/start.h's). Throws as bayes() does, usage_error for priors on more
// stages than start lists or on pooled stages under a dilution table.
bayes_result bayes(const screening_tests &s, const accuracy_model &start,
                   const std::optional<cell4> &start_cells,
                   const bayes_prior &prior, const bayes_options &o,
                   const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
