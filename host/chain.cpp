/*
 * Advances sampler chains over a testing-data matrix and runs jobs, such as chains, on several
 * threads. A chain keeps its matrix, random engine and uniform buffer between calls, so each call
 * to tally or score continues from the state the last one left. Both methods split the requested
 * sweeps into chunks, draw fresh uniforms for each chunk and hand them to the loaded sampler,
 * which updates the matrix in place. Options are validated separately from the chain, which makes
 * its own checks on what it is given.
 */
#include "host/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/progress.h"

namespace pairgibbs::host {

namespace {
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}
}  // namespace

void check(const chain_options &o) {
  if (o.sweeps < 1 || o.sweeps > int32_max)
    throw std::invalid_argument(
        fmt::format("sweeps must be in 1..{}, not {}", int32_max, o.sweeps));
  // At least one sweep must be left to count: with 100 sweeps a burn-in of 99 passes and 100 is
  // refused. chain::tally itself is looser and then counts nothing.
  if (o.burn < 0 || o.burn >= o.sweeps)
    throw std::invalid_argument(fmt::format(
        "burn-in must be at least 0 and below the {} sweeps, not {}", o.sweeps,
        o.burn));
  if (o.chains < 1)
    throw std::invalid_argument(
        fmt::format("chains must be at least 1, not {}", o.chains));
  if (o.threads < 0)
    throw std::invalid_argument(fmt::format(
        "threads must be 0 (automatic) or more, not {}", o.threads));
  if (o.max_unif < 1)
    throw std::invalid_argument(
        "the uniform buffer must hold at least one number");
}

chain::chain(const samplers &lib, tdata start, std::uint64_t seed,
             std::uint64_t index, std::size_t max_unif)
    : lib_(lib), state_(std::move(start)), rng_(chain_engine(seed, index)) {
  // The checks read state_, since start has already been moved from.
  check_tdata(state_);
  if (!lib_.loaded())
    throw std::invalid_argument("chain: samplers not loaded");
  // Each sweep uses one uniform per individual: room for 1000 numbers and 300 individuals gives
  // chunks of 3 sweeps. With more individuals than max_unif the quotient is 0, so one sweep is
  // still run and the buffer exceeds the limit.
  const std::size_t per_chunk = std::max<std::size_t>(
      1, max_unif / static_cast<std::size_t>(state_.nind));
  chunk_ =
      static_cast<std::int32_t>(std::min<std::size_t>(per_chunk, int32_max));
}

// Burn-in is relative to this call, not to the chain's whole history. Non-empty counts are added
// to, so a tally can be built over several calls. Every refusal comes before the first sweep and
// leaves the state where it was.
void chain::tally(const model &m, std::int64_t sweeps, std::int64_t burn,
                  std::vector<std::int32_t> &counts, progress *prog) {
  const std::size_t nind = static_cast<std::size_t>(state_.nind);
  if (sweeps < 0 || burn < 0)
    throw std::invalid_argument(
        fmt::format("chain: {} sweeps with burn-in {}", sweeps, burn));
  if (counts.empty()) counts.assign(nind * 4, 0);
  if (counts.size() != nind * 4)
    throw std::invalid_argument(fmt::format(
        "chain: tally of {} counts for {} individuals", counts.size(), nind));
  // Every counted sweep adds one to exactly one cell of every row, so row 1
  // holds the largest count there can be.
  const std::int64_t counted = std::max<std::int64_t>(0, sweeps - burn);
  // Counts are stored cell by cell, nind at a time, so these four entries are row 1. Widening the
  // first makes the whole sum 64-bit.
  const std::int64_t already = std::int64_t{counts[0]} + counts[nind] +
                               counts[2 * nind] + counts[3 * nind];
  if (already + counted > int32_max)
    throw std::invalid_argument(fmt::format(
        "chain: {} counted sweeps on top of {} overflow the 32-bit tally",
        counted, already));

  const std::int32_t nind32 = state_.nind;
  // With 10 sweeps, burn-in 4 and chunks of 3, the chunks run 3, 3, 3 and 1 sweeps with burn-ins
  // 3, 1, 0 and 0, which counts 6 sweeps.
  for (std::int64_t s0 = 0; s0 < sweeps; s0 += chunk_) {
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(chunk_, sweeps - s0));
    // Continuing a chain: sweep s0 + i of this call is sweep i of the chunk,
    // so the chunk's burn-in is what remains of the call's.
    const std::int32_t nburn =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(burn - s0, 0, n));
    const std::size_t need = nind * static_cast<std::size_t>(n);
    // The buffer only grows; a shorter last chunk fills and uses just its front.
    if (unif_.size() < need) unif_.resize(need);
    fill_uniform(rng_, unif_.data(), need);
    const auto t0 = clock_type::now();
    lib_.tally(&nind32, state_.data(), &n, &nburn, m.sens.data(),
               m.spec.data(), m.cellp.data(), counts.data(), unif_.data());
    lib_seconds_ += seconds_since(t0);
    done_ += n;
    if (prog) prog->advance(n);
  }
}

