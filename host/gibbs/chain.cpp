// chain.cpp - one Gibbs chain run in bounded chunks of sweeps; see chain.h.
#include "host/gibbs/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "host/util/errors.h"
#include "host/util/interrupt.h"
#include "host/util/progress.h"

namespace pairgibbs::host {

namespace {
// The samplers take their sweep numbers as 32-bit integers and the tallies are 32-bit too, so this
// bounds both.
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}
}  // namespace

// Throws usage_error at the first option out of range. Later tests lean on earlier ones: the range
// for max_sweeps assumes that sweeps has passed.
void check(const chain_options &o) {
  if (o.sweeps < 1 || o.sweeps > int32_max)
    throw usage_error(
        fmt::format("sweeps must be in 1..{}, not {}", int32_max, o.sweeps));
  // Burn-in must stay strictly below the sweeps, so that at least one sweep is counted.
  if (o.burn < 0 || o.burn >= o.sweeps)
    throw usage_error(fmt::format(
        "burn-in must be at least 0 and below the {} sweeps, not {}", o.sweeps,
        o.burn));
  if (o.chains < 1)
    throw usage_error(
        fmt::format("chains must be at least 1, not {}", o.chains));
  if (o.threads < 0)
    throw usage_error(fmt::format(
        "threads must be 0 (automatic) or more, not {}", o.threads));
  if (o.max_unif < 1)
    throw usage_error("the uniform buffer must hold at least one number");
  if (o.block_rows < 1)
    throw usage_error(
        fmt::format("blocks must hold at least one row, not {}", o.block_rows));
  // Written as a negated comparison so that NaN is refused as well; the second test refuses
  // infinity.
  if (!(o.mcse_target >= 0) || !std::isfinite(o.mcse_target))
    throw usage_error(fmt::format(
        "the MC standard error target must be 0 (none) or positive, not {}",
        o.mcse_target));
  if (o.max_sweeps != 0 &&
      (o.max_sweeps < o.sweeps || o.max_sweeps > int32_max))
    throw usage_error(
        fmt::format("max sweeps must be 0 (the sweeps) or in {}..{}, not {}",
                    o.sweeps, int32_max, o.max_sweeps));
}

chain::chain(const samplers &lib, tdata start, std::uint64_t seed,
             std::uint64_t index, std::size_t max_unif)
    : chain(lib, std::move(start), chain_engine(seed, index), max_unif) {}

// `start` is moved into the chain, so the checks read state_. set_chunk comes last because it
// needs nind(), which a library chain takes from the matrix.
chain::chain(const samplers &lib, tdata start, engine rng, std::size_t max_unif)
    : lib_(lib), state_(std::move(start)), rng_(rng) {
  check_tdata(state_);
  if (!lib_.loaded()) throw internal_error("chain: samplers not loaded");
  set_chunk(max_unif);
}

chain::chain(general_sweep sweep, engine rng, std::size_t max_unif)
    : general_(std::make_unique<general_sweep>(std::move(sweep))), rng_(rng) {
  // This check must come before set_chunk, which divides by nind(). In this kind of chain state_
  // stays empty and lib_ is not used.
  if (general_->nind() < 1)
    throw internal_error("chain: a general sweep over no individual");
  set_chunk(max_unif);
}

// Whole sweeps per chunk, so that a sweep's uniforms are never split. With max_unif = 1000, 300
// individuals give 3 sweeps; 5000 individuals would give 0, which is raised to 1, and the buffer
// then grows past max_unif to hold that one sweep.
void chain::set_chunk(std::size_t max_unif) {
  const std::size_t per_chunk =
      std::max<std::size_t>(1, max_unif / static_cast<std::size_t>(nind()));
  chunk_ =
      static_cast<std::int32_t>(std::min<std::size_t>(per_chunk, int32_max));
}

void chain::tally(const model &m, std::int64_t sweeps, std::int64_t burn,
                  std::vector<std::int32_t> &counts, progress *prog) {
  const std::size_t nind = static_cast<std::size_t>(this->nind());
  // Only an empty vector is zeroed. One that already has the right size is added to, which lets a
  // run be continued into the same counts.
  if (counts.empty()) counts.assign(nind * 4, 0);
  if (counts.size() != nind * 4)
    throw internal_error(fmt::format(
        "chain: tally of {} counts for {} individuals", counts.size(), nind));
  tally(m, sweeps, burn, counts.data(), prog);
}

