// continuation_test.cpp - a chain split over two calls gives the same
// answer as one call: the state lives in tdata alone, and sweep numbers
// restart at 1 in every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "argset.h"
#include "samplers.h"

namespace {

using namespace pairgibbs::test;

// Rows from + 1 .. from + count of a column-major score with n rows.
std::vector<double> scorerows(const std::vector<double> &score, std::size_t n,
                              std::size_t from, std::size_t count) {
  std::vector<double> r;
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t i = from; i < from + count; ++i)
      r.push_back(score[k * n + i]);
  return r;
}

// Sweeps from + 1 .. from + count of p: those unif columns and score rows,
// the rest as in p.
plan sweeps(const plan &p, std::int32_t from, std::int32_t count) {
  plan s = p;
  s.niter = count;
  const auto rows = static_cast<std::ptrdiff_t>(p.rows());
  s.unif.assign(p.unif.begin() + rows * from,
                p.unif.begin() + rows * (from + count));
  s.score = scorerows(p.score, p.sweeps(), static_cast<std::size_t>(from),
                      static_cast<std::size_t>(count));
  return s;
}

// One call of a + b sweeps against a call of a sweeps continued by one of
// b, for both libraries; "" when every written array agrees.
std::string compare(pairtally_fn tally, pairscore_fn score, const plan &whole,
                    std::int32_t a, std::int32_t b) {
  const std::size_t rows = whole.rows();
  const argset one(whole);
  const tallyrun t = run(tally, one);
  const scorerun c = run(score, one);

  const argset firstargs(sweeps(whole, 0, a));
  const tallyrun t1 = run(tally, firstargs);
  const scorerun c1 = run(score, firstargs);
  plan second = sweeps(whole, a, b);
  second.nburn = whole.nburn - a;
  second.tdata = t1.tdata.vector();
  second.tally = t1.tally.vector();
  const tallyrun t2 = run(tally, argset(second));
  second.tdata = c1.tdata.vector();
  const scorerun c2 = run(score, argset(second));

  const std::vector<double> single = c.score.vector();
  const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
  std::string d;
  d += bytediff("one call: pairscore_ tdata against pairtally_", c.tdata,
                t.tdata, rows);
  d += bytediff("pairtally_ tdata", t2.tdata, t.tdata, rows);
  d += bytediff("pairtally_ tally", t2.tally, t.tally, rows);
  d += bytediff("pairscore_ tdata", c2.tdata, t.tdata, rows);
  d += bytediff("pairscore_ score, first call", c1.score,
                scorerows(single, ua + ub, 0, ua), ua);
  d += bytediff("pairscore_ score, second call", c2.score,
                scorerows(single, ua + ub, ua, ub), ub);
  return d;
}

TEST(Continuation, TwoCallsEqualOne) {
  const char *env = std::getenv("PAIRGIBBS_SEED");
  const std::uint64_t seed =
      env && *env ? std::strtoull(env, nullptr, 0) : 20261222;
  const pairtally_fn tally = load_pairtally();
  const pairscore_fn score = load_pairscore();
  crashnote::arm();
  int failures = 0;
  for (std::uint64_t c = 0; c < 600 && failures < 3; ++c) {
    crashnote::set("continuation, PAIRGIBBS_SEED=%llu, case %llu",
                   static_cast<unsigned long long>(seed),
                   static_cast<unsigned long long>(c));
    splitmix src{seed * 0x9e3779b97f4a7c15u + c};
    chooser<splitmix> ch(src);
    // Splits at the ends (a or b of 0) come up often.
    const auto a = static_cast<std::int32_t>(ch.below(4) ? ch.below(9) : 0);
    const auto b = static_cast<std::int32_t>(ch.below(4) ? ch.below(9) : 0);
    genopts opt;
    opt.niter = a + b;
    opt.nind = 1 + static_cast<std::int32_t>(ch.below(30));
    plan whole = generate(src, opt);
    // A burn-in before, inside or after the first call.
    whole.nburn = static_cast<std::int32_t>(
                      ch.below(static_cast<std::uint32_t>(whole.niter + 6))) -
                  3;
    const std::string d = compare(tally, score, whole, a, b);
    if (!d.empty()) {
      ++failures;
      ADD_FAILURE() << "PAIRGIBBS_SEED=" << seed << ", case " << c << ", a "
                    << a << ", b " << b << ":\n"
                    << d << "arguments:\n"
                    << describe(whole);
    }
  }
}

}  // namespace
