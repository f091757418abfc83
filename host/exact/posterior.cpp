// posterior.cpp - the exact route's per-individual posterior; see
// posterior.h.
#include "host/exact/posterior.h"

#include "host/exact/engine.h"
#include "host/exact/possible.h"

namespace pairgibbs::host {

std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m) {
  check(m, "model");
  const exact_engine e(s, m);
  // Has to come before the posterior, which conditions on the observed outcomes and is undefined
  // if they have probability 0. Passing true also refuses data possible only at cells other than
  // m.cellp.
  check_possible(e, s, m, true);
  return e.posterior(m.cellp);
}

std::vector<posterior_row> posterior_exact(const screening_tests &s,
                                           const accuracy_model &accuracy,
                                           const cell4 &cellp) {
  // m carries just the individual-test accuracies and exists for check() alone; the engine and the
  // possibility check take the whole accuracy model.
  model m;
  m.sens = accuracy.individual.sens;
  m.spec = accuracy.individual.spec;
  m.cellp = cellp;
  check(m, "model");
  const exact_engine e(s, accuracy);
  check_possible(e, s, accuracy, &cellp);
  return e.posterior(cellp);
}

}  // namespace pairgibbs::host
