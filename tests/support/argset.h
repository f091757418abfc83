// argset.h - complete argument lists for the two entry points: generated
// from any stream of bits (a seeded generator, or a fuzzer's bytes), laid
// out in guarded arrays sized exactly as a caller must size them, called,
// and compared byte for byte.
#ifndef PAIRGIBBS_TESTS_ARGSET_H
#define PAIRGIBBS_TESTS_ARGSET_H

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "guarded.h"
#include "pairgibbs.h"

namespace pairgibbs::test {

// ---------------------------------------------------------------------------
// Sources of bits
// ---------------------------------------------------------------------------

// A seeded stream (splitmix64): cheap, and every seed gives a new stream.
struct splitmix {
  std::uint64_t state;
  std::uint64_t bits() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
};

// A fuzzer's input read as a stream; once it runs out every draw is 0,
// which picks the first, plainest choice everywhere.
struct bytesource {
  const std::uint8_t *p;
  std::size_t n;
  std::uint64_t bits() {
    std::uint64_t v = 0;
    for (int b = 0; b < 8 && n > 0; ++b, ++p, --n)
      v |= static_cast<std::uint64_t>(*p) << (8 * b);
    return v;
  }
};

// Choices made from a source of bits.
template <class Src>
class chooser {
 public:
  explicit chooser(Src &src) : src_(src) {}
  std::uint64_t bits() { return src_.bits(); }
  // 0..n-1 (0 when n is 0).
  std::uint32_t below(std::uint32_t n) {
    return n ? static_cast<std::uint32_t>(bits() % n) : 0u;
  }
  bool chance(unsigned percent) { return below(100) < percent; }
  // [0, 1) on the grid of 2^-53.
  double unit() { return static_cast<double>(bits() >> 11) * 0x1p-53; }
  template <class T, std::size_t N>
  T among(const T (&v)[N]) {
    return v[below(static_cast<std::uint32_t>(N))];
  }

