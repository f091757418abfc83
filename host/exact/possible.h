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

// The same for any structure without an exact pass (the Gibbs routes, on
// arrays of any size): per trait, a test whose outcome is impossible for a
// group holding a positive says that none of its members is positive, one
// whose outcome is impossible without a positive needs a member that may
// be; with at_cellp an individual holds only cells of probability above 0.
// Exact whatever the cell probabilities; at cells with a 0 it can miss
// data whose only possible individuals need 10 and 01 at once where 11 is
// ruled out. Throws input_error naming the first such test, or the first
// individual left without a possible cell.
void check_possible(const screening_tests &s, const accuracy_model &a,
                    const cell4 *at_cellp = nullptr);

}  // namespace pairgibbs::host

#endif
