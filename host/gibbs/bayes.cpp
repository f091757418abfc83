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
#include "host/util/memory.h"
#include "host/util/parallel.h"
#include "host/util/task_team.h"

namespace pairgibbs::host {

namespace {

// Runs the chains of a data-augmentation sampler and turns their draws into summaries. In each
// iteration every block of a chain is swept at that chain's current parameters and its statuses
// are counted; then the counts are added over the blocks and new cells and free accuracies are
// drawn from them. Sweeps of one chain share its model, so all of them must end before the
// parameter step rewrites it. Batches of the sweep tallies give the individual posteriors and
// their errors, while the kept parameter draws give means, intervals, diagnostics and warnings.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A block's uniforms per call stay in the core's cache (as in posterior).
constexpr std::size_t cache_unif = std::size_t{1} << 15;
// Rows per chain from which one chain's blocks are swept side by side on
// threads, with a barrier every iteration; below it each chain runs on one
// thread, its blocks one after another. The draws are the same either way.
constexpr std::int64_t team_rows = 50000;

// One chain's parameters and stream: the cells, the individual (or shared)
// accuracies in m, each pooled stage's in `stages` (accuracies by stage).
struct chain_parameters {
  model m;
  std::vector<accuracy4> stages;
  engine rng;
};

// The accuracies by class: 0 the individual tests' (every test's when no
// pooled stage is listed), s pooled stage s's; which are free, and their
// priors.
struct accuracy_plan {
  std::vector<accuracy_flags> free;
  std::vector<std::array<beta_prior, 4>> prior;
  std::size_t classes() const { return free.size(); }
};

// The cells, then sens1, sens2, spec1, spec2 where free, class by class.
void draw_parameters(chain_parameters &cp, const status_counts &c,
                     const bayes_prior &prior, const accuracy_plan &plan) {
  cell4 alpha;
  for (std::size_t k = 0; k < 4; ++k)
    alpha[k] = prior.cellp[k] + static_cast<double>(c.cells[k]);
  cp.m.cellp = dirichlet_variate(cp.rng, alpha);
  for (std::size_t k = 0; k < plan.classes(); ++k) {
    accuracy4 a = k == 0 ? accuracies_of(cp.m) : cp.stages[k - 1];
    const unit_counts &units = k == 0 ? c.units : c.stages[k - 1];
    for (std::size_t j = 0; j < 4; ++j) {
      if (!plan.free[k][j]) continue;
      const std::size_t t = j % 2;
      const double other = a[j < 2 ? spec_index(static_cast<int>(t))
                                   : sens_index(static_cast<int>(t))];
      const beta_prior post = accuracy_conditional(plan.prior[k][j], units, j);
      a[j] = truncated_beta_variate(cp.rng, post.a, post.b, 1 - other);
    }
    if (k == 0)
      set_accuracies(cp.m, a);
    else
      cp.stages[k - 1] = a;
  }
}

// Per (chain, block): the chain and, for individual posteriors, the
// current batch's counts with the running sums over batches.
struct block_chain {
  std::unique_ptr<chain> ch;
  std::vector<std::int32_t> batch;  // rows x 4 (the library's tally)
  std::vector<std::int32_t> total;  // rows x 4, over the counted batches
  std::vector<double> squares;      // rows x 6: sum of squared batch means
  // Overwritten by each sweep, then summed over the chain's blocks in the parameter step.
  status_counts counts;
  double counting_seconds = 0;
};

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Ends one batch: adds its tallies to the totals, adds the squares of its six means (four cells,
// then the two trait prevalences) and zeroes the tally for the next batch. With length 50 and
// counts 40, 5, 3, 2, trait 1 is positive in 5 + 2 = 7 sweeps, so its mean is 0.14 and 0.0196 is
// added. The counts are column-major, the squares row-major.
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
  // Linear interpolation between order statistics, for sorted and non-empty input. Five values at
  // q = 0.025 give h = 0.1, a tenth of the way from the first to the second. Capping hi keeps the
  // index inside when h falls on the last value.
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
  s.ci95 = credible_interval(sorted, 0.95, credible_method::equal_tailed);
  const convergence cv = diagnose(x.data(), chains, n, w);
  s.rhat = cv.rhat;
  s.ess_bulk = cv.ess_bulk;
  s.ess_tail = cv.ess_tail;
  std::vector<double> scratch;
  const double ess_mean = effective_size(x.data(), chains, n, scratch);
  s.mc_se = s.sd / std::sqrt(ess_mean);
  return s;
}

// NaN is tested separately because it compares false with every limit, and a diagnostic that could
// not be computed must also warn.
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

interval credible_interval(const std::vector<double> &sorted, double level,
                           credible_method method) {
  const std::size_t n = sorted.size();
  if (n == 0) return {nan, nan};
  if (method == credible_method::equal_tailed) {
    // The literal points at 0.95, which (1 -+ 0.95) / 2 miss by an ulp.
    if (level == 0.95)
      return {quantile(sorted, 0.025), quantile(sorted, 0.975)};
    return {quantile(sorted, (1 - level) / 2),
            quantile(sorted, (1 + level) / 2)};
  }
  const double want = std::ceil(level * static_cast<double>(n));
  const std::size_t k =
      std::min(n, std::max<std::size_t>(1, static_cast<std::size_t>(want)));
  std::size_t best = 0;
  for (std::size_t i = 1; i + k <= n; ++i)
    if (sorted[i + k - 1] - sorted[i] < sorted[best + k - 1] - sorted[best])
      best = i;
  return {sorted[best], sorted[best + k - 1]};
}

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
  for (std::size_t k = 0; k <= p.pooled.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j) {
      const beta_prior &b = k == 0 ? p.accuracy[j] : p.pooled[k - 1][j];
      if (!b.given()) continue;
      for (double v : {b.a, b.b})
        if (!(std::isfinite(v) && v > 0))
          throw usage_error(fmt::format(
              "{}the Beta parameters of {}{} must be finite and above 0, not "
              "{}, {}",
              option(j < 2 ? "sens" : "spec"), accuracy_names[j],
              k == 0 ? "" : fmt::format(" at pooled stage {}", k), b.a, b.b));
    }
}

// Without an explicit list the priors stand as given. With one, the list decides what is free: a
// prior for an unlisted accuracy is an error, and a listed accuracy lacking a prior gets Beta(1,
// 1).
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

// Copies the shared settings into chain_options so that both kinds of run are held to the same
// limits.
void check(const bayes_options &o) {
  chain_options c;
  c.sweeps = o.sweeps;
  c.burn = o.burn;
  c.chains = o.chains;
  c.threads = o.threads;
  c.block_rows = o.block_rows;
  check(c);
}

namespace {

// Refuses a run whose chains and kept draws would not fit: per chain its
// state (state_bytes, as a Gibbs chain holds it, and the individual
// posteriors' batch sums) and its kept iterations of every parameter,
// which the summaries need whole, with `draw_copies` more copies of them.
allocation_note check_run_memory(double state_bytes, std::int64_t nind,
                                 std::size_t parameters, const bayes_options &o,
                                 int draw_copies) {
  const double chains = o.chains;
  const double kept = static_cast<double>(o.sweeps - o.burn);
  const double state =
      state_bytes + (o.individuals ? static_cast<double>(nind) * 64.0 : 0.0);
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
      human_bytes(chains * state), nind);
  check_memory("the Bayesian route", need, " (" + parts + ")",
               "ask for fewer chains, or fewer iterations after the burn-in");
  return allocation_note("the Bayesian route's chains and kept draws (" +
                         human_bytes(need) + ": " + parts + ")");
}

}  // namespace

