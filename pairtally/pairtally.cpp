// pairtally.cpp - the entry point pairtally_: sweeps with a burn-in, and a
// count per individual and cell of the draws after it.
#include "drawpair.h"
#include "pairgibbs.h"

using namespace pairgibbs::kernel;

namespace {

// One sweep; returns how many rows drew a cell other than (0,0). Out of
// line, so each variant's loop gets the registers to itself.
template <bool counted, bool guess>
[[gnu::noinline]] std::ptrdiff_t tally_sweep(
    std::int32_t *tdata, std::ptrdiff_t nind, const double *u,
    const draw_params &par, threshold_cache &cache, std::int32_t *tally) {
  std::ptrdiff_t others = 0;
  for (std::ptrdiff_t j0 = 0; j0 < nind; ++j0) {
    const int cell = draw_pair<guess>(tdata, nind, j0, u[j0], par, cache);
    others += cell != 0;
    if (!counted) continue;
    if (guess) {
      // The cell came from predicted branches, so each path's address is
      // known at once. Wraps, never overflows.
      std::int32_t &c = cell == 0 ? tally[j0] : tally[cell * nind + j0];
      c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + 1u);
      continue;
    }
    // All four counts take their pick, 1 or 0: the stores' addresses then
    // do not wait for the draw, so they hold back no later load (one store
    // at the drawn cell's address measurably does). Wraps, never overflows.
    for (int k = 0; k < 4; ++k) {
      std::int32_t &c = tally[k * nind + j0];
      c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) +
                                    static_cast<std::uint32_t>(cell == k));
    }
  }
  return others;
}

}  // namespace

extern "C" void pairtally_(const int32_t *nind_, int32_t *tdata,
                           const int32_t * /*nspare*/, const int32_t *niter_,
                           const int32_t *nburn_, const double *sens,
                           const double *spec, const double *cellp,
                           int32_t *tally, const double *unif) {
  const std::ptrdiff_t nind = *nind_;
  const std::int32_t niter = *niter_;
  draw_params par;
  for (int k = 0; k < 4; ++k) par.cellp[k] = cellp[k];
  if (niter <= 0 || nind <= 0) return;

  const std::int32_t nburn = *nburn_;
  take_rates(par, sens, spec);
  threshold_cache cache;

  bool guess = true;
  const double *u = unif;
  for (std::int32_t i = 1; i <= niter; ++i, u += nind) {
    std::ptrdiff_t others;
    if (i > nburn)
      others =
          guess ? tally_sweep<true, true>(tdata, nind, u, par, cache, tally)
                : tally_sweep<true, false>(tdata, nind, u, par, cache, tally);
    else
      others =
          guess ? tally_sweep<false, true>(tdata, nind, u, par, cache, tally)
                : tally_sweep<false, false>(tdata, nind, u, par, cache, tally);
    guess = guess_next(others, nind);
  }
}
