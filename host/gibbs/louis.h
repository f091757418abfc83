// louis.h - Louis's observed information from complete-data score rows.
//
// Parameters: the three free cell probabilities theta = (p1, p2, p3); cell 4
// is the reference, p4 = 1 - p1 - p2 - p3 (p1..p4 are cells 00, 10, 01, 11,
// indices 0..3 in code). At p:
//   I_obs = E[B_c] - Var[S_c],
//   B_c(a, b) = n(a)/p(a)^2 delta(a, b) + n(4)/p(4)^2      (a, b in 1..3)
//   S_c(a)    = n(a)/p(a) - n(4)/p(4)                      (a pairscore_ row)
// Var[S_c] is the covariance of the rows about their mean, which is exact at
// any p (Louis's E[S S'] - E[S] E[S]'), not only where E[S] = 0. E[n] comes
// from the same rows: n(4)/p(4) = N - sum_a p(a) S(a), n(a) = p(a) (S(a) +
// n(4)/p(4)). cov(theta-hat) = I_obs^-1; p4 by the delta method.
#ifndef PAIRGIBBS_HOST_GIBBS_LOUIS_H
#define PAIRGIBBS_HOST_GIBBS_LOUIS_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "host/data/model.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// Running moments of pairscore_ rows taken at one p over N individuals.
class score_moments {
 public:
  score_moments(const cell4 &p, double nind);

  // Adds score rows, one per sweep, as chain::score returns them.
  void add(const vector3 *rows, std::size_t nrows);
  // Adds another accumulator's rows (same p and N), as if added row by row.
  void merge(const score_moments &other);

  std::int64_t rows() const { return n_; }
  const vector3 &mean() const { return mean_; }
  // Covariance about the mean, divided by rows - 1 (NaN below two rows).
  matrix3 covariance() const;
  // E[n(k)] recovered from the mean row.
  cell4 mean_counts() const;

 private:
  cell4 p_;
  double nind_;
  std::int64_t n_ = 0;
  vector3 mean_{};
  matrix3 m2_{};  // sum of centred outer products
};

struct louis_result {
  matrix3 complete_info{};  // E[B_c]
  matrix3 missing_info{};   // Var[S_c]
  matrix3 observed_info{};  // their difference
  // The smallest eigenvalue of observed_info relative to the largest of
  // complete_info; positive_definite is false when it is not clearly > 0,
  // and then cov and se are NaN.
  double min_eigen_ratio = 0;
  bool positive_definite = false;
  // Largest eigenvalue of complete_info^-1 missing_info: the EM rate.
  double missing_fraction = 0;
  // Covariance of (p1, p2, p3, p4) and the standard errors; NaN when not
  // positive definite.
  matrix4 cov = nan_matrix4();
  cell4 se = nan4();
};

// I_obs from E[n] and Var[S_c] at p.
louis_result louis_information(const cell4 &p, const cell4 &mean_counts,
                               const matrix3 &score_cov);

// Complete-data score of one sweep's counts at p (what pairscore_ adds).
vector3 complete_score(const cell4 &p, const cell4 &counts);

}  // namespace pairgibbs::host

#endif