allocation_note check_bayes_memory(const checked_screening &s,
                                   const bayes_options &o,
                                   const bayes_prior &prior, int draw_copies) {
  std::size_t parameters = 6;  // the cells and the two prevalences
  for (bool f : prior.free()) parameters += f ? 1 : 0;
  return check_run_memory(static_cast<double>(chain_bytes(s, 1)), s.nind(),
                          parameters, o, draw_copies);
}

namespace {

// What one run's chains sweep and how their counts are read: the samplers
// over blocks of pools (lib set), or the general sweep over blocks of
// linked groups, each test under its accuracy class (-1: fixed by a
// dilution table), with the accuracy model the sweeps take the classes'
// values into.
struct bayes_data {
  std::vector<block> blocks;
  const samplers *lib = nullptr;
  std::vector<std::vector<std::int32_t>> heads;    // per block
  std::vector<std::vector<std::int8_t>> class_of;  // per block, test
  accuracy_model shape;
};

// The accuracy model of a chain's current values.
accuracy_model accuracy_of(const chain_parameters &cp,
                           const accuracy_model &shape) {
  accuracy_model a = shape;
  a.individual.sens = cp.m.sens;
  a.individual.spec = cp.m.spec;
  for (std::size_t k = 0; k < cp.stages.size(); ++k) {
    a.pooled[k].sens = {cp.stages[k][0], cp.stages[k][1]};
    a.pooled[k].spec = {cp.stages[k][2], cp.stages[k][3]};
  }
  return a;
}

// Per (chain, block), block-major: the block's chain on its own stream,
// and the individual posteriors' batch buffers.
std::vector<block_chain> make_block_chains(
    const bayes_data &d, const std::vector<chain_parameters> &params,
    const bayes_options &o) {
  const std::vector<block> &blocks = d.blocks;
  const std::size_t nc = static_cast<std::size_t>(o.chains);
  std::vector<block_chain> bcs(blocks.size() * nc);
  parallel_for(o.threads, bcs.size(), [&](std::size_t i) {
    const std::size_t b = i / nc, c = i % nc;
    bcs[i].ch = std::make_unique<chain>(
        d.lib ? chain(*d.lib, blocks[b].start, block_engine(o.seed, c, b),
                      cache_unif)
              : general_chain(blocks[b].tests, accuracy_of(params[c], d.shape),
                              block_engine(o.seed, c, b), cache_unif));
    const std::size_t rows = blocks[b].rows.size();
    bcs[i].batch.assign(rows * 4, 0);
    if (o.individuals) {
      bcs[i].total.assign(rows * 4, 0);
      bcs[i].squares.assign(rows * 6, 0.0);
    }
  });
  return bcs;
}

// A kept iteration's row of the draws: the cells, the prevalences, then
// the free accuracies class by class.
void keep_draw(std::vector<double> &dr, const chain_parameters &cp,
               const accuracy_plan &plan) {
  const model &m = cp.m;
  for (double v : m.cellp) dr.push_back(v);
  dr.push_back(m.cellp[1] + m.cellp[3]);
  dr.push_back(m.cellp[2] + m.cellp[3]);
  for (std::size_t k = 0; k < plan.classes(); ++k) {
    const accuracy4 a = k == 0 ? accuracies_of(m) : cp.stages[k - 1];
    for (std::size_t j = 0; j < 4; ++j)
      if (plan.free[k][j]) dr.push_back(a[j]);
  }
}

// Every iteration of every chain: each block swept once, then the
// parameters drawn from the counts of all blocks; the kept draws into
// r.draws. A large screening's blocks are swept side by side on threads
// (a barrier every iteration), else each chain runs on a thread of its own;
// the draws are the same either way.
void sweep_chains(bayes_result &r, std::vector<block_chain> &bcs,
                  std::vector<chain_parameters> &params, const bayes_data &d,
                  const bayes_prior &prior, const accuracy_plan &plan,
                  const batch_plan &bp, const bayes_options &o,
                  const progress_factory &prog) {
  const std::vector<block> &blocks = d.blocks;
  const std::size_t nb = blocks.size(), nc = static_cast<std::size_t>(o.chains);
  bool any_free = false;
  for (const accuracy_flags &f : plan.free)
    for (bool x : f) any_free = any_free || x;
  r.kept = o.sweeps - o.burn;
  r.draws.assign(nc, {});
  for (auto &dr : r.draws)
    dr.reserve(static_cast<std::size_t>(r.kept) * r.names.size());
  std::unique_ptr<progress> line;
  if (prog)
    line = prog("bayes (iterations x chains)",
                o.sweeps * static_cast<std::int64_t>(nc));

  // Block b of chain c through iteration it: the sweep, its counts, and
  // the batch bookkeeping of the individual posteriors.
  std::vector<accuracy_model> current(nc);
  auto sweep_block = [&](std::size_t c, std::size_t b, std::int64_t it) {
    block_chain &bc = bcs[b * nc + c];
    const bool counted = o.individuals && it >= bp.burn;
    if (!d.lib && any_free && it > 0)
      bc.ch->general()->set_accuracy(current[c]);
    bc.ch->tally(params[c].m, 1, counted ? 0 : 1, bc.batch.data());
    const auto t0 = clock_type::now();
    bc.counts =
        d.lib ? count_statuses(bc.ch->state(), d.heads[b])
              : count_statuses(*bc.ch->general(), blocks[b].tests.outcomes,
                               d.class_of[b], plan.classes() - 1);
    bc.counting_seconds += seconds_since(t0);
    if (counted && (it - bp.burn + 1) % bp.length == 0)
      close_batch(bc, blocks[b].rows.size(), static_cast<double>(bp.length));
  };
  std::vector<double> drawing_seconds(nc, 0.0);
  auto parameter_step = [&](std::size_t c, std::int64_t it) {
    const auto t0 = clock_type::now();
    status_counts all;
    all.stages.resize(plan.classes() - 1);
    for (std::size_t b = 0; b < nb; ++b) all.add(bcs[b * nc + c].counts);
    draw_parameters(params[c], all, prior, plan);
    if (!d.lib && any_free) current[c] = accuracy_of(params[c], d.shape);
    drawing_seconds[c] += seconds_since(t0);
    if (it >= o.burn) keep_draw(r.draws[c], params[c], plan);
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
    r.library_seconds += bc.ch->library_seconds();
    r.parameter_seconds += bc.counting_seconds;
  }
  for (double t : drawing_seconds) r.parameter_seconds += t;
}

// Summaries: every column over the chains, chain-major; and the warnings.
void summarise_draws(bayes_result &r, const batch_plan &bp,
                     const bayes_options &o) {
  const std::size_t nc = static_cast<std::size_t>(o.chains);
  const std::size_t ncol = r.names.size();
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
      (bp.batches < min_batches || bp.length < min_batch_sweeps))
    r.warnings.push_back(fmt::format(
        "the individuals' Monte-Carlo standard errors are unreliable: {} "
        "batch{} per chain of {} kept iteration{}, where batch means want at "
        "least {} of at least {}",
        bp.batches, bp.batches == 1 ? "" : "es", bp.length,
        bp.length == 1 ? "" : "s", min_batches, min_batch_sweeps));
}

