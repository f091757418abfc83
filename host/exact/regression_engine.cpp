// regression_engine.cpp - the passes of the regression likelihood and its
// derivatives; see regression_engine.h.
#include "host/exact/regression_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

#include "host/data/string_index.h"
#include "host/exact/engine.h"
#include "host/util/errors.h"
#include "host/util/interrupt.h"
#include "host/util/parallel.h"
#include "host/util/progress.h"

namespace pairgibbs::host {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Members per block of patterns: blocks are summed in turn, so that the
// sums do not depend on the threads.
constexpr std::size_t block_members = 4096;
// Bytes of Hessian sums below which every block keeps its own.
constexpr std::size_t all_blocks_at_once = std::size_t{1} << 28;

// One pool's pass. Members i = 0..k-1 have weights w[i][c] = p_ic e_ic
// (prior times own-outcome likelihood) and covariate rows x[i]. The
// forward states fwd[i] (before member i) and backward states bwd[i + 1]
// (the likelihood of the rest given the state after member i) are
// rescaled to sum to 1; with order 2 they carry moments: fa[i][s] is the
// forward mass of state s times the part of T so far, ba[i][s] the
// backward mass times the part of T to come, scaled alike.
class pool_passer {
 public:
  // d_ is 3p because each non-reference cell has its own block of p coefficients: entry (c - 1) *
  // p + j belongs to cell c and covariate j. With p = 2, cell 3 owns entries 4 and 5.
  explicit pool_passer(std::size_t p) : p_(p), d_(3 * p) {}

  // The weights of k members, from each one's cells and own outcomes.
  void load(std::size_t k, const cell4 *const *cells, const cell4 *const *own,
            const double *const *x) {
    k_ = k;
    p_cells_.assign(cells, cells + k);
    own_.assign(own, own + k);
    x_.assign(x, x + k);
    w_.resize(k);
    for (std::size_t i = 0; i < k; ++i)
      for (std::size_t c = 0; c < 4; ++c)
        w_[i][c] = (*cells[i])[c] * (*own[i])[c];
  }

  // The log-likelihood with the pool's outcome likelihood by state, lambda;
  // -inf when the outcomes are impossible.
  double forward(const cell4 &lambda, int order) {
    fwd_.resize(k_ + 1);
    fwd_[0] = {1, 0, 0, 0};
    const bool moments = order >= 2;
    if (moments) fa_.assign((k_ + 1) * 4 * d_, 0.0);
    // The scales multiplied up, their logarithm taken when the product
    // nears the ends of the doubles: one logarithm a pool, not a member.
    double log_scale = 0, product = 1;
    for (std::size_t i = 0; i < k_; ++i) {
      const cell4 &w = w_[i];
      cell4 n{};
      for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t c = 0; c < 4; ++c) n[s | c] += fwd_[i][s] * w[c];
      const double scale = n[0] + n[1] + n[2] + n[3];
      if (!(scale > 0)) return -inf;
      for (std::size_t s = 0; s < 4; ++s) fwd_[i + 1][s] = n[s] / scale;
      product *= scale;
      if (!(product > 1e-250 && product < 1e250)) {
        log_scale += std::log(product);
        product = 1;
      }
      if (moments) forward_moments(i, scale);
    }
    lambda_ = lambda;
    lik_ = 0;
    for (std::size_t s = 0; s < 4; ++s) lik_ += fwd_[k_][s] * lambda[s];
    if (!(lik_ > 0)) return -inf;
    return log_scale + std::log(product * lik_);
  }

