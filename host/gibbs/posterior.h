// posterior.h - posterior probabilities of every individual's status pair.
#ifndef PAIRGIBBS_HOST_GIBBS_POSTERIOR_H
#define PAIRGIBBS_HOST_GIBBS_POSTERIOR_H

#include <string>

#include "host/data/accuracy.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/gibbs/api.h"
#include "host/gibbs/chain.h"
#include "host/util/progress.h"

// posterior_result and posterior() are in host/gibbs/api.h.

namespace pairgibbs::host {

// The Gibbs posterior on a screening of any protocol by the general sweep,
// each test with its accuracy by stage and group size: blocks of whole
// units (blocks.h), each chain and block with its stretch of the stream
// map, summarised as the two-stage route is (individuals in the order of
// s.ids; units stand for pools). Throws as posterior() does, and
// input_error for data impossible under the accuracies (at cellp).
posterior_result posterior(const screening_tests &s, const accuracy_model &a,
                           const cell4 &cellp, const chain_options &o,
                           const progress_factory &prog = {});

// The cells a posterior on such a screening runs at when none are given:
// the exact MLE where the exact passes reach, else (an array too wide, a
// structure that neither nests nor crosses) the Monte-Carlo EM estimate
// with o's chains, seed and threads.
struct posterior_cells {
  cell4 p{};
  bool exact = true;
  bool identified = true;    // the exact route's verdict
  std::string beyond_exact;  // why not exact, when not
  cell4 mcse{};              // the MCEM estimate's MC error
};
posterior_cells cells_for_posterior(const screening_tests &s,
                                    const accuracy_model &a,
                                    const chain_options &o,
                                    const progress_factory &prog = {});

}  // namespace pairgibbs::host

#endif