// Each individual's posterior probabilities over the kept iterations of
// every chain, and their MC standard errors by batch means.
void individual_posteriors(bayes_result &r, const std::vector<block> &blocks,
                           const std::vector<block_chain> &bcs,
                           const batch_plan &bp, const bayes_options &o) {
  const std::size_t nb = blocks.size(), nc = static_cast<std::size_t>(o.chains);
  const std::size_t n = static_cast<std::size_t>(r.nind);
  r.mean.assign(n, {});
  r.se.assign(n, {});
  const double counted = static_cast<double>(bp.length * bp.batches);
  const int batches = o.chains * bp.batches;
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
        r.se[g][k] = reported_se(r.se[g][k], r.mean[g][k], draws, batches, tau);
    }
  });
}

// The run shared by both routes, r holding what the data and settings give.
void run_chains(bayes_result &r, const bayes_data &d,
                const std::vector<chain_parameters> &start,
                const bayes_prior &prior, const accuracy_plan &plan,
                const bayes_options &o, const progress_factory &prog) {
  r.blocks = d.blocks.size();
  std::vector<chain_parameters> params = start;
  const batch_plan bp = plan_batches(o.sweeps, o.burn);
  std::vector<block_chain> bcs = make_block_chains(d, params, o);
  sweep_chains(r, bcs, params, d, prior, plan, bp, o, prog);
  summarise_draws(r, bp, o);
  if (o.individuals) individual_posteriors(r, d.blocks, bcs, bp, o);
}

