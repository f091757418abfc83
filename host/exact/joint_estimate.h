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
//
// joint_result, estimate_joint and check_joint_start are declared in
// host/exact/api.h.
#ifndef PAIRGIBBS_HOST_EXACT_JOINT_ESTIMATE_H
#define PAIRGIBBS_HOST_EXACT_JOINT_ESTIMATE_H

#include <array>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/exact/accuracy_engine.h"
#include "host/exact/api.h"
#include "host/exact/estimate.h"
#include "host/util/wald.h"

namespace pairgibbs::host {

// The joint MLE on a screening of any protocol: the cells and the
// accuracies free[k] flags of each accuracy class k (accuracy.h; classes
// past free's end fixed), each class with sens + spec >= 1 per trait. The
// result's own accuracy fields are class 0's (the individual tests', or
// every test's where the model has one pair); `pooled` gives the others,
// and the parameters' names call them "stage 1 sens1", "pool size 4
// spec2". A class no test takes its accuracy from is not identified. Throws
// as the two-stage estimate_joint does, as the exact engine does (engine.h),
// and usage_error for more flags than classes.
joint_result estimate_joint(const screening_tests &s,
                            const accuracy_model &start,
                            const std::vector<accuracy_flags> &free,
                            const exact_options &o = {});

// check_joint_start() for every class of `start` with free accuracies, the
// messages naming the class.
void check_joint_start(const accuracy_model &start,
                       const std::vector<accuracy_flags> &free);

// `start` with each class's accuracies at the joint estimate.
accuracy_model estimated_accuracy(const joint_result &r, accuracy_model start);

}  // namespace pairgibbs::host

#endif
