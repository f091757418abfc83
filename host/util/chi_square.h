// chi_square.h - the chi-square distribution's upper tail, for
// likelihood-ratio tests.
#ifndef PAIRGIBBS_HOST_UTIL_CHI_SQUARE_H
#define PAIRGIBBS_HOST_UTIL_CHI_SQUARE_H

namespace pairgibbs::host {

// The regularised upper incomplete gamma function Q(a, x), a > 0, x >= 0.
double upper_incomplete_gamma(double a, double x);

// P(X > x) for X chi-square with df > 0 degrees of freedom.
double chi_square_upper_tail(double x, double df);

// P(|Z| > |z|) for a standard normal Z.
double normal_two_sided(double z);

}  // namespace pairgibbs::host

#endif