std::vector<std::array<double, 3>> chain::score(const model &m,
                                                std::int64_t sweeps,
                                                progress *prog) {
  if (sweeps < 0)
    throw std::invalid_argument(fmt::format("chain: {} sweeps", sweeps));
  const std::size_t nind = static_cast<std::size_t>(state_.nind);
  std::vector<std::array<double, 3>> rows(static_cast<std::size_t>(sweeps));
  std::vector<double> buf;
  const std::int32_t nind32 = state_.nind;
  for (std::int64_t s0 = 0; s0 < sweeps; s0 += chunk_) {
    const std::int32_t n =
        static_cast<std::int32_t>(std::min<std::int64_t>(chunk_, sweeps - s0));
    const std::size_t need = nind * static_cast<std::size_t>(n);
    if (unif_.size() < need) unif_.resize(need);
    fill_uniform(rng_, unif_.data(), need);
    // Zeroed for each chunk, so nothing from the chunk before carries over.
    buf.assign(static_cast<std::size_t>(n) * 3, 0.0);
    const auto t0 = clock_type::now();
    lib_.score(&nind32, state_.data(), &n, m.sens.data(), m.spec.data(),
               m.cellp.data(), buf.data(), unif_.data());
    lib_seconds_ += seconds_since(t0);
    // The sampler's buffer holds n values for each score in turn, while the result has one row per
    // sweep. With n = 5, the third score of the chunk's second sweep is at 2 * 5 + 1 = 11.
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
  // A negative count would turn into a huge size here; clamped, it yields no chains.
  chains.reserve(static_cast<std::size_t>(std::max(o.chains, 0)));
  for (int c = 0; c < o.chains; ++c)
    chains.emplace_back(lib, start, o.seed, static_cast<std::uint64_t>(c),
                        o.max_unif);
  return chains;
}

void parallel_for(int threads, std::size_t n,
                  const std::function<void(std::size_t)> &job) {
  std::size_t t = threads > 0 ? static_cast<std::size_t>(threads) : n;
  // Automatic mode starts one thread per job, up to the hardware's count. That count may be
  // reported as 0 when unknown, and then sets no limit.
  if (threads <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0) t = std::min<std::size_t>(t, hw);
  }
  t = std::min(t, n);
  if (t <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto worker = [&] {
    // The atomic counter hands each index to one worker, so long jobs do not hold up a fixed share
    // of the others.
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        // Only the first exception is kept; jobs already running still finish.
        if (!failure) failure = std::current_exception();
        next.store(n);  // start no further jobs
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(t);
  for (std::size_t k = 0; k < t; ++k) pool.emplace_back(worker);
  // After the joins no worker can touch failure, so it is read without the lock.
  for (auto &th : pool) th.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pairgibbs::host
