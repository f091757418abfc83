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
  check_possible(e, s, m, true);
  return e.posterior(m.cellp);
}

}  // namespace pairgibbs::host
