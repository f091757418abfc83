// posterior.cpp - the Gibbs posterior: chains over blocks of pools on
// threads, summarised block by block; see posterior.h.
#include "host/gibbs/posterior.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/exact/estimate.h"
#include "host/exact/possible.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/diagnostics.h"
#include "host/gibbs/estimate.h"
#include "host/gibbs/mcse.h"
#include "host/util/huge_pages.h"
#include "host/util/parallel.h"
#include "host/util/progress.h"
#include "host/util/special_functions.h"

namespace pairgibbs::host {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A block's uniform numbers per library call: small enough to stay in a
// core's own cache beside the block's matrix; the draws do not depend on it.
constexpr std::size_t cache_unif = std::size_t{1} << 15;

// One block's extremes; merged in block order, so ties resolve alike
// whatever finished first.
struct block_extremes {
  double se = -1, rhat = -std::numeric_limits<double>::infinity();
  std::int32_t se_row = -1, rhat_row = -1;
  int se_q = -1, rhat_q = -1;
  double ess_bulk = std::numeric_limits<double>::infinity();
  double ess_tail = std::numeric_limits<double>::infinity();
  std::int64_t measured = 0;  // quantities with an R-hat
  // Of them above rhat_limit, and above it in a random order; per pool the
  // difference, summed and squared.
  std::int64_t above = 0, above_null = 0, excess = 0, excess_squares = 0;
  // The block's batch counts summed over its rows: quantity q, draw d at
  // q * draws + d.
  std::vector<std::int64_t> totals;
};

// The whole sample's cells sweep by sweep are kept for at most this many
// draws per chain; longer runs add up equal groups of sweeps.
constexpr std::int64_t most_headline_draws = std::int64_t{1} << 16;

// Rows summarised together: their batch counts are gathered from each
// batch's columns in runs of this many, which the caches can stream.
constexpr std::size_t chunk_rows = 64;

// The batch counts of a chunk of individuals' six quantities, and what is
// worked out from them one individual at a time.
struct row_work {
  explicit row_work(std::size_t nd)
      : draws(nd), counts(chunk_rows * 6 * nd), x(nd) {}
  // Row jj's quantity q, draw d (chain-major) of the chunk.
  std::int32_t *row(std::size_t jj) { return counts.data() + jj * 6 * draws; }
  std::size_t draws;
  std::vector<std::int32_t> counts;
  std::vector<double> x;
  std::array<convergence, 6> cv{};
  diagnostics_workspace diag;
  std::vector<int> order;  // the row's random order of its split draws
};

// Everything of one run of all chains over all blocks.
class run_state {
 public:
  // The samplers' chains when `lib` is given, else the general sweep's
  // with accuracies `a`.
  run_state(const samplers *lib, const accuracy_model *a,
            const std::vector<block> &blocks, const chain_options &o,
            posterior_result &r)
      : blocks_(blocks), o_(o), r_(r) {
    const std::size_t nb = blocks.size(),
                      nc = static_cast<std::size_t>(o.chains);
    // Each chain copies and checks its block's matrix (or builds its sweep)
    // on a thread.
    chains_.resize(nb * nc);
    parallel_for(o.threads, nb * nc, [&](std::size_t i) {
      const std::size_t b = i / nc, c = i % nc;
      chains_[i] = std::make_unique<chain>(
          lib ? chain(*lib, blocks[b].start, block_engine(o.seed, c, b),
                      std::min(o.max_unif, cache_unif))
              : general_chain(blocks[b].tests, *a, block_engine(o.seed, c, b),
                              std::min(o.max_unif, cache_unif)));
    });
  }

  // Runs plan on every chain and block, then summarises into r.
  void run(const model &m, const batch_plan &plan, progress *line);
  double library_seconds() const {
    double t = 0;
    for (const auto &c : chains_) t += c->library_seconds();
    return t;
  }

