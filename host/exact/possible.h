// possible.h - data that cannot have happened under the given accuracies
// (or cell probabilities), found before any route runs.
#ifndef PAIRGIBBS_HOST_EXACT_POSSIBLE_H
#define PAIRGIBBS_HOST_EXACT_POSSIBLE_H

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"

namespace pairgibbs::host {

class exact_engine;

// Throws input_error naming the first pool whose outcomes have probability
// 0 under the accuracies whatever the cell probabilities are; with
// `at_cellp`, also one that is possible only away from m.cellp.
void check_possible(const checked_screening &s, const model &m, bool at_cellp);

// The same with the engine already built over s with m's accuracies.
void check_possible(const exact_engine &e, const checked_screening &s,
                    const model &m, bool at_cellp);

// Throws input_error naming the first group (or array) of s whose outcomes
// have probability 0 under the engine's accuracies (`accuracy`, the
// engine's) whatever the cell probabilities are, with the reason: the
// trait, the test and the member or pool within it that rule it out; with
// at_cellp, also one possible only away from it.
void check_possible(const exact_engine &e, const screening_tests &s,
                    const accuracy_model &accuracy,
                    const cell4 *at_cellp = nullptr);

}  // namespace pairgibbs::host

#endif
