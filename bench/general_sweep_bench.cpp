// general_sweep_bench.cpp - nanoseconds per individual update of the general
// Gibbs sweep over any set of tests, beside pairtally_ on the same two-stage
// data and uniforms (after checking that both draw the same tallies), and
// on three-stage (16, 4, 1) and 10x10 array screenings; then the Gibbs
// posterior end to end (posterior(), default chains and sweeps, 4 threads)
// on a three-stage screening against the two-stage route's on the same
// number of individuals in pools of 5.
//
//   general_sweep_bench                the checks, then the figures
//   general_sweep_bench --check-only   the checks alone, on small data
//   general_sweep_bench --posterior N  the end-to-end figure alone, at N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/gibbs/general_sweep.h"
#include "host/gibbs/posterior.h"
#include "host/gibbs/tdata.h"
#include "host/util/rng.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const model truth{{0.95, 0.92}, {0.98, 0.97}, {0.90, 0.05, 0.035, 0.015}};

std::vector<double> uniforms(std::size_t n) {
  std::vector<double> u(n);
  engine rng(99, 1);
  fill_uniform(rng, u.data(), u.size());
  return u;
}

// ns per update of `sweeps` sweeps over n individuals, median of reps.
double ns_per_update(double seconds, std::size_t n, std::int32_t sweeps) {
  return 1e9 * seconds / (static_cast<double>(n) * sweeps);
}

// pairtally_ and the general sweep on the same two-stage data; true when
// their tallies agree.
bool two_stage(std::int64_t n, int pool, std::int32_t sweeps, bool timed) {
  const checked_screening cs = check(simulate(truth, n, pool, 7).data);
  const tdata start = build_tdata(cs, start_state::zeros);
  const std::vector<double> u =
      uniforms(static_cast<std::size_t>(n) * static_cast<std::size_t>(sweeps));
  const std::int32_t nind = start.nind, burn = 0;
  std::vector<std::int32_t> want(4 * static_cast<std::size_t>(n)),
      got(want.size());
  tdata t = start;
  general_sweep g(tests_of(cs), single_accuracy(truth));
  const auto run_lib = [&] {
    t = start;
    std::fill(want.begin(), want.end(), 0);
    lib().tally(&nind, t.data(), &sweeps, &burn, truth.sens.data(),
                truth.spec.data(), truth.cellp.data(), want.data(), u.data());
  };
  const auto run_general = [&] {
    g.start(std::vector<std::uint8_t>(static_cast<std::size_t>(n), 0));
    std::fill(got.begin(), got.end(), 0);
    g.run(truth.cellp, sweeps, burn, u.data(), got.data());
  };
  run_lib();
  run_general();
  const bool same = want == got;
  expect(same, "the general sweep draws pairtally_'s tallies");
  if (timed) {
    const double tl = median_seconds(5, run_lib);
    const double tg = median_seconds(5, run_general);
    std::printf(
        "two-stage, pools of %2d, %lld individuals: pairtally_ %6.2f ns, "
        "general sweep %6.2f ns per update; general / pairtally_ %.2f "
        "(target <= 1.5)\n",
        pool, static_cast<long long>(n),
        ns_per_update(tl, static_cast<std::size_t>(n), sweeps),
        ns_per_update(tg, static_cast<std::size_t>(n), sweeps), tg / tl);
  }
  return same;
}

void general_figure(const char *what, const screening_tests &s,
                    std::int32_t sweeps) {
  const std::size_t n = s.ids.size();
  const std::vector<double> u = uniforms(n * static_cast<std::size_t>(sweeps));
  std::vector<std::int32_t> tally(4 * n);
  general_sweep g(s, single_accuracy(truth));
  const double t = median_seconds(5, [&] {
    g.start(std::vector<std::uint8_t>(n, 0));
    std::fill(tally.begin(), tally.end(), 0);
    g.run(truth.cellp, sweeps, 0, u.data(), tally.data());
  });
  std::int64_t total = 0;
  for (std::int32_t x : tally) total += x;
  expect(total == static_cast<std::int64_t>(n) * sweeps,
         "one tally per individual and sweep");
  std::printf("%s, %zu individuals: general sweep %6.2f ns per update\n", what,
              n, ns_per_update(t, n, sweeps));
}

// posterior() end to end: the general route on three stages (16, 4, 1), the
// library route on two stages (pools of 5), n individuals each, default
// chains and sweeps on 4 threads, one run each, alternately, three times.
void posterior_figure(std::int64_t n) {
  const accuracy_model a = single_accuracy(truth);
  const hierarchical_simulation h =
      simulate_hierarchical(a, truth.cellp, n, {16, 4, 1}, 7);
  const screening_tests three = hierarchical_tests(h.rows, h.stages, "h");
  const checked_screening two = check(simulate(truth, n, 5, 7).data);
  chain_options o;
  o.threads = 4;
  for (int run = 1; run <= 3; ++run) {
    posterior_result g, l;
    const double tg = seconds([&] { g = posterior(three, a, truth.cellp, o); });
    const double tl = seconds([&] { l = posterior(lib(), two, truth, o); });
    expect(g.enough_draws() && l.enough_draws(), "enough draws");
    std::printf(
        "posterior, %lld individuals, 4 chains x %lld sweeps on 4 threads, "
        "run %d: three stages (general sweep) %.2f s (%.2f s in the sweeps), "
        "two stages (pairtally_) %.2f s (%.2f s in the library); three / two "
        "%.2f\n",
        static_cast<long long>(n), static_cast<long long>(o.sweeps), run, tg,
        g.library_seconds, tl, l.library_seconds, tg / tl);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--posterior") == 0) {
    posterior_figure(std::atoll(argv[2]));
    return failures ? 1 : 0;
  }
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  if (check_only) {
    two_stage(20000, 5, 5, false);
    two_stage(5000, 1, 5, false);
    std::printf("general_sweep_bench checks: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
  }
  for (int pool : {5, 16}) two_stage(1000000, pool, 10, true);
  const accuracy_model a = single_accuracy(truth);
  const hierarchical_simulation h =
      simulate_hierarchical(a, truth.cellp, 1000000, {16, 4, 1}, 7);
  general_figure("three stages (16,4,1)",
                 hierarchical_tests(h.rows, h.stages, "h"), 10);
  const array_simulation r = simulate_array(a, truth.cellp, 1000000, 10, 10, 7);
  general_figure("10x10 arrays", array_tests(r.rows, "a"), 10);
  posterior_figure(1000000);
  std::printf("checks: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
