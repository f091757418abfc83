// fit_model.h - the model of an earlier fit: the cell probabilities and the
// accuracies that `pairgibbs estimate --json` wrote, for planning the next
// screening from the last one.
#ifndef PAIRGIBBS_HOST_DESIGN_FIT_MODEL_H
#define PAIRGIBBS_HOST_DESIGN_FIT_MODEL_H

#include <string>

#include "host/data/model.h"

namespace pairgibbs::host {

// Reads "estimate" (cellp), "sens" and "spec" from the JSON in `path` ("-"
// for standard input); from a Bayesian fit's (--method bayes), the cells'
// posterior means ("parameters"."p00"."mean", ...) and its "sens" and
// "spec" (posterior means where drawn). Throws io_error when the file
// cannot be opened or read (a directory, say) and input_error, naming the
// file and the key, when it is not such a JSON object or its values are not
// a valid model.
model model_from_fit(const std::string &path);

// The same from the JSON text itself; `name` names it in messages.
model model_from_fit_text(const std::string &text, const std::string &name);

}  // namespace pairgibbs::host

#endif
