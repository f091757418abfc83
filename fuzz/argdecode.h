// argdecode.h - turns fuzzer bytes into argument sets that honour every
// guarantee a caller gives the samplers (array sizes, member entries in
// range, tally counts that cannot overflow) and leave every other value
// free: outcomes, statuses, psize, parameters and uniforms, with the
// doubles steered towards NaN, infinities, subnormals and signed zeros.
#ifndef PAIRGIBBS_FUZZ_ARGDECODE_H
#define PAIRGIBBS_FUZZ_ARGDECODE_H

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "argset.h"
#include "guarded.h"

namespace pairgibbs::fuzz {

using test::guarded;

// Reads the input front to back; past its end every read yields zeros, so
// any byte string, even an empty one, decodes.
class bytereader {
 public:
  bytereader(const std::uint8_t *data, std::size_t size)
      : p_(data), end_(data + size) {}
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  std::uint16_t u16() {
    return static_cast<std::uint16_t>(byte() | byte() << 8);
  }
  std::uint32_t u32() {
    return u16() | static_cast<std::uint32_t>(u16()) << 16;
  }
  std::uint64_t u64() {
    return u32() | static_cast<std::uint64_t>(u32()) << 32;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

 private:
  const std::uint8_t *p_;
  const std::uint8_t *end_;
};

inline double bits_to_double(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

// Doubles at the corners of IEEE arithmetic and of the probability range.
inline double special_double(unsigned i) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  static const double table[] = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 0.5,
                                 0.25,
                                 0.75,
                                 0.9,
                                 0.95,
                                 0.8,
                                 0.7,
                                 0.1,
                                 0.15,
                                 0.05,
                                 0.2,
                                 0.6,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 inf,
                                 -inf,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 DBL_MIN,
                                 DBL_MAX,
                                 -DBL_MAX,
                                 1.0 - DBL_EPSILON / 2,
                                 1.0 + DBL_EPSILON,
                                 2.0,
                                 1e-300,
                                 1e300,
                                 1e-160,
                                 -0.5};
  return table[i % (sizeof table / sizeof table[0])];
}
constexpr unsigned special_doubles = 32;

// A double: a special value, a dyadic number in [0, 1), or raw bits.
inline double any_double(bytereader &in) {
  const std::uint8_t sel = in.byte();
  if (sel < 96) return special_double(sel);
  if (sel < 224) return in.u16() / 65536.0;
  return bits_to_double(in.u64());
}

// 32-bit values that stress the integer powers and the sums: large and
// negative exponents, the extremes, values just past 0 and 1.
inline std::int32_t special_int(unsigned i) {
  static const std::int32_t table[] = {
      2,  -1, 3,  -2, INT32_MAX, INT32_MIN, INT32_MIN + 1, 1 << 30,
      31, 32, 63, 64, -31,       1000,      -(1 << 30),    INT32_MAX - 1};
  return table[i % (sizeof table / sizeof table[0])];
}

// An outcome or status: mostly 0 or 1, sometimes anything.
inline std::int32_t any_flag(bytereader &in) {
  const std::uint8_t sel = in.byte();
  if (sel < 224) return sel & 1;
  if (sel < 252) return special_int(sel);
  return in.i32();
}

// A member-list length: mostly small pools, sometimes up to maxpsize,
// sometimes zero or negative (no entry is read).
inline std::int32_t any_psize(bytereader &in, std::int32_t maxpsize) {
  const std::uint8_t sel = in.byte();
  switch (sel >> 6) {
    case 0:
    case 1:
      return (sel & 7) % (maxpsize + 1);
    case 2:
      return (sel & 63) % (maxpsize + 1);
    default: {
      static const std::int32_t negative[] = {-1, -2, INT32_MIN, -40};
      return negative[sel & 3];
    }
  }
}

// Makes the pages of an array read-only, so that a write by a sampler to
// an argument it may only read faults at once.
template <class T>
void freeze(guarded<T> &a) {
  if (a.size() == 0) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(a.data()) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(a.data() + a.size());
  if (mprotect(reinterpret_cast<void *>(begin), end - begin, PROT_READ) != 0)
    std::abort();
}

// The ten arguments, each in its own guarded mapping. The scalars are
// one-element arrays so that they too can be frozen.
struct argset {
  guarded<std::int32_t> nind{1}, niter{1}, nburn{1};
  guarded<double> sens{2}, spec{2}, cellp{4};
  guarded<std::int32_t> tdata;
  guarded<double> unif;
  guarded<std::int32_t> tally;
  guarded<double> score;
  std::size_t width = 0;  // columns of tdata

  std::int32_t rows() const { return nind[0] > 0 ? nind[0] : 0; }
  std::int32_t sweeps() const { return niter[0] > 0 ? niter[0] : 0; }
  std::int32_t &at(std::int32_t j,
                   std::size_t col) {  // 1-based, as tdata(j, col)
    return tdata[(col - 1) * static_cast<std::size_t>(rows()) + (j - 1)];
  }

