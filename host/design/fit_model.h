// fit_model.h - the model of an earlier fit: the cell probabilities and the
// accuracies that `pairgibbs estimate --json` wrote, for planning the next
// screening from the last one.
#ifndef PAIRGIBBS_HOST_DESIGN_FIT_MODEL_H
#define PAIRGIBBS_HOST_DESIGN_FIT_MODEL_H

#include <string>
#include <vector>

#include "host/data/covariates.h"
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

// The fixed-effects regression that `pairgibbs regress --json` wrote: what
// predicting a new individual's cells from its covariates takes.
struct regression_fit {
  model accuracy;  // sens and spec as the fit took them; cellp unset
  std::vector<std::string> terms;     // "(Intercept)", "age", "sex=F", ...
  covariate_options covariates;       // the columns, in model order
  std::vector<factor_levels> levels;  // each factor's, as coded
  std::vector<double> beta;           // 3 x terms, cell by cell
};

// Reads it from `path` ("-" for standard input) as model_from_fit reads its
// file. input_error, naming the file, for a JSON of another command (an
// estimate's, which --from-fit takes), or missing or malformed keys.
regression_fit regression_from_fit(const std::string &path);
regression_fit regression_from_fit_text(const std::string &text,
                                        const std::string &name);

// Individuals to plan for: their ids and their cells under the fit.
struct planned_individuals {
  std::vector<std::string> ids;
  std::vector<cell4> cells;
};

// From a CSV of their covariates (read_individuals), coded as the fit
// coded them; input_error for a missing column or value, a number that is
// not one, a level the fit does not know.
planned_individuals individuals_under(const regression_fit &fit,
                                      const std::string &path);

}  // namespace pairgibbs::host

#endif