// The parameters' names and the accuracies' list: class 0 as sens1, ...
// (sens1.ind, ... when pooled stages have their own), stage s as
// sens1.pool, sens1.pool2, ...
std::string class_name(std::size_t j, std::size_t k, std::size_t classes) {
  if (classes == 1) return accuracy_names[j];
  if (k == 0) return std::string(accuracy_names[j]) + ".ind";
  return std::string(accuracy_names[j]) +
         (k == 1 ? ".pool" : fmt::format(".pool{}", k));
}

void name_parameters(bayes_result &r, const accuracy_plan &plan,
                     const std::vector<accuracy4> &values) {
  r.names = {"p00", "p10", "p01", "p11", "prev1", "prev2"};
  for (std::size_t k = 0; k < plan.classes(); ++k)
    for (std::size_t j = 0; j < 4; ++j) {
      const std::string name = class_name(j, k, plan.classes());
      r.accuracies.push_back(
          {name, plan.free[k][j], plan.prior[k][j], values[k][j]});
      if (plan.free[k][j]) r.names.push_back(name);
    }
}

// Free accuracies the data cannot inform: a class no test takes, a trait
// never positive (its sensitivities) or never negative (its
// specificities) in any test.
void find_unidentified(bayes_result &r, const accuracy_plan &plan,
                       const screening_tests &s,
                       const std::vector<std::int8_t> &class_of) {
  std::vector<std::int64_t> tests(plan.classes(), 0);
  std::array<bool, 2> positive{}, negative{};
  for (std::size_t t = 0; t < s.ntests(); ++t) {
    if (class_of[t] >= 0) ++tests[static_cast<std::size_t>(class_of[t])];
    for (std::size_t k = 0; k < 2; ++k) {
      const bool o = (s.outcomes[t] >> k & 1) != 0;
      positive[k] = positive[k] || o;
      negative[k] = negative[k] || !o;
    }
  }
  for (std::size_t k = 0; k < plan.classes(); ++k)
    for (std::size_t j = 0; j < 4; ++j) {
      if (!plan.free[k][j]) continue;
      const std::size_t t = j % 2;
      const bool sens = j < 2;
      std::string why;
      if (tests[k] == 0)
        why = k == 0 ? "no individual test takes it"
                     : fmt::format("no test of pooled stage {} takes it", k);
      else if (sens && !positive[t])
        why = fmt::format(
            "no test came out positive for trait {}, so a low sensitivity "
            "cannot be told from a low prevalence",
            t + 1);
      else if (!sens && !negative[t])
        why = fmt::format(
            "no test came out negative for trait {}, so a low specificity "
            "cannot be told from a high prevalence",
            t + 1);
      if (!why.empty())
        r.unidentified.push_back({class_name(j, k, plan.classes()), why});
    }
}

}  // namespace

