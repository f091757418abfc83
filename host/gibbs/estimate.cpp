// estimate.cpp - the Gibbs route's estimator: Monte-Carlo EM through
// pairtally_, then Louis's method through pairscore_; see estimate.h.
#include "host/gibbs/estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/data/start.h"
#include "host/exact/estimate.h"
#include "host/exact/possible.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/mcem_error.h"
#include "host/gibbs/tdata.h"
#include "host/util/errors.h"
#include "host/util/parallel.h"
#include "host/util/progress.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

namespace {

// Both the caller's start and the default pass through here. Nothing is rescaled: a start whose
// sum is off by less than the tolerance is used as given.
void check_start(const cell4 &p) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    // Written as negated comparisons so that NaN, which fails every comparison, is rejected as
    // well.
    if (!(p[static_cast<std::size_t>(k)] > 0.0) ||
        !(p[static_cast<std::size_t>(k)] < 1.0))
      throw usage_error(
          fmt::format("starting cellp{} = {} must lie strictly between 0 and "
                      "1: EM cannot leave 0",
                      k + 1, p[static_cast<std::size_t>(k)]));
    sum += p[static_cast<std::size_t>(k)];
  }
  if (std::fabs(sum - 1.0) > 1e-6)
    throw usage_error(fmt::format("starting cellp sum to {}, not 1", sum));
}

using totals4 = std::array<std::int64_t, 4>;

// Counts are stored cell by cell, so with nind = 3 cell index 2 occupies entries 6 to 8. The
// vector must already hold 4 * nind entries; there is no bounds check.
totals4 column_sums(const std::vector<std::int32_t> &counts,
                    std::int32_t nind) {
  totals4 t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::int32_t j = 0; j < nind; ++j)
      t[k] += counts[k * static_cast<std::size_t>(nind) +
                     static_cast<std::size_t>(j)];
  return t;
}

}  // namespace