 private:
  void summarise_block(std::size_t b);
  void gather_chunk(std::size_t b, std::size_t j0, std::size_t rows,
                    row_work &w) const;
  int summarise_row(std::int32_t row, const std::int32_t *counts, row_work &w,
                    block_extremes &e);
  void summarise_overall(const block_extremes &all);
  void add_cells(std::size_t c, const std::vector<std::int64_t> &groups);
  void summarise_headline();

  const std::vector<block> &blocks_;
  const chain_options &o_;
  posterior_result &r_;
  std::vector<std::unique_ptr<chain>>
      chains_;  // block-major: chain c of block b at b C + c
  batch_plan plan_;
  std::vector<std::vector<std::int32_t>> batch_counts_;  // per chain
  std::vector<block_extremes> extremes_;
  // Per chain: the whole sample's cells summed over each group of
  // group_ sweeps (4 per group), and their lock.
  std::int64_t group_ = 1, groups_ = 0;
  std::vector<std::vector<std::int64_t>> cells_;
  std::mutex cells_mutex_;
};

void run_state::run(const model &m, const batch_plan &plan, progress *line) {
  plan_ = plan;
  const std::size_t nc = static_cast<std::size_t>(o_.chains);
  const std::size_t nb = blocks_.size();
  batch_counts_.assign(chains_.size(), {});
  extremes_.assign(nb, {});
  for (auto &t : r_.tallies) std::fill(t.begin(), t.end(), 0);
  const std::int64_t counted = plan.length * plan.batches;
  group_ = (counted + most_headline_draws - 1) / most_headline_draws;
  groups_ = (counted + group_ - 1) / group_;
  cells_.assign(
      nc, std::vector<std::int64_t>(static_cast<std::size_t>(groups_) * 4, 0));
  std::unique_ptr<std::atomic<std::size_t>[]> pending(
      new std::atomic<std::size_t>[nb]);
  for (std::size_t b = 0; b < nb; ++b) pending[b] = nc;
  // Block-major order: a block's chains run close together in time, and the
  // last of them to finish summarises the block and frees its batches, so
  // that only the blocks in flight hold batch counts.
  parallel_for(o_.threads, chains_.size(), [&](std::size_t i) {
    const std::size_t b = i / nc;
    const std::size_t rows = blocks_[b].rows.size() * 4;
    std::vector<std::int32_t> &counts = batch_counts_[i];
    counts.assign(rows * static_cast<std::size_t>(plan_.batches), 0);
    chain &ch = *chains_[i];
    if (plan_.burn > 0) ch.tally(m, plan_.burn, plan_.burn, counts.data());
    // The block's cells sweep by sweep into its groups, a stretch of at
    // most most_headline_draws sweeps per call (a chain continues across
    // calls, so they draw the same as one).
    const std::int64_t stretch = std::min(plan_.length, most_headline_draws);
    std::vector<std::int32_t> cells(static_cast<std::size_t>(stretch) * 4);
    std::vector<std::int64_t> groups(static_cast<std::size_t>(groups_) * 4, 0);
    for (int k = 0; k < plan_.batches; ++k)
      for (std::int64_t s0 = 0; s0 < plan_.length; s0 += stretch) {
        const std::int64_t n = std::min(stretch, plan_.length - s0);
        ch.tally_by_sweep(m, n, 0,
                          counts.data() + static_cast<std::size_t>(k) * rows,
                          cells.data());
        for (std::int64_t j = 0; j < n; ++j) {
          const std::int64_t sweep = k * plan_.length + s0 + j;
          std::int64_t *g = groups.data() + 4 * (sweep / group_);
          const std::int32_t *v = cells.data() + 4 * j;
          for (int q = 0; q < 4; ++q) g[q] += v[q];
        }
      }
    add_cells(i % nc, groups);
    if (line) line->advance(plan_.burn + plan_.length * plan_.batches);
    if (pending[b].fetch_sub(1, std::memory_order_acq_rel) == 1)
      summarise_block(b);
  });

  r_.counted = plan.length * plan.batches;
  r_.batches = plan.batches;
  r_.batch_sweeps = plan.length;
  r_.max_se = nan;
  r_.max_psrf = 1;
  r_.max_psrf_individual = -1;
  r_.max_psrf_quantity = -1;
  block_extremes all;
  for (const block_extremes &e : extremes_) {
    if (e.se > all.se) {
      all.se = e.se;
      all.se_row = e.se_row;
      all.se_q = e.se_q;
    }
    if (e.rhat > all.rhat) {
      all.rhat = e.rhat;
      all.rhat_row = e.rhat_row;
      all.rhat_q = e.rhat_q;
    }
    all.ess_bulk = std::min(all.ess_bulk, e.ess_bulk);
    all.ess_tail = std::min(all.ess_tail, e.ess_tail);
    all.measured += e.measured;
    all.above += e.above;
    all.above_null += e.above_null;
    all.excess += e.excess;
    all.excess_squares += e.excess_squares;
    all.totals.resize(e.totals.size());
    for (std::size_t i = 0; i < e.totals.size(); ++i)
      all.totals[i] += e.totals[i];
  }
  summarise_overall(all);
  summarise_headline();
  if (all.se_row >= 0) {
    r_.max_se = all.se;
    r_.max_se_individual = all.se_row;
    r_.max_se_quantity = all.se_q;
  }
  if (all.rhat_row >= 0) {
    r_.max_psrf = all.rhat;
    r_.max_psrf_individual = all.rhat_row;
    r_.max_psrf_quantity = all.rhat_q;
  }
  const int split = 2 * o_.chains, half = plan.batches / 2;
  r_.max_psrf_chance =
      all.measured > 0
          ? std::min(1.0, static_cast<double>(all.measured) *
                              rhat_chance(r_.max_psrf, split, half))
          : 1.0;
  r_.min_ess_bulk = std::isinf(all.ess_bulk) ? nan : all.ess_bulk;
  r_.min_ess_tail = std::isinf(all.ess_tail) ? nan : all.ess_tail;
}

void run_state::summarise_block(std::size_t b) {
  const block &blk = blocks_[b];
  const std::size_t nc = static_cast<std::size_t>(o_.chains);
  const std::size_t n = blk.rows.size();
  const std::size_t nbatch = static_cast<std::size_t>(plan_.batches);
  const std::size_t nind = static_cast<std::size_t>(r_.nind);
  row_work work(nc * nbatch);
  block_extremes &e = extremes_[b];
  e.totals.assign(6 * work.draws, 0);
  // Per pool, by its first local row: R-hats above the limit less those
  // above it by chance.
  std::vector<std::int32_t> excess(n, 0);
  for (std::size_t j0 = 0; j0 < n; j0 += chunk_rows) {
    const std::size_t rows = std::min(chunk_rows, n - j0);
    gather_chunk(b, j0, rows, work);
    for (std::size_t jj = 0; jj < rows; ++jj) {
      const std::int32_t *counts = work.row(jj);
      excess[static_cast<std::size_t>(blk.unit[j0 + jj])] +=
          summarise_row(blk.rows[j0 + jj], counts, work, e);
      for (std::size_t i = 0; i < e.totals.size(); ++i)
        e.totals[i] += counts[i];
      const std::size_t g = static_cast<std::size_t>(blk.rows[j0 + jj]);
      for (std::size_t c = 0; c < nc; ++c)
        for (std::size_t cell = 0; cell < 4; ++cell) {
          const std::int32_t *batches = counts + cell * work.draws + c * nbatch;
          std::int32_t sum = 0;
          for (std::size_t k = 0; k < nbatch; ++k) sum += batches[k];
          r_.tallies[c][cell * nind + g] += sum;
        }
    }
  }
  for (const std::int32_t d : excess) {
    e.excess += d;
    e.excess_squares += std::int64_t{d} * d;
  }
  for (std::size_t c = 0; c < nc; ++c) {
    batch_counts_[b * nc + c].clear();
    batch_counts_[b * nc + c].shrink_to_fit();
  }
}

// The whole sample's six quantities from the blocks' totals, and the
// per-individual excess in its standard errors.
void run_state::summarise_overall(const block_extremes &all) {
  const std::size_t nd = static_cast<std::size_t>(o_.chains) *
                         static_cast<std::size_t>(plan_.batches);
  r_.rhat_measured = all.measured;
  r_.rhat_above = all.above;
  r_.rhat_above_by_chance = all.above_null;
  r_.rhat_excess_z =
      all.excess_squares > 0
          ? static_cast<double>(all.excess) /
                std::sqrt(static_cast<double>(all.excess_squares))
          : 0.0;
  r_.overall.fill(convergence{nan, nan, nan});
  r_.overall_worst = -1;
  r_.overall_chance = 1;
  if (all.totals.size() != 6 * nd) return;
  const double scale =
      static_cast<double>(r_.nind) * static_cast<double>(plan_.length);
  std::vector<double> x(6 * nd);
  std::vector<const double *> quantities;
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<double>(all.totals[i]) / scale;
  diagnostics_workspace w;
  for (std::size_t q = 0; q < 6; ++q) {
    quantities.push_back(x.data() + q * nd);
    r_.overall[q] = diagnose(quantities.back(), o_.chains, plan_.batches, w);
    const double rhat = r_.overall[q].rhat;
    if (!std::isnan(rhat) &&
        (r_.overall_worst < 0 ||
         rhat > r_.overall[static_cast<std::size_t>(r_.overall_worst)].rhat))
      r_.overall_worst = static_cast<int>(q);
  }
  // A stream of its own, apart from the rows' (below 2^31).
  r_.overall_chance =
      largest_rhat_chance(quantities, o_.chains, plan_.batches, 1999, o_.seed,
                          std::uint64_t{1} << 63, w);
}

void run_state::add_cells(std::size_t c,
                          const std::vector<std::int64_t> &groups) {
  const std::lock_guard<std::mutex> hold(cells_mutex_);
  std::vector<std::int64_t> &to = cells_[c];
  for (std::size_t k = 0; k < groups.size(); ++k) to[k] += groups[k];
}

// The ESS of the whole sample's six means over the groups of sweeps (one
// sweep each below most_headline_draws), and the sweeps that would give
// enough draws when these or the batches fall short.
void run_state::summarise_headline() {
  const std::size_t nc = static_cast<std::size_t>(o_.chains);
  const std::size_t ng = static_cast<std::size_t>(groups_);
  const std::int64_t counted = plan_.length * plan_.batches;
  std::vector<double> x(nc * ng);
  diagnostics_workspace w;
  const double inf = std::numeric_limits<double>::infinity();
  double bulk = inf, tail = inf;
  for (int q = 0; q < 6; ++q) {
    for (std::size_t c = 0; c < nc; ++c)
      for (std::size_t g = 0; g < ng; ++g) {
        const std::int64_t *v = cells_[c].data() + 4 * g;
        const std::int64_t in = q < 4    ? v[q]
                                : q == 4 ? v[1] + v[3]
                                         : v[2] + v[3];
        const std::int64_t size =
            std::min(group_, counted - static_cast<std::int64_t>(g) * group_);
        x[c * ng + g] =
            static_cast<double>(in) /
            (static_cast<double>(r_.nind) * static_cast<double>(size));
      }
    const convergence cv =
        diagnose(x.data(), o_.chains, static_cast<int>(ng), w);
    if (cv.ess_bulk < bulk) bulk = cv.ess_bulk;  // NaN passed over
    if (cv.ess_tail < tail) tail = cv.ess_tail;
  }
  r_.headline_draws = groups_;
  r_.headline_ess_bulk = std::isinf(bulk) ? nan : bulk;
  r_.headline_ess_tail = std::isinf(tail) ? nan : tail;
  r_.sweeps_needed = 0;
  const double want = min_ess_per_chain * o_.chains;
  const double least = std::fmin(r_.headline_ess_bulk, r_.headline_ess_tail);
  if (least < want)
    r_.sweeps_needed = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(counted) * want / least * 1.1));
  if (plan_.batches < min_batches || plan_.length < min_batch_sweeps)
    r_.sweeps_needed =
        std::max(r_.sweeps_needed, min_batches * min_batch_sweeps);
}