bayes_result bayes(const samplers &lib, const checked_screening &s,
                   const model &start, const bayes_prior &prior,
                   const bayes_options &o, const progress_factory &prog) {
  check(prior);
  check(o);
  check_accuracy(start, "model");
  if (!prior.pooled.empty())
    throw usage_error(
        "priors by pooled stage need accuracies by stage: the samplers take "
        "one accuracy for every test");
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
  const accuracy_plan plan{{free}, {prior.accuracy}};
  name_parameters(r, plan, {accuracies_of(start)});
  const screening_tests tests = tests_of(s);
  find_unidentified(r, plan, tests,
                    std::vector<std::int8_t>(tests.ntests(), 0));

  bayes_data d;
  d.lib = &lib;
  d.blocks = make_blocks(build_tdata(s, start_state::own_tests), o.block_rows,
                         o.threads);
  d.heads.resize(d.blocks.size());
  for (std::size_t b = 0; b < d.blocks.size(); ++b)
    d.heads[b] = pool_heads(d.blocks[b].start);

  model m0 = start;
  if (std::isnan(m0.cellp[0])) m0.cellp = default_start(s.data());
  std::vector<chain_parameters> params;
  for (std::size_t c = 0; c < static_cast<std::size_t>(o.chains); ++c)
    params.push_back({m0, {}, parameter_engine(o.seed, c)});
  run_chains(r, d, params, prior, plan, o, prog);
  return r;
}

