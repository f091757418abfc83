// chain.h - Gibbs chains over one screening: the uniform numbers, bounded
// chunks, continuation, and several chains on threads.
#ifndef PAIRGIBBS_HOST_GIBBS_CHAIN_H
#define PAIRGIBBS_HOST_GIBBS_CHAIN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/gibbs/api.h"
#include "host/gibbs/blocks.h"
#include "host/gibbs/general_sweep.h"
#include "host/gibbs/samplers.h"
#include "host/gibbs/tdata.h"
#include "host/util/memory.h"
#include "host/util/parallel.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

class progress;

// chain_options, default_max_unif and check(chain_options) are in
// host/gibbs/api.h.

// One chain: its own state and its own stream. Its sweeps are the
// samplers' over their matrix (two-stage data, one accuracy for every test)
// or the general sweep's over any set of tests (general_sweep.h); either
// takes one uniform per individual and sweep from the stream, in the same
// order, so that the routes run and seed both alike. Every call continues
// where the previous one stopped; splitting a run into chunks, or into
// several calls, draws exactly the same statuses as one long call would.
class chain {
 public:
  chain(const samplers &lib, tdata start, std::uint64_t seed,
        std::uint64_t index, std::size_t max_unif = default_max_unif);
  chain(const samplers &lib, tdata start, engine rng,
        std::size_t max_unif = default_max_unif);
  // The general sweep's chain, from the sweep's state. Its accuracies are
  // its own (general_sweep::set_accuracy): of the models passed below it
  // reads cellp alone.
  chain(general_sweep sweep, engine rng,
        std::size_t max_unif = default_max_unif);

  // Runs `sweeps` sweeps with model m and adds, for every sweep after the
  // first `burn` of this call, each individual's drawn cell into `counts`
  // (nind x 4, column-major, as the library's tally; resized and zeroed when
  // empty). Throws internal_error if a count would pass 2^31 - 1.
  void tally(const model &m, std::int64_t sweeps, std::int64_t burn,
             std::vector<std::int32_t> &counts, progress *prog = nullptr);
  // The same into nind x 4 counts at `counts`.
  void tally(const model &m, std::int64_t sweeps, std::int64_t burn,
             std::int32_t *counts, progress *prog = nullptr);
  // The same, and each counted sweep's number of individuals in each cell
  // into cells[4 i + k] for the i-th counted sweep of this call (sweeps -
  // burn of them). The library runs one sweep per call within each chunk,
  // which draws exactly the same.
  void tally_by_sweep(const model &m, std::int64_t sweeps, std::int64_t burn,
                      std::int32_t *counts, std::int32_t *cells,
                      progress *prog = nullptr);

  // Runs `sweeps` sweeps with model m and returns one complete-data score row
  // per sweep: d/dp(k) of sum n(k) log p(k) for k = 0, 1, 2, cell 3 the
  // reference, at p = m.cellp.
  std::vector<std::array<double, 3>> score(const model &m, std::int64_t sweeps,
                                           progress *prog = nullptr);

  // The samplers' matrix (the library's chains only).
  const tdata &state() const { return state_; }
  // The general sweep (null on the library's chains).
  general_sweep *general() { return general_.get(); }
  const general_sweep *general() const { return general_.get(); }
  std::int32_t nind() const {
    return general_ ? general_->nind() : state_.nind;
  }
  // Sweeps run so far by this chain.
  std::int64_t sweeps_done() const { return done_; }
  // Sweeps per library call (from max_unif and nind).
  std::int32_t chunk_sweeps() const { return chunk_; }
  // Seconds spent inside library calls (or the general sweep) so far, for
  // the benchmark.
  double library_seconds() const { return lib_seconds_; }

 private:
  samplers lib_;
  tdata state_;
  std::unique_ptr<general_sweep> general_;
  engine rng_;
  std::int32_t chunk_ = 1;
  std::vector<double> unif_;
  void set_chunk(std::size_t max_unif);
  void run_tally(const model &m, std::int64_t sweeps, std::int64_t burn,
                 std::int32_t *counts, std::int32_t *cells, progress *prog);
  // The state's number of individuals in each cell into cells[0..4).
  void count_cells(std::int32_t *cells) const;
  std::int64_t done_ = 0;
  double lib_seconds_ = 0;
};

// Bytes one chain holds for this screening: its copy of the samplers'
// matrix, its tally and its buffer of `max_unif` uniforms.
std::uint64_t chain_bytes(const checked_screening &s, std::uint64_t max_unif);

// Refuses (memory_error, naming --chains) `chains` chains over this
// screening when their state would not fit in the machine's memory; the
// note returned names the chains' state for a handler of std::bad_alloc
// while it lives. The Gibbs entry points call it before they allocate.
[[nodiscard]] allocation_note check_chain_memory(
    const checked_screening &s, int chains,
    std::uint64_t max_unif = default_max_unif);

// Chains 0..o.chains-1 over copies of `start`, stream c for chain c.
std::vector<chain> make_chains(const samplers &lib, const tdata &start,
                               const chain_options &o);
// The same over any set of tests by the general sweep.
std::vector<chain> make_chains(const screening_tests &s,
                               const accuracy_model &a, const chain_options &o);

// Whether the samplers can sweep a screening under these accuracies: one
// accuracy for every test (every pooled stage listed the individual one,
// no dilution table), the pair they take. The routes take the samplers on
// two-stage data when it holds, and the general sweep otherwise (on
// two-stage data through tests_of()).
bool samplers_take(const accuracy_model &a);

// The general sweep's chain over s with accuracies a, starting where the
// samplers' chains start: each individual at its own last test's outcome,
// 00 where it has none.
chain general_chain(const screening_tests &s, const accuracy_model &a,
                    engine rng, std::size_t max_unif = default_max_unif);

// Bytes one general chain holds for s, and the refusal of chains that would
// not fit, as for two-stage data.
std::uint64_t chain_bytes(const screening_tests &s, std::uint64_t max_unif);
[[nodiscard]] allocation_note check_chain_memory(
    const screening_tests &s, int chains,
    std::uint64_t max_unif = default_max_unif);

}  // namespace pairgibbs::host

#endif