  // After forward(): the backward states, with moments for order 2.
  void backward(int order) {
    const bool moments = order >= 2;
    bwd_.resize(k_ + 1);
    // The last backward state is lambda itself, unscaled. This does no harm, because posterior()
    // and add_hessian_rows() divide by a total that holds the same factor.
    bwd_[k_] = lambda_;
    if (moments) ba_.assign((k_ + 1) * 4 * d_, 0.0);
    for (std::size_t i = k_; i-- > 0;) {
      const cell4 &w = w_[i];
      cell4 m{};
      for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t c = 0; c < 4; ++c) m[s] += w[c] * bwd_[i + 1][s | c];
      // The sum is positive whenever forward() returned a finite value: some path through the
      // members then has positive probability, and its state before member i has positive backward
      // mass.
      const double scale = m[0] + m[1] + m[2] + m[3];
      for (std::size_t s = 0; s < 4; ++s) bwd_[i][s] = m[s] / scale;
      if (moments) backward_moments(i, scale);
    }
  }

  // After backward(): member i's posterior cells.
  cell4 posterior(std::size_t i) const {
    cell4 q{};
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t c = 0; c < 4; ++c)
        q[c] += fwd_[i][s] * w_[i][c] * bwd_[i + 1][s | c];
    // z removes the scales of both directions at once, so no log scale is needed. It is positive
    // under the same condition as the backward scale.
    const double z = q[0] + q[1] + q[2] + q[3];
    for (double &v : q) v /= z;
    return q;
  }

  // After backward(): P(the pool's outcomes | member i in cell c) / P(the
  // outcomes), for every c, from the member's own-outcome likelihood
  // rather than its weights, so that a cell whose probability is 0 has its
  // ratio too.
  cell4 ratio(std::size_t i) const {
    cell4 q{};
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t c = 0; c < 4; ++c)
        q[c] += fwd_[i][s] * (*own_[i])[c] * bwd_[i + 1][s | c];
    double z = 0;
    for (std::size_t c = 0; c < 4; ++c) z += (*p_cells_[i])[c] * q[c];
    for (double &v : q) v /= z;
    return q;
  }

  // After backward(): adds weight times the log-likelihood's derivatives
  // in the own-outcome chances of the members (codes[i] is member i's row
  // of `own`) and in the pool's outcome chances by state (`pool`). A
  // member's chance of its own outcomes in cell c multiplies every
  // configuration with it in c: the derivative is the forward and backward
  // mass through it, times p_c, over the pool's likelihood.
  void add_table_gradient(double weight, const std::uint8_t *codes,
                          std::array<cell4, own_codes> &own,
                          cell4 &pool) const {
    for (std::size_t i = 0; i < k_; ++i) {
      cell4 q{};
      double z = 0;
      for (std::size_t s = 0; s < 4; ++s)
        for (std::size_t c = 0; c < 4; ++c) {
          const double through = fwd_[i][s] * bwd_[i + 1][s | c];
          q[c] += through;
          z += through * w_[i][c];
        }
      const cell4 &p = *p_cells_[i];
      for (std::size_t c = 0; c < 4; ++c)
        own[codes[i]][c] += weight * p[c] * q[c] / z;
    }
    for (std::size_t s = 0; s < 4; ++s) pool[s] += weight * fwd_[k_][s] / lik_;
  }

  // Adds weight times the pool's gradient (order 1) and Hessian (order 2)
  // in beta to g (D) and h (D x D, row-major). With `rows` (order 2), the
  // Hessian is left to the caller: member i's three rows (3 x D, for its
  // cells 10, 01, 11, times weight), whose outer product with x_i is its
  // part of the Hessian, go to rows + 3 D i instead.
  void add_derivatives(double weight, int order, double *g, double *h,
                       double *rows = nullptr) {
    if (order >= 2) expected_t();
    for (std::size_t i = 0; i < k_; ++i) {
      const cell4 post = posterior(i);
      const cell4 &p = *p_cells_[i];
      const double *x = x_[i];
      for (std::size_t c = 1; c < 4; ++c) {
        const double r = weight * (post[c] - p[c]);
        for (std::size_t j = 0; j < p_; ++j) g[(c - 1) * p_ + j] += r * x[j];
      }
      if (order >= 2)
        add_hessian_rows(i, post, weight, h,
                         rows ? rows + 3 * d_ * i : nullptr);
    }
  }

 private:
  // fa[i + 1] from fa[i] and member i's part of T, x_i in cell c's block.
  void forward_moments(std::size_t i, double scale) {
    // T is the sum over members of x_i placed in the block of the member's cell. Each transition
    // carries the old moment along and adds the new member's x_i times the mass that makes it.
    // Dividing by forward()'s scale keeps fa_ in step with fwd_.
    const double *in = &fa_[i * 4 * d_];
    double *out = &fa_[(i + 1) * 4 * d_];
    const double *x = x_[i];
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t c = 0; c < 4; ++c) {
        const double f = w_[i][c] / scale;
        double *o = out + (s | c) * d_;
        const double *a = in + s * d_;
        for (std::size_t e = 0; e < d_; ++e) o[e] += a[e] * f;
        // Cell 0 is the reference and has no coefficients, so it adds nothing to T; without the
        // skip, c - 1 would wrap around and index outside the block.
        if (c == 0) continue;
        const double m = fwd_[i][s] * f;
        double *block = o + (c - 1) * p_;
        for (std::size_t j = 0; j < p_; ++j) block[j] += m * x[j];
      }
  }

  // Mirror of forward_moments(): ba_[i] is built from ba_[i + 1] and member i's own part. ba_[k]
  // stays zero, as no members remain after the last one.
  void backward_moments(std::size_t i, double scale) {
    const double *in = &ba_[(i + 1) * 4 * d_];
    double *out = &ba_[i * 4 * d_];
    const double *x = x_[i];
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t c = 0; c < 4; ++c) {
        const double f = w_[i][c] / scale;
        double *o = out + s * d_;
        const double *b = in + (s | c) * d_;
        for (std::size_t e = 0; e < d_; ++e) o[e] += b[e] * f;
        if (c == 0) continue;
        const double m = bwd_[i + 1][s | c] * f;
        double *block = o + (c - 1) * p_;
        for (std::size_t j = 0; j < p_; ++j) block[j] += m * x[j];
      }
  }

  // E[T | the pool's outcomes].
  void expected_t() {
    et_.assign(d_, 0.0);
    for (std::size_t s = 0; s < 4; ++s) {
      const double *a = &fa_[(k_ * 4 + s) * d_];
      for (std::size_t e = 0; e < d_; ++e) et_[e] += a[e] * lambda_[s] / lik_;
    }
  }

  // Member i's rows of the Hessian: for cell c, the posterior covariance of
  // [cell_i = c] with T, less its prior covariance with x_i (x) cell_i.
  void add_hessian_rows(std::size_t i, const cell4 &post, double weight,
                        double *h, double *rows) {
    const cell4 &p = *p_cells_[i];
    const double *x = x_[i];
    double z = 0;
    for (std::size_t s = 0; s < 4; ++s)
      for (std::size_t c = 0; c < 4; ++c)
        z += fwd_[i][s] * w_[i][c] * bwd_[i + 1][s | c];
    row_.resize(d_);
    for (std::size_t c = 1; c < 4; ++c) {
      // E[[cell_i = c] T] - post_c E[T], the member's own part included.
      for (std::size_t e = 0; e < d_; ++e) row_[e] = -post[c] * et_[e];
      for (std::size_t s = 0; s < 4; ++s) {
        const double f = w_[i][c] / z;
        const double *a = &fa_[(i * 4 + s) * d_];
        const double *b = &ba_[((i + 1) * 4 + (s | c)) * d_];
        const double fb = f * bwd_[i + 1][s | c], ff = f * fwd_[i][s];
        for (std::size_t e = 0; e < d_; ++e) row_[e] += a[e] * fb + b[e] * ff;
      }
      for (std::size_t e = 1; e < 4; ++e) {
        const double m = (e == c ? post[c] - p[c] : 0.0) + p[c] * p[e];
        double *block = row_.data() + (e - 1) * p_;
        for (std::size_t j = 0; j < p_; ++j) block[j] += m * x[j];
      }
      if (rows) {
        double *out = rows + (c - 1) * d_;
        for (std::size_t e = 0; e < d_; ++e) out[e] = weight * row_[e];
        continue;
      }
      for (std::size_t j = 0; j < p_; ++j) {
        const double r = weight * x[j];
        double *out = h + ((c - 1) * p_ + j) * d_;
        for (std::size_t e = 0; e < d_; ++e) out[e] += r * row_[e];
      }
    }
  }

  std::size_t p_, d_, k_ = 0;
  std::vector<const cell4 *> p_cells_, own_;
  std::vector<const double *> x_;
  std::vector<cell4> w_, fwd_, bwd_;
  // Scratch buffers, resized by each pool. Keeping them in the object lets one pass work through
  // many patterns without allocating afresh each time.
  std::vector<double> fa_, ba_, et_, row_;
  cell4 lambda_{};
  double lik_ = 0;
};

