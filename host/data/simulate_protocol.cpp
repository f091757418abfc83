// simulate_protocol.cpp - hierarchical and array screenings drawn from the
// model; see simulate_protocol.h.
#include "host/data/simulate_protocol.h"

#include <fmt/format.h>

#include "host/data/simulate.h"
#include "host/util/errors.h"
#include "host/util/memory.h"

namespace pairgibbs::host {

namespace {

// Runs before anything is allocated. n is known to be at least 1 by the time it is cast to
// unsigned, and each is the caller's estimate of bytes per individual.
void check_model(const accuracy_model &a, const cell4 &cellp, std::int64_t n,
                 std::uint64_t each) {
  check(a, "model");
  check(individual_model(a, cellp), "model");
  if (n < 1)
    throw usage_error(fmt::format("individuals must be at least 1, not {}", n));
  check_fits("individuals", static_cast<std::uint64_t>(n), each, "-n");
}

// All cells are drawn before any test, one uniform each, so the same seed, n and cellp give the
// same true cells as simulate() under either protocol.
std::vector<int> draw_cells(engine &rng, const cell4 &cellp, std::int64_t n) {
  std::vector<int> cells(static_cast<std::size_t>(n));
  for (int &c : cells) c = draw_cell(rng, cellp);
  return cells;
}

// The bitwise or of the cells in [from, to): a group of cells 0, 1 and 2 has truth 3, both traits
// present though no member has both.
int truth_of(const std::vector<int> &cells, std::int64_t from,
             std::int64_t to) {
  int t = 0;
  for (std::int64_t i = from; i < to; ++i)
    t |= cells[static_cast<std::size_t>(i)];
  return t;
}

}  // namespace

int draw_outcome(engine &rng, const test_accuracy &a, int truth) {
  const double u = to_unit(rng());
  double cum = 0;
  // A single uniform settles both traits' results together, where screen_cells takes one per
  // trait. Outcome 3 gets the remainder, so rounding in the sum cannot leave u without an outcome.
  for (int o = 0; o < 3; ++o) {
    cum += outcome_probability(a, truth, o);
    if (u < cum) return o;
  }
  return 3;
}

// Goes stage by stage, testing all of a stage's groups from left to right before any of the next,
// which fixes the uniform each test gets. With sizes 16,4,1 a positive P1 is split into P1.1 to
// P1.4, and the members of a positive P1.2 are then tested on their own.
hierarchical_simulation simulate_hierarchical(const accuracy_model &a,
                                              const cell4 &cellp,
                                              std::int64_t n,
                                              const std::vector<int> &sizes,
                                              std::uint64_t seed) {
  if (sizes.size() < 2 || sizes.back() != 1)
    throw usage_error(
        "pool sizes must run from the master pool down to 1 (individuals), "
        "as 16,4,1");
  // Strict descent to a last size of 1 also makes every size positive, so the loops that step by a
  // size always advance.
  for (std::size_t k = 0; k + 1 < sizes.size(); ++k)
    if (!(sizes[k] > sizes[k + 1]))
      throw usage_error(
          fmt::format("pool sizes must descend: {} is not larger than {}",
                      sizes[k], sizes[k + 1]));
  // The final size 1 is not a group stage; those results go to own and not to outcome.
  const std::size_t stages = sizes.size() - 1;
  // The estimate grows with the stages because each row keeps a group name and an outcome for
  // every one.
  check_model(a, cellp, n,
              sizeof(hierarchical_row) + stages * 40 + sizeof(int));
  hierarchical_simulation sim;
  sim.stages = stages;
  engine rng(seed, simulate_stream);
  sim.cell = draw_cells(rng, cellp, n);
  sim.rows.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    hierarchical_row &r = sim.rows[static_cast<std::size_t>(i)];
    r.id = fmt::format("I{}", i + 1);
    r.group.assign(stages, "");
    // An empty name and -1 stay wherever an individual's group was not tested: after a negative
    // master pool, all later stages keep them.
    r.outcome.assign(stages, -1);
    r.line = static_cast<long>(i + 2);
  }
  // Groups stage by stage: a group at stage s is tested when it is a
  // master pool or its parent tested positive.
  struct group {
    std::int64_t from, to;
    std::string name;
  };
  std::vector<group> tested;
  // The last master pool takes what is left: 20 individuals in pools of 16 give P1 as [0,16) and
  // P2 as [16,20).
  for (std::int64_t f = 0, k = 1; f < n; f += sizes[0], ++k)
    tested.push_back(
        {f, std::min<std::int64_t>(n, f + sizes[0]), fmt::format("P{}", k)});
  for (std::size_t s = 0; s < stages; ++s) {
    std::vector<group> next;
    for (const group &g : tested) {
      const int truth = truth_of(sim.cell, g.from, g.to);
      // Stages count from 1 for accuracy_at, and the size is the group's real one, which may be
      // below sizes[s].
      const int o = draw_outcome(
          rng, accuracy_at(a, static_cast<int>(s + 1), g.to - g.from), truth);
      for (std::int64_t i = g.from; i < g.to; ++i) {
        hierarchical_row &r = sim.rows[static_cast<std::size_t>(i)];
        r.group[s] = g.name;
        r.outcome[s] = o;
      }
      // Both traits negative ends the testing of this group; a positive on either trait carries
      // on.
      if (o == 0) continue;
      // After the last group stage the members are tested singly, with the individual accuracy and
      // their own cell.
      if (s + 1 == stages) {
        for (std::int64_t i = g.from; i < g.to; ++i)
          sim.rows[static_cast<std::size_t>(i)].own = draw_outcome(
              rng, a.individual, sim.cell[static_cast<std::size_t>(i)]);
        continue;
      }
      const int size = sizes[s + 1];
      // A short group can yield a single child of the same members: P2 as [16,20) split by 4 gives
      // only P2.1, which is tested again at the next stage.
      for (std::int64_t f = g.from, k = 1; f < g.to; f += size, ++k)
        next.push_back({f, std::min<std::int64_t>(g.to, f + size),
                        fmt::format("{}.{}", g.name, k)});
    }
    // Once no group is positive this is empty, and the remaining stages draw nothing.
    tested = std::move(next);
  }
  return sim;
}

