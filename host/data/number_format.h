// number_format.h - doubles as text with 9 significant digits, as printf's
// "%.9g" writes them, fast for the probabilities and standard errors the
// posterior CSV is made of; and doubles read from text.
#ifndef PAIRGIBBS_HOST_DATA_NUMBER_FORMAT_H
#define PAIRGIBBS_HOST_DATA_NUMBER_FORMAT_H

#include <charconv>

namespace pairgibbs::host {

// The longest text format_9g writes ("-2.22507386e-308").
constexpr int format_9g_max = 24;

// Writes v at p (room for format_9g_max chars) and returns the end: the
// shortest of fixed and exponent notation, trailing zeros dropped, exactly
// what std::to_chars(general, 9) writes. Values in [1e-13, 1) are
// rounded in 128-bit integers, about ten times faster than the general
// routine, which every other value goes through.
char *format_9g(double v, char *p);

// std::from_chars(first, last, v) for a double: an optional '-', then
// decimal digits with an optional point and exponent, "inf", "infinity" or
// "nan"; no blanks, no '+'. Where the standard library has no
// floating-point from_chars (the libc++ of Emscripten, which builds the
// web page's engine), strtod reads the same text to the same double.
std::from_chars_result read_double(const char *first, const char *last,
                                   double &v);

}  // namespace pairgibbs::host

#endif
