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
//
// With clusters (random intercepts, clustered_regression.h) the pools of
// each cluster are passed on their own, at cells shifted by the cluster's
// effects: the engine's rows then end in a column of ones, the random
// intercepts' column, whose coefficients are the three cells' shifts
// (b1, b2, b1 + b2). Pools alike share a pass within their cluster only.
#ifndef PAIRGIBBS_HOST_EXACT_REGRESSION_ENGINE_H
#define PAIRGIBBS_HOST_EXACT_REGRESSION_ENGINE_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/api.h"
#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/exact/engine.h"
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
  // With `tables` (order 1 or 2): the log-likelihood's derivatives in the
  // entries of the accuracy tables (engine.h's fill_tables), each member's
  // own-outcome chance by code and cell and each pool's by outcomes and
  // state. The accuracies enter only there, so these give the
  // log-likelihood's derivatives in them.
  std::array<cell4, own_codes> own_table{};
  std::array<cell4, 4> pool_table{};
};
// The Hessian (d x d) made exactly symmetric: the mean of its two halves,
// so that sums taken in different orders do not leave it lopsided.
void symmetrise(std::vector<double> &hessian, std::size_t d);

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
  // out of range, internal_error for a design of the wrong size. With
  // `cluster` (one index per row, 0 to K - 1, every pool within one
  // cluster; the caller checks that), the engine is clustered: terms()
  // counts the column of ones appended to x.
  regression_engine(const checked_screening &s, const model &accuracy,
                    const design_matrix &x,
                    const std::vector<std::uint32_t> *cluster = nullptr);

  std::size_t terms() const { return p_; }
  std::size_t parameters() const { return 3 * p_; }
  std::size_t clusters() const { return cluster_first_.size() - 1; }
  bool clustered() const { return clustered_; }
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
                                  int threads, progress *prog = nullptr,
                                  bool tables = false) const;

  // The accuracies the passes use from now on (in [0, 1]; unchecked): the
  // fit with accuracies estimated moves them as it moves beta.
  void set_accuracy(const model &accuracy);

  // Cluster k's pools alone, at beta (parameters() values, the shifts of
  // the cluster's cells in the last column), with derivatives of `order`
  // in every coefficient, or with `shifts_only` in the three shifts alone
  // (gradient 3, Hessian 3 x 3). The cells are formed for the cluster's
  // own covariate rows only. Thread-safe: each call uses its own scratch.
  //
  // With `residual` (order 1 only), the gradient is not formed: instead
  // residual gets, per member slot of the cluster's patterns in order,
  // the pattern's weight times the member's posterior less its prior
  // cells 10, 01, 11 (3 values a slot), from which cluster_gradient forms
  // it. A caller that sums the gradient over many shifts sums these
  // instead, and forms the gradient once.
  struct cluster_scratch {
    std::vector<cell4> cells;
    // The cluster's rows' exp(x' beta_c - largest) without the shifts, for
    // the cluster and coefficients they were formed at: each shift then
    // costs a product per cell instead of the exponentials.
    std::size_t cluster = SIZE_MAX;
    std::vector<double> base_beta;
    std::vector<cell4> base;
  };
  //
  // With `rows` (order 2), the Hessian is not formed either: rows gets,
  // per member slot, its three rows (3 x parameters(), for its cells 10,
  // 01, 11, times the pattern's weight), whose outer product with the
  // member's covariate row is its part of the Hessian (cluster_hessian).
  regression_derivatives evaluate_cluster(
      std::size_t k, const double *beta, int order, bool shifts_only,
      cluster_scratch &scratch, std::vector<double> *residual = nullptr,
      std::vector<double> *rows = nullptr) const;
  // Adds to h (parameters() squared, row-major) the Hessian that `rows`
  // (summed as evaluate_cluster gives them) make.
  void cluster_hessian(std::size_t k, const std::vector<double> &rows,
                       double *h) const;
  // A member slot's covariate row (terms() values), by its place among
  // cluster k's slots.
  const double *slot_xrow(std::size_t k, std::size_t slot) const {
    return xrow(member_xrow_[cluster_slot(k) + slot]);
  }
  // How many member slots cluster k's patterns have.
  std::size_t cluster_slots(std::size_t k) const {
    return first_[cluster_first_[k + 1]] - first_[cluster_first_[k]];
  }
  // Each member slot's posterior cells in cluster k's patterns at beta,
  // in slot order (NaN in an impossible pool); a row's slot is
  // row_slot(i) - cluster_slot(k).
  std::vector<cell4> cluster_posterior(std::size_t k, const double *beta,
                                       cluster_scratch &scratch) const;
  std::size_t row_slot(std::size_t i) const { return row_slot_[i]; }
  std::size_t cluster_slot(std::size_t k) const {
    return first_[cluster_first_[k]];
  }
  // Adds to g (parameters() values) the gradient that `residual` (summed
  // as evaluate_cluster gives it) makes: sum over slots of x (x) residual.
  void cluster_gradient(std::size_t k, const std::vector<double> &residual,
                        double *g) const;
  // The individuals of cluster k, in row order, and every cluster's.
  const std::vector<std::uint32_t> &cluster_rows() const {
    return cluster_row_;
  }
  std::size_t cluster_rows_first(std::size_t k) const {
    return cluster_row_first_[k];
  }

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
  void index_clusters(const std::vector<std::uint32_t> *cluster,
                      std::size_t nclusters);
  std::vector<cell4> cell_table(const std::vector<double> &beta,
                                int threads) const;
  // Per member slot of every pattern: its posterior cells, or its
  // likelihood ratios (see ratio_sums); NaN in an impossible pattern.
  std::vector<cell4> per_member(const std::vector<double> &beta, int threads,
                                bool ratios) const;

  bool clustered_ = false;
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
  // Per cluster (one cluster when not clustered): its patterns
  // [cluster_first_[k], cluster_first_[k + 1]), its distinct covariate
  // rows, and each member slot's place among its cluster's rows.
  std::vector<std::size_t> cluster_first_{0};
  std::vector<std::size_t> cluster_xfirst_{0};
  std::vector<std::uint32_t> cluster_xrow_;
  std::vector<std::uint32_t> member_local_;
  std::vector<std::uint32_t> cluster_row_;
  std::vector<std::size_t> cluster_row_first_{0};
  std::array<cell4, 5> own_lik_{};
  std::array<cell4, 4> pool_lik_{};
};

}  // namespace pairgibbs::host

#endif
