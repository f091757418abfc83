// checks.h - the implementations the benchmark runs, and its self-checks:
// the libraries must agree bit for bit with the literal reference, and the
// tally rows must sum to the number of counted sweeps.
#ifndef PAIRGIBBS_BENCH_CHECKS_H
#define PAIRGIBBS_BENCH_CHECKS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "floor.h"
#include "pairgibbs.h"
#include "reference.h"
#include "screening.h"

namespace pairgibbs::bench {

// Names the implementations the benchmark can run and holds the self-check that compares them.
// call() is the single dispatch point: it turns an impl and a screening into the argument list of
// the chosen routine, which updates the state it is given and fills a tally or a score. checkone()
// runs both libraries and both references from equal copies of one start and compares end states
// and outputs bit for bit. It adds the baseline pair when both of its pointers are set, so
// baseline() has to be filled in before the checks run. selfcheck() repeats this over a fixed
// table of shapes and returns one verdict.
enum class impl {
  pairtally,
  pairscore,
  reftally,
  refscore,
  chainfloor,
  streamfloor,
  basetally,
  basescore
};
// Kept by hand: a new enumerator also needs an entry here, a label in name() and a case in call().
constexpr impl impls[] = {impl::pairtally, impl::pairscore,  impl::reftally,
                          impl::refscore,  impl::chainfloor, impl::streamfloor,
                          impl::basetally, impl::basescore};

// Entry points of other builds of the libraries (--baseline), timed beside
// this build's; null when not given.
struct baselines {
  pairtally_fn tally = nullptr;
  pairscore_fn score = nullptr;
};
inline baselines &baseline() {
  // A static local of an inline function is one object for the whole program, so pointers set
  // through this reference in one source file are the ones call() uses in another.
  static baselines b;
  return b;
}

inline const char *name(impl which) {
  switch (which) {
    case impl::pairtally:
      return "pairtally_";
    case impl::pairscore:
      return "pairscore_";
    case impl::reftally:
      return "reference_tally_O2";
    case impl::refscore:
      return "reference_score_O2";
    case impl::chainfloor:
      return "chain_floor";
    case impl::basetally:
      return "baseline_pairtally_";
    case impl::basescore:
      return "baseline_pairscore_";
    // Leaves the switch for the final return, so the function still returns a string after the
    // last case. Without a default label, compilers can warn when a new enumerator is not handled.
    case impl::streamfloor:
      break;
  }
  return "stream_floor";
}
inline bool is_reference(impl which) {
  return which == impl::reftally || which == impl::refscore;
}
inline bool is_baseline(impl which) {
  return which == impl::basetally || which == impl::basescore;
}
inline bool counts_tally(impl which) {
  // Excludes just the three score variants, so both floors count as tally writers, matching the
  // tally pointer call() hands them.
  return which != impl::pairscore && which != impl::refscore &&
         which != impl::basescore;
}

// One call of niter sweeps of s on the given state and outputs.
inline void call(impl which, const screening &s, std::int32_t *tdata,
                 std::int32_t *tally, double *score, std::int32_t nburn) {
  // The library entry points take their scalars by address, so this zero needs a variable to point
  // to.
  const std::int32_t nspare = 0;
  const double *u = s.unif.data();
  const model &p = s.par;
  switch (which) {
    case impl::pairtally:
      return pairtally_(&s.nind, tdata, &nspare, &s.niter, &nburn, p.sens,
                        p.spec, p.cellp, tally, u);
    case impl::pairscore:
      return pairscore_(&s.nind, tdata, &nspare, &s.niter, &nburn, p.sens,
                        p.spec, p.cellp, score, u);
    case impl::reftally:
      return reference::pairtally(&s.nind, tdata, &nspare, &s.niter, &nburn,
                                  p.sens, p.spec, p.cellp, tally, u);
    case impl::refscore:
      return reference::pairscore(&s.nind, tdata, &nspare, &s.niter, &nburn,
                                  p.sens, p.spec, p.cellp, score, u);
    case impl::basetally:
      // Calls through the stored pointer without a null test; the caller must have set it, as
      // checkone() verifies first.
      return baseline().tally(&s.nind, tdata, &nspare, &s.niter, &nburn, p.sens,
                              p.spec, p.cellp, tally, u);
    case impl::basescore:
      return baseline().score(&s.nind, tdata, &nspare, &s.niter, &nburn, p.sens,
                              p.spec, p.cellp, score, u);
    case impl::chainfloor:
      // The floors receive no nburn, model or score; the template flag alone separates the two.
      return floorsweeps<true>(s.nind, tdata, s.niter, u, tally);
    case impl::streamfloor:
      return floorsweeps<false>(s.nind, tdata, s.niter, u, tally);
  }
}

// Every row of tally (nind x 4) sums to want.
inline bool rowsums(const std::vector<std::int32_t> &tally, std::int32_t nind,
                    std::int64_t want) {
  for (std::int32_t j0 = 0; j0 < nind; ++j0) {
    std::int64_t sum = 0;
    // The tally is stored column by column: with nind = 3, row j0 = 1 is elements 1, 4, 7 and 10.
    // Widening k first keeps the product out of 32-bit arithmetic.
    for (int k = 0; k < 4; ++k)
      sum += tally[static_cast<std::size_t>(k) * nind + j0];
    if (sum != want) return false;
  }
  return true;
}

// Some counted draw was not (0,0): the chain did move.
inline bool drewpositives(const std::vector<std::int32_t> &tally,
                          std::int32_t nind) {
  // Starts past the first column, which holds the (0,0) counts: for 15 individuals, elements 15 to
  // 59 are scanned.
  for (std::size_t e = static_cast<std::size_t>(nind); e < tally.size(); ++e)
    if (tally[e] != 0) return true;
  return false;
}

template <class T>
bool samebits(const std::vector<T> &a, const std::vector<T> &b) {
  // The sizes are compared first, so memcmp never reads past the shorter vector. Comparing bytes
  // is stricter than == for doubles: 0.0 and -0.0 differ, while identical NaNs match.
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Both libraries against the reference on one input, from the same start.
inline bool checkone(const char *what, const screening &s, std::int32_t nburn) {
  // One copy per run, because each call writes its chain's end state over its input and those end
  // states are compared below.
  std::vector<std::int32_t> td[4] = {s.tdata, s.tdata, s.tdata, s.tdata};
  std::vector<std::int32_t> tl[2];
  std::vector<double> sc[2];
  for (int v = 0; v < 2; ++v) {
    tl[v].assign(static_cast<std::size_t>(s.nind) * 4, 0);
    sc[v].assign(static_cast<std::size_t>(s.niter) * 3, 0.0);
  }
  call(impl::pairtally, s, td[0].data(), tl[0].data(), nullptr, nburn);
  call(impl::reftally, s, td[1].data(), tl[1].data(), nullptr, nburn);
  call(impl::pairscore, s, td[2].data(), nullptr, sc[0].data(), nburn);
  call(impl::refscore, s, td[3].data(), nullptr, sc[1].data(), nburn);
  // A negative nburn discards nothing: 20 sweeps with nburn -2 count 20, with nburn 19 just 1.
  const std::int64_t counted = s.niter - (nburn > 0 ? nburn : 0);
  // States 0 and 1 come from the tally runs, 2 and 3 from the score runs. The fourth test ties the
  // two pairs together, since both should walk the same chain.
  const bool ok[5] = {rowsums(tl[0], s.nind, counted),
                      samebits(td[0], td[1]) && samebits(tl[0], tl[1]),
                      samebits(td[2], td[3]) && samebits(sc[0], sc[1]),
                      samebits(td[0], td[2]), drewpositives(tl[0], s.nind)};
  const char *msg[5] = {"tally row sums", "pairtally_ vs reference",
                        "pairscore_ vs reference", "both libraries' states",
                        "some draws positive"};
  bool all = true;
  // No early exit, so one run reports every failed check of the case.
  for (int c = 0; c < 5; ++c) {
    if (!ok[c]) std::fprintf(stderr, "check %s: %s FAILED\n", what, msg[c]);
    all = all && ok[c];
  }
  // Needs both pointers; the reference results above serve again, tally against run 1 and score
  // against run 3.
  if (baseline().tally && baseline().score) {
    std::vector<std::int32_t> btd[2] = {s.tdata, s.tdata};
    std::vector<std::int32_t> btl(tl[1].size(), 0);
    std::vector<double> bsc(sc[1].size(), 0.0);
    call(impl::basetally, s, btd[0].data(), btl.data(), nullptr, nburn);
    call(impl::basescore, s, btd[1].data(), nullptr, bsc.data(), nburn);
    if (!samebits(btd[0], td[1]) || !samebits(btl, tl[1]) ||
        !samebits(btd[1], td[3]) || !samebits(bsc, sc[1])) {
      std::fprintf(stderr, "check %s: baseline vs reference FAILED\n", what);
      all = false;
    }
  }
  return all;
}

// A sample of every benchmarked shape, 100,000 individuals included.
inline bool selfcheck() {
  struct one {
    const char *what;
    std::int32_t nind, poolsize, niter, nburn;
    double odd;
    model par;
    // Rows that give no last value get the consecutive layout.
    layout place = layout::consecutive;
  };
  const model m, coin = coinflips();
  const one cases[] = {
      {"pool5 n=100000", 100000, 5, 2, 1, 0.0, m},
      {"pool1", 3000, 1, 20, 5, 0.0, m},
      {"pool10", 3000, 10, 20, 0, 0.0, m},
      {"pool30", 3000, 30, 20, 19, 0.0, m},
      {"tiny", 15, 5, 400, 100, 0.0, m},
      {"tiny1", 15, 5, 1, 0, 0.0, m},
      {"small45", 45, 5, 20, 4, 0.0, m},
      {"odd10", 3000, 5, 20, 3, 0.1, m},
      {"odd50", 3000, 5, 20, -2, 0.5, m},
      {"coinflip", 3000, 5, 20, 2, 0.0, coin},
      {"coinflip odd10", 3000, 5, 20, 0, 0.1, coin},
      {"scattered5 n=100000", 100000, 5, 2, 0, 0.0, m, layout::scattered},
      {"scattered30", 3000, 30, 20, 0, 0.0, m, layout::scattered},
      {"alternating5", 3000, 5, 20, 0, 0.0, m, layout::alternating},
      {"alternating5 odd10", 3000, 5, 20, 0, 0.1, m, layout::alternating},
      {"alternating1", 3000, 1, 20, 0, 0.0, m, layout::alternating},
  };
  bool all = true;
  // checkone() stands left of &&, so it still runs after an earlier case has failed; with the
  // operands swapped, the first failure would skip the rest.
  for (const one &c : cases)
    all = checkone(
              c.what,
              relayout(simulate(c.nind, c.poolsize, c.niter, c.odd, 7, c.par),
                       c.poolsize, c.place, 11),
              c.nburn) &&
          all;
  std::fprintf(stderr, "sweep_bench: self-check %s\n",
               all ? "passed" : "FAILED");
  return all;
}

}  // namespace pairgibbs::bench

#endif