// Rows j0 .. j0 + rows of block b into w: quantity q of row jj, chain c,
// batch k at w.row(jj)[q * draws + c * batches + k]. Each batch's columns
// are read in order; traits 1 and 2 are cells 10 + 11 and 01 + 11.
void run_state::gather_chunk(std::size_t b, std::size_t j0, std::size_t rows,
                             row_work &w) const {
  const std::size_t nc = static_cast<std::size_t>(o_.chains);
  const std::size_t n = blocks_[b].rows.size();
  const std::size_t nbatch = static_cast<std::size_t>(plan_.batches);
  const std::size_t nd = w.draws;
  for (std::size_t c = 0; c < nc; ++c)
    for (std::size_t k = 0; k < nbatch; ++k) {
      const std::int32_t *batch =
          batch_counts_[b * nc + c].data() + k * n * 4 + j0;
      const std::size_t d = c * nbatch + k;
      for (std::size_t cell = 0; cell < 4; ++cell)
        for (std::size_t jj = 0; jj < rows; ++jj)
          w.row(jj)[cell * nd + d] = batch[cell * n + jj];
    }
  for (std::size_t jj = 0; jj < rows; ++jj) {
    std::int32_t *q = w.row(jj);
    for (std::size_t d = 0; d < nd; ++d) {
      q[4 * nd + d] = q[1 * nd + d] + q[3 * nd + d];
      q[5 * nd + d] = q[2 * nd + d] + q[3 * nd + d];
    }
  }
}

