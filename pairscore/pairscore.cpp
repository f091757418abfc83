// pairscore.cpp - the entry point pairscore_: sweeps, and per sweep the
// complete-data score of the cell probabilities, cell 4 the reference.
#include "drawpair.h"
#include "pairgibbs.h"
#include "sweep.h"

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

// Adds each row's increments into one sweep's score row, in row order as
// the literal driver does (sweep.h hands the cells over in that order);
// storing the sums only at the end gives the same doubles as storing them
// after every individual.
template <bool single>
class score_sink {
 public:
  static constexpr bool wants = true;
  score_sink(const score_steps &st, double *row, std::ptrdiff_t stride)
      : st_(st),
        row_(row),
        stride_(stride),
        s0_(row[0]),
        s1_(row[stride]),
        s2_(row[2 * stride]) {}

  void take(std::ptrdiff_t, unsigned cell) {
    if (single) {
      s0_ = s0_ + st_.step[cell][0];
      s1_ = s1_ + st_.step[cell][1];
      s2_ = s2_ + st_.step[cell][2];
    } else {
      const double d = st_.minus[cell];
      s0_ = (s0_ + st_.plus[cell][0]) - d;
      s1_ = (s1_ + st_.plus[cell][1]) - d;
      s2_ = (s2_ + st_.plus[cell][2]) - d;
    }
  }
  void finish() {
    row_[0] = s0_;
    row_[stride_] = s1_;
    row_[2 * stride_] = s2_;
  }

 private:
  const score_steps &st_;
  double *row_;
  std::ptrdiff_t stride_;
  double s0_, s1_, s2_;
};

// One sweep into one score row; out of line, so each variant's loop gets
// the registers to itself.
template <bool single, bool binary, class Sweeper>
[[gnu::noinline]] void score_sweep(Sweeper &sw, std::int32_t *tdata,
                                   std::ptrdiff_t nind, const double *u,
                                   const score_steps &st, double *row,
                                   std::ptrdiff_t stride) {
  score_sink<single> sink(st, row, stride);
  sw.template sweep<binary>(tdata, nind, u, sink);
  sink.finish();
}

// The call's sweeps, each in the variant for this call's cellp and the
// statuses in tdata. Every sweep leaves 0/1 statuses; only the caller's
// can be others.
template <class Sweeper>
void score_sweeps(Sweeper &sw, std::int32_t *tdata, std::ptrdiff_t nind,
                  std::int32_t niter, const double *unif, const score_steps &st,
                  double *score) {
  bool binary = binary_statuses(tdata, nind);
  const double *u = unif;
  for (std::int32_t i = 0; i < niter; ++i, u += nind, binary = true) {
    double *row = score + i;
    if (st.single) {
      if (binary)
        score_sweep<true, true>(sw, tdata, nind, u, st, row, niter);
      else
        score_sweep<true, false>(sw, tdata, nind, u, st, row, niter);
    } else {
      if (binary)
        score_sweep<false, true>(sw, tdata, nind, u, st, row, niter);
      else
        score_sweep<false, false>(sw, tdata, nind, u, st, row, niter);
    }
  }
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
  const score_steps st = make_steps(par.cellp);
  with_sweeper(par, niter, nind, [&](auto &sw) {
    score_sweeps(sw, tdata, nind, niter, unif, st, score);
  });
}
