// separation.h - whether the regression's log-likelihood has no finite
// maximum because it keeps rising along a direction of recession, and the
// message that says which coefficients run off.
//
// The likelihood is bounded by 1, so "rising without bound" means that its
// supremum is reached only as coefficients go to infinity: along the ray
// beta + t d, some individuals' cell probabilities fall to 0 (the cells
// are pushed off their support) while the log-likelihood keeps rising.
// With error-prone tests a pool's likelihood is a mixture over the hidden
// statuses, so no individual's cell is ever impossible; what decides is
// whether the data are fitted best with the pushed cells empty. Hence:
//
// 1. The support at the point Newton's method reached: each distinct
//    covariate row's cells with probability at least 1e-6. A direction may
//    push only the others, and must keep the cells on the support tied at
//    the top (equal log odds against each other), or their probabilities
//    would change: linear equalities and inequalities in d, whose
//    solutions form a cone. Its equalities give a null space; within it,
//    linear programs (linear_program.h) find a direction that pushes every
//    pair the cone lets be pushed.
// 2. The direction is confirmed by the likelihood: at t = 0 and then at
//    t doubling up to where every pushed probability has fallen by e^-50
//    more, the log-likelihood must not fall and its derivative in t,
//      sum over the pushed (row, cell) of p_rc delta_rc (n_r - R_rc),
//    must be clearly above 0 (delta_rc the cell's fall in log odds per
//    unit of t, n_r the row's individuals, R_rc the sum of their
//    likelihood ratios for the cell, regression_engine::ratio_sums). That
//    sum is taken in log space, so that probabilities far below the
//    smallest double still count.
//
// A finite maximum, however small some of its fitted probabilities, fails
// step 1 (the rows where the cells overlap tie the coefficients) or step 2
// (the log-likelihood falls away from its maximum in every direction).
//
// The likelihood of a mixture need not be concave, so a ray that rises
// from where Newton's method stopped may lead to a face whose supremum
// lies below a finite maximum elsewhere (cell 11 emptied everywhere, its
// individuals explained by cells 10 and 01 and test errors, say). The fit
// (regression.cpp) therefore tries other starts before it refuses.
#ifndef PAIRGIBBS_HOST_EXACT_SEPARATION_H
#define PAIRGIBBS_HOST_EXACT_SEPARATION_H

#include <string>
#include <vector>

#include "host/exact/regression_engine.h"

namespace pairgibbs::host {

// Below this a fitted cell probability is off the support (step 1 above).
inline constexpr double support_floor = 1e-6;

// The direction the cones of step 1 give from beta (in the engine's
// coefficients), scaled so that the fastest pushed cell falls by one unit
// of log odds per unit of t; empty when there is none. `rises` says
// whether step 2 confirmed it, and `loglik` is then the log-likelihood
// where the confirming search stopped: the supremum along the ray, as far
// as double precision tells. An unconfirmed direction still says which
// cells Newton's method emptied, for a start that brings them back.
struct recession {
  std::vector<double> direction;
  bool rises = false;
  double loglik = 0;
};
recession find_recession(const regression_engine &e,
                         const std::vector<double> &beta, int threads);

// The refusal's words for direction d: every coefficient that runs off,
// as CELL:TERM with its sign, and per cell the individuals for whom it is
// empty, described by the terms the direction moves (the level of a
// factor, the range of a number) and counted. `x` is the design as given
// (one row per individual); the engine's columns may be x's divided by
// positive factors, which change neither signs nor zeros.
std::string separation_message(const regression_engine &e,
                               const std::vector<double> &d,
                               const design_matrix &x);

// "a, b and c": `between` between the words, `last` before the last one.
std::string join_words(const std::vector<std::string> &words,
                       const char *last = " and ", const char *between = ", ");

}  // namespace pairgibbs::host

#endif