 private:
  Src &src_;
};

// ---------------------------------------------------------------------------
// Hostile values
// ---------------------------------------------------------------------------

inline double bitsdouble(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

namespace hostile {
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// NaNs with a sign, a payload, and a signalling one: a result that passes a
// NaN through must pass the same bits in both implementations.
const double nanneg = bitsdouble(0xfff8000000000000u);
const double nanload = bitsdouble(0x7ff800000000beefu);
const double nansig = bitsdouble(0x7ff0000000000001u);
const double subnormal = std::numeric_limits<double>::denorm_min();

const double probs[] = {nan,
                        nanneg,
                        nanload,
                        inf,
                        -inf,
                        0.0,
                        -0.0,
                        1.0,
                        0.5,
                        1.25,
                        2.0,
                        -0.1,
                        subnormal,
                        -subnormal,
                        DBL_MIN / 4,
                        1.0 + DBL_EPSILON,
                        1.0 - DBL_EPSILON / 2,
                        DBL_MAX,
                        nansig};
const double cellps[] = {0.0,    -0.0,        -0.2,      inf,     -inf,
                         nan,    nanload,     subnormal, DBL_MAX, 1.5,
                         1e-300, DBL_MIN / 8, nansig};
const double unifs[] = {0.0,
                        -0.0,
                        1.0,
                        -0.5,
                        1.5,
                        nan,
                        inf,
                        -inf,
                        subnormal,
                        0.25,
                        0.5,
                        0.75,
                        1.0 - DBL_EPSILON / 2,
                        nanneg};
const double scores[] = {-0.0,    0.0,      nan,       nanneg,
                         inf,     -inf,     subnormal, -subnormal,
                         DBL_MAX, -DBL_MAX, 1e300,     nansig};
const std::int32_t outcomes[] = {
    2, -1, 40, INT32_MIN, INT32_MAX, 3, -2, INT32_MIN + 1, INT32_MAX - 1, 0, 1};
const std::int32_t statuses[] = {2, -1, 5, INT32_MAX, INT32_MIN, -7, 1, 0};
const std::int32_t counts[] = {INT32_MAX, INT32_MAX - 3, INT32_MIN, -5, -1};
const std::int32_t small[] = {0, -1, -7, INT32_MIN};
}  // namespace hostile

// ---------------------------------------------------------------------------
// The arguments
// ---------------------------------------------------------------------------

// The values of one call, as plain vectors: easy to print, edit and shrink.
// Matrices are column-major with the row counts of the entry points; an
// array a caller need not provide (nind or niter 0 or less) is empty.
struct plan {
  std::int32_t nind = 0, niter = 0, nburn = 0, ncol = 7;
  std::vector<std::int32_t> tdata;  // nind x ncol
  double sens[2] = {0.9, 0.9}, spec[2] = {0.9, 0.9};
  double cellp[4] = {0.25, 0.25, 0.25, 0.25};
  std::vector<double> unif;         // nind x niter
  std::vector<std::int32_t> tally;  // nind x 4
  std::vector<double> score;        // niter x 3

  std::size_t rows() const {
    return nind > 0 ? static_cast<std::size_t>(nind) : 0;
  }
  std::size_t sweeps() const {
    return niter > 0 ? static_cast<std::size_t>(niter) : 0;
  }
  // Sizes every array as a caller must; entries are zero.
  void resize() {
    tdata.assign(rows() * static_cast<std::size_t>(ncol), 0);
    unif.assign(rows() * sweeps(), 0.0);
    tally.assign(rows() * 4, 0);
    score.assign(sweeps() * 3, 0.0);
  }
  std::int32_t &td(std::int32_t row, std::int32_t col) {  // 1-based
    return tdata[(static_cast<std::size_t>(col) - 1) * rows() +
                 static_cast<std::size_t>(row) - 1];
  }
};

// Options of the generator.
struct genopts {
  std::int32_t niter = -1;  // when >= 0, the sweep count to use
  std::int32_t nind = -1;   // when >= 1, the row count to use
  bool hostile = true;      // false: only realistic values
};

// A plan drawn from a source of bits. Most plans are realistic (pools whose
// outcomes follow from true statuses through the tests' error rates), so
// most draws are not degenerate; hostile values are sprinkled in at a rate
// chosen per plan, from none to heavy.
template <class Src>
plan generate(Src &src, const genopts &opt = {}) {
  chooser<Src> ch(src);
  static const unsigned rates[] = {0, 0, 0, 3, 3, 10, 30};
  const unsigned rate = opt.hostile ? ch.among(rates) : 0u;
  auto odd = [&] { return rate && ch.chance(rate); };
  plan p;

  if (opt.nind >= 1)
    p.nind = opt.nind;
  else if (odd() && ch.chance(40))
    p.nind = ch.among(hostile::small);
  else
    p.nind = 1 + static_cast<std::int32_t>(ch.below(ch.chance(15) ? 60 : 12));
  if (opt.niter >= 0)
    p.niter = opt.niter;
  else if (odd() && ch.chance(40))
    p.niter = ch.among(hostile::small);
  else
    p.niter = 1 + static_cast<std::int32_t>(ch.below(ch.chance(15) ? 40 : 8));
  {
    const std::int32_t top = std::max(p.niter, 0) + 3;
    const std::int32_t wild[] = {INT32_MIN, INT32_MAX, -100, p.niter,
                                 p.niter > INT32_MIN ? p.niter - 1 : INT32_MAX};
    p.nburn = odd() ? ch.among(wild)
                    : static_cast<std::int32_t>(
                          ch.below(static_cast<std::uint32_t>(top))) -
                          1;
  }

  // Equal weights put many thresholds exactly at 0.25, 0.5 and 0.75.
  const bool even = ch.chance(5);
  for (int t = 0; t < 2; ++t) {
    p.sens[t] = even ? 0.5 : ch.chance(5) ? 1.0 : 0.6 + 0.4 * ch.unit();
    p.spec[t] = even ? 0.5 : ch.chance(5) ? 1.0 : 0.6 + 0.4 * ch.unit();
    if (odd()) p.sens[t] = ch.among(hostile::probs);
    if (odd()) p.spec[t] = ch.among(hostile::probs);
  }
  {
    double w[4], sum = 0;
    for (double &x : w) sum += (x = even ? 1.0 : 0.05 + ch.unit());
    for (int k = 0; k < 4; ++k) {
      p.cellp[k] = w[k] / sum;
      if (odd()) p.cellp[k] = ch.among(hostile::cellps);
    }
  }

  // Pools of consecutive rows; each row lists its pool's rows in a shuffled
  // order, mostly including itself.
  const std::size_t n = p.rows();
  std::vector<std::vector<std::int32_t>> lists(n);
  std::vector<std::int32_t> truth(n);
  std::vector<std::int32_t> poolpos(2 * n);
  const std::uint32_t maxpool = 1 + ch.below(8);
  for (std::size_t first = 0; first < n;) {
    const std::size_t size =
        std::min<std::size_t>(n - first, 1 + ch.below(maxpool));
    std::int32_t pos[2] = {0, 0};
    for (std::size_t r = first; r < first + size; ++r) {
      // True cell drawn from cellp (when it is a distribution).
      const double u = ch.unit();
      double acc = 0;
      truth[r] = 3;
      for (int k = 0; k < 3; ++k)
        if (u < (acc += p.cellp[k])) {
          truth[r] = k;
          break;
        }
      pos[0] |= truth[r] & 1;
      pos[1] |= truth[r] >> 1;
    }
    for (int t = 0; t < 2; ++t) {
      const double hit = pos[t] ? p.sens[t] : 1.0 - p.spec[t];
      poolpos[2 * first + t] = ch.unit() < hit;
    }
    for (std::size_t r = first; r < first + size; ++r) {
      poolpos[2 * r] = poolpos[2 * first];
      poolpos[2 * r + 1] = poolpos[2 * first + 1];
      for (std::size_t m = first; m < first + size; ++m)
        if (m != r || ch.chance(80))
          lists[r].push_back(static_cast<std::int32_t>(m + 1));
      for (std::size_t q = lists[r].size(); q > 1; --q)
        std::swap(lists[r][q - 1],
                  lists[r][ch.below(static_cast<std::uint32_t>(q))]);
    }
    first += size;
  }
  // Lists that are not pools: a row twice, strangers, own row, nothing.
  std::vector<std::int32_t> psize(n);
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<std::int32_t> &l = lists[r];
    if (odd())
      l.push_back(l.empty()
                      ? static_cast<std::int32_t>(r + 1)
                      : l[ch.below(static_cast<std::uint32_t>(l.size()))]);
    if (odd()) l.push_back(static_cast<std::int32_t>(r + 1));
    if (odd()) {
      l.clear();
      for (std::uint32_t q = ch.below(10); q > 0; --q)
        l.push_back(1 + static_cast<std::int32_t>(
                            ch.below(static_cast<std::uint32_t>(n))));
    }
    psize[r] = static_cast<std::int32_t>(l.size());
    if (odd()) {
      const std::int32_t none[] = {0, -1, -5, INT32_MIN};
      psize[r] = ch.among(none);
    }
  }
  std::size_t width = 0;
  for (auto &l : lists) width = std::max(width, l.size());
  p.ncol = 7 + static_cast<std::int32_t>(width + ch.below(3));
  p.resize();

  for (std::size_t r = 0; r < n; ++r) {
    const auto j = static_cast<std::int32_t>(r + 1);
    const std::uint32_t start = ch.below(3);
    std::int32_t s1 = start == 0   ? 0
                      : start == 1 ? truth[r] & 1
                                   : static_cast<std::int32_t>(ch.below(2));
    std::int32_t s2 = start == 0   ? 0
                      : start == 1 ? truth[r] >> 1
                                   : static_cast<std::int32_t>(ch.below(2));
    if (odd()) s1 = ch.among(hostile::statuses);
    if (odd()) s2 = ch.among(hostile::statuses);
    p.td(j, 1) = s1;
    p.td(j, 2) = s2;
    std::int32_t pt[2] = {poolpos[2 * r], poolpos[2 * r + 1]};
    std::int32_t it[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
      if (pt[0] | pt[1]) {
        const std::int32_t own = t == 0 ? truth[r] & 1 : truth[r] >> 1;
        it[t] = ch.unit() < (own ? p.sens[t] : 1.0 - p.spec[t]);
      }
      if (odd()) pt[t] = ch.among(hostile::outcomes);
      // Own outcomes behind negative pools, hostile or not, must not matter.
      if (odd() || (!(pt[0] | pt[1]) && ch.chance(rate ? 20 : 5)))
        it[t] = ch.chance(50) ? 1 : ch.among(hostile::outcomes);
    }
    p.td(j, 3) = pt[0];
    p.td(j, 4) = pt[1];
    p.td(j, 5) = it[0];
    p.td(j, 6) = it[1];
    p.td(j, 7) = psize[r];
    std::int32_t col = 8;
    for (std::int32_t m : lists[r]) p.td(j, col++) = m;
    // Columns past the list are never read: rows that do not exist there.
    const std::int32_t junk[] = {0, -1, p.nind + 1, INT32_MIN, INT32_MAX};
    for (; col <= p.ncol; ++col) p.td(j, col) = ch.among(junk);
  }

  for (double &u : p.unif) {
    u = even && ch.chance(30) ? 0.25 * (1 + ch.below(3)) : ch.unit();
    if (odd()) u = ch.among(hostile::unifs);
  }
  const bool counted = ch.chance(20);
  for (std::int32_t &c : p.tally) {
    if (counted) c = static_cast<std::int32_t>(ch.below(1000));
    if (odd()) c = ch.among(hostile::counts);
  }
  const bool scored = ch.chance(20);
  for (double &s : p.score) {
    if (scored) s = (ch.unit() - 0.5) * 100;
    if (odd()) s = ch.among(hostile::scores);
  }
  return p;
}

// ---------------------------------------------------------------------------
// Guarded arguments and calls
// ---------------------------------------------------------------------------

// A plan laid out for a call: every array flush against a guard page and
// sized exactly (a zero-length one faults on any access). The read-only
// arrays are shared by every call made with the argset.
struct argset {
  explicit argset(plan pl)
      : p(std::move(pl)),
        nind(std::vector<std::int32_t>{p.nind}),
        niter(std::vector<std::int32_t>{p.niter}),
        nburn(std::vector<std::int32_t>{p.nburn}),
        sens(std::vector<double>(p.sens, p.sens + 2)),
        spec(std::vector<double>(p.spec, p.spec + 2)),
        cellp(std::vector<double>(p.cellp, p.cellp + 4)),
        unif(p.unif) {}