// The threads parallel_for runs with `threads` (0: every core).
int workers(int threads) {
  if (threads > 0) return threads;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

// The bytes of row i of a row-major matrix with p columns.
std::string_view row_bytes(const std::vector<double> &v, std::size_t p,
                           std::size_t i) {
  // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different. That can
  // only leave an extra distinct row, never merge rows that differ. The view is valid only while v
  // keeps its storage.
  return {reinterpret_cast<const char *>(v.data() + i * p), p * sizeof(double)};
}

// The length differs with the pool's size, so pools of different sizes can't match.
std::string_view key_bytes(const std::vector<std::uint64_t> &keys,
                           const std::vector<std::size_t> &first,
                           std::size_t j) {
  return {reinterpret_cast<const char *>(keys.data() + first[j]),
          (first[j + 1] - first[j]) * sizeof(std::uint64_t)};
}

}  // namespace

pool_pass_result pool_pass(int pooltest1, int pooltest2,
                           const std::vector<int> &own_codes_of,
                           const std::vector<cell4> &cellp,
                           const model &accuracy) {
  check_accuracy(accuracy, "model");
  std::array<cell4, own_codes> own{};
  std::array<cell4, 4> pool{};
  fill_tables(accuracy, own, pool);
  const std::size_t k = cellp.size();
  std::vector<const cell4 *> cells(k), lik(k);
  std::vector<const double *> x(k, nullptr);
  for (std::size_t i = 0; i < k; ++i) {
    cells[i] = &cellp[i];
    lik[i] = &own[static_cast<std::size_t>(own_codes_of.at(i))];
  }
  // One dummy covariate with null rows is enough: order 0 and backward(1) build no moments, and
  // posterior() uses only the weights and states, so x is never dereferenced.
  pool_passer pass(1);
  pass.load(k, cells.data(), lik.data(), x.data());
  pool_pass_result r;
  r.loglik = pass.forward(
      pool[static_cast<std::size_t>(pooltest1 + 2 * pooltest2)], 0);
  // Impossible outcomes have no posterior, so the result goes back with loglik -inf and without
  // posterior cells.
  if (std::isinf(r.loglik)) return r;
  pass.backward(1);
  for (std::size_t i = 0; i < k; ++i) r.posterior.push_back(pass.posterior(i));
  return r;
}

