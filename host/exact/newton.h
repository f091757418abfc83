// newton.h - Newton's method on a log-likelihood, as the regressions use
// it: the observed information by Cholesky factorisation, a
// Levenberg-Marquardt shift where it is not positive definite, a trust
// region on how far any individual's log odds move per step, and a line
// search; coordinates may be held fixed (for profiles and boundary fits).
#ifndef PAIRGIBBS_HOST_EXACT_NEWTON_H
#define PAIRGIBBS_HOST_EXACT_NEWTON_H

#include <Eigen/Dense>
#include <functional>
#include <string>
#include <vector>

#include "host/exact/regression_engine.h"

namespace pairgibbs::host {

using matrix = Eigen::MatrixXd;
using vector = Eigen::VectorXd;

struct newton_state {
  std::vector<double> beta;
  vector reach;       // per coefficient, its term's largest |x| (trust region)
  double radius = 2;  // the trust region: log odds moved per step
  bool capped = false;  // the last step was shortened to the radius
  regression_derivatives d;
  matrix info;      // -Hessian at beta
  bool pd = false;  // info positive definite
  vector se;        // from info^-1 when pd
  double step_se = 0;
  int iterations = 0;
  bool converged = false;
};

// Far from the maximum no individual's log odds moves by more than the
// trust radius in one step, however far the quadratic model points. It
// starts at 2 and grows fourfold after each full step that it shortened and
// that climbed, up to 2^20, so that a covariate with a far outlier (whose
// row bounds the step) does not make every step short; a step that had to
// be halved halves it again, down to 2.
constexpr double step_reach = 2, largest_reach = 0x1p20;

// The log-likelihood at beta with derivatives up to `order` (0, 1, 2: the
// gradient and the Hessian, row-major).
using newton_objective =
    std::function<regression_derivatives(const std::vector<double> &, int)>;

// info^-1 g, its standard errors and whether info is positive definite;
// see newton.cpp.
vector newton_step(const matrix &info, const vector &g, const vector &reach,
                   double radius, bool &pd, bool &capped, vector &se);

// The Newton step over the coordinates not fixed, with st.se and
// st.step_se.
vector masked_step(newton_state &st, const std::vector<char> &fixed);

// The log-likelihood and its derivatives at st.beta, into st.d, st.info.
void newton_evaluate(const newton_objective &f, newton_state &st);

// A step along `step` that raises the log-likelihood: the full step, or
// halved until one does. Near the maximum the gain falls below the
// log-likelihood's rounding: a full step that loses no more than that is
// taken then, `flat` times at most.
bool line_search(const newton_objective &f, newton_state &st,
                 const vector &step, int &flat);

// Newton's method from st.beta over the coordinates not `fixed`, until no
// step exceeds `tol` standard errors or after max_iter steps.
void maximise(const newton_objective &f, newton_state &st,
              const std::vector<char> &fixed, double tol, int max_iter);

// Why the information where Newton's method stopped gives no standard
// errors, naming (by `names`, one per coordinate) the coordinates of the
// direction the data do not determine; "" when it does give them.
std::string information_problem(const newton_state &st,
                                const std::vector<std::string> &names);

}  // namespace pairgibbs::host

#endif