void chain::tally(const model &m, std::int64_t sweeps, std::int64_t burn,
                  std::int32_t *counts, progress *prog) {
  run_tally(m, sweeps, burn, counts, nullptr, prog);
}

void chain::tally_by_sweep(const model &m, std::int64_t sweeps,
                           std::int64_t burn, std::int32_t *counts,
                           std::int32_t *cells, progress *prog) {
  run_tally(m, sweeps, burn, counts, cells, prog);
}

// Counts the cells from the two status columns, which lie one after the other at the start of the
// column-major matrix and must hold 0 or 1. For 10 individuals with 4 ones in the first, 3 in the
// second and 2 in both, the cells are 5, 2, 1 and 2.
void chain::count_cells(std::int32_t *cells) const {
  const std::size_t n = static_cast<std::size_t>(state_.nind);
  const std::int32_t *s1 = state_.data(), *s2 = s1 + n;
  std::int32_t one = 0, two = 0, both = 0;
  for (std::size_t j = 0; j < n; ++j) {
    one += s1[j];
    two += s2[j];
    both += s1[j] & s2[j];
  }
  cells[0] = state_.nind - one - two + both;
  cells[1] = one - both;
  cells[2] = two - both;
  cells[3] = both;
}

// Shared by the three public tallies. A null `cells` means no counts by sweep; otherwise it must
// have room for 4 (sweeps - burn) numbers. Both the chain's state and its stream move on, burn-in
// included.
void chain::run_tally(const model &m, std::int64_t sweeps, std::int64_t burn,
                      std::int32_t *counts, std::int32_t *cells,
                      progress *prog) {
  const std::size_t nind = static_cast<std::size_t>(this->nind());
  if (sweeps < 0 || burn < 0)
    throw internal_error(
        fmt::format("chain: {} sweeps with burn-in {}", sweeps, burn));
  // Every counted sweep adds one to one cell of every row, so no count can
  // pass the largest row total plus the counted sweeps. The rows need not
  // agree: a caller may have added counts of its own.
  const std::int64_t counted = std::max<std::int64_t>(0, sweeps - burn);
  std::int64_t already = 0;
  // With nothing to count the tally cannot grow, so the scan is skipped. The sum starts from a
  // 64-bit value, so adding a row's four counts cannot overflow.
  if (counted > 0)
    for (std::size_t j = 0; j < nind; ++j)
      already =
          std::max(already, std::int64_t{counts[j]} + counts[nind + j] +
                                counts[2 * nind + j] + counts[3 * nind + j]);
  // Checked before the first sweep, so that a refusal leaves the counts, the state and the stream
  // as they were.
  if (already + counted > int32_max)
    throw internal_error(fmt::format(
        "chain: {} counted sweeps on top of {} overflow the 32-bit tally",
        counted, already));

  const std::int32_t nind32 = this->nind();
  // With 12 sweeps, burn = 5 and chunks of 4, s0 is 0, 4 and 8 and the chunk burn-ins are 4, 1 and
  // 0. The last chunk is shorter when chunk_ does not divide the sweeps.
  for (std::int64_t s0 = 0; s0 < sweeps; s0 += chunk_) {
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(chunk_, sweeps - s0));
    // Polled before the chunk takes any number from the stream, so a stop here falls between whole
    // chunks, with state_, rng_ and done_ in step.
    stop_if_interrupted();
    // Continuing a chain: sweep s0 + i of this call is sweep i of the chunk,
    // so the chunk's burn-in is what remains of the call's.
    const std::int32_t nburn =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(burn - s0, 0, n));
    const std::size_t need = nind * static_cast<std::size_t>(n);
    // The buffer only grows. A shorter chunk uses the front of it and draws just `need` numbers,
    // so the stream advances by one per individual and sweep whatever the chunk size.
    if (unif_.size() < need) unif_.resize(need);
    fill_uniform(rng_, unif_.data(), need);
    if (general_) {
      // The sweep writes each counted sweep's cells itself.
      const auto t0 = clock_type::now();
      general_->run(m.cellp, n, nburn, unif_.data(), counts, cells);
      lib_seconds_ += seconds_since(t0);
      // Burn-in sweeps take no place in `cells`, so the pointer moves by four for each counted
      // sweep of the chunk.
      if (cells) cells += 4 * static_cast<std::size_t>(n - nburn);
    } else if (!cells) {
      // Without counts by sweep, one library call covers the whole chunk.
      const auto t0 = clock_type::now();
      lib_.tally(&nind32, state_.data(), &n, &nburn, m.sens.data(),
                 m.spec.data(), m.cellp.data(), counts, unif_.data());
      lib_seconds_ += seconds_since(t0);
    } else {
      // The matrix shows only the state after a call returns, so counting the cells of each sweep
      // takes one call per sweep.
      const std::int32_t one = 1;
      for (std::int32_t i = 0; i < n; ++i) {
        // With one sweep per call, the call's burn-in is 1 to leave the sweep out of the tally and
        // 0 to count it.
        const std::int32_t skip = i < nburn ? 1 : 0;
        const auto t0 = clock_type::now();
        // Sweep i gets the i-th stretch of nind uniforms, the numbers it would use in a call over
        // the whole chunk.
        lib_.tally(&nind32, state_.data(), &one, &skip, m.sens.data(),
                   m.spec.data(), m.cellp.data(), counts,
                   unif_.data() + nind * static_cast<std::size_t>(i));
        // The time is taken before count_cells runs, so that the host's own counting is not booked
        // as library time.
        lib_seconds_ += seconds_since(t0);
        if (!skip) {
          count_cells(cells);
          cells += 4;
        }
      }
    }
    // Burn-in sweeps count as done too.
    done_ += n;
    if (prog) prog->advance(n);
  }
}