void symmetrise(std::vector<double> &hessian, std::size_t d) {
  for (std::size_t a = 0; a < d; ++a)
    for (std::size_t b = a + 1; b < d; ++b) {
      const double m = (hessian[a * d + b] + hessian[b * d + a]) / 2;
      hessian[a * d + b] = hessian[b * d + a] = m;
    }
}

regression_engine::regression_engine(const checked_screening &s,
                                     const model &accuracy,
                                     const design_matrix &x,
                                     const std::vector<std::uint32_t> *cluster)
    : clustered_(cluster != nullptr),
      p_(x.cols() + (cluster ? 1 : 0)),
      nind_(s.nind()),
      pools_(s.pools()) {
  check_accuracy(accuracy, "model");
  const std::size_t px = x.cols();
  if (px == 0 || x.rows() != s.rows().size() ||
      x.values.size() != x.rows() * px ||
      (cluster && cluster->size() != x.rows()))
    throw internal_error(
        "regression_engine: the design does not fit the "
        "screening");
  fill_tables(accuracy, own_lik_, pool_lik_);
  const auto &rows = s.rows();
  const std::size_t n = rows.size();

  // Distinct covariate rows, by their bytes.
  string_index same_x(n);
  std::vector<std::uint32_t> xrow_of_first(n);
  row_xrow_.resize(n);
  const auto x_key = [&](std::uint32_t i) {
    return row_bytes(x.values, px, i);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t f =
        same_x.find_or_insert(i, string_index::hash(x_key(i)), x_key);
    if (f == i) {
      xrow_of_first[i] = static_cast<std::uint32_t>(xrows_.size() / p_);
      xrows_.insert(xrows_.end(), x.row(i), x.row(i) + px);
      if (clustered_) xrows_.push_back(1.0);  // the random intercepts
    }
    row_xrow_[i] = xrow_of_first[f];
  }

  // Each pool's members, in order of first appearance (clustered: cluster
  // by cluster, so that each cluster's patterns follow one another).
  const std::vector<std::int32_t> &head = s.pool_first();
  std::vector<std::uint32_t> pool_of(n), count;
  std::vector<std::uint32_t> pool_head;
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<std::size_t>(head[i]) == i)
      pool_head.push_back(static_cast<std::uint32_t>(i));
  if (clustered_)
    std::stable_sort(pool_head.begin(), pool_head.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                       return (*cluster)[a] < (*cluster)[b];
                     });
  {
    std::vector<std::uint32_t> index_of_head(n, 0);
    for (std::size_t j = 0; j < pool_head.size(); ++j)
      index_of_head[pool_head[j]] = static_cast<std::uint32_t>(j);
    count.assign(pool_head.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      pool_of[i] = index_of_head[static_cast<std::size_t>(head[i])];
      ++count[pool_of[i]];
    }
  }
  std::vector<std::size_t> start(count.size() + 1, 0);
  for (std::size_t j = 0; j < count.size(); ++j)
    start[j + 1] = start[j] + count[j];
  std::vector<std::uint32_t> members(n);
  {
    std::vector<std::size_t> at(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      members[at[pool_of[i]]++] = static_cast<std::uint32_t>(i);
  }

  // Each pool's key: its outcomes, then its members as (code, covariate
  // row), sorted, so that pools alike in everything share a pattern.
  const std::size_t npools = count.size();
  std::vector<std::uint64_t> keys;
  std::vector<std::size_t> key_first(npools + 1, 0);
  keys.reserve(n + npools);
  for (std::size_t j = 0; j < npools; ++j) {
    const screening_row &r = rows[pool_head[j]];
    const std::uint64_t in_cluster = clustered_ ? (*cluster)[pool_head[j]] : 0;
    keys.push_back(in_cluster << 8 |
                   static_cast<std::uint64_t>(r.pooltest1 + 2 * r.pooltest2));
    const std::size_t from = keys.size();
    for (std::size_t m = start[j]; m < start[j + 1]; ++m) {
      const std::uint32_t i = members[m];
      keys.push_back(std::uint64_t(own_code(rows[i])) << 32 | row_xrow_[i]);
    }
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from), keys.end());
    key_first[j + 1] = keys.size();
  }
  string_index same_pool(npools);
  const auto pool_key = [&](std::uint32_t j) {
    return key_bytes(keys, key_first, j);
  };
  std::vector<std::uint32_t> pattern_of_first(npools);
  row_slot_.resize(n);
  first_.push_back(0);
  for (std::uint32_t j = 0; j < npools; ++j) {
    const std::uint32_t f =
        same_pool.find_or_insert(j, string_index::hash(pool_key(j)), pool_key);
    if (f == j) {
      pattern_of_first[j] = static_cast<std::uint32_t>(weight_.size());
      pooltests_.push_back(
          static_cast<std::uint8_t>(keys[key_first[j]] & 0xff));
      const auto k = static_cast<std::size_t>(keys[key_first[j]] >> 8);
      while (cluster_first_.size() <= k)
        cluster_first_.push_back(weight_.size());
      weight_.push_back(0);
      for (std::size_t e = key_first[j] + 1; e < key_first[j + 1]; ++e) {
        member_code_.push_back(static_cast<std::uint8_t>(keys[e] >> 32));
        member_xrow_.push_back(static_cast<std::uint32_t>(keys[e]));
      }
      first_.push_back(member_code_.size());
    }
    const std::uint32_t q = pattern_of_first[f];
    weight_[q] += 1;
    // A member's slot: the position of its (code, row) in the pattern.
    for (std::size_t m = start[j]; m < start[j + 1]; ++m) {
      const std::uint32_t i = members[m];
      const std::uint64_t k =
          std::uint64_t(own_code(rows[i])) << 32 | row_xrow_[i];
      const auto b =
          keys.begin() + static_cast<std::ptrdiff_t>(key_first[j]) + 1;
      const auto e =
          keys.begin() + static_cast<std::ptrdiff_t>(key_first[j + 1]);
      row_slot_[i] =
          first_[q] + static_cast<std::size_t>(std::lower_bound(b, e, k) - b);
    }
  }
  std::size_t nclusters = 1;
  if (clustered_)
    for (const std::uint32_t k : *cluster)
      nclusters = std::max<std::size_t>(nclusters, k + 1);
  while (cluster_first_.size() <= nclusters)
    cluster_first_.push_back(weight_.size());
  index_clusters(cluster, nclusters);
  block_first_.push_back(0);
  for (std::size_t q = 0, members_in = 0; q < weight_.size(); ++q) {
    members_in += first_[q + 1] - first_[q];
    if (members_in >= block_members || q + 1 == weight_.size()) {
      block_first_.push_back(q + 1);
      members_in = 0;
    }
  }
}

