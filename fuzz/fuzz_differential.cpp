// fuzz_differential.cpp - both samplers against the literal reference, bit
// for bit, on argument sets that keep the caller's guarantees and leave
// every other value free (argdecode.h), or, for inputs whose first byte is
// 0x80 to 0x8f, on the test suite's generator of screening-like calls with
// hostile values sprinkled in (argset.h) driven by the rest of the input,
// or, for 0x90 to 0x9f, on up to 1,500 rows of pools laid out as runs,
// scattered or interleaved row by row, with member lists edited to reach
// across pools (layouts.h): the calls whose rows the samplers update side
// by side.
// Every array sits against a guard
// page, the read-only ones are write-protected, and the arguments a sampler
// must never touch (nspare, and nburn for pairscore_) point at a guard
// page, so a stray read or write faults at once.
#include <cstdint>

#include "argdecode.h"
#include "layouts.h"
#include "reference.h"
#include "samplers.h"

using namespace pairgibbs::fuzz;

namespace {

void from_plan(const pairgibbs::test::plan &p, argset &a) {
  a.nind[0] = p.nind;
  a.niter[0] = p.niter;
  a.nburn[0] = p.nburn;
  for (std::size_t t = 0; t < 2; ++t)
    a.sens[t] = p.sens[t], a.spec[t] = p.spec[t];
  for (std::size_t k = 0; k < 4; ++k) a.cellp[k] = p.cellp[k];
  a.width = static_cast<std::size_t>(p.ncol);
  a.tdata = guarded<std::int32_t>(p.tdata);
  a.unif = guarded<double>(p.unif);
  a.tally = guarded<std::int32_t>(p.tally);
  a.score = guarded<double>(p.score);
}

// A call over pools laid out as the bytes say, then edited.
pairgibbs::test::plan layout_plan(pairgibbs::test::bytesource &src) {
  using namespace pairgibbs::test;
  chooser<bytesource> ch(src);
  const auto count = static_cast<std::int32_t>(1 + ch.below(150));
  const auto size = static_cast<std::int32_t>(1 + ch.below(10));
  lists l;
  switch (ch.below(4)) {
    case 0:
      l = runs(count, size);
      break;
    case 1: {
      std::vector<std::int32_t> sizes;
      for (std::int32_t rows = 0; rows < count * size;) {
        sizes.push_back(
            static_cast<std::int32_t>(1 + ch.below(ch.chance(5) ? 200 : 9)));
        rows += sizes.back();
      }
      l = runs(sizes);
      break;
    }
    case 2:
      l = scattered(runs(count, size), ch.bits());
      break;
    default:
      l = interleaved(count, size, static_cast<std::int32_t>(2 + ch.below(8)));
  }
  const auto n = static_cast<std::uint32_t>(l.size());
  for (std::uint32_t e = ch.below(12); e > 0; --e) {
    auto &row = l[ch.below(n)];
    const auto r = static_cast<std::int32_t>(&row - l.data());
    const std::int32_t near = r + static_cast<std::int32_t>(ch.below(21)) - 10;
    switch (ch.below(4)) {
      case 0:
        if (near >= 0 && near < static_cast<std::int32_t>(n))
          row.push_back(near + 1);
        break;
      case 1:
        row.push_back(r + 1);
        break;
      case 2:
        row.push_back(static_cast<std::int32_t>(1 + ch.below(n)));
        break;
      default:
        row.clear();
    }
  }
  plan p =
      screening_of(l, static_cast<std::int32_t>(1 + ch.below(6)), ch.bits());
  if (ch.chance(20)) {
    p.cellp[3] = 0.0;
    for (double &x : p.score) x = -0.0;
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  static const pairtally_fn tally_fn = pairgibbs::test::load_pairtally();
  static const pairscore_fn score_fn = pairgibbs::test::load_pairscore();

  argset a;
  if (size > 0 && (data[0] & 0xf0) == 0x80) {
    pairgibbs::test::bytesource src{data + 1, size - 1};
    from_plan(pairgibbs::test::generate(src), a);
  } else if (size > 0 && (data[0] & 0xf0) == 0x90) {
    pairgibbs::test::bytesource src{data + 1, size - 1};
    from_plan(layout_plan(src), a);
  } else {
    bytereader in(data, size);
    decode_args(in, a, decodelimits{64, 16, 40});
  }
  a.freeze_inputs();
  const guarded<std::int32_t> none;  // its only page is a guard

  {
    guarded<std::int32_t> tdata = a.tdata, tally = a.tally;
    tally_fn(a.nind.data(), tdata.data(), none.data(), a.niter.data(),
             a.nburn.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
             tally.data(), a.unif.data());
    guarded<std::int32_t> rtdata = a.tdata, rtally = a.tally;
    pairgibbs::reference::pairtally(
        a.nind.data(), rtdata.data(), none.data(), a.niter.data(),
        a.nburn.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
        rtally.data(), a.unif.data());
    require_same("pairtally tdata", tdata, rtdata);
    require_same("pairtally tally", tally, rtally);
  }
  {
    guarded<std::int32_t> tdata = a.tdata;
    guarded<double> score = a.score;
    score_fn(a.nind.data(), tdata.data(), none.data(), a.niter.data(),
             none.data(), a.sens.data(), a.spec.data(), a.cellp.data(),
             score.data(), a.unif.data());
    guarded<std::int32_t> rtdata = a.tdata;
    guarded<double> rscore = a.score;
    pairgibbs::reference::pairscore(a.nind.data(), rtdata.data(), none.data(),
                                    a.niter.data(), none.data(), a.sens.data(),
                                    a.spec.data(), a.cellp.data(),
                                    rscore.data(), a.unif.data());
    require_same("pairscore tdata", tdata, rtdata);
    require_same("pairscore score", score, rscore);
  }
  return 0;
}
