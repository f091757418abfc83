// exact_estimate.h - the exact route's maximum-likelihood cell
// probabilities: EM with the exact E-step polished by Newton steps, standard
// errors from the observed information, Wald and profile likelihood-ratio
// intervals, and cells on the boundary reported as exactly 0.
#ifndef PAIRGIBBS_HOST_EXACT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_ESTIMATE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/louis.h"
#include "host/model.h"
#include "host/posterior_csv.h"
#include "host/screening.h"

namespace pairgibbs::host {

using interval = std::array<double, 2>;

struct exact_options {
  double kkt_tol = 1e-9;  // largest KKT residual accepted at the MLE
  int max_iter = 10000;   // cap on EM + Newton iterations
  // Where the maximisation starts; by default the cells of the own outcomes
  // as for the Gibbs route (see default_start in estimate.h).
  std::optional<cell4> start;
};

struct exact_result {
  std::int32_t nind = 0;
  std::size_t pools = 0;
  model accuracy;                  // sens, spec as given; cellp = p
  cell4 p{};                       // the MLE; boundary cells exactly 0
  std::array<bool, 4> boundary{};  // cell k's MLE is 0
  cell4 se = nan4();               // NaN for a boundary cell
  matrix4 cov = nan_matrix4();     // on the face of the boundary
  std::array<interval, 4> ci95{};  // Wald, cut to [0, 1]
  std::array<interval, 4> ci95_profile{};
  std::array<double, 2> prevalence{};  // traits 1 and 2
  std::array<double, 2> prevalence_se{};
  std::array<interval, 2> prevalence_ci95{};
  std::array<interval, 2> prevalence_ci95_profile{};
  double loglik = 0;  // at the MLE
  int iterations = 0;
  double kkt_residual = 0;
  bool converged = false;
  std::string note;  // in words: boundary cells and what follows
};

// Checked data and accuracies in (input_error for bad accuracies or data
// impossible under them), the exact MLE out. Deterministic.
exact_result estimate_exact(const checked_screening &s, const model &accuracy,
                            const exact_options &o = {});

// Each individual's exact posterior at m.cellp (input_error for a bad model
// or data impossible under it).
std::vector<posterior_row> posterior_exact(const checked_screening &s,
                                           const model &m);

// Throws input_error naming the first pool whose outcomes have probability
// 0 under the accuracies whatever the cell probabilities are; with
// `at_cellp`, also one that is possible only away from m.cellp.
void check_possible(const checked_screening &s, const model &m, bool at_cellp);

}  // namespace pairgibbs::host

#endif
