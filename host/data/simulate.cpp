// simulate.cpp - screenings drawn from the model; see simulate.h.
#include "host/data/simulate.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "host/util/errors.h"
#include "host/util/memory.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

// Checks the whole model, then passes on its single accuracy, so a given seed takes the same path
// through the draws in both overloads.
simulation simulate(const model &m, std::int64_t n, int pool_size,
                    std::uint64_t seed) {
  check(m, "model");
  return simulate(single_accuracy(m), m.cellp, n, pool_size, seed);
}

simulation simulate(const accuracy_model &a, const cell4 &cellp, std::int64_t n,
                    int pool_size, std::uint64_t seed) {
  check(individual_model(a, cellp), "model");
  check(a, "model");
  if (n < 1)
    throw usage_error(fmt::format("individuals must be at least 1, not {}", n));
  if (pool_size < 1)
    throw usage_error(
        fmt::format("pool size must be at least 1, not {}", pool_size));
  // A row and its true cell each.
  const std::uint64_t each = sizeof(screening_row) + sizeof(int);
  // The cast to unsigned relies on the n < 1 check above, as a negative count would turn into a
  // huge one.
  check_fits("individuals", static_cast<std::uint64_t>(n), each, "-n");
  const allocation_note allocating(fmt::format(
      "a simulation of {} individuals ({})", n,
      human_bytes(static_cast<double>(each) * static_cast<double>(n))));
  // One engine serves the whole simulation: n uniforms for the true cells first, then the tests as
  // screen_cells walks the pools. Changing that order changes the screening a seed gives.
  engine rng(seed, simulate_stream);
  std::vector<int> cells(static_cast<std::size_t>(n));
  for (auto &c : cells) c = draw_cell(rng, cellp);
  return screen_cells(a, std::move(cells), pool_size, rng);
}

int draw_cell(engine &rng, const cell4 &cellp) {
  const double u = to_unit(rng());
  double cum = 0;
  // Compares u with the running sums: cellp of 0.9, 0.05, 0.03, 0.02 and u = 0.93 pass 0.9 and
  // stop below 0.95, giving cell 1. The last cell takes whatever remains, so a total rounded to
  // just under 1 still yields a cell.
  for (int k = 0; k < 3; ++k) {
    cum += cellp[static_cast<std::size_t>(k)];
    if (u < cum) return k;
  }
  return 3;
}

simulation screen_cells(const model &m, std::vector<int> cells, int pool_size,
                        engine &rng,
                        const std::vector<std::int64_t> &cluster_sizes) {
  return screen_cells(single_accuracy(m), std::move(cells), pool_size, rng,
                      cluster_sizes);
}

simulation screen_cells(const accuracy_model &a, std::vector<int> cells,
                        int pool_size, engine &rng,
                        const std::vector<std::int64_t> &cluster_sizes) {
  if (pool_size < 1)
    throw usage_error(
        fmt::format("pool size must be at least 1, not {}", pool_size));
  const auto n = static_cast<std::int64_t>(cells.size());
  // Takes one uniform per trait tested, so the calls below must keep their order for a seed to
  // repeat.
  auto test = [&](const test_accuracy &acc, int t, bool truly) {
    return draw_trait(acc, t, truly, to_unit(rng()));
  };

  simulation sim;
  sim.cell = std::move(cells);

  sim.data.source = "simulated";
  sim.data.rows.resize(static_cast<std::size_t>(n));
  // Pools of pool_size in turn, each cluster's first individual starting a
  // new one, so that pools are nested in clusters.
  std::int64_t cluster_end = n;
  // Index of the first cluster not yet counted in cluster_end, the exclusive end of the current
  // one. Without clusters cluster_end stays at n and cuts no pool.
  std::size_t next_cluster = 0;
  if (!cluster_sizes.empty()) cluster_end = cluster_sizes[next_cluster++];
  for (std::int64_t first = 0, pool = 1, last = 0; first < n;
       first = last, ++pool) {
    if (first == cluster_end && next_cluster < cluster_sizes.size())
      cluster_end += cluster_sizes[next_cluster++];
    // With 10 individuals, pools of 4 and clusters of 6 and 4, the pools are [0,4), [4,6) and
    // [6,10): the second stops short at the cluster's end.
    last = std::min<std::int64_t>({n, first + pool_size, cluster_end});
    bool pos[2] = {false, false};
    for (std::int64_t i = first; i < last; ++i) {
      const int c = sim.cell[static_cast<std::size_t>(i)];
      // Bit 0 of a cell is trait 1 and bit 1 is trait 2, so cell 3 has both.
      pos[0] = pos[0] || (c & 1);
      pos[1] = pos[1] || (c & 2);
    }
    // A pool cut short is tested with the accuracy for the individuals it really holds, not for
    // pool_size.
    const test_accuracy pooled = accuracy_at(a, 1, last - first);
    const int pt1 = test(pooled, 0, pos[0]);
    const int pt2 = test(pooled, 1, pos[1]);
    const std::string pool_id = fmt::format("P{}", pool);
    for (std::int64_t i = first; i < last; ++i) {
      screening_row &r = sim.data.rows[static_cast<std::size_t>(i)];
      r.id = fmt::format("I{}", i + 1);
      r.pool = pool_id;
      r.pooltest1 = pt1;
      r.pooltest2 = pt2;
      r.line = static_cast<long>(i + 2);  // as written by write_screening
      // Asked only once the pool's results are in the row. A retest uses the individual's own cell
      // and takes two uniforms; other individuals take none.
      if (r.retested()) {
        const int c = sim.cell[static_cast<std::size_t>(i)];
        r.indtest1 = test(a.individual, 0, (c & 1) != 0);
        r.indtest2 = test(a.individual, 1, (c & 2) != 0);
      }
    }
  }
  return sim;
}

}  // namespace pairgibbs::host