// Runs in chunks like run_tally, from the same state and stream, so score and tally calls may
// follow one another as one chain. It has no burn-in: every sweep gives a row. Zero sweeps return
// an empty vector and draw nothing.
std::vector<std::array<double, 3>> chain::score(const model &m,
                                                std::int64_t sweeps,
                                                progress *prog) {
  if (sweeps < 0) throw internal_error(fmt::format("chain: {} sweeps", sweeps));
  const std::size_t nind = static_cast<std::size_t>(this->nind());
  std::vector<std::array<double, 3>> rows(static_cast<std::size_t>(sweeps));
  std::vector<double> buf;
  const std::int32_t nind32 = this->nind();
  for (std::int64_t s0 = 0; s0 < sweeps; s0 += chunk_) {
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(chunk_, sweeps - s0));
    stop_if_interrupted();
    const std::size_t need = nind * static_cast<std::size_t>(n);
    if (unif_.size() < need) unif_.resize(need);
    fill_uniform(rng_, unif_.data(), need);
    // Reset for each chunk and sized to its n, since n is also the column length used when the
    // scores are read back.
    buf.assign(static_cast<std::size_t>(n) * 3, 0.0);
    const auto t0 = clock_type::now();
    // The general sweep gets null for both counts and cells, so only the scores are asked for.
    if (general_)
      general_->run(m.cellp, n, 0, unif_.data(), nullptr, nullptr, buf.data());
    else
      lib_.score(&nind32, state_.data(), &n, m.sens.data(), m.spec.data(),
                 m.cellp.data(), buf.data(), unif_.data());
    lib_seconds_ += seconds_since(t0);
    // The buffer is column-major, n scores for each k, and is turned into one row per sweep. With
    // n = 4, sweep i = 1 and k = 2 reads buf[9].
    for (std::int32_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k)
        rows[static_cast<std::size_t>(s0 + i)][k] =
            buf[static_cast<std::size_t>(k) * static_cast<std::size_t>(n) +
                static_cast<std::size_t>(i)];
    done_ += n;
    if (prog) prog->advance(n);
  }
  return rows;
}

std::vector<chain> make_chains(const samplers &lib, const tdata &start,
                               const chain_options &o) {
  std::vector<chain> chains;
  // A negative number of chains would become a huge size in the cast, so it is taken as 0; the
  // loop then adds nothing.
  chains.reserve(static_cast<std::size_t>(std::max(o.chains, 0)));
  for (int c = 0; c < o.chains; ++c)
    chains.emplace_back(lib, start, o.seed, static_cast<std::uint64_t>(c),
                        o.max_unif);
  return chains;
}