// A pass that loads pattern q's members from the engine: their cells from
// `cells` by `index` (the members' covariate rows, or their places among
// their cluster's rows), their x from column `first`, `width` columns.
class regression_engine::pattern_loader : public pool_passer {
 public:
  pattern_loader(const regression_engine &e, const cell4 *cells,
                 const std::vector<std::uint32_t> &index, std::size_t first,
                 std::size_t width)
      : pool_passer(width),
        e_(e),
        cells_(cells),
        index_(index),
        first_(first) {}
  pattern_loader(const regression_engine &e, const std::vector<cell4> &cells)
      : pattern_loader(e, cells.data(), e.member_xrow_, 0, e.p_) {}

  void load(std::size_t q) {
    cp_.clear(), own_.clear(), xs_.clear();
    for (std::size_t m = e_.first_[q]; m < e_.first_[q + 1]; ++m) {
      cp_.push_back(&cells_[index_[m]]);
      own_.push_back(&e_.own_lik_[e_.member_code_[m]]);
      xs_.push_back(e_.xrow(e_.member_xrow_[m]) + first_);
    }
    pool_passer::load(cp_.size(), cp_.data(), own_.data(), xs_.data());
  }

 private:
  const regression_engine &e_;
  const cell4 *cells_;
  const std::vector<std::uint32_t> &index_;
  std::size_t first_;
  std::vector<const cell4 *> cp_, own_;
  std::vector<const double *> xs_;
};

