// mcse.h - Monte-Carlo standard errors by batch means.
//
// Each chain's counted sweeps are cut into equal consecutive batches; the
// batch means of all chains are pooled, so that chains that disagree widen
// the error. With B batches in each of C chains the variance of the mean has
// C B - 1 degrees of freedom, however few chains run.
//
// A state seen in fewer sweeps than there are batches leaves most batch
// means at 0 (or 1): their spread then says little, and is often 0. Such
// errors are held at least at the binomial error of (k + 1) / (N + 2) for k
// visits in N draws, scaled by the autocorrelation time `tau` that the
// individual's best-measured quantity shows; a state never left has at least
// 3 / N, the 95% upper bound on the chance of the state never seen.
#ifndef PAIRGIBBS_HOST_GIBBS_MCSE_H
#define PAIRGIBBS_HOST_GIBBS_MCSE_H

#include <cstdint>

namespace pairgibbs::host {

// Batches per chain: enough degrees of freedom for one chain alone.
inline constexpr int default_batches = 20;

struct batch_plan {
  std::int64_t burn = 0;    // sweeps not counted, remainder included
  int batches = 0;          // per chain
  std::int64_t length = 0;  // sweeps per batch
};

// `sweeps` sweeps of which the first `burn` are not counted: as many batches
// as wanted (fewer only when fewer sweeps are counted), of equal length; the
// counted sweeps that do not fill a batch are added to the burn-in. Throws
// internal_error unless 0 <= burn < sweeps and batches >= 1.
batch_plan plan_batches(std::int64_t sweeps, std::int64_t burn,
                        int batches = default_batches);

// The standard error of the mean of the n batch means x[0..n): their
// standard deviation over sqrt(n). NaN when n < 2.
double batch_means_se(const double *x, int n);

// The same from the sum `ss` of their squared deviations from their mean,
// for callers that keep running sums instead of the batch means: sqrt(ss /
// (n - 1) / n), the one divisor of every batch-means error.
double batch_means_se_of_squares(double ss, int n);

// Autocorrelation time that a batch-means error `se` of a probability p
// from `draws` draws implies: draws se^2 / (p (1 - p)), at least 1; 1 when
// p is 0 or 1 or se is not a number.
double autocorrelation_time(double se, double p, double draws);

// The error reported for a probability p = k / draws from n batch means
// with batch-means error se, given the individual's autocorrelation time
// (see above).
double reported_se(double se, double p, double draws, int n, double tau);

}  // namespace pairgibbs::host

#endif