  // Freezes every argument the samplers may only read.
  void freeze_inputs() {
    freeze(nind), freeze(niter), freeze(nburn);
    freeze(sens), freeze(spec), freeze(cellp), freeze(unif);
  }
};

struct decodelimits {
  std::int32_t maxnind;
  std::int32_t maxniter;
  std::int32_t maxpsize;
};

// Rows of tdata: hostile statuses and outcomes, member entries in 1..nind,
// and in every column past a row's own list a value that is no row number
// at all, so reading past psize shows.
inline void decode_tdata(bytereader &in, argset &a, std::int32_t maxpsize) {
  const std::int32_t n = a.rows();
  std::vector<std::int32_t> psize(static_cast<std::size_t>(n));
  std::vector<std::array<std::int32_t, 6>> flags(psize.size());
  std::int32_t widest = 0;
  for (std::int32_t j = 0; j < n; ++j) {
    for (auto &f : flags[j]) f = any_flag(in);
    psize[j] = any_psize(in, maxpsize);
    if (psize[j] > widest) widest = psize[j];
  }
  a.width = 7 + static_cast<std::size_t>(widest);
  a.tdata = guarded<std::int32_t>(a.width * static_cast<std::size_t>(n));
  for (std::int32_t j = 1; j <= n; ++j) {
    for (std::size_t c = 1; c <= 6; ++c) a.at(j, c) = flags[j - 1][c - 1];
    a.at(j, 7) = psize[j - 1];
    for (std::int32_t q = 0; q < widest; ++q)
      a.at(j, 8 + static_cast<std::size_t>(q)) =
          q < psize[j - 1] ? 1 + in.byte() % n : INT32_MIN + q;
  }
}

// A whole argument set within the limits: nind and niter up to their
// maxima or not positive at all, so the empty calls are covered too.
inline void decode_args(bytereader &in, argset &a, const decodelimits &lim) {
  const std::uint8_t s1 = in.byte();
  static const std::int32_t nonpositive[] = {0, -1, INT32_MIN, -64};
  a.nind[0] = s1 < 248 ? s1 % (lim.maxnind + 1) : nonpositive[s1 & 3];
  const std::uint16_t s2 = in.u16();
  a.niter[0] = s2 < 0xfc00 ? s2 % (lim.maxniter + 1) : nonpositive[s2 & 3];
  const std::uint8_t s3 = in.byte();
  a.nburn[0] = s3 < 192   ? s3 % (a.sweeps() + 3) - 1
               : s3 < 240 ? special_int(s3)
                          : in.i32();
  for (std::size_t t = 0; t < 2; ++t) a.sens[t] = any_double(in);
  for (std::size_t t = 0; t < 2; ++t) a.spec[t] = any_double(in);
  for (std::size_t k = 0; k < 4; ++k) a.cellp[k] = any_double(in);

  decode_tdata(in, a, lim.maxpsize);
  const std::size_t n = static_cast<std::size_t>(a.rows());
  const std::size_t sweeps = static_cast<std::size_t>(a.sweeps());

  // Exactly nind * niter uniforms: a read past them hits the guard page.
  a.unif = guarded<double>(n * sweeps);
  for (std::size_t e = 0; e < a.unif.size(); ++e) a.unif[e] = any_double(in);

  // Any starting counts whose sum with the counted sweeps fits 32 bits.
  a.tally = guarded<std::int32_t>(n * 4);
  const std::int32_t room = INT32_MAX - a.sweeps();
  for (std::size_t e = 0; e < a.tally.size(); ++e) {
    const std::uint8_t sel = in.byte();
    std::int32_t v = sel < 192 ? 0 : sel < 240 ? special_int(sel) : in.i32();
    a.tally[e] = v > room ? room : v;
  }
  a.score = guarded<double>(sweeps * 3);
  for (std::size_t e = 0; e < a.score.size(); ++e) {
    const std::uint8_t sel = in.byte();
    a.score[e] = sel < 128 ? 0.0 : sel < 160 ? -0.0 : any_double(in);
  }
}

// Compares two arrays (NaN matching any NaN, everything else to the bit);
// on the first difference prints where it is and aborts, which the fuzzer
// records as a finding.
template <class T>
void require_same(const char *what, const guarded<T> &got,
                  const guarded<T> &want) {
  if (got.size() != want.size()) {
    std::fprintf(stderr, "%s: %zu elements, expected %zu\n", what, got.size(),
                 want.size());
    std::abort();
  }
  const std::string diff =
      test::bytediff(what, got.data(), want.data(), got.size());
  if (!diff.empty()) {
    std::fputs(diff.c_str(), stderr);
    std::abort();
  }
}

// Stops the run with a message: a broken invariant is a finding.
[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace pairgibbs::fuzz

#endif  // PAIRGIBBS_FUZZ_ARGDECODE_H
