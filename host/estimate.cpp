// estimate.cpp - the Gibbs route's estimator: Monte-Carlo EM through
// pairtally_, then Louis's method through pairscore_; see estimate.h.
#include "host/estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/chain.h"
#include "host/exact_estimate.h"
#include "host/progress.h"
#include "host/tdata.h"

namespace pairgibbs::host {

// Each row adds one to the cell of its own two outcomes, on top of a starting count of 1 per cell.
// An outcome that is missing, or a row not retested, counts as 0.
cell4 default_start(const screening &s) {
  cell4 n{1, 1, 1, 1};
  for (const auto &r : s.rows) {
    const int s1 = r.retested() ? r.indtest1.value_or(0) : 0;
    const int s2 = r.retested() ? r.indtest2.value_or(0) : 0;
    // The index puts trait 1 in the low bit, which gives the order 00, 10, 01, 11: outcomes 1 and
    // 0 go to index 1, outcomes 0 and 1 to index 2.
    n[static_cast<std::size_t>(s1 + 2 * s2)] += 1;
  }
  // The 4.0 matches the four added individuals, so the cells sum to 1. Six rows all in cell 00
  // give 7/10, 1/10, 1/10, 1/10.
  const double total = static_cast<double>(s.rows.size()) + 4.0;
  for (double &v : n) v /= total;
  return n;
}

// With p = 0.01 and se = 0.01 the lower end, about -0.0096, is cut to 0 and the upper is about
// 0.0296. A NaN se yields [0, 1], because max and min keep their first argument when the
// comparison fails.
std::array<double, 2> interval95(double p, double se) {
  return {std::max(0.0, p - 1.959963984540054 * se), std::min(1.0, p + 1.959963984540054 * se)};
}

namespace {

void check_start(const cell4 &p) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    // Written as negated comparisons so that a NaN is refused too.
    if (!(p[static_cast<std::size_t>(k)] > 0.0) || !(p[static_cast<std::size_t>(k)] < 1.0))
      throw std::invalid_argument(fmt::format(
          "starting cellp{} = {} must lie strictly between 0 and 1: EM cannot leave 0",
          k + 1, p[static_cast<std::size_t>(k)]));
    sum += p[static_cast<std::size_t>(k)];
  }
  if (std::fabs(sum - 1.0) > 1e-6)
    throw std::invalid_argument(fmt::format("starting cellp sum to {}, not 1", sum));
}

using totals4 = std::array<std::int64_t, 4>;

// counts holds all individuals of cell 0, then all of cell 1, and so on: with nind = 3, cell 1
// takes entries 3 to 5. The sums are 64-bit because they run over individuals and sweeps together.
totals4 column_sums(const std::vector<std::int32_t> &counts, std::int32_t nind) {
  totals4 t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::int32_t j = 0; j < nind; ++j)
      t[k] += counts[k * static_cast<std::size_t>(nind) + static_cast<std::size_t>(j)];
  return t;
}

}  // namespace

// One set of chains serves both stages: EM moves m.cellp until the monitor stops it or max_iter is
// reached, then the same chains supply the score rows at the final p.
estimate_result estimate(const samplers &lib, const checked_screening &cs,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog) {
  const screening &s = cs.data();
  check(o.mcem);
  if (o.threads < 0) throw std::invalid_argument("threads must not be negative");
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

  model m = accuracy;
  m.cellp = r.start;
  mcem_monitor monitor(ms, nind, r.start);
  int sweeps = ms.sweeps;
  // One slot per chain, so the parallel workers never write to the same element.
  std::vector<std::vector<totals4>> per_chain(nchain);
  std::vector<std::vector<std::int32_t>> counts(nchain);

  for (int iter = 1; iter <= ms.max_iter; ++iter) {
    // Equal batches, so that their means weigh alike.
    // Rounded down, so that an E-step never exceeds max_sweeps.
    const int per_batch = sweeps / ms.batches;
    const int burn = iter == 1 ? ms.first_burn : ms.burn;
    // With the default settings the first iteration takes 200 + 10 * 5 = 250 sweeps per chain.
    const std::int64_t chain_work = burn + std::int64_t{per_batch} * ms.batches;
    std::unique_ptr<progress> line;
    if (prog)
      line = prog(fmt::format("EM iteration {} ({} sweeps per chain)", iter, chain_work),
                  chain_work * static_cast<std::int64_t>(nchain));
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      per_chain[c].clear();
      for (int b = 0; b < ms.batches; ++b) {
        // Only the first batch carries the burn-in; later batches continue directly from the one
        // before.
        const int lead = b == 0 ? burn : 0;
        counts[c].clear();
        chains[c].tally(m, lead + per_batch, lead, counts[c], line.get());
        per_chain[c].push_back(column_sums(counts[c], r.nind));
      }
    });
    line.reset();
    std::vector<totals4> all;
    // Batches are pooled in chain order, whichever thread finished first; 4 chains of 5 batches
    // give 20.
    for (const auto &v : per_chain) all.insert(all.end(), v.begin(), v.end());
    const estep_summary e = summarise_batches(all, per_batch, nind);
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
    r.p = e.mean;
    r.mcse = e.mcse;
    // Set before the stop test, so that m already holds the final estimate when the scores are
    // drawn below.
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
  // The scores divide by each cell probability, so a zero cell rules them out.
  for (double v : r.p) boundary = boundary || !(v > 0.0);
  r.scores = score_moments(r.p, nind);
  if (boundary) {
    r.se_problem = "an estimated cell probability is 0, on the boundary of the "
                   "parameter space, where these standard errors do not apply";
  } else {
    const std::int64_t chain_work = ms.score_burn + ms.score_sweeps;
    std::unique_ptr<progress> line;
    if (prog)
      line = prog(fmt::format("standard errors ({} sweeps per chain)", chain_work),
                  chain_work * static_cast<std::int64_t>(nchain));
    // Each chain fills its own accumulator, and they are merged in chain order afterwards, so
    // rounding does not depend on the thread count.
    std::vector<score_moments> parts(nchain, score_moments(r.p, nind));
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      const auto rows = chains[c].score(m, chain_work, line.get());
      // Skips the first score_burn rows: by default 1020 are drawn and 1000 kept per chain.
      parts[c].add(rows.data() + ms.score_burn, rows.size() - static_cast<std::size_t>(ms.score_burn));
    });
    line.reset();
    for (const auto &part : parts) r.scores.merge(part);
    r.louis = louis_information(r.p, r.scores.mean_counts(), r.scores.covariance());
    if (!r.louis.positive_definite)
      r.se_problem = fmt::format(
          "the observed information is not positive definite (smallest eigenvalue "
          "{:.3g} of the complete-data scale): the data do not identify all four "
          "cells, or more score sweeps are needed",
          r.louis.min_eigen_ratio);
  }
  for (const auto &c : chains) r.total_sweeps += c.sweeps_done();
  return r;
}

}  // namespace pairgibbs::host
