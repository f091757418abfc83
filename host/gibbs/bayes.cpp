// bayes.cpp - the Bayesian route's chains: blocked library sweeps, then the
// cells and free accuracies from their full conditionals; see bayes.h.
#include "host/gibbs/bayes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "host/data/start.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/possible.h"
#include "host/gibbs/bayes_counts.h"
#include "host/gibbs/bayes_variates.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/diagnostics.h"
#include "host/gibbs/mcse.h"
#include "host/util/errors.h"
#include "host/util/parallel.h"
#include "host/util/task_team.h"

namespace pairgibbs::host {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A block's uniforms per call stay in the core's cache (as in posterior).
constexpr std::size_t cache_unif = std::size_t{1} << 15;
// Rows per chain from which one chain's blocks are swept side by side on
// threads, with a barrier every iteration; below it each chain runs on one
// thread, its blocks one after another. The draws are the same either way.
constexpr std::int64_t team_rows = 50000;

// One chain's parameters and stream.
struct chain_parameters {
  model m;
  engine rng;
};

// The cells, then sens1, sens2, spec1, spec2 where free.
void draw_parameters(chain_parameters &cp, const status_counts &c,
                     const bayes_prior &prior, const accuracy_flags &free) {
  cell4 alpha;
  for (std::size_t k = 0; k < 4; ++k)
    alpha[k] = prior.cellp[k] + static_cast<double>(c.cells[k]);
  cp.m.cellp = dirichlet_variate(cp.rng, alpha);
  accuracy4 a = accuracies_of(cp.m);
  for (std::size_t j = 0; j < 4; ++j) {
    if (!free[j]) continue;
    const std::size_t t = j % 2;
    const double other = a[j < 2 ? spec_index(static_cast<int>(t))
                                 : sens_index(static_cast<int>(t))];
    const beta_prior post = accuracy_conditional(prior.accuracy[j], c, j);
    a[j] = truncated_beta_variate(cp.rng, post.a, post.b, 1 - other);
  }
  set_accuracies(cp.m, a);
}

// Per (chain, block): the library chain and, for individual posteriors,
// the current batch's counts with the running sums over batches.
struct block_chain {
  std::unique_ptr<chain> lib;
  std::vector<std::int32_t> batch;  // rows x 4 (the library's tally)
  std::vector<std::int32_t> total;  // rows x 4, over the counted batches
  std::vector<double> squares;      // rows x 6: sum of squared batch means
  status_counts counts;
  double counting_seconds = 0;
};

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void close_batch(block_chain &bc, std::size_t rows, double length) {
  for (std::size_t j = 0; j < rows; ++j) {
    std::int32_t c[4];
    for (std::size_t k = 0; k < 4; ++k) {
      c[k] = bc.batch[k * rows + j];
      bc.total[k * rows + j] += c[k];
      bc.batch[k * rows + j] = 0;
    }
    const double q[6] = {double(c[0]),        double(c[1]),
                         double(c[2]),        double(c[3]),
                         double(c[1] + c[3]), double(c[2] + c[3])};
    for (std::size_t k = 0; k < 6; ++k)
      bc.squares[j * 6 + k] += (q[k] / length) * (q[k] / length);
  }
}

// --- summaries ------------------------------------------------------------

double quantile(const std::vector<double> &sorted, double q) {
  const double h = q * static_cast<double>(sorted.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}

parameter_summary summarise(const std::string &name,
                            const std::vector<double> &x, int chains, int n,
                            diagnostics_workspace &w) {
  parameter_summary s;
  s.name = name;
  double sum = 0;
  for (double v : x) sum += v;
  s.mean = sum / static_cast<double>(x.size());
  double ss = 0;
  for (double v : x) ss += (v - s.mean) * (v - s.mean);
  s.sd = x.size() > 1 ? std::sqrt(ss / static_cast<double>(x.size() - 1)) : nan;
  std::vector<double> sorted = x;
  std::sort(sorted.begin(), sorted.end());
  s.median = quantile(sorted, 0.5);
  s.ci95 = {quantile(sorted, 0.025), quantile(sorted, 0.975)};
  const convergence cv = diagnose(x.data(), chains, n, w);
  s.rhat = cv.rhat;
  s.ess_bulk = cv.ess_bulk;
  s.ess_tail = cv.ess_tail;
  std::vector<double> scratch;
  const double ess_mean = effective_size(x.data(), chains, n, scratch);
  s.mc_se = s.sd / std::sqrt(ess_mean);
  return s;
}

std::vector<std::string> warnings_of(const std::vector<parameter_summary> &ps) {
  std::vector<std::string> w;
  for (const parameter_summary &s : ps) {
    if (std::isnan(s.rhat) || s.rhat > 1.01)
      w.push_back(
          fmt::format("{}: R-hat {:.3f} is above 1.01", s.name, s.rhat));
    if (std::isnan(s.ess_bulk) || s.ess_bulk < 400)
      w.push_back(
          fmt::format("{}: bulk ESS {:.0f} is below 400", s.name, s.ess_bulk));
    if (std::isnan(s.ess_tail) || s.ess_tail < 400)
      w.push_back(
          fmt::format("{}: tail ESS {:.0f} is below 400", s.name, s.ess_tail));
  }
  return w;
}

}  // namespace

void check(const bayes_prior &p, const std::string &option_prefix) {
  // The tool's option before the bad value ("--sens-prior: "), as
  // check_parameters puts it; the C API's words name none.
  const auto option = [&](const char *name) {
    return option_prefix.empty() ? std::string()
                                 : option_prefix + name + "-prior: ";
  };
  for (std::size_t k = 0; k < 4; ++k)
    if (!(std::isfinite(p.cellp[k]) && p.cellp[k] > 0))
      throw usage_error(fmt::format(
          "{}the Dirichlet parameter of cell {} must be finite and above 0, "
          "not {}",
          option("cellp"), cell_names[k], p.cellp[k]));
  for (std::size_t j = 0; j < 4; ++j) {
    const beta_prior &b = p.accuracy[j];
    if (!b.given()) continue;
    for (double v : {b.a, b.b})
      if (!(std::isfinite(v) && v > 0))
        throw usage_error(fmt::format(
            "{}the Beta parameters of {} must be finite and above 0, not {}, "
            "{}",
            option(j < 2 ? "sens" : "spec"), accuracy_names[j], b.a, b.b));
  }
}

bayes_prior merge_priors(bayes_prior p, const accuracy_flags &list,
                         bool listed) {
  if (!listed) return p;
  for (std::size_t j = 0; j < 4; ++j) {
    if (p.accuracy[j].given() && !list[j])
      throw usage_error(fmt::format(
          "a prior is given for {}, which --estimate-accuracy leaves fixed: "
          "list it there or drop its prior",
          accuracy_names[j]));
    if (list[j] && !p.accuracy[j].given()) p.accuracy[j] = {1, 1};  // flat
  }
  return p;
}

void check(const bayes_options &o) {
  chain_options c;
  c.sweeps = o.sweeps;
  c.burn = o.burn;
  c.chains = o.chains;
  c.threads = o.threads;
  c.block_rows = o.block_rows;
  check(c);
}

allocation_note check_bayes_memory(const checked_screening &s,
                                   const bayes_options &o,
                                   const bayes_prior &prior, int draw_copies) {
  std::size_t parameters = 6;  // the cells and the two prevalences
  for (bool f : prior.free()) parameters += f ? 1 : 0;
  const double chains = o.chains;
  const double kept = static_cast<double>(o.sweeps - o.burn);
  // Per chain: the matrix, its counts and one sweep's uniforms, as a Gibbs
  // chain holds them, and the individual posteriors' batch sums.
  const double state =
      static_cast<double>(chain_bytes(s, 1)) +
      (o.individuals ? static_cast<double>(s.nind()) * 64.0 : 0.0);
  // Every kept draw, plus the summaries' copies of one parameter over all
  // chains (the values, their sorted copy and the ranks).
  const double draws =
      kept * 8.0 *
      (static_cast<double>(parameters) * (1.0 + draw_copies) + 3.0);
  const double need = chains * (state + draws);
  const std::string parts = fmt::format(
      "{} for {} kept iterations of {} parameters in each of {} chains, {} "
      "for the chains' state over {} individuals",
      human_bytes(chains * draws), o.sweeps - o.burn, parameters, o.chains,
      human_bytes(chains * state), s.nind());
  check_memory("the Bayesian route", need, " (" + parts + ")",
               "ask for fewer chains, or fewer iterations after the burn-in");
  return allocation_note("the Bayesian route's chains and kept draws (" +
                         human_bytes(need) + ": " + parts + ")");
}

bayes_result bayes(const samplers &lib, const checked_screening &s,
                   const model &start, const bayes_prior &prior,
                   const bayes_options &o, const progress_factory &prog) {
  check(prior);
  check(o);
  check_accuracy(start, "model");
  const accuracy_flags free = prior.free();
  check_joint_start(start, free);
  check_possible(s, start, false);
  const allocation_note allocating = check_bayes_memory(s, o, prior);

  bayes_result r;
  r.nind = s.nind();
  r.pools = s.pools();
  r.options = o;
  r.prior = prior;
  r.start = start;
  r.free = free;
  r.names = {"p00", "p10", "p01", "p11", "prev1", "prev2"};
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j]) r.names.push_back(accuracy_names[j]);
  const std::size_t ncol = r.names.size();

  const std::vector<block> blocks = make_blocks(
      build_tdata(s, start_state::own_tests), o.block_rows, o.threads);
  r.blocks = blocks.size();
  const std::size_t nb = blocks.size(), nc = static_cast<std::size_t>(o.chains);
  std::vector<std::vector<std::int32_t>> heads(nb);
  for (std::size_t b = 0; b < nb; ++b) heads[b] = pool_heads(blocks[b].start);

  model m0 = start;
  if (std::isnan(m0.cellp[0])) m0.cellp = default_start(s.data());
  std::vector<chain_parameters> params;
  for (std::size_t c = 0; c < nc; ++c)
    params.push_back({m0, parameter_engine(o.seed, c)});

  const batch_plan plan = plan_batches(o.sweeps, o.burn);
  std::vector<block_chain> bcs(nb * nc);  // block-major
  parallel_for(o.threads, bcs.size(), [&](std::size_t i) {
    const std::size_t b = i / nc, c = i % nc;
    bcs[i].lib = std::make_unique<chain>(
        lib, blocks[b].start, block_engine(o.seed, c, b), cache_unif);
    const std::size_t rows = blocks[b].rows.size();
    bcs[i].batch.assign(rows * 4, 0);
    if (o.individuals) {
      bcs[i].total.assign(rows * 4, 0);
      bcs[i].squares.assign(rows * 6, 0.0);
    }
  });

  r.kept = o.sweeps - o.burn;
  r.draws.assign(nc, {});
  for (auto &d : r.draws) d.reserve(static_cast<std::size_t>(r.kept) * ncol);
  std::unique_ptr<progress> line;
  if (prog)
    line = prog("bayes (iterations x chains)",
                o.sweeps * static_cast<std::int64_t>(nc));

  // Block b of chain c through iteration it: the sweep, its counts, and
  // the batch bookkeeping of the individual posteriors.
  auto sweep_block = [&](std::size_t c, std::size_t b, std::int64_t it) {
    block_chain &bc = bcs[b * nc + c];
    const bool counted = o.individuals && it >= plan.burn;
    bc.lib->tally(params[c].m, 1, counted ? 0 : 1, bc.batch.data());
    const auto t0 = clock_type::now();
    bc.counts = count_statuses(bc.lib->state(), heads[b]);
    bc.counting_seconds += seconds_since(t0);
    if (counted && (it - plan.burn + 1) % plan.length == 0)
      close_batch(bc, blocks[b].rows.size(), static_cast<double>(plan.length));
  };
  std::vector<double> drawing_seconds(nc, 0.0);
  auto parameter_step = [&](std::size_t c, std::int64_t it) {
    const auto t0 = clock_type::now();
    status_counts all;
    for (std::size_t b = 0; b < nb; ++b) all.add(bcs[b * nc + c].counts);
    draw_parameters(params[c], all, prior, free);
    drawing_seconds[c] += seconds_since(t0);
    if (it < o.burn) return;
    const model &m = params[c].m;
    std::vector<double> &d = r.draws[c];
    for (double v : m.cellp) d.push_back(v);
    d.push_back(m.cellp[1] + m.cellp[3]);
    d.push_back(m.cellp[2] + m.cellp[3]);
    const accuracy4 a = accuracies_of(m);
    for (std::size_t j = 0; j < 4; ++j)
      if (free[j]) d.push_back(a[j]);
  };

  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int threads = o.threads > 0 ? o.threads : static_cast<int>(hw);
  const bool team = threads > o.chains && nb > 1 && r.nind >= team_rows;
  if (team) {
    task_team crew(threads);
    for (std::int64_t it = 0; it < o.sweeps; ++it) {
      crew.run(nb * nc,
               [&](std::size_t i) { sweep_block(i % nc, i / nc, it); });
      crew.run(nc, [&](std::size_t c) { parameter_step(c, it); });
      if (line) line->advance(static_cast<std::int64_t>(nc));
    }
  } else {
    parallel_for(o.threads, nc, [&](std::size_t c) {
      for (std::int64_t it = 0; it < o.sweeps; ++it) {
        for (std::size_t b = 0; b < nb; ++b) sweep_block(c, b, it);
        parameter_step(c, it);
        if (line) line->advance(1);
      }
    });
  }
  if (line) line->finish();
  for (const block_chain &bc : bcs) {
    r.library_seconds += bc.lib->library_seconds();
    r.parameter_seconds += bc.counting_seconds;
  }
  for (double t : drawing_seconds) r.parameter_seconds += t;

  // Summaries: every column over the chains, chain-major.
  diagnostics_workspace w;
  const std::size_t kept = static_cast<std::size_t>(r.kept);
  std::vector<double> x(kept * nc);
  for (std::size_t col = 0; col < ncol; ++col) {
    for (std::size_t c = 0; c < nc; ++c)
      for (std::size_t i = 0; i < kept; ++i)
        x[c * kept + i] = r.draws[c][i * ncol + col];
    r.summary.push_back(
        summarise(r.names[col], x, o.chains, static_cast<int>(kept), w));
  }
  r.warnings = warnings_of(r.summary);
  // Batch means of a few iterations misstate the individuals' MC errors.
  if (o.individuals &&
      (plan.batches < min_batches || plan.length < min_batch_sweeps))
    r.warnings.push_back(fmt::format(
        "the individuals' Monte-Carlo standard errors are unreliable: {} "
        "batch{} per chain of {} kept iteration{}, where batch means want at "
        "least {} of at least {}",
        plan.batches, plan.batches == 1 ? "" : "es", plan.length,
        plan.length == 1 ? "" : "s", min_batches, min_batch_sweeps));

  if (o.individuals) {
    const std::size_t n = static_cast<std::size_t>(r.nind);
    r.mean.assign(n, {});
    r.se.assign(n, {});
    const double counted = static_cast<double>(plan.length * plan.batches);
    const int batches = o.chains * plan.batches;
    const double draws = counted * static_cast<double>(nc);
    parallel_for(o.threads, nb, [&](std::size_t b) {
      const std::size_t rows = blocks[b].rows.size();
      for (std::size_t j = 0; j < rows; ++j) {
        const std::size_t g = static_cast<std::size_t>(blocks[b].rows[j]);
        double sum[6] = {0, 0, 0, 0, 0, 0}, sq[6] = {0, 0, 0, 0, 0, 0};
        for (std::size_t c = 0; c < nc; ++c) {
          const block_chain &bc = bcs[b * nc + c];
          const std::int32_t *t = bc.total.data();
          const double q[6] = {double(t[j]),
                               double(t[rows + j]),
                               double(t[2 * rows + j]),
                               double(t[3 * rows + j]),
                               double(t[rows + j] + t[3 * rows + j]),
                               double(t[2 * rows + j] + t[3 * rows + j])};
          for (std::size_t k = 0; k < 6; ++k) {
            sum[k] += q[k];
            sq[k] += bc.squares[j * 6 + k];
          }
        }
        double tau = 1, widest = -1;
        for (std::size_t k = 0; k < 6; ++k) {
          const double p = sum[k] / draws;
          // Batch means have mean p: their squared deviations from the sums.
          const double se = batch_means_se_of_squares(
              std::max(0.0, sq[k] - batches * p * p), batches);
          r.mean[g][k] = p;
          r.se[g][k] = se;
          if (p * (1 - p) > widest) {
            widest = p * (1 - p);
            tau = autocorrelation_time(se, p, draws);
          }
        }
        for (std::size_t k = 0; k < 6; ++k)
          r.se[g][k] =
              reported_se(r.se[g][k], r.mean[g][k], draws, batches, tau);
      }
    });
  }
  return r;
}

}  // namespace pairgibbs::host
