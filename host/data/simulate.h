// simulate.h - screening data drawn from the model.
#ifndef PAIRGIBBS_HOST_DATA_SIMULATE_H
#define PAIRGIBBS_HOST_DATA_SIMULATE_H

#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

struct simulation {
  screening data;
  std::vector<int> cell;  // each individual's true cell, 0..3
};

// n individuals "I1".."In" in consecutive pools "P1", "P2", ... of
// pool_size (the last one smaller when pool_size does not divide n). True
// cells are drawn from m.cellp; a pool is truly positive for a trait when a
// member is; each test errs with m.sens / m.spec; members of a pool with a
// positive outcome for either trait are tested on their own. Depends on the
// seed alone (pcg64 on simulate_stream). Throws std::invalid_argument for
// n < 1, pool_size < 1, and input_error for a bad model.
simulation simulate(const model &m, std::int64_t n, int pool_size,
                    std::uint64_t seed);

// One cell drawn from cellp with one uniform of rng.
int draw_cell(engine &rng, const cell4 &cellp);

// The pools and tests of simulate() for the given true cells (one per
// individual), drawn from rng after them: what simulate() does once it has
// drawn the cells, for other ways of drawing them. usage_error for
// pool_size < 1.
simulation screen_cells(const model &m, std::vector<int> cells, int pool_size,
                        engine &rng);

}  // namespace pairgibbs::host

#endif
