// estimate.h - the exact route's maximum-likelihood cell
// probabilities: Newton steps on the face of the simplex, with EM steps
// where Newton cannot climb, standard errors from the observed information
// on that face, Wald and profile likelihood-ratio intervals, and cells on
// the boundary reported as exactly 0.
//
// KKT residual: with g_k the log-likelihood's derivative in cell k and N
// the individuals, the largest of |g_k - N| / N over cells above 0 and
// max(0, g_k - N) / N over cells at 0 (at the maximum, g_k = N wherever
// p_k > 0). A cell is on the boundary when its MLE is 0 and g_k <= N.
#ifndef PAIRGIBBS_HOST_EXACT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_ESTIMATE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/small_matrix.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

struct exact_options {
  double kkt_tol = 1e-9;  // largest KKT residual accepted at the MLE
  int max_iter = 10000;   // cap on steps of one maximisation
  // Level of the Wald and profile intervals (the ci95 fields), in (0, 1).
  double level = 0.95;
  // Where the maximisation starts; by default the cells of the own outcomes
  // as for the Gibbs route (default_start in data/start.h).
  std::optional<cell4> start;
};

struct exact_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;                  // sens, spec as given; cellp = p
  cell4 p{};                       // the MLE; boundary cells exactly 0
  std::array<bool, 4> boundary{};  // cell k's MLE is 0
  cell4 se = nan4();               // NaN for a boundary cell
  matrix4 cov = nan_matrix4();     // on the face; 0 in boundary rows
  std::array<interval, 4> ci95{};  // Wald, cut to [0, 1]; NaN without SE
  std::array<interval, 4> ci95_profile{};  // likelihood ratio, chi2(1) 95%
  std::array<double, 2> prevalence{};      // traits 1 and 2
  std::array<double, 2> prevalence_se{};
  std::array<interval, 2> prevalence_ci95{};
  std::array<interval, 2> prevalence_ci95_profile{};
  double loglik = 0;   // at the MLE
  int iterations = 0;  // of the MLE; the profiles' own are not counted
  double kkt_residual = 0;
  bool converged = false;
  std::string note;  // in words: boundary cells and what follows
};

// Checked data and accuracies in (input_error for bad accuracies or data
// impossible under them), the exact MLE out. Deterministic.
exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o = {});

}  // namespace pairgibbs::host

#endif
