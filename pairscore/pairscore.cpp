// pairscore.cpp - the entry point pairscore_: sweeps, and per sweep the
// complete-data score of the cell probabilities, cell 4 the reference.
#include "drawpair.h"
#include "pairgibbs.h"

using namespace pairgibbs::kernel;

namespace {

// Increments of one individual to the three score columns, by drawn cell:
// column k becomes (s + plus[cell][k]) - minus[cell]. plus and minus are
// pick / cellp, formed once; 0 / cellp keeps its sign or NaN.
struct score_steps {
  double plus[4][3];
  double minus[4];
  // With every cellp positive and cellp(4) finite, each pick of 0 divides
  // to +0 and (s + a) - b equals s + (a - b) bit for bit, -0 included, so
  // one addition per column does.
  bool single;
  double step[4][3];
};

score_steps make_steps(const double cellp[4]) {
  score_steps st;
  for (int cell = 0; cell < 4; ++cell) {
    for (int k = 0; k < 3; ++k)
      st.plus[cell][k] = (cell == k ? 1.0 : 0.0) / cellp[k];
    st.minus[cell] = (cell == 3 ? 1.0 : 0.0) / cellp[3];
  }
  st.single = cellp[0] > 0 && cellp[1] > 0 && cellp[2] > 0 && cellp[3] > 0 &&
              cellp[3] < std::numeric_limits<double>::infinity();
  for (int cell = 0; cell < 4; ++cell)
    for (int k = 0; k < 3; ++k)
      st.step[cell][k] = cell == 3 ? -st.minus[3] : st.plus[cell][k];
  return st;
}

// One sweep with the score row held in registers; storing it only at the
// end gives the same doubles as storing after every individual. Returns
// how many rows drew a cell other than (0,0).
template <bool single, bool guess>
[[gnu::noinline]] std::ptrdiff_t score_sweep(
    std::int32_t *tdata, std::ptrdiff_t nind, const double *u,
    const draw_params &par, threshold_cache &cache, const score_steps &st,
    double *row, std::ptrdiff_t stride) {
  double s0 = row[0], s1 = row[stride], s2 = row[2 * stride];
  std::ptrdiff_t others = 0;
  for (std::ptrdiff_t j0 = 0; j0 < nind; ++j0) {
    const int cell = draw_pair<guess>(tdata, nind, j0, u[j0], par, cache);
    others += cell != 0;
    if (single) {
      s0 = s0 + st.step[cell][0];
      s1 = s1 + st.step[cell][1];
      s2 = s2 + st.step[cell][2];
    } else {
      const double d = st.minus[cell];
      s0 = (s0 + st.plus[cell][0]) - d;
      s1 = (s1 + st.plus[cell][1]) - d;
      s2 = (s2 + st.plus[cell][2]) - d;
    }
  }
  row[0] = s0;
  row[stride] = s1;
  row[2 * stride] = s2;
  return others;
}

// The sweep variant for this call's cellp and this sweep's guess.
std::ptrdiff_t score_sweep(bool guess, std::int32_t *tdata, std::ptrdiff_t nind,
                           const double *u, const draw_params &par,
                           threshold_cache &cache, const score_steps &st,
                           double *row, std::ptrdiff_t stride) {
  if (st.single)
    return guess ? score_sweep<true, true>(tdata, nind, u, par, cache, st, row,
                                           stride)
                 : score_sweep<true, false>(tdata, nind, u, par, cache, st, row,
                                            stride);
  return guess ? score_sweep<false, true>(tdata, nind, u, par, cache, st, row,
                                          stride)
               : score_sweep<false, false>(tdata, nind, u, par, cache, st, row,
                                           stride);
}

}  // namespace

extern "C" void pairscore_(const int32_t *nind_, int32_t *tdata,
                           const int32_t * /*nspare*/, const int32_t *niter_,
                           const int32_t * /*nburn*/, const double *sens,
                           const double *spec, const double *cellp,
                           double *score, const double *unif) {
  const std::ptrdiff_t nind = *nind_;
  const std::int32_t niter = *niter_;
  draw_params par;
  for (int k = 0; k < 4; ++k) par.cellp[k] = cellp[k];
  if (niter <= 0 || nind <= 0) return;

  take_rates(par, sens, spec);
  threshold_cache cache;
  const score_steps st = make_steps(par.cellp);

  bool guess = true;
  const double *u = unif;
  for (std::int32_t i = 0; i < niter; ++i, u += nind)
    guess = guess_next(
        score_sweep(guess, tdata, nind, u, par, cache, st, score + i, niter),
        nind);
}