int run_state::summarise_row(std::int32_t row, const std::int32_t *counts,
                             row_work &w, block_extremes &e) {
  const std::size_t g = static_cast<std::size_t>(row);
  const std::size_t nd = w.x.size();
  const int draws_n = static_cast<int>(nd);
  null_order(o_.seed, static_cast<std::uint64_t>(row),
             split_draws(o_.chains, plan_.batches), w.order);
  int excess = 0;
  const std::int64_t length = plan_.length;
  const double draws = static_cast<double>(length) * draws_n;
  double rhat = nan, bulk = nan, tail = nan;
  // The most variable quantity gives the individual's autocorrelation time
  // for its rarely visited ones.
  double tau = 1, widest = -1;
  for (int q = 0; q < 6; ++q) {
    const std::int32_t *cq = counts + static_cast<std::size_t>(q) * nd;
    double sum = 0;
    for (std::size_t d = 0; d < nd; ++d) {
      w.x[d] = static_cast<double>(cq[d]) / static_cast<double>(length);
      sum += w.x[d];
    }
    const double p = sum / draws_n;
    r_.mean[g][q] = p;
    r_.se[g][q] = batch_means_se(w.x.data(), draws_n);
    if (p * (1 - p) > widest) {
      widest = p * (1 - p);
      tau = autocorrelation_time(r_.se[g][q], p, draws);
    }
    // A quantity that is another one or its complement, draw for draw (a
    // cell and its trait, say), has the same diagnostics: ranks and scale
    // do not change them.
    w.cv[q] = convergence{nan, nan, nan};
    bool known = false;
    for (int u = 0; u < q && !known; ++u) {
      const std::int32_t *cu = counts + static_cast<std::size_t>(u) * nd;
      bool same = true, complement = true;
      for (std::size_t d = 0; d < nd && (same || complement); ++d) {
        same = same && cq[d] == cu[d];
        complement = complement && std::int64_t{cq[d]} + cu[d] == length;
      }
      if (same || complement) {
        w.cv[q] = w.cv[u];
        known = true;
      }
    }
    if (!known)
      w.cv[q] = diagnose(w.x.data(), o_.chains, plan_.batches, w.diag,
                         w.order.data());
    const convergence &cv = w.cv[q];
    if (std::isnan(cv.rhat)) continue;
    ++e.measured;
    const bool above = cv.rhat > rhat_limit,
               by_chance = cv.rhat_null > rhat_limit;
    e.above += above;
    e.above_null += by_chance;
    excess += static_cast<int>(above) - static_cast<int>(by_chance);
    if (!(cv.rhat <= rhat)) rhat = cv.rhat;  // NaN start or larger
    if (!(cv.ess_bulk >= bulk)) bulk = cv.ess_bulk;
    if (!std::isnan(cv.ess_tail) && !(cv.ess_tail >= tail)) tail = cv.ess_tail;
    if (cv.rhat > e.rhat) {
      e.rhat = cv.rhat;
      e.rhat_row = row;
      e.rhat_q = q;
    }
  }
  for (int q = 0; q < 6; ++q) {
    double &se = r_.se[g][q];
    se = reported_se(se, r_.mean[g][q], draws, draws_n, tau);
    if (se > e.se) {
      e.se = se;
      e.se_row = row;
      e.se_q = q;
    }
  }
  r_.rhat[g] = rhat;
  r_.ess_bulk[g] = bulk;
  r_.ess_tail[g] = tail;
  if (bulk < e.ess_bulk) e.ess_bulk = bulk;
  if (tail < e.ess_tail) e.ess_tail = tail;
  return excess;
}

