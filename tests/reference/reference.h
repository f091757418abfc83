// reference.h - a deliberately literal second implementation of the two
// samplers, for checking the libraries bit for bit.
//
// Every step is written out as the update and the drivers define it, with
// nothing cached, fused or reordered: pick is four int32 values, the tally
// driver adds all four, the score driver divides every pick by its cellp,
// and the retest factors go through the real std::pow. It shares no code
// with the kernel, so a fault there cannot hide in both.
#ifndef PAIRGIBBS_TESTS_REFERENCE_H
#define PAIRGIBBS_TESTS_REFERENCE_H

#include <cstdint>

namespace pairgibbs::reference {

// x to the integer power n by repeated squaring; x^0 is 1.0 for any x.
double ipow(double x, std::int32_t n);

// Redraws the pair of individual j (1-based) of tdata, which has nind rows,
// with the uniform u; writes it into tdata(j, 1..2) and sets pick(1..4).
void drawpair(std::int32_t *tdata, std::int32_t nind, std::int32_t j, double u,
              const double sens[2], const double spec[2], const double cellp[4],
              std::int32_t pick[4]);

// The two entry points, with the argument list of pairtally_ / pairscore_.
void pairtally(const std::int32_t *nind, std::int32_t *tdata,
               const std::int32_t *nspare, const std::int32_t *niter,
               const std::int32_t *nburn, const double *sens,
               const double *spec, const double *cellp, std::int32_t *tally,
               const double *unif);

void pairscore(const std::int32_t *nind, std::int32_t *tdata,
               const std::int32_t *nspare, const std::int32_t *niter,
               const std::int32_t *nburn, const double *sens,
               const double *spec, const double *cellp, double *score,
               const double *unif);

}  // namespace pairgibbs::reference

#endif
