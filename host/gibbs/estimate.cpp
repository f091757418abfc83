// estimate.cpp - the Gibbs route's estimator: Monte-Carlo EM through
// pairtally_, then Louis's method through pairscore_; see estimate.h.
#include "host/gibbs/estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/data/start.h"
#include "host/exact/estimate.h"
#include "host/exact/possible.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/mcem_error.h"
#include "host/gibbs/tdata.h"
#include "host/util/errors.h"
#include "host/util/parallel.h"
#include "host/util/progress.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

namespace {

void check_start(const cell4 &p) {
  double sum = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (!(p[k] > 0.0) || !(p[k] < 1.0)) {
      // clang-format off
      throw usage_error(fmt::format("starting cellp{} = {} must lie strictly between 0 and 1: EM cannot leave 0", k + 1, p[k]));
      // clang-format on
    }
    sum += p[k];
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

// The chains and what the iterations share.
struct mcem_state {
  mcem_state(const estimate_options &options, const progress_factory &progress,
             std::vector<chain> c, const model &at)
      : o(options),
        prog(progress),
        chains(std::move(c)),
        m(at),
        per_batch(chains.size()),
        by_sweep(chains.size()),
        counts(chains.size()) {}

  const estimate_options &o;
  const progress_factory &prog;
  std::vector<chain> chains;
  model m;  // the accuracies, at the current p
  // Per chain: the last E-step's batch totals, totals sweep by sweep, and
  // its tally.
  std::vector<std::vector<totals4>> per_batch, by_sweep;
  std::vector<std::vector<std::int32_t>> counts;

  std::size_t size() const { return chains.size(); }
};

std::unique_ptr<progress> line_for(const mcem_state &st,
                                   const std::string &label,
                                   std::int64_t chain_work) {
  if (!st.prog) return nullptr;
  return st.prog(label, chain_work * static_cast<std::int64_t>(st.size()));
}

// The checks, and the result's fields that come from the data and settings.
estimate_result start_result(const checked_screening &cs, const model &accuracy,
                             const estimate_options &o) {
  check(o.mcem);
  if (o.threads < 0) throw usage_error("threads must not be negative");
  check_accuracy(accuracy, "accuracy");
  check_possible(cs, accuracy, false);
  estimate_result r;
  r.options = o;
  r.accuracy = accuracy;
  r.nind = static_cast<std::int32_t>(cs.data().rows.size());
  r.pools = cs.pools();
  r.start = o.start ? *o.start : default_start(cs.data());
  check_start(r.start);
  return r;
}

// One E-step at st.m: `burn` sweeps, then `batches` batches of `per_batch`
// sweeps, run sweep by sweep for the autocorrelation of the cell totals (the
// chain draws the same as in one call).
estep_summary run_estep(mcem_state &st, int iter, int burn, int per_batch,
                        std::int32_t nind) {
  const int batches = st.o.mcem.batches;
  const std::int64_t chain_work = burn + std::int64_t{per_batch} * batches;
  const std::unique_ptr<progress> line = line_for(
      st,
      fmt::format("EM iteration {} ({} sweeps per chain)", iter, chain_work),
      chain_work);
  parallel_for(st.o.threads, st.size(), [&](std::size_t c) {
    st.per_batch[c].clear();
    st.by_sweep[c].clear();
    st.counts[c].clear();
    st.chains[c].tally(st.m, burn, burn, st.counts[c], line.get());
    totals4 before{};
    for (int b = 0; b < batches; ++b) {
      totals4 batch{};
      for (int i = 0; i < per_batch; ++i) {
        st.chains[c].tally(st.m, 1, 0, st.counts[c], line.get());
        const totals4 now = column_sums(st.counts[c], nind);
        totals4 sweep{};
        for (std::size_t k = 0; k < 4; ++k) {
          sweep[k] = now[k] - before[k];
          batch[k] += sweep[k];
        }
        before = now;
        st.by_sweep[c].push_back(sweep);
      }
      st.per_batch[c].push_back(batch);
    }
  });
  std::vector<totals4> all;
  for (const auto &v : st.per_batch) all.insert(all.end(), v.begin(), v.end());
  const double n = static_cast<double>(nind);
  estep_summary e = summarise_batches(all, per_batch, n);
  rescale_by_sweeps(e, st.by_sweep, n);
  return e;
}

// Plain Monte-Carlo EM from r.start until its stopping rule (mcem.h) is met
// or max_iter; returns the sweeps per chain for the next E-step.
int run_mcem(mcem_state &st, estimate_result &r) {
  const mcem_settings &ms = st.o.mcem;
  mcem_monitor monitor(ms, static_cast<double>(r.nind), r.start);
  int sweeps = ms.sweeps;
  for (int iter = 1; iter <= ms.max_iter; ++iter) {
    // Equal batches, so that their means weigh alike; rounded down, so that
    // an E-step never exceeds max_sweeps.
    const int per_batch = sweeps / ms.batches;
    const int burn = iter == 1 ? ms.first_burn : ms.burn;
    const estep_summary e = run_estep(st, iter, burn, per_batch, r.nind);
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
    r.estep_mcse = e.mcse;
    st.m.cellp = e.mean;
    sweeps = d.next_sweeps;
    if (d.stop) {
      r.converged = true;
      break;
    }
  }
  r.accuracy.cellp = r.p;
  return sweeps;
}

// p + t step for the largest t in (0, 1] that leaves every cell at least
// half of what it was: a step to the fixed point never leaves the simplex.
cell4 step_inside(const cell4 &p, const cell4 &step) {
  double t = 1;
  for (std::size_t k = 0; k < 4; ++k)
    if (p[k] + step[k] < 0.5 * p[k]) t = std::min(t, 0.5 * p[k] / -step[k]);
  cell4 q;
  for (std::size_t k = 0; k < 4; ++k) q[k] = p[k] + t * step[k];
  return q;
}

// One E-step at r.p and the step to the fixed point it finds, of which a
// share `damping` is taken; recorded.
fixed_point_step step_once(mcem_state &st, estimate_result &r, const matrix3 &a,
                           int sweeps, double damping = 1) {
  const mcem_settings &ms = st.o.mcem;
  const double nind = static_cast<double>(r.nind);
  const int per_batch = sweeps / ms.batches;
  st.m.cellp = r.p;
  const estep_summary e =
      run_estep(st, r.iterations + 1, ms.burn, per_batch, r.nind);
  const fixed_point_step f = step_to_fixed_point(a, r.p, e, st.by_sweep, nind);
  mcem_iteration it;
  it.small = it.noisy = it.to_fixed_point = true;
  cell4 taken;
  for (std::size_t k = 0; k < 4; ++k) {
    const double d = std::fabs(f.step[k]);
    it.small = it.small && d <= ms.tol * binomial_scale(r.p[k], nind);
    it.noisy = it.noisy && d <= ms.z * f.mcse[k];
    taken[k] = damping * f.step[k];
  }
  it.p = step_inside(r.p, taken);
  it.mcse = f.mcse;
  it.sweeps = per_batch * ms.batches;
  r.history.push_back(it);
  ++r.iterations;
  r.sweeps = it.sweeps;
  r.p = it.p;
  r.mcse = f.mcse;
  r.estep_mcse = e.mcse;
  return f;
}

// The largest step in its own MC standard errors.
double noise_units(const fixed_point_step &f) {
  double u = 0;
  for (std::size_t k = 0; k < 4; ++k)
    if (f.mcse[k] > 0) u = std::max(u, std::fabs(f.step[k]) / f.mcse[k]);
  return u;
}

// Steps to EM's fixed point (mcem.h) from r.p with `a` = (I - J)^-1 until
// one is small and within its noise; false when max_iter comes first, or
// max_sweeps with a step still lost in the noise. A rate matrix off by a
// factor of two or more overshoots, and the steps grow instead of shrinking:
// then each is taken at half the share of the last.
bool run_to_fixed_point(mcem_state &st, estimate_result &r, const matrix3 &a,
                        int sweeps) {
  const mcem_settings &ms = st.o.mcem;
  double damping = 1, last = std::numeric_limits<double>::infinity();
  while (r.iterations < ms.max_iter) {
    const fixed_point_step f = step_once(st, r, a, sweeps, damping);
    const mcem_iteration &it = r.history.back();
    if (it.small && it.noisy) return true;
    const double size = noise_units(f);
    if (!it.noisy && size > last) damping /= 2;
    last = size;
    if (it.noisy) {
      // Lost in the noise but not yet small: more sweeps, if there may be.
      if (sweeps >= ms.max_sweeps) return false;
      sweeps = static_cast<int>(std::min(std::ceil(sweeps * ms.growth),
                                         static_cast<double>(ms.max_sweeps)));
    }
  }
  return false;
}

// Sweeps for the last step's E-step: MC errors fall as 1 / sqrt(sweeps), so
// scale the settled step's to the target tol binomial SEs over z in every
// cell, between the first E-step's sweeps and max_sweeps. Every run then
// ends at the same precision, whatever sweeps its search took.
int final_sweeps(const mcem_settings &ms, const mcem_iteration &settled,
                 double nind) {
  double need = ms.sweeps;
  for (std::size_t k = 0; k < 4; ++k) {
    const double target = ms.tol * binomial_scale(settled.p[k], nind) / ms.z;
    const double ratio = settled.mcse[k] / target;
    if (std::isfinite(ratio))
      need = std::max(need, settled.sweeps * ratio * ratio);
  }
  return static_cast<int>(
      std::min(std::ceil(need), static_cast<double>(ms.max_sweeps)));
}

// Score rows at p, `rows` per chain after score_burn, into consecutive
// groups (for the jackknife of the SEs), and Louis's method from them all.
struct score_run {
  std::vector<score_moments> groups;
  score_moments all;
  louis_result louis;
};

score_run run_scores(mcem_state &st, const cell4 &p, std::int32_t nind,
                     int rows, const char *what) {
  const mcem_settings &ms = st.o.mcem;
  const double n = static_cast<double>(nind);
  const std::int64_t chain_work = ms.score_burn + rows;
  const std::unique_ptr<progress> line =
      line_for(st, fmt::format("{} ({} sweeps per chain)", what, chain_work),
               chain_work);
  const std::size_t kept_rows = static_cast<std::size_t>(rows);
  const std::size_t groups_per_chain = std::min<std::size_t>(10, kept_rows / 2);
  score_run out{std::vector<score_moments>(st.size() * groups_per_chain,
                                           score_moments(p, n)),
                score_moments(p, n),
                {}};
  st.m.cellp = p;
  parallel_for(st.o.threads, st.size(), [&](std::size_t c) {
    const auto sweeps = st.chains[c].score(st.m, chain_work, line.get());
    const vector3 *kept = sweeps.data() + ms.score_burn;
    for (std::size_t k = 0; k < groups_per_chain; ++k) {
      const std::size_t lo = k * kept_rows / groups_per_chain;
      const std::size_t hi = (k + 1) * kept_rows / groups_per_chain;
      out.groups[c * groups_per_chain + k].add(kept + lo, hi - lo);
    }
  });
  for (const auto &group : out.groups) out.all.merge(group);
  out.louis = louis_information(p, out.all.mean_counts(), out.all.covariance());
  return out;
}

// Louis's method at r.p from score_sweeps rows per chain, with the jackknife
// of its standard errors over consecutive groups of rows. The chains stand
// near stationarity at p-hat already; a few rows are dropped all the same.
void louis_at_estimate(mcem_state &st, estimate_result &r) {
  score_run s =
      run_scores(st, r.p, r.nind, st.o.mcem.score_sweeps, "standard errors");
  r.scores = s.all;
  r.louis = s.louis;
  if (r.louis.positive_definite)
    r.se_mcse = jackknife_se_mcse(s.groups, r.p, static_cast<double>(r.nind));
}

bool on_boundary(const cell4 &p) {
  for (double v : p)
    if (!(v > 0.0)) return true;
  return false;
}

// Louis's standard errors at r.p, or why there are none.
void standard_errors(mcem_state &st, estimate_result &r) {
  r.scores = score_moments(r.p, static_cast<double>(r.nind));
  if (on_boundary(r.p)) {
    // clang-format off
    r.se_problem = "an estimated cell probability is 0, on the boundary of the parameter space, where these standard errors do not apply";
    // clang-format on
    return;
  }
  louis_at_estimate(st, r);
  if (!r.louis.positive_definite) {
    // clang-format off
    r.se_problem = fmt::format("the observed information is not positive definite (smallest eigenvalue {:.3g} of the complete-data scale): the data do not identify all four cells, or more score sweeps are needed", r.louis.min_eigen_ratio);
    // clang-format on
  }
}

// Both routes' MCEM and Louis's method once the chains are made.
estimate_result run_estimate(mcem_state &st, estimate_result r) {
  const estimate_options &o = st.o;
  st.m.cellp = r.start;
  const int sweeps = run_mcem(st, r);
  // EM's rate at the point reached, then steps to its fixed point.
  bool settled = false;
  if (!on_boundary(r.p)) {
    const score_run rate =
        run_scores(st, r.p, r.nind, o.mcem.rate_sweeps, "EM's rate");
    if (const auto a = fixed_point_map(rate.louis)) {
      settled = run_to_fixed_point(st, r, *a, sweeps);
      r.converged = r.converged && settled;
    }
  }
  standard_errors(st, r);
  // The estimate: one more step to the fixed point, from a fresh E-step and
  // with Louis's rate matrix at the settled point. The step that stopped
  // the search was chosen for its small noise, so its error would
  // overstate the spread.
  if (settled)
    if (const auto a = fixed_point_map(r.louis))
      step_once(
          st, r, *a,
          final_sweeps(o.mcem, r.history.back(), static_cast<double>(r.nind)));
  r.accuracy.cellp = r.p;
  for (const auto &c : st.chains) r.total_sweeps += c.sweeps_done();
  return r;
}

// The chains MCEM runs: its count, the seed and the threads; the sweeps
// are the E-steps' own.
chain_options chains_of(const estimate_options &o) {
  chain_options co;
  co.chains = o.mcem.chains;
  co.seed = o.seed;
  co.threads = o.threads;
  return co;
}

}  // namespace

estimate_result estimate(const samplers &lib, const checked_screening &cs,
                         const model &accuracy, const estimate_options &o,
                         const progress_factory &prog) {
  estimate_result r = start_result(cs, accuracy, o);
  // Names the chains should their state not fit, for as long as they run.
  const allocation_note allocating = check_chain_memory(cs, o.mcem.chains);
  mcem_state st(
      o, prog,
      make_chains(lib, build_tdata(cs, start_state::own_tests), chains_of(o)),
      accuracy);
  return run_estimate(st, std::move(r));
}

estimate_result estimate(const screening_tests &s, const accuracy_model &a,
                         const estimate_options &o,
                         const progress_factory &prog) {
  check(o.mcem);
  if (o.threads < 0) throw usage_error("threads must not be negative");
  check(a, "accuracy");
  check_possible(s, a);
  estimate_result r;
  r.options = o;
  r.accuracy.sens = a.individual.sens;
  r.accuracy.spec = a.individual.spec;
  r.nind = s.nind();
  r.pools = count_units(s);
  r.start = o.start ? *o.start : default_start(s);
  check_start(r.start);
  const allocation_note allocating = check_chain_memory(s, o.mcem.chains);
  mcem_state st(o, prog, make_chains(s, a, chains_of(o)), r.accuracy);
  return run_estimate(st, std::move(r));
}

}  // namespace pairgibbs::host