// Rows with the largest R-hat, worst first, ties by row; unmeasured last.
std::vector<std::int32_t> worst_rows(const std::vector<double> &rhat,
                                     std::size_t k) {
  std::vector<std::int32_t> rows;
  for (std::size_t j = 0; j < rhat.size(); ++j)
    if (!std::isnan(rhat[j])) rows.push_back(static_cast<std::int32_t>(j));
  k = std::min(k, rows.size());
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k),
                    rows.end(), [&](std::int32_t a, std::int32_t b) {
                      const double ra = rhat[static_cast<std::size_t>(a)];
                      const double rb = rhat[static_cast<std::size_t>(b)];
                      return ra > rb || (ra == rb && a < b);
                    });
  rows.resize(k);
  return rows;
}

// Counted sweeps for the next run: the MC error falls as 1/sqrt(sweeps), so
// scale the last run to the target, with a tenth to spare.
std::int64_t sweeps_for_target(std::int64_t counted, double se, double target) {
  const double need = std::ceil(static_cast<double>(counted) * (se / target) *
                                (se / target) * 1.1);
  return need > 1e18 ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(need);
}
}  // namespace

bool posterior_result::enough_draws() const {
  const double want = min_ess_per_chain * chains;
  return batches >= min_batches && batch_sweeps >= min_batch_sweeps &&
         !(headline_ess_bulk < want) && !(headline_ess_tail < want);
}

