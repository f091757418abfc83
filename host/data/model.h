// model.h - the model: assay accuracies and cell probabilities, in the
// samplers' cell order (cell 0 = (0,0), 1 = (1,0), 2 = (0,1), 3 = (1,1),
// trait 1 fastest), and its checks. Public: installed with
// pairgibbs_host.h.
#ifndef PAIRGIBBS_HOST_DATA_MODEL_H
#define PAIRGIBBS_HOST_DATA_MODEL_H

#include <array>
#include <limits>
#include <string>

#include "host/util/api.h"

namespace pairgibbs::host {

// --- the model ---------------------------------------------------------------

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
// What they mean, as tables and messages say it: "negative for both",
// "trait 1 only", "trait 2 only", "both traits".
extern const char *const cell_meanings[4];

// Throws input_error (file = `where`, field "sens1", "spec2", "cellp3", ...)
// unless every sens and spec is set, finite and in [0, 1], every cellp is
// set, finite and in [0, 1], and the cellp sum to 1 within 1e-6.
void check(const model &m, const std::string &where = "model");

// Like check() for the accuracies alone, for callers that choose cellp
// themselves (a starting value for estimation, say).
void check_accuracy(const model &m, const std::string &where = "model");

// The same checks (check(), or check_accuracy() without `with_cellp`) of a
// model whose parameters the user gave as options or arguments, as every
// front end takes them: a value out of range is a usage_error there (exit
// status 2 in the tool, PAIRGIBBS_ERR_USAGE, pairgibbs_usage_error,
// UsageError), not bad data. With an `option_prefix` the message names the
// option first ("--" gives "--sens: sens1 = 1.5 is not a probability in
// [0, 1]"); without, it is check()'s own.
void check_parameters(const model &m, bool with_cellp,
                      const std::string &option_prefix = "");

// "warning: ..." lines, one per trait whose accuracies are both taken as
// known (`free` is true for those estimated: sens1, sens2, spec1, spec2)
// and have sens(t) + spec(t) < 1: a test worse than chance, most likely a
// typo. Each names the trait and the reading the other way round (1 -
// each), which is better than chance. "" when there is none.
std::string known_accuracy_warnings(const model &m,
                                    const std::array<bool, 4> &free = {});

}  // namespace pairgibbs::host

#endif
