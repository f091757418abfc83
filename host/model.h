// model.h - assay accuracies and cell probabilities, in the samplers' cell
// order: cell 0 = (0,0), 1 = (1,0), 2 = (0,1), 3 = (1,1), trait 1 fastest.
#ifndef PAIRGIBBS_HOST_MODEL_H
#define PAIRGIBBS_HOST_MODEL_H

#include <array>
#include <string>

namespace pairgibbs::host {

struct model {
  std::array<double, 2> sens{0.95, 0.95};  // P(test positive | truly positive)
  std::array<double, 2> spec{0.98, 0.98};  // P(test negative | truly negative)
  std::array<double, 4> cellp{0.25, 0.25, 0.25, 0.25};
};

// Names used in messages and output: "00", "10", "01", "11".
extern const char *const cell_names[4];

// Throws input_error (file = `where`, field "sens1", "spec2", "cellp3", ...)
// unless every sens and spec is finite and in [0, 1], every cellp is finite
// and in [0, 1], and the cellp sum to 1 within 1e-6.
void validate(const model &m, const std::string &where = "model");

// Like validate() for the accuracies alone, for callers that choose cellp
// themselves (a starting value for estimation, say).
void validate_accuracy(const model &m, const std::string &where = "model");

}  // namespace pairgibbs::host

#endif
