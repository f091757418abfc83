// simulate_protocol.h - hierarchical and array screenings drawn from the
// model, every test's outcome drawn from its probability given its truth,
// stage and group size (accuracy.h).
#ifndef PAIRGIBBS_HOST_DATA_SIMULATE_PROTOCOL_H
#define PAIRGIBBS_HOST_DATA_SIMULATE_PROTOCOL_H

#include <cstdint>
#include <vector>

#include "host/data/protocol_csv.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

struct hierarchical_simulation {
  std::vector<hierarchical_row> rows;
  std::size_t stages = 0;  // pooled stages
  std::vector<int> cell;   // each individual's true cell
};

struct array_simulation {
  std::vector<array_row> rows;
  std::vector<int> cell;
};

// n individuals "I1".."In" in consecutive master pools "P1", "P2", ... of
// sizes[0], each split into consecutive groups of sizes[1] ("P1.1",
// "P1.2", ...), and so on; sizes descend and end with 1 (individuals):
// {16, 4, 1} is a master pool of 16, subpools of 4, then individuals. A
// group positive for either trait has its members tested at the next
// stage; the last group of a stage may be smaller. Cells from cellp first,
// then the tests, from pcg64 on simulate()'s stream of `seed`. Throws
// usage_error for n < 1 or bad sizes, input_error for a bad model, and
// memory_error (naming -n) when the rows would not fit.
hierarchical_simulation simulate_hierarchical(const accuracy_model &a,
                                              const cell4 &cellp,
                                              std::int64_t n,
                                              const std::vector<int> &sizes,
                                              std::uint64_t seed);

// n individuals laid out row by row in arrays "A1", "A2", ... of rows x
// cols places (the last one filled in part); every row and column pool is
// tested, then the specimens the array rule calls for (protocol_csv.h).
array_simulation simulate_array(const accuracy_model &a, const cell4 &cellp,
                                std::int64_t n, int rows, int cols,
                                std::uint64_t seed);

// A test's outcome (cell code) for a group whose truth is `truth`, with
// one uniform of rng.
int draw_outcome(engine &rng, const test_accuracy &a, int truth);

}  // namespace pairgibbs::host

#endif
