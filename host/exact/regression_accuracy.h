// regression_accuracy.h - the regression with accuracies estimated with
// the coefficients (fit_regression with estimate_accuracy).
#ifndef PAIRGIBBS_HOST_EXACT_REGRESSION_ACCURACY_H
#define PAIRGIBBS_HOST_EXACT_REGRESSION_ACCURACY_H

#include <array>
#include <cstddef>
#include <vector>

#include "host/data/model.h"
#include "host/exact/face_information.h"
#include "host/exact/newton.h"
#include "host/exact/regression_engine.h"

namespace pairgibbs::host {

// theta = (beta, then the free accuracies in the order sens1, sens2,
// spec1, spec2). The accuracies enter the likelihood only through the
// tables of outcome chances, each entry linear in each accuracy, so the
// gradient in them is exact (regression_engine's table derivatives). The
// Hessian's beta block is exact; its rows in the accuracies are central
// differences of the exact gradient, to about 1e-10 relative, far finer
// than the standard errors need. Newton's steps run on the face of the
// active bounds (accuracy_constraint.h): an accuracy at 0 or 1, or a trait
// with sens + spec = 1, is held while the log-likelihood does not rise
// into the set (its KKT multiplier), and let go when it does.
struct accuracy_fit {
  newton_state st;  // at theta; st.info the information over theta
  accuracy4 accuracy{};
  std::array<bool, 4> boundary{};
  std::array<bool, 2> constraint_active{};
  // Over theta, from the directions of the face the information
  // identifies (NaN rows and columns for parameters on one it does not,
  // 0 for those held by a bound).
  std::vector<double> covariance;
  std::vector<std::size_t> unidentified;  // theta's indices
  // The accuracies' identification (per free accuracy), from their
  // information with the coefficients maximised over.
  face_analysis verdict;
  double min_eig = 0, max_eig = 0;
  double kkt = 0;
  int dimension = 0;  // of the face: the free parameters at the estimate
};

// From beta (the known-accuracy fit at start's accuracies, on the scaled
// columns) over theta; reach as Newton's method takes it, for beta. When
// `hold` names a theta index, that coordinate stays where theta0 has it (a
// profile), and only the maximum is found (no covariance or verdict).
accuracy_fit fit_accuracies(regression_engine &e, const model &start,
                            const accuracy_flags &free,
                            const std::vector<double> &theta0,
                            const vector &reach, const regression_options &o,
                            int hold = -1);

}  // namespace pairgibbs::host

#endif
