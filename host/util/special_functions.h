// special_functions.h - the few distribution functions the diagnostics
// and intervals need.
#ifndef PAIRGIBBS_HOST_UTIL_SPECIAL_FUNCTIONS_H
#define PAIRGIBBS_HOST_UTIL_SPECIAL_FUNCTIONS_H

namespace pairgibbs::host {

// The standard normal quantile function, for p in (0, 1); NaN elsewhere.
double normal_quantile(double p);

// log Gamma(x) for x > 0. std::lgamma sets the global signgam, a data race
// when chains are summarised on several threads; this does not.
double log_gamma(double x);

// The regularised incomplete beta function I_x(a, b).
double incomplete_beta(double x, double a, double b);

// P(F > f) for Fisher's F with d1 and d2 degrees of freedom.
double f_upper_tail(double f, double d1, double d2);

}  // namespace pairgibbs::host

#endif
