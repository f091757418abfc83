// design_bench.cpp - `design --protocol all --max-size 32`: every
// configuration of every protocol (two-stage pools of 1 to 32, the 465
// three-stage splits, the 496 arrays up to 32 x 32, individual testing),
// exactly, with the JSON and the table the tool writes, as the tool runs
// it (target: under 1 s); and the same with a dilution table and with
// groups up to 64. Timings are printed, never judged by a test.
//
//   design_bench                 run everything and print the figures
//   design_bench --check-only    the checks alone, at groups up to 12
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/design/protocols.h"
#include "host/report/design_report.h"
#include "toolkit_checks.h"

namespace {

using namespace pairgibbs::host;
using namespace pairgibbs::bench_toolkit;

const cell4 demo{0.9, 0.05, 0.035, 0.015};

accuracy_model accuracy(bool dilution, int max_size) {
  accuracy_model a;
  a.individual = {{0.95, 0.92}, {0.98, 0.97}};
  if (dilution)
    a.dilution = {{1, {{0.95, 0.92}, {0.98, 0.97}}},
                  {max_size, {{0.8, 0.75}, {0.995, 0.99}}}};
  return a;
}

comparison_options all(int max_size) {
  comparison_options o;
  o.protocols = {protocol::two_stage, protocol::hierarchical, protocol::array,
                 protocol::individual};
  o.max_size = max_size;
  return o;
}

// What the tool does after reading its options: the comparison, its JSON
// and its table. Returns the bytes written, so that nothing is skipped.
std::size_t run(const accuracy_model &a, int max_size) {
  const comparison c = compare_protocols(demo, a, all(max_size));
  return design_comparison_json(c).dump(2).size() +
         design_comparison_table(c, "").size();
}

void check(int max_size) {
  const comparison c =
      compare_protocols(demo, accuracy(false, max_size), all(max_size));
  const std::size_t k = static_cast<std::size_t>(max_size);
  const std::size_t want =
      k + (k - 2) * (k - 1) / 2 + (k - 1) * k / 2 + 1;  // pools, splits,
                                                        // arrays, individual
  expect(c.points.size() == want, "every configuration compared");
  expect(c.best.has_value(), "a best configuration");
  for (const protocol_point &o : c.points) {
    expect(std::isfinite(o.tests_per_individual) && o.tests_per_individual > 0,
           "finite tests per individual");
    expect(o.cost_per_individual >= c.points[*c.best].cost_per_individual,
           "the best is the cheapest");
  }
  expect(run(accuracy(true, max_size), max_size) > 0, "a diluted run");
}

}  // namespace

int main(int argc, char **argv) {
  const bool check_only = argc > 1 && std::strcmp(argv[1], "--check-only") == 0;
  check(check_only ? 12 : 32);
  if (check_only) return failures ? 1 : 0;
  std::size_t bytes = 0;
  for (const auto &[max_size, dilution] :
       {std::pair{32, false}, std::pair{32, true}, std::pair{64, false}}) {
    const accuracy_model a = accuracy(dilution, max_size);
    // A structured binding cannot be captured before C++20.
    const int size = max_size;
    const double t = median_seconds(11, [&] { bytes += run(a, size); });
    const comparison c = compare_protocols(demo, a, all(max_size));
    std::printf(
        "design --protocol all --max-size %d%s: %zu configurations, %.1f ms "
        "(median of 11; target at 32: under 1000 ms)\n",
        max_size, dilution ? " --dilution" : "", c.points.size(), 1e3 * t);
  }
  std::printf("(%zu bytes written)\n", bytes);
  return failures ? 1 : 0;
}
