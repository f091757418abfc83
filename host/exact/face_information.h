// face_information.h - what the observed information on the face of the
// active constraints says at a maximum, for both exact routes (accuracies
// known, and the joint MLE): which parameters the data identify, their
// covariance and standard errors, and how ill-conditioned it is. One
// verdict, so that the two routes agree on the same data.
//
// A direction of the face is not identified when its information is below
// unidentified_information (a standard deviation above 1: more than the
// whole range of a probability) or below 1e-10 of the largest eigenvalue:
// as far as the curvature can tell, the likelihood is flat along it. A
// parameter that moves along such a direction gets no standard error; the
// others' come from the rest of the information.
//
// Weak identification: where every parameter is identified but the
// smallest eigenvalue is below weak_information (a standard deviation above
// 0.1 along its eigenvector, a tenth of a probability's range), the
// likelihood is far from quadratic over the few standard errors a Wald
// interval spans, and the note names the parameters that move along that
// weakest direction, with the information's condition number (largest over
// smallest eigenvalue). weak_information is in host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_FACE_INFORMATION_H
#define PAIRGIBBS_HOST_EXACT_FACE_INFORMATION_H

#include <Eigen/Dense>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "host/exact/api.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

inline constexpr double unidentified_information = 1;

struct face_analysis {
  int dimension = 0;       // directions of the face: the free parameters
  Eigen::MatrixXd cov;     // engine coordinates; identified part
  std::vector<double> se;  // per parameter; NaN when not given
  std::vector<bool> unidentified;  // per parameter
  std::vector<bool> held;  // per parameter: fixed by the active constraints
  double min_eig = std::numeric_limits<double>::quiet_NaN();
  double max_eig = std::numeric_limits<double>::quiet_NaN();
  // Largest over smallest eigenvalue, where every parameter is identified.
  double condition = std::numeric_limits<double>::quiet_NaN();
  // The parameters of `named` that move along the weakest direction, by at
  // least a third of the most any of them moves.
  std::vector<std::size_t> weakest;

  bool identified() const {
    for (bool u : unidentified)
      if (u) return false;
    return true;
  }
  bool weak() const {
    return identified() && dimension > 0 && min_eig < weak_information;
  }
};

// Orthonormal directions that keep every row (one constraint normal each)
// at 0.
Eigen::MatrixXd null_space(const std::vector<Eigen::VectorXd> &rows, int n);

// `hessian` of the log-likelihood at the estimate in n engine coordinates,
// `face` an orthonormal basis of the face's directions (n x dimension),
// `parameters` each quantity reported as a direction (a linear function of
// the coordinates), `named` the indices of those that the weakest
// direction is told in.
face_analysis analyse_face(const Eigen::MatrixXd &hessian,
                           const Eigen::MatrixXd &face,
                           const std::vector<Eigen::VectorXd> &parameters,
                           const std::vector<std::size_t> &named);

// The verdict into either route's result: identified, condition_number,
// min_information, df and the AIC and BIC from it (r.loglik and r.nind set).
void record_verdict(const face_analysis &f, exact_result &r);

// "a", "a and b", "a, b and c".
std::string word_list(const std::vector<std::string> &words);

// The note's sentence on the parameters the information does not identify,
// and the one on weak identification, with each parameter called by
// names[i]; "" when there is nothing to say.
std::string identification_note(const face_analysis &f,
                                const std::vector<std::string> &names);
std::string weak_identification_note(const face_analysis &f,
                                     const std::vector<std::string> &names);

}  // namespace pairgibbs::host

#endif