// Settings and data are checked first, then EM alternates tallies and updates of p until the
// monitor stops it or max_iter is reached. The same chains then supply the score rows for the
// standard errors, continuing from where the last E-step left them.
estimate_result estimate(const samplers &lib, const checked_screening &cs,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog) {
  const screening &s = cs.data();
  check(o.mcem);
  if (o.threads < 0) throw usage_error("threads must not be negative");
  // Held in a named local so that it lives until the function returns, which covers the chains
  // made below.
  const allocation_note allocating = check_chain_memory(cs, o.mcem.chains);
  check_accuracy(accuracy, "accuracy");
  check_possible(cs, accuracy, false);
  const mcem_settings &ms = o.mcem;

  estimate_result r;
  r.options = o;
  r.accuracy = accuracy;
  r.nind = static_cast<std::int32_t>(s.rows.size());
  r.pools = cs.pools();
  r.start = o.start ? *o.start : default_start(s);
  check_start(r.start);
  const double nind = static_cast<double>(r.nind);

  const tdata start = build_tdata(cs, start_state::own_tests);
  chain_options co;
  co.chains = ms.chains;
  co.seed = o.seed;
  co.threads = o.threads;
  std::vector<chain> chains = make_chains(lib, start, co);
  const std::size_t nchain = chains.size();

  // Only cellp changes from one iteration to the next; the other fields stay as the caller gave
  // them.
  model m = accuracy;
  m.cellp = r.start;
  // Given the starting p so that the first E-step already has a previous point to measure its step
  // from.
  mcem_monitor monitor(ms, nind, r.start);
  int sweeps = ms.sweeps;
  // One slot per chain: each parallel task writes only to its own index, so no locking is needed.
  // The slots are reused by every iteration.
  std::vector<std::vector<totals4>> per_chain(nchain);
  std::vector<std::vector<std::int32_t>> counts(nchain);
  std::vector<std::vector<totals4>> by_sweep(nchain);
  std::array<std::array<double, 4>, 4> last_cov{};

  for (int iter = 1; iter <= ms.max_iter; ++iter) {
    // Equal batches, so that their means weigh alike.
    // Rounded down, so that an E-step never exceeds max_sweeps.
    const int per_batch = sweeps / ms.batches;
    const int burn = iter == 1 ? ms.first_burn : ms.burn;
    // The braces widen per_batch before the multiplication, so the product is formed in 64 bits.
    // With 105 sweeps and 10 batches, per_batch is 10 and 100 sweeps are counted after the
    // burn-in.
    const std::int64_t chain_work = burn + std::int64_t{per_batch} * ms.batches;
    std::unique_ptr<progress> line;
    if (prog)
      line = prog(fmt::format("EM iteration {} ({} sweeps per chain)", iter,
                              chain_work),
                  chain_work * static_cast<std::int64_t>(nchain));
    // Sweep by sweep, for the autocorrelation of the cell totals; the
    // chain draws the same as in one call.
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      // Totals from the previous E-step belong to an older p, so all three buffers must be emptied
      // before tallying again.
      per_chain[c].clear();
      by_sweep[c].clear();
      counts[c].clear();
      // The same number is passed as sweeps and as burn-in, so nothing from this call is counted.
      // The zero in `before` relies on that.
      chains[c].tally(m, burn, burn, counts[c], line.get());
      totals4 before{};
      for (int b = 0; b < ms.batches; ++b) {
        totals4 batch{};
        for (int i = 0; i < per_batch; ++i) {
          chains[c].tally(m, 1, 0, counts[c], line.get());
          // The tallies accumulate over calls, so a single sweep is the difference from the
          // previous total: 40 and then 75 in a cell means the second sweep added 35.
          const totals4 now = column_sums(counts[c], r.nind);
          totals4 sweep{};
          for (std::size_t k = 0; k < 4; ++k) {
            sweep[k] = now[k] - before[k];
            batch[k] += sweep[k];
          }
          before = now;
          by_sweep[c].push_back(sweep);
        }
        per_chain[c].push_back(batch);
      }
    });
    // The chains were handed a raw pointer to this object, so it may be destroyed only after the
    // parallel section has ended.
    line.reset();
    std::vector<totals4> all;
    // Batches of all chains are pooled, so 4 chains of 10 batches give 40 entries, and
    // disagreement between chains widens the error.
    for (const auto &v : per_chain) all.insert(all.end(), v.begin(), v.end());
    estep_summary e = summarise_batches(all, per_batch, nind);
    // Must come before the monitor's update, whose noise band is built from e.mcse.
    rescale_by_sweeps(e, by_sweep, nind);
    // The sweeps really counted are passed, not the requested number, so growth starts from what
    // was run.
    const mcem_monitor::decision d = monitor.update(e, per_batch * ms.batches);

    mcem_iteration it;
    it.p = e.mean;
    it.mcse = e.mcse;
    it.sweeps = per_batch * ms.batches;
    it.small = d.small;
    it.noisy = d.noisy;
    r.history.push_back(it);
    r.iterations = iter;
    r.sweeps = it.sweeps;
    // Overwritten in each iteration, so when max_iter runs out the last iterate is what gets
    // reported, without the converged flag being set here.
    r.p = e.mean;
    r.mcse = e.mcse;
    r.estep_mcse = e.mcse;
    last_cov = e.cov;
    // The M-step: the mean cell shares become the p of the next E-step, and after the loop the p
    // at which the scores are taken.
    m.cellp = e.mean;
    sweeps = d.next_sweeps;
    if (d.stop) {
      r.converged = true;
      break;
    }
  }
  r.accuracy.cellp = r.p;

  // Louis's method at the estimate. The chains stand near stationarity at
  // p-hat already; a few rows are dropped all the same.
  bool boundary = false;
  // A zero cell would be divided by in the score and in the information matrix. The negated test
  // sends NaN the same way.
  for (double v : r.p) boundary = boundary || !(v > 0.0);
  r.scores = score_moments(r.p, nind);
  if (boundary) {
    r.se_problem =
        "an estimated cell probability is 0, on the boundary of the "
        "parameter space, where these standard errors do not apply";
  } else {
    const std::int64_t chain_work = ms.score_burn + ms.score_sweeps;
    std::unique_ptr<progress> line;
    if (prog)
      line =
          prog(fmt::format("standard errors ({} sweeps per chain)", chain_work),
               chain_work * static_cast<std::int64_t>(nchain));
    // Consecutive groups of rows per chain, for the jackknife of the SEs.
    const std::size_t rows = static_cast<std::size_t>(ms.score_sweeps);
    // At least two rows per group, and at most ten groups per chain. The check on score_sweeps
    // guarantees at least one group.
    const std::size_t groups_per_chain = std::min<std::size_t>(10, rows / 2);
    std::vector<score_moments> groups(nchain * groups_per_chain,
                                      score_moments(r.p, nind));
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      const auto all = chains[c].score(m, chain_work, line.get());
      const vector3 *kept = all.data() + ms.score_burn;
      for (std::size_t k = 0; k < groups_per_chain; ++k) {
        // Each group's end is the next one's start, so every kept row is used exactly once. Seven
        // rows in three groups split at 0, 2, 4 and 7, giving sizes 2, 2 and 3.
        const std::size_t lo = k * rows / groups_per_chain;
        const std::size_t hi = (k + 1) * rows / groups_per_chain;
        groups[c * groups_per_chain + k].add(kept + lo, hi - lo);
      }
    });
    line.reset();
    // Merged in index order after the threads have finished, so the rounding does not depend on
    // which chain ended first.
    for (const auto &group : groups) r.scores.merge(group);
    r.louis =
        louis_information(r.p, r.scores.mean_counts(), r.scores.covariance());
    if (r.louis.positive_definite)
      r.se_mcse = jackknife_se_mcse(groups, r.p, nind);
    const cell4 fixed = fixed_point_mcse(r.louis, last_cov);
    // A NaN leaves the E-step's errors in r.mcse. r.estep_mcse keeps them in either case.
    if (!std::isnan(fixed[0])) r.mcse = fixed;
    if (!r.louis.positive_definite)
      r.se_problem = fmt::format(
          "the observed information is not positive definite (smallest "
          "eigenvalue "
          "{:.3g} of the complete-data scale): the data do not identify all "
          "four "
          "cells, or more score sweeps are needed",
          r.louis.min_eigen_ratio);
  }
  for (const auto &c : chains) r.total_sweeps += c.sweeps_done();
  return r;
}

}  // namespace pairgibbs::host
