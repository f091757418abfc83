// joint_estimate.h - the exact route with accuracies unknown: the joint
// maximum-likelihood estimate of the cell probabilities and any subset of
// the four accuracies, over the simplex of cells times the box of
// accuracies with sens(t) + spec(t) >= 1 for every trait.
//
// The identifiability constraint. sens(t) + spec(t) > 1 says the test of
// trait t is better than chance. Without it the likelihood has a mirrored
// mode: swapping every true status of a trait with its complement and
// (sens, spec) with (1 - spec, 1 - sens) gives the same chance to the data
// when no pool is involved, and nearly so with pools. The maximisation runs
// over the closure (sens + spec >= 1); an estimate with sens + spec = 1 is
// reported as the constraint active: that test tells nothing about the
// trait there.
//
// Boundaries are decided by KKT, as for cells on the known-accuracy route:
// a cell at 0, an accuracy at 0 or 1 (or at 1 - the fixed other accuracy of
// its trait), and the constraint, are active when the log-likelihood does
// not rise into the set. KKT residual: the largest over the free
// coordinates of |gradient + constraint normals x multipliers| / N and of a
// negative multiplier of an active inequality / N.
//
// Standard errors come from the observed information on the face of the
// active constraints. When it is singular or badly conditioned (an
// eigen-direction with standard deviation above 1, more than the whole
// range of a probability, or below 1e-10 of the largest eigenvalue), the
// parameters that load on such a direction get no standard error and the
// note names them; the others' come from the rest of the information.
#ifndef PAIRGIBBS_HOST_EXACT_JOINT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_JOINT_ESTIMATE_H

#include <array>
#include <string>
#include <vector>

#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/exact/accuracy_engine.h"
#include "host/exact/estimate.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

struct joint_result {
  // Cells and prevalences as on the known-accuracy route; its `accuracy`
  // holds the estimated accuracies (and the fixed ones), its note the
  // joint one.
  exact_result cells;
  accuracy_flags free{};
  accuracy4 accuracy{};            // estimate where free, else as given
  accuracy4 accuracy_se = nan4();  // NaN: fixed, on the boundary or not
                                   // identified
  std::array<interval, 4> accuracy_ci95{};          // Wald, cut to [0, 1]
  std::array<interval, 4> accuracy_ci95_profile{};  // NaN where fixed
  std::array<bool, 4> accuracy_boundary{};          // at a bound of its box
  std::array<bool, 2> constraint_active{};          // sens(t) + spec(t) = 1
  // Covariance of (cells 00, 10, 01, 11, then sens1, sens2, spec1, spec2)
  // on the face; rows of fixed or boundary parameters 0, NaN when there
  // are no standard errors at all.
  std::array<std::array<double, 8>, 8> covariance{};
  // Parameters (cell and accuracy names, "prev1", "prev2") whose standard
  // error the information does not give.
  std::vector<std::string> unidentified;
  double min_eigenvalue = 0, max_eigenvalue = 0;  // of the face information
};

// Checked data in; `start` holds the starting accuracies (and the fixed
// ones) and o.start the starting cells. usage_error for a free accuracy
// outside (0, 1) or a start with sens + spec <= 1 for a trait with a free
// accuracy; input_error for fixed accuracies out of range or data
// impossible under them. Deterministic.
joint_result estimate_joint(const checked_screening &s, const model &start,
                            const accuracy_flags &free,
                            const exact_options &o = {});

// The usage checks above alone, for front ends that check before reading.
void check_joint_start(const model &start, const accuracy_flags &free);

}  // namespace pairgibbs::host

#endif
