// pairtally.cpp - the entry point pairtally_: sweeps with a burn-in, and a
// count per individual and cell of the draws after it.
#include "drawpair.h"
#include "pairgibbs.h"
#include "sweep.h"

using namespace pairgibbs::kernel;

namespace {

// Counts each row's cell in its own row of tally, in counted sweeps.
template <bool counted>
class tally_sink {
 public:
  static constexpr bool wants = counted;
  tally_sink(std::int32_t *tally, std::ptrdiff_t nind)
      : col_{tally, tally + nind, tally + 2 * nind, tally + 3 * nind} {}
  void take(std::ptrdiff_t j0, unsigned cell) {
    // Wraps, never overflows.
    std::int32_t &c = col_[cell][j0];
    c = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + 1u);
  }

 private:
  std::int32_t *col_[4];  // tally column of each cell
};

// One sweep; out of line, so each variant's loop gets the registers to
// itself.
template <bool counted, bool binary, class Sweeper>
[[gnu::noinline]] void tally_sweep(Sweeper &sw, std::int32_t *tdata,
                                   std::ptrdiff_t nind, const double *u,
                                   std::int32_t *tally) {
  tally_sink<counted> sink(tally, nind);
  sw.template sweep<binary>(tdata, nind, u, sink);
}

// The call's sweeps. Every sweep leaves 0/1 statuses; only the caller's
// can be others.
template <class Sweeper>
void tally_sweeps(Sweeper &sw, std::int32_t *tdata, std::ptrdiff_t nind,
                  std::int32_t niter, std::int32_t nburn, const double *unif,
                  std::int32_t *tally) {
  bool binary = binary_statuses(tdata, nind);
  const double *u = unif;
  for (std::int32_t i = 1; i <= niter; ++i, u += nind, binary = true) {
    if (i > nburn) {
      if (binary)
        tally_sweep<true, true>(sw, tdata, nind, u, tally);
      else
        tally_sweep<true, false>(sw, tdata, nind, u, tally);
    } else {
      if (binary)
        tally_sweep<false, true>(sw, tdata, nind, u, tally);
      else
        tally_sweep<false, false>(sw, tdata, nind, u, tally);
    }
  }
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
  with_sweeper(par, niter, nind, [&](auto &sw) {
    tally_sweeps(sw, tdata, nind, niter, nburn, unif, tally);
  });
}
