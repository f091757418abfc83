// regression_engine.h - the exact likelihood of a screening whose members
// each have their own cell probabilities, from a baseline-category logit
// in covariates: log(p_c / p_00) = x' beta_c for c = 10, 01, 11.
//
// A pool's likelihood is the forward pass of the exact engine, with each
// member's own cells. Its derivatives in beta follow by the chain rule
// through the softmax: the score is sum_i x_i (posterior_i - p_i), and the
// Hessian is the posterior covariance of T = sum_i x_i (x) cell_i less the
// complete-data information sum_i x_i x_i' (x) (diag p_i - p_i p_i'). The
// posterior moments come from one forward and one backward pass that also
// carry the expectation of T, so a pool costs time linear in its size.
// Pools with the same outcomes and the same members (covariate row and own
// outcomes) share one pass.
#ifndef PAIRGIBBS_HOST_EXACT_REGRESSION_ENGINE_H
#define PAIRGIBBS_HOST_EXACT_REGRESSION_ENGINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/api.h"
#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

class progress;

// The log-likelihood with its gradient and Hessian in beta, laid out cell
// by cell: beta[(c - 1) * P + j] is term j's coefficient for cell c = 1, 2,
// 3 (10, 01, 11). The Hessian is row-major, D x D with D = 3 P.
struct regression_derivatives {
  double loglik = 0;
  std::vector<double> gradient;
  std::vector<double> hessian;
};

// One pool at the given member cell probabilities: the log-likelihood and
// each member's posterior cells. What the engine computes for every pool;
// exposed so that it can be checked against enumeration.
struct pool_pass_result {
  double loglik = 0;
  std::vector<cell4> posterior;
};
pool_pass_result pool_pass(int pooltest1, int pooltest2,
                           const std::vector<int> &own_codes,
                           const std::vector<cell4> &cellp,
                           const model &accuracy);

class regression_engine {
 public:
  // x has one row per individual of s. Throws input_error for accuracies
  // out of range, internal_error for a design of the wrong size.
  regression_engine(const checked_screening &s, const model &accuracy,
                    const design_matrix &x);

  std::size_t terms() const { return p_; }
  std::size_t parameters() const { return 3 * p_; }
  std::int32_t nind() const { return nind_; }
  std::size_t pools() const { return pools_; }
  std::size_t patterns() const { return weight_.size(); }
  std::size_t covariate_rows() const { return xrows_.size() / p_; }

  // order 0: the log-likelihood alone (-inf where the data are impossible);
  // 1: and the gradient; 2: and the Hessian. On `threads` threads (0: every
  // core); the sums run in an order fixed by the data, so the result does
  // not depend on the threads.
  // The patterns are summed in blocks of 4096 members, each with its own
  // sums; when their Hessians would take more than 256 MB, a block per
  // thread at a time, so that order 2 holds one Hessian per thread. `prog`,
  // when given, advances by each block's patterns.
  regression_derivatives evaluate(const std::vector<double> &beta, int order,
                                  int threads, progress *prog = nullptr) const;

  // Per distinct covariate row, the sum over its individuals of
  // P(the pool's outcomes | the individual in cell c) / P(the outcomes):
  // the log-likelihood's derivative in the row's cell probabilities. It is
  // had where a cell's probability is 0 too.
  std::vector<cell4> ratio_sums(const std::vector<double> &beta,
                                int threads) const;
  // How many individuals each distinct covariate row has.
  std::vector<double> row_counts() const;

  // Each individual's fitted cells (the prior given its covariates) and its
  // posterior given its pool's outcomes, in row order.
  std::vector<posterior_row> fitted(const std::vector<double> &beta) const;
  std::vector<posterior_row> posterior(const std::vector<double> &beta,
                                       int threads) const;

  // Each individual's row in the distinct covariate rows, and those rows.
  const std::vector<std::uint32_t> &row_xrow() const { return row_xrow_; }
  const double *xrow(std::size_t r) const { return xrows_.data() + r * p_; }

 private:
  class pattern_loader;
  std::vector<cell4> cell_table(const std::vector<double> &beta,
                                int threads) const;
  // Per member slot of every pattern: its posterior cells, or its
  // likelihood ratios (see ratio_sums); NaN in an impossible pattern.
  std::vector<cell4> per_member(const std::vector<double> &beta, int threads,
                                bool ratios) const;

  std::size_t p_ = 0;
  std::int32_t nind_ = 0;
  std::size_t pools_ = 0;
  std::vector<double> xrows_;  // distinct covariate rows, row-major
  // Patterns: pooltests, how many pools, and members [first_[j],
  // first_[j + 1]) as (own code, covariate row), sorted.
  std::vector<std::uint8_t> pooltests_;
  std::vector<double> weight_;
  std::vector<std::size_t> first_;
  std::vector<std::uint8_t> member_code_;
  std::vector<std::uint32_t> member_xrow_;
  // Blocks of patterns summed in turn, fixed by the data.
  std::vector<std::size_t> block_first_;
  // Per row: its covariate row, and its member slot among all patterns'.
  std::vector<std::uint32_t> row_xrow_;
  std::vector<std::size_t> row_slot_;
  std::array<cell4, 5> own_lik_{};
  std::array<cell4, 4> pool_lik_{};
};

}  // namespace pairgibbs::host

#endif
