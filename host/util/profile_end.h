// profile_end.h - the end of a profile likelihood-ratio interval on one side
// of the estimate, for every route that gives such intervals.
#ifndef PAIRGIBBS_HOST_UTIL_PROFILE_END_H
#define PAIRGIBBS_HOST_UTIL_PROFILE_END_H

#include <functional>
#include <limits>

namespace pairgibbs::host {

// Where to look for the end, and what it is: the value v between the
// estimate (`inside`) and `outside` at which twice the fall of the profile
// log-likelihood from `loglik_max` reaches `critical` (the chi-square(1)
// quantile at the interval's level).
struct profile_search {
  double loglik_max = 0;
  double critical = 0;
  double inside = 0;
  // The profile log-likelihood at `inside`: NaN for loglik_max (inside is
  // the estimate); a value where a search resumes from a point short of
  // the end.
  double inside_loglik = std::numeric_limits<double>::quiet_NaN();
  // The parameter's bound on this side; +-infinity when it has none.
  double outside = 0;
  // A first guess of the distance to the end (the Wald half-width, say).
  double step = 0;
  // The end is returned within this of the true one.
  double tol = 1e-10;
  // Without a bound, the steps outwards tried before giving up.
  int max_steps = 40;
};

// The profile log-likelihood at a value of the parameter: -infinity where
// the data have probability 0 there, NaN where it cannot be had (the
// maximisation failed). Each call may warm-start from the one before.
using profile_loglik = std::function<double(double)>;

// The end: steps outwards from `inside`, the first of `step`, until the end
// is bracketed, then TOMS 748 (Alefeld, Potra and Shi, 1995) within `tol`.
// `outside` itself when the fall stays below the critical value up to a
// bound; NaN when an evaluation gives NaN, or when there is no bound and
// max_steps did not bracket the end.
double profile_end(const profile_search &s, const profile_loglik &loglik);

}  // namespace pairgibbs::host

#endif