void regression_engine::index_clusters(
    const std::vector<std::uint32_t> *cluster, std::size_t nclusters) {
  const std::size_t n = row_xrow_.size();
  // Rows by cluster, in row order.
  cluster_row_first_.assign(nclusters + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    ++cluster_row_first_[(cluster ? (*cluster)[i] : 0) + 1];
  for (std::size_t k = 0; k < nclusters; ++k)
    cluster_row_first_[k + 1] += cluster_row_first_[k];
  cluster_row_.resize(n);
  {
    std::vector<std::size_t> at(cluster_row_first_.begin(),
                                cluster_row_first_.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      cluster_row_[at[cluster ? (*cluster)[i] : 0]++] =
          static_cast<std::uint32_t>(i);
  }
  // Each cluster's distinct covariate rows, in order of first use.
  member_local_.resize(member_xrow_.size());
  std::vector<std::uint32_t> local(covariate_rows(), UINT32_MAX);
  for (std::size_t k = 0; k < nclusters; ++k) {
    const std::size_t from = cluster_xrow_.size();
    for (std::size_t m = first_[cluster_first_[k]];
         m < first_[cluster_first_[k + 1]]; ++m) {
      std::uint32_t &l = local[member_xrow_[m]];
      if (l == UINT32_MAX) {
        l = static_cast<std::uint32_t>(cluster_xrow_.size() - from);
        cluster_xrow_.push_back(member_xrow_[m]);
      }
      member_local_[m] = l;
    }
    for (std::size_t r = from; r < cluster_xrow_.size(); ++r)
      local[cluster_xrow_[r]] = UINT32_MAX;
    cluster_xfirst_.push_back(cluster_xrow_.size());
  }
}

regression_derivatives regression_engine::evaluate_cluster(
    std::size_t k, const double *beta, int order, bool shifts_only,
    cluster_scratch &scratch, std::vector<double> *residual,
    std::vector<double> *rows) const {
  const std::size_t x0 = cluster_xfirst_[k], x1 = cluster_xfirst_[k + 1];
  // The cells: the rows' exponentials without the shifts, kept while the
  // cluster and its coefficients stay, times those of the shifts.
  const std::size_t px = p_ - (clustered_ ? 1 : 0);
  bool same = scratch.cluster == k && scratch.base_beta.size() == 3 * px;
  for (std::size_t c = 0; c < 3 && same; ++c)
    same = std::equal(
        beta + c * p_, beta + c * p_ + px,
        scratch.base_beta.begin() + static_cast<std::ptrdiff_t>(c * px));
  if (!same) {
    scratch.cluster = k;
    scratch.base_beta.resize(3 * px);
    for (std::size_t c = 0; c < 3; ++c)
      std::copy(
          beta + c * p_, beta + c * p_ + px,
          scratch.base_beta.begin() + static_cast<std::ptrdiff_t>(c * px));
    scratch.base.resize(x1 - x0);
    for (std::size_t r = x0; r < x1; ++r)
      scratch.base[r - x0] = cells_of_predictors(linear_predictors(
          xrow(cluster_xrow_[r]), px, scratch.base_beta.data()));
  }
  cell4 shift{1, 1, 1, 1};
  if (clustered_) {
    const double d[4] = {0, beta[p_ - 1], beta[2 * p_ - 1], beta[3 * p_ - 1]};
    const double top = std::max({d[0], d[1], d[2], d[3]});
    for (std::size_t c = 0; c < 4; ++c) shift[c] = std::exp(d[c] - top);
  }
  scratch.cells.resize(x1 - x0);
  for (std::size_t r = 0; r < x1 - x0; ++r) {
    const cell4 &b = scratch.base[r];
    cell4 &out = scratch.cells[r];
    double sum = 0;
    for (std::size_t c = 0; c < 4; ++c) sum += (out[c] = b[c] * shift[c]);
    if (!(sum >= 1e-280))  // the product underflows: the cells directly
      out = fitted_cells(xrow(cluster_xrow_[x0 + r]), p_, beta);
    else
      for (double &v : out) v /= sum;
  }
  const std::size_t width = shifts_only ? 1 : p_;
  const std::size_t d = 3 * width;
  regression_derivatives r;
  const bool residuals = residual && order == 1;
  if (order >= 1 && !residuals) r.gradient.assign(d, 0.0);
  const bool by_rows = rows && order >= 2;
  if (order >= 2 && !by_rows) r.hessian.assign(d * d, 0.0);
  if (by_rows) rows->assign(3 * d * cluster_slots(k), 0.0);
  if (residuals) residual->assign(3 * cluster_slots(k), 0.0);
  pattern_loader pass(*this, scratch.cells.data(), member_local_,
                      shifts_only ? p_ - 1 : 0, width);
  const std::size_t slot0 = first_[cluster_first_[k]];
  for (std::size_t q = cluster_first_[k]; q < cluster_first_[k + 1]; ++q) {
    pass.load(q);
    const double l = pass.forward(pool_lik_[pooltests_[q]], order);
    r.loglik += weight_[q] * l;
    if (std::isinf(l)) break;
    if (order == 0) continue;
    pass.backward(order);
    if (residuals) {
      for (std::size_t m = first_[q]; m < first_[q + 1]; ++m) {
        const cell4 post = pass.posterior(m - first_[q]);
        const cell4 &prior = scratch.cells[member_local_[m]];
        double *out = residual->data() + 3 * (m - slot0);
        for (std::size_t c = 1; c < 4; ++c)
          out[c - 1] = weight_[q] * (post[c] - prior[c]);
      }
      continue;
    }
    pass.add_derivatives(
        weight_[q], order, r.gradient.data(), r.hessian.data(),
        by_rows ? rows->data() + 3 * d * (first_[q] - slot0) : nullptr);
  }
  if (std::isinf(r.loglik)) {
    std::fill(r.gradient.begin(), r.gradient.end(), std::nan(""));
    std::fill(r.hessian.begin(), r.hessian.end(), std::nan(""));
    if (residuals) std::fill(residual->begin(), residual->end(), std::nan(""));
  }
  return r;
}

std::vector<cell4> regression_engine::cluster_posterior(
    std::size_t k, const double *beta, cluster_scratch &scratch) const {
  // The cells, as evaluate_cluster forms them.
  evaluate_cluster(k, beta, 0, true, scratch);
  std::vector<cell4> slot(cluster_slots(k), nan4());
  pattern_loader pass(*this, scratch.cells.data(), member_local_, p_ - 1, 1);
  const std::size_t slot0 = cluster_slot(k);
  for (std::size_t q = cluster_first_[k]; q < cluster_first_[k + 1]; ++q) {
    pass.load(q);
    if (std::isinf(pass.forward(pool_lik_[pooltests_[q]], 0))) continue;
    pass.backward(1);
    for (std::size_t m = first_[q]; m < first_[q + 1]; ++m)
      slot[m - slot0] = pass.posterior(m - first_[q]);
  }
  return slot;
}

void regression_engine::cluster_hessian(std::size_t k,
                                        const std::vector<double> &rows,
                                        double *h) const {
  const std::size_t d = parameters(), slot0 = first_[cluster_first_[k]];
  for (std::size_t m = slot0; m < first_[cluster_first_[k + 1]]; ++m) {
    const double *x = xrow(member_xrow_[m]);
    const double *row = rows.data() + 3 * d * (m - slot0);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t j = 0; j < p_; ++j) {
        double *out = h + (c * p_ + j) * d;
        const double *in = row + c * d;
        const double xj = x[j];
        for (std::size_t e = 0; e < d; ++e) out[e] += xj * in[e];
      }
  }
}

void regression_engine::cluster_gradient(std::size_t k,
                                         const std::vector<double> &residual,
                                         double *g) const {
  const std::size_t slot0 = first_[cluster_first_[k]];
  for (std::size_t m = slot0; m < first_[cluster_first_[k + 1]]; ++m) {
    const double *x = xrow(member_xrow_[m]);
    const double *res = residual.data() + 3 * (m - slot0);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t j = 0; j < p_; ++j) g[c * p_ + j] += res[c] * x[j];
  }
}

