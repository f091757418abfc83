// rng.h - the uniform numbers fed to the samplers.
#ifndef PAIRGIBBS_HOST_RNG_H
#define PAIRGIBBS_HOST_RNG_H

#include <cstddef>
#include <cstdint>

#include <pcg_random.hpp>

namespace pairgibbs::host {

using engine = pcg64;

// Chain c of a run with `seed` draws from pcg64 seeded with `seed` on stream
// c: streams are independent, and a chain's numbers depend on the seed and
// its index only, never on threads or on the other chains.
inline engine chain_engine(std::uint64_t seed, std::uint64_t c) { return engine(seed, c); }

// Stream used by simulate(), apart from every chain stream.
inline constexpr std::uint64_t simulate_stream = ~std::uint64_t{0};

// A double in [0, 1) from the top 53 bits of one output.
inline double to_unit(std::uint64_t x) { return static_cast<double>(x >> 11) * 0x1p-53; }

inline void fill_uniform(engine &rng, double *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = to_unit(rng());
}

}  // namespace pairgibbs::host

#endif