bool posterior_result::convergence_flagged() const {
  static const double z = normal_quantile(1 - convergence_level);
  return overall_chance < convergence_level || rhat_excess_z > z;
}

namespace {
// Both routes' run once the data are checked and split into blocks.
posterior_result run_posterior(const samplers *lib, const accuracy_model *a,
                               const std::vector<block> &blocks,
                               std::int32_t nind, const model &m,
                               const chain_options &o,
                               const progress_factory &prog) {
  posterior_result r;
  r.nind = nind;
  r.chains = o.chains;
  r.blocks = blocks.size();
  r.mcse_target = o.mcse_target;
  const std::size_t n = static_cast<std::size_t>(r.nind);
  // About 140 bytes per individual, filled on many threads: huge pages
  // spare them the first-touch page faults.
  r.tallies.resize(static_cast<std::size_t>(o.chains));
  for (auto &t : r.tallies) assign_huge(t, n * 4, 0);
  assign_huge(r.mean, n, {});
  assign_huge(r.se, n, {});
  assign_huge(r.rhat, n, nan);
  assign_huge(r.ess_bulk, n, nan);
  assign_huge(r.ess_tail, n, nan);

  run_state state(lib, a, blocks, o, r);
  const std::int64_t cap = o.max_sweeps > 0 ? o.max_sweeps : o.sweeps;
  std::int64_t sweeps = o.sweeps, burn = o.burn;
  r.runs = 0;
  for (;;) {
    std::unique_ptr<progress> line;
    if (prog)
      line =
          prog(fmt::format("posterior, run {} (sweeps x blocks)", r.runs + 1),
               sweeps * o.chains * static_cast<std::int64_t>(blocks.size()));
    state.run(m, plan_batches(sweeps, burn), line.get());
    r.sweeps += sweeps;
    ++r.runs;
    if (!(o.mcse_target > 0) || !(r.max_se > o.mcse_target)) break;
    // Longer runs only: a run no longer than the last cannot do better.
    const std::int64_t next = std::min(
        sweeps_for_target(r.counted, r.max_se, o.mcse_target), cap - r.sweeps);
    if (next <= r.counted) break;
    sweeps = next;
    burn = 0;
  }
  r.mcse_reached = o.mcse_target > 0 && r.max_se <= o.mcse_target;
  r.worst = worst_rows(r.rhat, 5);
  r.library_seconds = state.library_seconds();
  return r;
}
}  // namespace

