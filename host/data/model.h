// model.h - assay accuracies and cell probabilities, in the samplers' cell
// order: cell 0 = (0,0), 1 = (1,0), 2 = (0,1), 3 = (1,1), trait 1 fastest.
#ifndef PAIRGIBBS_HOST_DATA_MODEL_H
#define PAIRGIBBS_HOST_DATA_MODEL_H

#include <array>
#include <limits>
#include <string>

#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// Per individual: the posterior of cells 00, 10, 01, 11, then of trait 1
// (10 + 11) and trait 2 (01 + 11).
using posterior_row = std::array<double, 6>;

// Every value starts unset (NaN): accuracies have no sensible default, and a
// forgotten one must fail check() rather than run.
struct model {
  static constexpr double unset = std::numeric_limits<double>::quiet_NaN();
  std::array<double, 2> sens{unset, unset};  // P(positive | truly positive)
  std::array<double, 2> spec{unset, unset};  // P(negative | truly negative)
  cell4 cellp{unset, unset, unset, unset};
};

// Names used in messages and output: "00", "10", "01", "11".
extern const char *const cell_names[4];

// Throws input_error (file = `where`, field "sens1", "spec2", "cellp3", ...)
// unless every sens and spec is set, finite and in [0, 1], every cellp is
// set, finite and in [0, 1], and the cellp sum to 1 within 1e-6.
void check(const model &m, const std::string &where = "model");

// Like check() for the accuracies alone, for callers that choose cellp
// themselves (a starting value for estimation, say).
void check_accuracy(const model &m, const std::string &where = "model");

}  // namespace pairgibbs::host

#endif
