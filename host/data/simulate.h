// simulate.h - screening data drawn from the model (simulation, simulate),
// declared in host/data/api.h; and the two steps of a
// simulation, for other ways of drawing the cells.
#ifndef PAIRGIBBS_HOST_DATA_SIMULATE_H
#define PAIRGIBBS_HOST_DATA_SIMULATE_H

#include <cstdint>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/api.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/rng.h"

namespace pairgibbs::host {

// One cell drawn from cellp with one uniform of rng.
int draw_cell(engine &rng, const cell4 &cellp);

// The pools and tests of simulate() for the given true cells (one per
// individual), drawn from rng after them: what simulate() does once it has
// drawn the cells, for other ways of drawing them. usage_error for
// pool_size < 1. With cluster_sizes (summing to the individuals), the
// individuals come in clusters of those sizes in turn, and every cluster
// starts a new pool: pools are nested in clusters.
simulation screen_cells(const model &m, std::vector<int> cells, int pool_size,
                        engine &rng,
                        const std::vector<std::int64_t> &cluster_sizes = {});

// The same with each test's accuracy by stage and pool size (a pool's at
// stage 1 and its size, an own test's the individual one): with one
// accuracy for every test, the same screening as above, draw for draw.
simulation simulate(const accuracy_model &a, const cell4 &cellp, std::int64_t n,
                    int pool_size, std::uint64_t seed);
simulation screen_cells(const accuracy_model &a, std::vector<int> cells,
                        int pool_size, engine &rng,
                        const std::vector<std::int64_t> &cluster_sizes = {});

}  // namespace pairgibbs::host

#endif
