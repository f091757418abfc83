// bayes_variates.h - the Gamma, Beta and Dirichlet variates of the Bayesian
// route, drawn from a PCG stream by algorithms written out here, so that
// the draws are the same with every standard library.
#ifndef PAIRGIBBS_HOST_GIBBS_BAYES_VARIATES_H
#define PAIRGIBBS_HOST_GIBBS_BAYES_VARIATES_H

#include "host/util/rng.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// A uniform in the open interval (0, 1).
double open_unit(engine &rng);

// A standard normal by Marsaglia's polar method (one of each pair kept).
double standard_normal(engine &rng);

// log of a Gamma(shape, 1) draw, shape > 0: Marsaglia and Tsang's squeeze
// for shape >= 1; Gamma(shape + 1) U^(1 / shape) for shape < 1, kept in
// logs so that tiny shapes do not underflow.
double log_gamma_variate(engine &rng, double shape);

// Beta(a, b) as G_a / (G_a + G_b).
double beta_variate(engine &rng, double a, double b);

// Beta(a, b) conditioned on the draw exceeding `above` (no condition when
// above <= 0): up to 64 draws by rejection, then by inverting the
// distribution function between `above` and 1 (bisection of the
// regularised incomplete beta), so the draw is exact either way and a
// condition far in the tail costs no more than 60 evaluations.
double truncated_beta_variate(engine &rng, double a, double b, double above);

// Dirichlet(alpha) as Gammas normalised.
cell4 dirichlet_variate(engine &rng, const cell4 &alpha);

}  // namespace pairgibbs::host

#endif