  plan p;
  guarded<std::int32_t> nind, niter, nburn;
  guarded<double> sens, spec, cellp, unif;
  guarded<double> none;  // for arguments that must not be read at all
};

struct tallyrun {
  guarded<std::int32_t> tdata, tally;
};
struct scorerun {
  guarded<std::int32_t> tdata;
  guarded<double> score;
};

// nspare is never accessed, so it is null.
inline void call(pairtally_fn f, const argset &a, guarded<std::int32_t> &tdata,
                 guarded<std::int32_t> &tally) {
  f(a.nind.data(), tdata.data(), nullptr, a.niter.data(), a.nburn.data(),
    a.sens.data(), a.spec.data(), a.cellp.data(), tally.data(), a.unif.data());
}
// Neither nspare nor nburn is accessed; with no individuals, sens and spec
// are not read either.
inline void call(pairscore_fn f, const argset &a, guarded<std::int32_t> &tdata,
                 guarded<double> &score) {
  const bool nobody = a.p.nind <= 0;
  f(a.nind.data(), tdata.data(), nullptr, a.niter.data(), nullptr,
    nobody ? a.none.data() : a.sens.data(),
    nobody ? a.none.data() : a.spec.data(), a.cellp.data(), score.data(),
    a.unif.data());
}

// One call on fresh copies of the plan's written arrays.
inline tallyrun run(pairtally_fn f, const argset &a) {
  tallyrun r{guarded<std::int32_t>(a.p.tdata),
             guarded<std::int32_t>(a.p.tally)};
  call(f, a, r.tdata, r.tally);
  return r;
}
inline scorerun run(pairscore_fn f, const argset &a) {
  scorerun r{guarded<std::int32_t>(a.p.tdata), guarded<double>(a.p.score)};
  call(f, a, r.tdata, r.score);
  return r;
}

// ---------------------------------------------------------------------------
// Comparison and printing
// ---------------------------------------------------------------------------

inline std::string show(std::int32_t v) { return std::to_string(v); }
inline std::string show(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  char s[64];
  std::snprintf(s, sizeof s, "%a [%016" PRIx64 "]", v, b);
  return s;
}

// Equal bytes, except that any NaN matches any NaN: when two NaNs meet in
// one operation, which of them comes out is up to the compiler's operand
// order, not the source. Signed zeros and everything else are exact.
inline bool samebits(std::int32_t a, std::int32_t b) { return a == b; }
inline bool samebits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// "" when got and want hold the same values by samebits, else where they
// first differ.
// With exact, NaNs must match to the bit as well (for arrays that are only
// read, where any change is a stray write).
template <class T>
std::string bytediff(const char *what, const T *got, const T *want,
                     std::size_t n, std::size_t rows = 0, bool exact = false) {
  for (std::size_t i = 0; i < n; ++i) {
    if (exact ? std::memcmp(got + i, want + i, sizeof(T)) == 0
              : samebits(got[i], want[i]))
      continue;
    std::string at = std::to_string(i);
    if (rows)
      at = "(" + std::to_string(i % rows + 1) + ", " +
           std::to_string(i / rows + 1) + ")";
    return std::string(what) + at + ": got " + show(got[i]) + ", want " +
           show(want[i]) + "\n";
  }
  return "";
}
template <class T>
std::string bytediff(const char *what, const guarded<T> &got,
                     const std::vector<T> &want, std::size_t rows = 0) {
  if (got.size() != want.size()) return std::string(what) + ": sizes differ\n";
  return bytediff(what, got.data(), want.data(), want.size(), rows);
}
template <class T>
std::string bytediff(const char *what, const guarded<T> &got,
                     const guarded<T> &want, std::size_t rows = 0) {
  return bytediff(what, got, want.vector(), rows);
}

// "" when the read-only arguments, and tdata from column 3 on, still hold
// what the plan put there.
inline std::string untouched(const argset &a,
                             const guarded<std::int32_t> &tdata) {
  std::string d;
  d += bytediff("nind", a.nind.data(), &a.p.nind, 1, 0, true);
  d += bytediff("niter", a.niter.data(), &a.p.niter, 1, 0, true);
  d += bytediff("nburn", a.nburn.data(), &a.p.nburn, 1, 0, true);
  d += bytediff("sens", a.sens.data(), a.p.sens, 2, 0, true);
  d += bytediff("spec", a.spec.data(), a.p.spec, 2, 0, true);
  d += bytediff("cellp", a.cellp.data(), a.p.cellp, 4, 0, true);
  if (a.unif.size() != a.p.unif.size()) return d + "unif: size changed\n";
  d += bytediff("unif", a.unif.data(), a.p.unif.data(), a.p.unif.size(),
                a.p.rows(), true);
  const std::size_t fixed = 2 * a.p.rows();
  if (tdata.size() != a.p.tdata.size()) return d + "tdata: size changed\n";
  if (tdata.size() > fixed)
    d += bytediff("tdata beyond column 2, element ", tdata.data() + fixed,
                  a.p.tdata.data() + fixed, tdata.size() - fixed, 0, true);
  return d;
}

// The whole plan, doubles in hex and in bits, for replaying a failure.
inline std::string describe(const plan &p) {
  std::string s = "nind " + show(p.nind) + ", niter " + show(p.niter) +
                  ", nburn " + show(p.nburn) + ", ncol " + show(p.ncol) + "\n";
  for (int t = 0; t < 2; ++t)
    s += "sens(" + show(t + 1) + ") " + show(p.sens[t]) + "  spec(" +
         show(t + 1) + ") " + show(p.spec[t]) + "\n";
  for (int k = 0; k < 4; ++k)
    s += "cellp(" + show(k + 1) + ") " + show(p.cellp[k]) + "\n";
  for (std::size_t r = 0; r < p.rows(); ++r) {
    s += "tdata row " + std::to_string(r + 1) + ":";
    for (std::size_t c = 0; c < static_cast<std::size_t>(p.ncol); ++c)
      s += " " + show(p.tdata[c * p.rows() + r]);
    s += "\n";
  }
  for (std::size_t i = 0; i < p.unif.size(); ++i)
    s += "unif[" + std::to_string(i) + "] " + show(p.unif[i]) + "\n";
  for (std::size_t i = 0; i < p.tally.size(); ++i)
    if (p.tally[i])
      s += "tally[" + std::to_string(i) + "] " + show(p.tally[i]) + "\n";
  for (std::size_t i = 0; i < p.score.size(); ++i) {
    const double z = 0.0;
    if (std::memcmp(&p.score[i], &z, sizeof z))
      s += "score[" + std::to_string(i) + "] " + show(p.score[i]) + "\n";
  }
  return s;
}

// ---------------------------------------------------------------------------
// Shrinking a failing plan
// ---------------------------------------------------------------------------

// p without its last sweep (unif column and score row).
inline plan dropsweep(const plan &p) {
  plan q = p;
  q.niter = p.niter - 1;
  q.unif.resize(q.rows() * q.sweeps());
  q.score.clear();
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t i = 0; i < q.sweeps(); ++i)
      q.score.push_back(p.score[k * p.sweeps() + i]);
  return q;
}

