// rng.h - the uniform numbers fed to the samplers.
#ifndef PAIRGIBBS_HOST_UTIL_RNG_H
#define PAIRGIBBS_HOST_UTIL_RNG_H

#include <cstddef>
#include <cstdint>
#include <pcg_random.hpp>

namespace pairgibbs::host {

using engine = pcg64;

// Chain c of a run with `seed` draws from pcg64 seeded with `seed` on stream
// c: streams are independent, and a chain's numbers depend on the seed and
// its index only, never on threads or on the other chains.
inline engine chain_engine(std::uint64_t seed, std::uint64_t c) {
  return engine(seed, c);
}

// Stream used by simulate(), apart from every chain stream.
inline constexpr std::uint64_t simulate_stream = ~std::uint64_t{0};

// A double in [0, 1) from the top 53 bits of one output.
inline double to_unit(std::uint64_t x) {
  return static_cast<double>(x >> 11) * 0x1p-53;
}

// Fills out[0..n) with the next n numbers of rng, in order, and leaves rng
// n steps on. Each step of one generator waits for the previous one's
// 128-bit multiply, so long fills run four copies of the stream side by
// side, each jumped ahead to its quarter: the same numbers in the same
// places as one step at a time, in a fraction of the time.
inline void fill_uniform(engine &rng, double *out, std::size_t n) {
  constexpr std::size_t lanes = 4;
  const std::size_t m = n / lanes;
  std::size_t i = 0;
  if (m >= 256) {
    engine e0 = rng, e1 = rng, e2 = rng, e3 = rng;
    e1.advance(m);
    e2.advance(2 * m);
    e3.advance(3 * m);
    double *o1 = out + m, *o2 = out + 2 * m, *o3 = out + 3 * m;
    for (std::size_t k = 0; k < m; ++k) {
      out[k] = to_unit(e0());
      o1[k] = to_unit(e1());
      o2[k] = to_unit(e2());
      o3[k] = to_unit(e3());
    }
    rng = e3;  // now 4m steps on
    i = lanes * m;
  }
  for (; i < n; ++i) out[i] = to_unit(rng());
}

}  // namespace pairgibbs::host

#endif