// Fills arrays row by row with the individuals in order. Each array finishes its row tests, column
// tests and own tests before the next array draws anything.
array_simulation simulate_array(const accuracy_model &a, const cell4 &cellp,
                                std::int64_t n, int rows, int cols,
                                std::uint64_t seed) {
  if (rows < 1 || cols < 1)
    throw usage_error(
        fmt::format("an array needs at least one row and one column, not {}x{}",
                    rows, cols));
  check_model(a, cellp, n, sizeof(array_row) + 48 + sizeof(int));
  array_simulation sim;
  engine rng(seed, simulate_stream);
  sim.cell = draw_cells(rng, cellp, n);
  sim.rows.resize(static_cast<std::size_t>(n));
  // Widened before multiplying, so large dimensions do not overflow int.
  const std::int64_t places = static_cast<std::int64_t>(rows) * cols;
  for (std::int64_t first = 0, k = 1; first < n; first += places, ++k) {
    const std::int64_t last = std::min(n, first + places);
    const std::string name = fmt::format("A{}", k);
    // Row and column truths, then their tests, rows first.
    std::vector<int> row_truth(static_cast<std::size_t>(rows), 0),
        col_truth(static_cast<std::size_t>(cols), 0);
    std::vector<std::int64_t> row_size(static_cast<std::size_t>(rows), 0),
        col_size(static_cast<std::size_t>(cols), 0);
    for (std::int64_t i = first; i < last; ++i) {
      const auto at = static_cast<std::size_t>(i - first);
      // With 4 columns, place 6 is row 6 / 4 = 1 and column 6 % 4 = 2, written below as row 2 and
      // column 3.
      row_truth[at / static_cast<std::size_t>(cols)] |=
          sim.cell[static_cast<std::size_t>(i)];
      col_truth[at % static_cast<std::size_t>(cols)] |=
          sim.cell[static_cast<std::size_t>(i)];
      ++row_size[at / static_cast<std::size_t>(cols)];
      ++col_size[at % static_cast<std::size_t>(cols)];
    }
    // In a partly filled last array, -1 marks a row or column with nobody in it. It is not tested,
    // uses no uniform, and does not count as positive below.
    std::vector<int> row_out(static_cast<std::size_t>(rows), -1),
        col_out(static_cast<std::size_t>(cols), -1);
    for (std::size_t r = 0; r < row_out.size(); ++r)
      if (row_size[r] > 0)
        row_out[r] =
            draw_outcome(rng, accuracy_at(a, 1, row_size[r]), row_truth[r]);
    for (std::size_t c = 0; c < col_out.size(); ++c)
      if (col_size[c] > 0)
        col_out[c] =
            draw_outcome(rng, accuracy_at(a, 1, col_size[c]), col_truth[c]);
    bool rows_pos = false, cols_pos = false;
    for (int v : row_out) rows_pos = rows_pos || v > 0;
    for (int v : col_out) cols_pos = cols_pos || v > 0;
    for (std::int64_t i = first; i < last; ++i) {
      const auto at = static_cast<std::size_t>(i - first);
      const std::size_t r = at / static_cast<std::size_t>(cols),
                        c = at % static_cast<std::size_t>(cols);
      array_row &x = sim.rows[static_cast<std::size_t>(i)];
      x.id = fmt::format("I{}", i + 1);
      x.array = name;
      x.row = std::to_string(r + 1);
      x.col = std::to_string(c + 1);
      x.rowtest = row_out[r];
      x.coltest = col_out[c];
      x.line = static_cast<long>(i + 2);
      const bool rp = row_out[r] > 0, cp = col_out[c] > 0;
      // With positives both ways, only the crossings are retested: row 2 and column 3 positive
      // select the one individual there. If row 2 is positive but no column is, all of row 2 is
      // retested, and likewise for a column alone. With no positives nobody is.
      const bool wanted = rows_pos && cols_pos ? rp && cp : (rp || cp);
      if (wanted)
        x.own = draw_outcome(rng, a.individual,
                             sim.cell[static_cast<std::size_t>(i)]);
    }
  }
  return sim;
}

}  // namespace pairgibbs::host