// p without its last row; entries that named it name row 1 instead.
inline plan droprow(const plan &p) {
  plan q = p;
  q.nind = p.nind - 1;
  auto cut = [&](const auto &v, std::size_t cols) {
    std::decay_t<decltype(v)> r;
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t j = 0; j < q.rows(); ++j)
        r.push_back(v[c * p.rows() + j]);
    return r;
  };
  q.tdata = cut(p.tdata, static_cast<std::size_t>(p.ncol));
  q.unif = cut(p.unif, p.sweeps());
  q.tally = cut(p.tally, 4);
  for (std::size_t i = 7 * q.rows(); i < q.tdata.size(); ++i)
    if (q.tdata[i] == p.nind) q.tdata[i] = 1;
  return q;
}

// A smaller plan for which fails(plan) still holds, found greedily: fewer
// sweeps and rows, then plain values (0, 0.5, 0.9, 0.25) in place of the
// others one at a time, until no step keeps the failure.
template <class F>
plan shrink(plan p, F fails) {
  bool progress = true;
  auto attempt = [&](const plan &q) {
    if (!fails(q)) return false;
    p = q;
    return progress = true;
  };
  auto plainer = [&](auto &field, auto value) {
    if (std::memcmp(&field, &value, sizeof value) == 0) return;
    const auto old = field;
    field = value;
    const plan q = p;
    field = old;
    attempt(q);
  };
  while (progress) {
    progress = false;
    while (p.niter > 1 && attempt(dropsweep(p))) {
    }
    while (p.nind > 1 && attempt(droprow(p))) {
    }
    for (double &x : p.sens) plainer(x, 0.9);
    for (double &x : p.spec) plainer(x, 0.9);
    for (double &x : p.cellp) plainer(x, 0.25);
    for (std::size_t i = 0; i < 6 * p.rows(); ++i)
      plainer(p.tdata[i], std::int32_t{0});
    for (double &u : p.unif) plainer(u, 0.5);
    for (std::int32_t &c : p.tally) plainer(c, std::int32_t{0});
    for (double &s : p.score) plainer(s, 0.0);
  }
  return p;
}

// ---------------------------------------------------------------------------
// A note left for a crash
// ---------------------------------------------------------------------------

// A stray access faults on a guard page before any assertion can report;
// the note (say, the seed and case number) is written to stderr first, then
// the fault is handed on to whoever handled it before.
class crashnote {
 public:
  static void arm() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &crashnote::handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &previous(0));
    sigaction(SIGBUS, &sa, &previous(1));
  }
  template <class... A>
  static void set(const char *fmt, A... a) {
    std::snprintf(text(), size, fmt, a...);
  }

 private:
  static constexpr std::size_t size = 256;
  static char *text() {
    static char t[size];
    return t;
  }
  static struct sigaction &previous(int i) {
    static struct sigaction p[2];
    return p[i];
  }
  static void handler(int sig) {
    static const char head[] = "\nfault while running: ";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, text(), std::strlen(text()));
    (void)!write(2, "\n", 1);
    // Returning re-runs the faulting access under the old handler.
    sigaction(sig, &previous(sig == SIGSEGV ? 0 : 1), nullptr);
  }
};

}  // namespace pairgibbs::test

#endif