std::vector<cell4> regression_engine::cell_table(
    const std::vector<double> &beta, int threads) const {
  if (beta.size() != parameters())
    throw internal_error("regression_engine: beta has the wrong size");
  const std::size_t nx = covariate_rows();
  std::vector<cell4> cells(nx);
  constexpr std::size_t chunk = 16384;
  // The division rounds up: 20000 rows give two chunks, of 16384 and 3616. Each task writes only
  // its own range of cells, so no locking is needed.
  parallel_for(threads, (nx + chunk - 1) / chunk, [&](std::size_t b) {
    for (std::size_t r = b * chunk; r < std::min(nx, (b + 1) * chunk); ++r)
      cells[r] = fitted_cells(xrow(r), p_, beta.data());
  });
  return cells;
}

void regression_engine::set_accuracy(const model &accuracy) {
  fill_tables(accuracy, own_lik_, pool_lik_);
}

regression_derivatives regression_engine::evaluate(
    const std::vector<double> &beta, int order, int threads, progress *prog,
    bool tables) const {
  stop_if_interrupted();
  const std::vector<cell4> cells = cell_table(beta, threads);
  const std::size_t d = parameters();
  const std::size_t nblocks = block_first_.size() - 1;
  struct block_sum {
    double loglik = 0;
    std::vector<double> g, h;
    std::array<cell4, own_codes> own{};
    std::array<cell4, 4> pool{};
  };
  tables = tables && order >= 1;
  regression_derivatives r;
  if (order >= 1) r.gradient.assign(d, 0.0);
  if (order >= 2) r.hessian.assign(d * d, 0.0);
  // Each block's sums are added in block order, so the result does not
  // depend on the threads. While a Hessian per block takes little memory
  // every block runs at once; beyond that, in waves of one per thread, so
  // that the memory is a Hessian per thread (waves wait for their slowest
  // block, so they are not the rule).
  const std::size_t wave =
      order < 2 || nblocks * d * d * sizeof(double) <= all_blocks_at_once
          ? nblocks
          : static_cast<std::size_t>(workers(threads));
  std::vector<block_sum> sums(std::min(wave, nblocks));
  for (std::size_t first = 0; first < nblocks; first += wave) {
    const std::size_t n = std::min(wave, nblocks - first);
    parallel_for(threads, n, [&](std::size_t w) {
      const std::size_t b = first + w;
      block_sum &sum = sums[w];
      sum.loglik = 0;
      if (order >= 1) sum.g.assign(d, 0.0);
      if (order >= 2) sum.h.assign(d * d, 0.0);
      sum.own = {};
      sum.pool = {};
      pattern_loader pass(*this, cells);
      for (std::size_t q = block_first_[b]; q < block_first_[b + 1]; ++q) {
        // With many coefficients one evaluation takes seconds: a request
        // to stop is heeded within it (thrown below), not only between.
        if (q % 64 == 0 && interrupt_requested()) return;
        pass.load(q);
        const double l = pass.forward(pool_lik_[pooltests_[q]], order);
        sum.loglik += weight_[q] * l;
        if (std::isinf(l)) return;
        if (order == 0) continue;
        pass.backward(order);
        pass.add_derivatives(weight_[q], order, sum.g.data(), sum.h.data());
        if (tables)
          pass.add_table_gradient(weight_[q], &member_code_[first_[q]], sum.own,
                                  sum.pool[pooltests_[q]]);
      }
      if (prog)
        prog->advance(
            static_cast<std::int64_t>(block_first_[b + 1] - block_first_[b]));
    });
    stop_if_interrupted();
    for (std::size_t w = 0; w < n; ++w) {
      const block_sum &sum = sums[w];
      r.loglik += sum.loglik;
      for (std::size_t e = 0; e < sum.g.size(); ++e) r.gradient[e] += sum.g[e];
      for (std::size_t e = 0; e < sum.h.size(); ++e) r.hessian[e] += sum.h[e];
      for (std::size_t c = 0; c < 4 && tables; ++c) {
        for (std::size_t k = 0; k < own_codes; ++k)
          r.own_table[k][c] += sum.own[k][c];
        for (std::size_t k = 0; k < 4; ++k)
          r.pool_table[k][c] += sum.pool[k][c];
      }
    }
  }
  if (std::isinf(r.loglik)) {
    std::fill(r.gradient.begin(), r.gradient.end(), std::nan(""));
    std::fill(r.hessian.begin(), r.hessian.end(), std::nan(""));
    return r;
  }
  if (order >= 2) symmetrise(r.hessian, d);
  return r;
}