namespace {
// A chain's tally and its buffer of uniforms, in bytes.
std::uint64_t tally_and_uniforms(std::uint64_t nind, std::uint64_t max_unif) {
  // Four 32-bit counts per individual, and 8 bytes per uniform. The larger of max_unif and nind is
  // used because a chunk holds at least one sweep: 1000 individuals with max_unif = 500 need 16000
  // + 8000 bytes.
  return nind * 4 * 4 + std::max(max_unif, nind) * 8;
}

allocation_note check_chains_fit(int chains, std::int64_t nind,
                                 std::uint64_t each) {
  // The check comes first, so the note is made only once the chains are found to fit. The caller
  // must keep the returned note while it allocates.
  check_fits("chains", static_cast<std::uint64_t>(chains), each, "--chains");
  return allocation_note(
      fmt::format("the state of {} chains over {} individuals ({} each)",
                  chains, nind, human_bytes(static_cast<double>(each))));
}
}  // namespace

std::vector<chain> make_chains(const screening_tests &s,
                               const accuracy_model &a,
                               const chain_options &o) {
  std::vector<chain> chains;
  chains.reserve(static_cast<std::size_t>(std::max(o.chains, 0)));
  // Each chain builds its own sweep from s and a, and chain c uses stream c, as on the samplers'
  // route.
  for (int c = 0; c < o.chains; ++c)
    chains.push_back(general_chain(
        s, a, chain_engine(o.seed, static_cast<std::uint64_t>(c)), o.max_unif));
  return chains;
}

// The comparison is exact, so a pooled stage that differs in the last bit already calls for the
// general sweep. With no pooled stage listed and no dilution table the answer is true.
bool samplers_take(const accuracy_model &a) {
  if (!a.dilution.empty()) return false;
  for (const test_accuracy &p : a.pooled)
    if (p.sens != a.individual.sens || p.spec != a.individual.spec)
      return false;
  return true;
}

chain general_chain(const screening_tests &s, const accuracy_model &a,
                    engine rng, std::size_t max_unif) {
  general_sweep g(s, a);
  std::vector<std::uint8_t> cells(s.ids.size(), 0);
  // Only individual-stage tests with a single member set a cell; their outcome is used directly as
  // the starting cell. Tests are read in order, so a later one replaces an earlier one, and
  // individuals without one keep 0.
  for (std::size_t t = 0; t < s.ntests(); ++t)
    if (s.stages[t] == individual_stage && s.size(t) == 1)
      cells[static_cast<std::size_t>(
          s.members[static_cast<std::size_t>(s.offsets[t])])] = s.outcomes[t];
  // The start must be set before the sweep is moved into the chain.
  g.start(cells);
  return chain(std::move(g), rng, max_unif);
}

std::uint64_t chain_bytes(const screening_tests &s, std::uint64_t max_unif) {
  const std::uint64_t nind = s.ids.size(), tests = s.ntests();
  const std::uint64_t covered = s.members.size();
  // The sweep: per individual its tests' start, key and cell; per
  // membership the test's index; per test two counts of positives. Then
  // the tally and the uniforms. Its threshold tables hold a few entries
  // per kind of individual, which the data's size does not drive.
  const std::uint64_t sweep = nind * (8 + 4 + 1) + covered * 4 + tests * 8;
  return sweep + tally_and_uniforms(nind, max_unif);
}

allocation_note check_chain_memory(const screening_tests &s, int chains,
                                   std::uint64_t max_unif) {
  return check_chains_fit(chains, s.nind(), chain_bytes(s, max_unif));
}

std::uint64_t chain_bytes(const checked_screening &s, std::uint64_t max_unif) {
  // At least 1, so that the width below never falls under the 7 fixed columns, even if no pool is
  // reported.
  const std::uint64_t largest =
      static_cast<std::uint64_t>(std::max(1, s.largest_pool()));
  const std::uint64_t nind = s.rows().size();
  // Matrix columns: two statuses, four outcomes, psize, the pool mates.
  const std::uint64_t matrix = nind * (7 + largest - 1) * 4;
  return matrix + tally_and_uniforms(nind, max_unif);
}

allocation_note check_chain_memory(const checked_screening &s, int chains,
                                   std::uint64_t max_unif) {
  return check_chains_fit(chains, s.nind(), chain_bytes(s, max_unif));
}

}  // namespace pairgibbs::host
