// special_functions.h - the distribution functions the diagnostics and the
// intervals need, from Boost.Math (kept behind this header, so that no
// installed header needs Boost).
#ifndef PAIRGIBBS_HOST_UTIL_SPECIAL_FUNCTIONS_H
#define PAIRGIBBS_HOST_UTIL_SPECIAL_FUNCTIONS_H

namespace pairgibbs::host {

// The standard normal quantile function, for p in (0, 1); NaN elsewhere.
double normal_quantile(double p);

// The p-quantile of chi-square with df degrees of freedom, for p in [0, 1)
// and df > 0; NaN elsewhere.
double chi_square_quantile(double p, double df);

// P(X > x) for X chi-square with df degrees of freedom, df > 0 and finite
// (1 for x <= 0); NaN for a bad df or a NaN x. For likelihood-ratio tests.
double chi_square_upper_tail(double x, double df);

// P(|Z| > |z|) for a standard normal Z.
double normal_two_sided(double z);

// log Gamma(x) for x > 0 (NaN elsewhere). std::lgamma sets the global
// signgam, a data race when chains are summarised on several threads; this
// does not.
double log_gamma(double x);

// The regularised incomplete beta function I_x(a, b) for a, b > 0, x cut to
// [0, 1]; NaN for a or b not above 0.
double incomplete_beta(double x, double a, double b);

// P(F > f) for Fisher's F with d1 and d2 degrees of freedom (1 for f <= 0).
double f_upper_tail(double f, double d1, double d2);

}  // namespace pairgibbs::host

#endif
