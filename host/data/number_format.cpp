// number_format.cpp - fast "%.9g" formatting; see number_format.h.
#include "host/data/number_format.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pairgibbs::host {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t e8 = 100000000, e9 = 1000000000;

struct powers_of_ten {
  u128 of[23];
  constexpr powers_of_ten() : of() {
    of[0] = 1;
    for (int k = 1; k < 23; ++k) of[k] = of[k - 1] * 10;
  }
};
constexpr powers_of_ten pow10;

// m * 10^k / 2^s rounded to the nearest integer, ties to even, as printf
// rounds the exact binary value.
std::uint64_t scaled(std::uint64_t m, int k, int s) {
  const u128 x = static_cast<u128>(m) * pow10.of[k];
  const u128 q = x >> s, r = x - (q << s), half = u128{1} << (s - 1);
  const bool up = r > half || (r == half && (q & 1) != 0);
  return static_cast<std::uint64_t>(q) + (up ? 1 : 0);
}

// n as exactly `count` digits at p, two at a time from the right.
char *write_digits(std::uint64_t n, int count, char *p) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233"
      "34353637383940414243444546474849505152535455565758596061626364656667"
      "6869707172737475767778798081828384858687888990919293949596979899";
  int i = count;
  for (; i >= 2; i -= 2, n /= 100)
    std::memcpy(p + i - 2, pairs + 2 * (n % 100), 2);
  if (i == 1) p[0] = static_cast<char>('0' + n);
  return p + count;
}

// std::to_chars(general, precision 9) is defined as printf's "%.9g";
// printf stands in where to_chars has no floating-point overloads.
char *general_9g(double v, char *p) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(p, p + format_9g_max, v, std::chars_format::general, 9)
      .ptr;
#else
  char text[format_9g_max + 1];
  const int n = std::snprintf(text, sizeof text, "%.9g", v);
  std::memcpy(p, text, static_cast<std::size_t>(n));
  return p + n;
#endif
}

}  // namespace

std::from_chars_result read_double(const char *first, const char *last,
                                   double &v) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, v);
#else
  // strtod also takes blanks, '+' and hexadecimal, which from_chars does
  // not: refuse the first two, and read "0x.." as its 0.
  const char *p = first;
  if (p != last && *p == '-') ++p;
  const auto starts = [&](char c) {
    return p != last && std::tolower(static_cast<unsigned char>(*p)) == c;
  };
  if (!(p != last && (std::isdigit(static_cast<unsigned char>(*p)) ||
                      *p == '.' || starts('i') || starts('n'))))
    return {first, std::errc::invalid_argument};
  if (*p == '0' && p + 1 != last && (p[1] == 'x' || p[1] == 'X')) {
    v = p == first ? 0.0 : -0.0;
    return {p + 1, std::errc()};
  }
  const std::string text(first, last);  // strtod needs the terminating NUL
  char *end = nullptr;
  errno = 0;
  const double x = std::strtod(text.c_str(), &end);
  const char *stop = first + (end - text.c_str());
  if (stop == first) return {first, std::errc::invalid_argument};
  if (errno == ERANGE) return {stop, std::errc::result_out_of_range};
  v = x;
  return {stop, std::errc()};
#endif
}

char *format_9g(double v, char *p) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);  // sign bit clear: v >= 0
  // [1e-13, 1): the exponent bounds keep m * 10^k and the shift within
  // within 128 bits.
  if (!(v >= 1e-13 && v < 1.0)) return general_9g(v, p);
  const std::uint64_t m =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int s = 1075 - biased;  // v = m / 2^s, 53 <= s <= 96
  // floor(log10 v), maybe one too small: 2^(52 - s) <= v. The two
  // corrections make it exact.
  int d = ((52 - s) * 30103 - 99999) / 100000;
  std::uint64_t n = scaled(m, 8 - d, s);
  if (n >= e9) n = scaled(m, 8 - ++d, s);
  if (n < e8) n = scaled(m, 8 - --d, s);
  int count = 9;
  while (count > 1 && n % 10 == 0) n /= 10, --count;  // usually none

  if (d >= 0) {  // rounded up to 1
    *p = '1';
    return p + 1;
  }
  if (d >= -4) {  // 0.000ddd
    std::memcpy(p, "0.0000", static_cast<std::size_t>(1 - d));
    return write_digits(n, count, p + 1 - d);
  }
  char digits[9];
  write_digits(n, count, digits);
  *p++ = digits[0];
  if (count > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(count - 1));
    p += count - 1;
  }
  std::memcpy(p, "e-", 2);
  return write_digits(static_cast<std::uint64_t>(-d), 2, p + 2);
}

}  // namespace pairgibbs::host