namespace {

// The accuracy classes of a run with accuracies by stage: the individual
// tests' (class 0), then each pooled stage's with its priors (a stage past
// prior.pooled stays fixed), and their starting values into `values`;
// usage_error for priors the accuracies cannot take or a start the route
// refuses.
accuracy_plan plan_by_stage(const accuracy_model &start,
                            const bayes_prior &prior,
                            std::vector<accuracy4> &values) {
  const std::size_t stages = start.pooled.size();
  if (prior.pooled.size() > stages)
    throw usage_error(fmt::format(
        "priors for {} pooled stage{}, but the accuracies list {}",
        prior.pooled.size(), prior.pooled.size() == 1 ? "" : "s", stages));
  bool pooled_free = false;
  for (const auto &ps : prior.pooled)
    for (const beta_prior &b : ps) pooled_free = pooled_free || b.given();
  if (pooled_free && !start.dilution.empty())
    throw usage_error(
        "a dilution table fixes the pooled tests' accuracies: the Bayesian "
        "route estimates accuracies by stage, not by pool size");
  accuracy_plan plan;
  plan.free.push_back(prior.free());
  plan.prior.push_back(prior.accuracy);
  values = {{start.individual.sens[0], start.individual.sens[1],
             start.individual.spec[0], start.individual.spec[1]}};
  for (std::size_t k = 0; k < stages; ++k) {
    std::array<beta_prior, 4> p{};
    if (k < prior.pooled.size()) p = prior.pooled[k];
    plan.prior.push_back(p);
    plan.free.push_back(
        {p[0].given(), p[1].given(), p[2].given(), p[3].given()});
    const test_accuracy &a = start.pooled[k];
    values.push_back({a.sens[0], a.sens[1], a.spec[0], a.spec[1]});
  }
  for (std::size_t k = 0; k < plan.classes(); ++k) {
    model mk;
    set_accuracies(mk, values[k]);
    try {
      check_joint_start(mk, plan.free[k]);
    } catch (const usage_error &e) {
      if (plan.classes() == 1) throw;
      throw usage_error(fmt::format(
          "{}: {}", k == 0 ? "individual tests" : fmt::format("stage {}", k),
          e.what()));
    }
  }
  return plan;
}

// A test's accuracy class: its stage's when pooled stages are listed, the
// individual (shared) one else; none (-1) under a dilution table.
std::int8_t class_of_stage(int stage, const accuracy_model &start) {
  const std::size_t stages = start.pooled.size();
  if (stage == individual_stage) return 0;
  if (!start.dilution.empty()) return -1;
  if (stages == 0) return 0;
  return static_cast<std::int8_t>(
      std::min<std::size_t>(static_cast<std::size_t>(stage), stages));
}

}  // namespace

bayes_result bayes(const screening_tests &s, const accuracy_model &start,
                   const std::optional<cell4> &start_cells,
                   const bayes_prior &prior, const bayes_options &o,
                   const progress_factory &prog) {
  check(prior);
  check(o);
  check(start, "model");
  std::vector<accuracy4> values;
  const accuracy_plan plan = plan_by_stage(start, prior, values);
  check_possible(s, start);

  bayes_result r;
  r.nind = s.nind();
  r.pools = count_units(s);
  r.options = o;
  r.prior = prior;
  r.start.sens = start.individual.sens;
  r.start.spec = start.individual.spec;
  if (start_cells) r.start.cellp = *start_cells;
  r.free = plan.free[0];
  r.general = true;
  name_parameters(r, plan, values);

  bayes_data d;
  d.shape = start;
  std::size_t parameters = 6;  // the cells and the two prevalences
  for (const accuracy_flags &f : plan.free)
    for (bool x : f) parameters += x ? 1 : 0;
  const allocation_note allocating = check_run_memory(
      static_cast<double>(chain_bytes(s, 1)), s.nind(), parameters, o, 0);
  d.blocks = make_blocks(s, o.block_rows, o.threads);
  std::vector<std::int8_t> whole(s.ntests());
  for (std::size_t t = 0; t < s.ntests(); ++t)
    whole[t] = class_of_stage(s.stages[t], start);
  find_unidentified(r, plan, s, whole);
  d.class_of.resize(d.blocks.size());
  for (std::size_t b = 0; b < d.blocks.size(); ++b) {
    const screening_tests &bt = d.blocks[b].tests;
    d.class_of[b].resize(bt.ntests());
    for (std::size_t t = 0; t < bt.ntests(); ++t)
      d.class_of[b][t] = class_of_stage(bt.stages[t], start);
  }

  model m0 = r.start;
  if (std::isnan(m0.cellp[0])) m0.cellp = default_start(s);
  std::vector<chain_parameters> params;
  for (std::size_t c = 0; c < static_cast<std::size_t>(o.chains); ++c)
    params.push_back({m0,
                      std::vector<accuracy4>(values.begin() + 1, values.end()),
                      parameter_engine(o.seed, c)});
  run_chains(r, d, params, prior, plan, o, prog);
  return r;
}

}  // namespace pairgibbs::host