posterior_result posterior(const samplers &lib, const checked_screening &s,
                           const model &m, const chain_options &o,
                           const progress_factory &prog) {
  check(m);
  check(o);
  const allocation_note allocating =
      check_chain_memory(s, o.chains, o.max_unif);
  check_possible(s, m, true);
  const std::vector<block> blocks = make_blocks(
      build_tdata(s, start_state::own_tests), o.block_rows, o.threads);
  return run_posterior(&lib, nullptr, blocks,
                       static_cast<std::int32_t>(s.data().rows.size()), m, o,
                       prog);
}

posterior_cells cells_for_posterior(const screening_tests &s,
                                    const accuracy_model &a,
                                    const chain_options &o,
                                    const progress_factory &prog) {
  // Data impossible under the accuracies, and pools outside a dilution
  // table, are refused here; what the exact engine refuses after that is
  // a structure beyond its reach.
  check_possible(s, a);
  posterior_cells c;
  try {
    const exact_result mle = estimate_exact(s, a);
    c.p = mle.p;
    c.identified = mle.identified;
    return c;
  } catch (const input_error &e) {
    c.exact = false;
    c.beyond_exact = e.what();
  }
  estimate_options eo;
  eo.mcem.chains = o.chains;
  eo.seed = o.seed;
  eo.threads = o.threads;
  const estimate_result r = estimate(s, a, eo, prog);
  c.p = r.p;
  c.mcse = r.mcse;
  return c;
}

posterior_result posterior(const screening_tests &s, const accuracy_model &a,
                           const cell4 &cellp, const chain_options &o,
                           const progress_factory &prog) {
  model m;
  m.sens = a.individual.sens;
  m.spec = a.individual.spec;
  m.cellp = cellp;
  check(m);
  check(a);
  check(o);
  const allocation_note allocating =
      check_chain_memory(s, o.chains, o.max_unif);
  check_possible(s, a, &cellp);
  const std::vector<block> blocks = make_blocks(s, o.block_rows, o.threads);
  return run_posterior(nullptr, &a, blocks, s.nind(), m, o, prog);
}

}  // namespace pairgibbs::host