std::vector<posterior_row> regression_engine::fitted(
    const std::vector<double> &beta) const {
  const std::vector<cell4> cells = cell_table(beta, 1);
  std::vector<posterior_row> rows(row_xrow_.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const cell4 &c = cells[row_xrow_[i]];
    // The last two entries are the marginals of each status: cells 0.7, 0.1, 0.15, 0.05 give 0.1 +
    // 0.05 = 0.15 and 0.15 + 0.05 = 0.2.
    rows[i] = {c[0], c[1], c[2], c[3], c[1] + c[3], c[2] + c[3]};
  }
  return rows;
}

std::vector<cell4> regression_engine::per_member(
    const std::vector<double> &beta, int threads, bool ratios) const {
  const std::vector<cell4> cells = cell_table(beta, threads);
  std::vector<cell4> slot(member_code_.size(), nan4());
  parallel_for(threads, block_first_.size() - 1, [&](std::size_t b) {
    pattern_loader pass(*this, cells);
    for (std::size_t q = block_first_[b]; q < block_first_[b + 1]; ++q) {
      pass.load(q);
      if (std::isinf(pass.forward(pool_lik_[pooltests_[q]], 0))) continue;
      pass.backward(1);
      for (std::size_t m = first_[q]; m < first_[q + 1]; ++m)
        slot[m] =
            ratios ? pass.ratio(m - first_[q]) : pass.posterior(m - first_[q]);
    }
  });
  return slot;
}

std::vector<posterior_row> regression_engine::posterior(
    const std::vector<double> &beta, int threads) const {
  const std::vector<cell4> slot = per_member(beta, threads, false);
  std::vector<posterior_row> rows(row_slot_.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const cell4 &c = slot[row_slot_[i]];
    rows[i] = {c[0], c[1], c[2], c[3], c[1] + c[3], c[2] + c[3]};
  }
  return rows;
}

std::vector<cell4> regression_engine::ratio_sums(
    const std::vector<double> &beta, int threads) const {
  const std::vector<cell4> slot = per_member(beta, threads, true);
  std::vector<cell4> sums(covariate_rows(), cell4{0, 0, 0, 0});
  for (std::size_t i = 0; i < row_slot_.size(); ++i)
    for (std::size_t c = 0; c < 4; ++c)
      sums[row_xrow_[i]][c] += slot[row_slot_[i]][c];
  return sums;
}

std::vector<double> regression_engine::row_counts() const {
  std::vector<double> n(covariate_rows(), 0.0);
  for (const std::uint32_t r : row_xrow_) n[r] += 1;
  return n;
}

}  // namespace pairgibbs::host
