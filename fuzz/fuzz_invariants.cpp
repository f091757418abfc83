// fuzz_invariants.cpp - long chains (up to 64 individuals, 500 sweeps)
// through both samplers, checking what holds for any input:
//   - after a call every status of every row is 0 or 1;
//   - columns 3 onward of tdata never change;
//   - each tally row grows by exactly the number of counted sweeps, and in
//     every counted sweep by one count, in the cell the row then holds;
//   - a chain run one sweep per call (nburn shifted) gives the same tdata,
//     tally and score rows as the whole chain in one call;
//   - both samplers move tdata identically;
//   - with cellp powers of two, every score entry is exactly
//     n(k)/cellp(k) - n(4)/cellp(4) for the sweep's cell counts n.
// The uniforms come from a generator seeded by the input, with special
// values mixed in at a rate the input chooses.
#include <cstdint>
#include <vector>

#include "argdecode.h"
#include "samplers.h"

namespace {

using namespace pairgibbs::fuzz;

struct chaincase {
  argset a;
  bool exact = false;          // cellp are powers of two, score starts at zero
  std::int32_t scale[4] = {};  // 1 / cellp(k) when exact
};

void decode(bytereader &in, chaincase &c) {
  argset &a = c.a;
  a.nind[0] = 1 + in.byte() % 64;
  a.niter[0] = 1 + in.u16() % 500;
  const std::uint8_t sb = in.byte();
  a.nburn[0] = sb < 224
                   ? static_cast<std::int32_t>(
                         in.u16() % static_cast<unsigned>(a.niter[0] + 3)) -
                         1
                   : special_int(sb);
  for (std::size_t t = 0; t < 2; ++t) a.sens[t] = any_double(in);
  for (std::size_t t = 0; t < 2; ++t) a.spec[t] = any_double(in);
  c.exact = in.byte() & 1;
  for (std::size_t k = 0; k < 4; ++k) {
    if (c.exact) {
      c.scale[k] = 1 << (in.byte() % 11);
      a.cellp[k] = 1.0 / c.scale[k];
    } else {
      a.cellp[k] = any_double(in);
    }
  }
  decode_tdata(in, a, 40);

  pairgibbs::test::splitmix rng{in.u64()};
  const unsigned rate = in.byte();  // specials per 1024 uniforms, at most 255
  const std::size_t n = static_cast<std::size_t>(a.rows());
  const std::size_t sweeps = static_cast<std::size_t>(a.sweeps());
  a.unif = guarded<double>(n * sweeps);
  for (std::size_t e = 0; e < a.unif.size(); ++e) {
    const std::uint64_t x = rng.bits();
    a.unif[e] = (x & 1023) < rate
                    ? special_double(static_cast<unsigned>(x >> 10))
                    : static_cast<double>(x >> 11) * 0x1p-53;
  }
  a.tally = guarded<std::int32_t>(n * 4);
  for (std::size_t e = 0; e < a.tally.size(); ++e)
    a.tally[e] = static_cast<std::int16_t>(in.u16());
  a.score = guarded<double>(sweeps * 3);
  if (!c.exact)
    for (std::size_t e = 0; e < a.score.size(); ++e) {
      const std::uint64_t x = rng.bits();
      a.score[e] =
          (x & 7) == 0 ? special_double(static_cast<unsigned>(x >> 3)) : 0.0;
    }
}

int cell_of(argset &t, std::int32_t j) { return t.at(j, 1) + 2 * t.at(j, 2); }

// Statuses are 0 or 1 in every row; columns 3 onward are as they started.
void check_state(const char *who, argset &now, argset &start) {
  const std::int32_t n = start.rows();
  for (std::int32_t j = 1; j <= n; ++j) {
    const std::int32_t s1 = now.at(j, 1), s2 = now.at(j, 2);
    if ((s1 != 0 && s1 != 1) || (s2 != 0 && s2 != 1)) fail(who);
  }
  const std::size_t fixed = 2 * static_cast<std::size_t>(n);
  if (std::memcmp(now.tdata.data() + fixed, start.tdata.data() + fixed,
                  (now.tdata.size() - fixed) * sizeof(std::int32_t)) != 0)
    fail("a column past the statuses changed");
}

// A chain of its own from the starting state of a.
argset chain_from(const argset &a) {
  argset c;
  c.tdata = a.tdata;
  c.width = a.width;
  c.nind[0] = a.nind[0];
  return c;
}

std::int32_t counted_sweeps(std::int32_t niter, std::int32_t nburn) {
  if (nburn <= 0) return niter;
  return nburn >= niter ? 0 : niter - nburn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  static const pairtally_fn tally_fn = pairgibbs::test::load_pairtally();
  static const pairscore_fn score_fn = pairgibbs::test::load_pairscore();

  bytereader in(data, size);
  chaincase c;
  decode(in, c);
  argset &a = c.a;
  a.freeze_inputs();
  const std::int32_t n = a.rows(), niter = a.sweeps(), nburn = a.nburn[0];
  const guarded<std::int32_t> none;  // never to be read: its page is a guard

  // The whole chain in one call of each sampler.
  argset whole = chain_from(a);
  whole.tally = a.tally;
  tally_fn(a.nind.data(), whole.tdata.data(), none.data(), a.niter.data(),
           a.nburn.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
           whole.tally.data(), a.unif.data());
  check_state("pairtally left a status other than 0 or 1", whole, a);
  const std::int64_t counted = counted_sweeps(niter, nburn);
  for (std::int32_t j = 0; j < n; ++j) {
    std::int64_t grown = 0;
    for (std::int32_t k = 0; k < 4; ++k) {
      const std::int64_t d =
          std::int64_t{whole.tally[k * n + j]} - a.tally[k * n + j];
      if (d < 0) fail("a tally count shrank");
      grown += d;
    }
    if (grown != counted)
      fail("a tally row did not grow by the counted sweeps");
  }

  argset scored = chain_from(a);
  scored.score = a.score;
  score_fn(a.nind.data(), scored.tdata.data(), none.data(), a.niter.data(),
           none.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
           scored.score.data(), a.unif.data());
  check_state("pairscore left a status other than 0 or 1", scored, a);
  require_same("pairscore tdata against pairtally", scored.tdata, whole.tdata);

  // The same chain one sweep per call, nburn shifted so that the same
  // sweeps are counted.
  argset step = chain_from(a), stepscore = chain_from(a);
  step.tally = a.tally;
  guarded<std::int32_t> one(1), shifted(1);
  one[0] = 1;
  guarded<double> column(static_cast<std::size_t>(n)), row(3);
  guarded<double> stepped(a.score.size());
  std::vector<std::int32_t> before(step.tally.size());
  for (std::int32_t i = 1; i <= niter; ++i) {
    const std::int64_t b = std::int64_t{nburn} - (i - 1);
    shifted[0] = b < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(b);
    std::memcpy(column.data(), a.unif.data() + std::size_t(i - 1) * n,
                n * sizeof(double));
    std::memcpy(before.data(), step.tally.data(),
                before.size() * sizeof before[0]);
    tally_fn(a.nind.data(), step.tdata.data(), none.data(), one.data(),
             shifted.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
             step.tally.data(), column.data());
    check_state("a one-sweep call left a status other than 0 or 1", step, a);
    const bool counts = i > nburn;
    for (std::int32_t j = 1; j <= n; ++j) {
      const int cell = cell_of(step, j);
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::size_t e = std::size_t(k) * n + (j - 1);
        const std::int32_t want = before[e] + (counts && k == cell ? 1 : 0);
        if (step.tally[e] != want)
          fail("a one-sweep call did not count the cell it left");
      }
    }

    for (std::size_t k = 0; k < 3; ++k)
      row[k] = a.score[k * std::size_t(niter) + std::size_t(i - 1)];
    score_fn(a.nind.data(), stepscore.tdata.data(), none.data(), one.data(),
             none.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
             row.data(), column.data());
    for (std::size_t k = 0; k < 3; ++k)
      stepped[k * std::size_t(niter) + std::size_t(i - 1)] = row[k];
    require_same("pairscore tdata after one sweep", stepscore.tdata,
                 step.tdata);

    if (c.exact) {
      std::int32_t cells[4] = {};
      for (std::int32_t j = 1; j <= n; ++j) ++cells[cell_of(step, j)];
      for (std::size_t k = 0; k < 3; ++k) {
        const double want =
            double(cells[k]) * c.scale[k] - double(cells[3]) * c.scale[3];
        if (!pairgibbs::test::samebits(row[k], want))
          fail("a score entry is not exact");
      }
    }
  }
  require_same("tdata, one sweep per call", step.tdata, whole.tdata);
  require_same("tally, one sweep per call", step.tally, whole.tally);
  require_same("score, one sweep per call", stepped, scored.score);
  return 0;
}
