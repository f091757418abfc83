// engine.cpp - the exact engine's passes; see engine.h.
#include "host/exact/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "host/exact/pattern_sweep.h"
#include "host/util/interrupt.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// P(outcome | the tested pool or individual is truly positive or not).
double outcome_lik(double sens, double spec, bool positive, int outcome) {
  if (positive) return outcome ? sens : 1 - sens;
  return outcome ? 1 - spec : spec;
}

// The members of a pattern in a fixed order: code by code.
template <typename F>
void for_each_member(const pool_pattern &q, F &&f) {
  for (int code = 0; code < own_codes; ++code)
    for (std::int32_t m = 0; m < q.members[static_cast<std::size_t>(code)]; ++m)
      f(code);
}

// Mass of the four pool states (any trait 1, any trait 2 so far) with its
// first and second derivatives in the cell probabilities, all scaled by
// exp(-log_scale).
struct forward_state {
  cell4 f{1, 0, 0, 0};
  std::array<cell4, 4> df{};
  std::array<matrix4, 4> d2f{};
  double log_scale = 0;
};

// Adds one member with own-outcome likelihood e to the state. Returns false
// when no mass is left (the outcomes so far are impossible at p).
bool add_member(forward_state &s, const cell4 &p, const cell4 &e, int order) {
  forward_state n;
  n.f = {0, 0, 0, 0};
  for (std::size_t from = 0; from < 4; ++from)
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t to = from | c;
      const double w = p[c] * e[c];
      n.f[to] += s.f[from] * w;
      if (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) n.df[to][d] += s.df[from][d] * w;
      n.df[to][c] += s.f[from] * e[c];
      if (order < 2) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        for (std::size_t g = 0; g < 4; ++g)
          n.d2f[to][d][g] += s.d2f[from][d][g] * w;
        n.d2f[to][d][c] += s.df[from][d] * e[c];
        n.d2f[to][c][d] += s.df[from][d] * e[c];
      }
    }
  const double scale = n.f[0] + n.f[1] + n.f[2] + n.f[3];
  if (!(scale > 0)) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    n.f[k] /= scale;
    for (std::size_t d = 0; d < 4; ++d) {
      n.df[k][d] /= scale;
      for (std::size_t g = 0; g < 4; ++g) n.d2f[k][d][g] /= scale;
    }
  }
  n.log_scale = s.log_scale + std::log(scale);
  s = n;
  return true;
}

// The log-likelihood and derivatives (of log L) of a pool whose members
// left state s (`possible` false: no mass was left).
exact_derivatives finish(const forward_state &s, bool possible,
                         const cell4 &pool, int order) {
  exact_derivatives r;
  double lik = 0;
  cell4 dlik{};
  matrix4 d2lik{};
  if (possible)
    for (std::size_t k = 0; k < 4; ++k) {
      lik += s.f[k] * pool[k];
      for (std::size_t d = 0; d < 4; ++d) {
        dlik[d] += s.df[k][d] * pool[k];
        for (std::size_t g = 0; g < 4; ++g)
          d2lik[d][g] += s.d2f[k][d][g] * pool[k];
      }
    }
  if (!(lik > 0)) {
    r.loglik = -inf;
    for (double &g : r.gradient) g = std::nan("");
    return r;
  }
  r.loglik = std::log(lik) + s.log_scale;
  for (std::size_t d = 0; d < 4; ++d) r.gradient[d] = dlik[d] / lik;
  if (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t g = 0; g < 4; ++g)
        r.hessian[d][g] = d2lik[d][g] / lik - r.gradient[d] * r.gradient[g];
  return r;
}

// The pass at p with derivatives up to `deriv` over every pattern in
// `order`, each one's result handed to f.
template <typename F>
void sweep(const std::vector<pool_pattern> &patterns,
           const std::vector<std::uint32_t> &order, const cell4 &p,
           const std::array<cell4, own_codes> &own,
           const std::array<cell4, 4> &pool_lik, int deriv, F &&f) {
  prefix_sweep<forward_state>(
      patterns, order,
      [&](forward_state &s, int code) {
        return add_member(s, p, own[static_cast<std::size_t>(code)], deriv);
      },
      [&](const pool_pattern &q, const forward_state &s, bool possible) {
        f(q, finish(s, possible,
                    pool_lik[static_cast<std::size_t>(q.pooltests)], deriv));
      });
}

std::array<std::int32_t, own_codes + 1> key_of(const pool_pattern &q) {
  std::array<std::int32_t, own_codes + 1> k{};
  k[0] = q.pooltests;
  for (std::size_t c = 0; c < own_codes; ++c) k[c + 1] = q.members[c];
  return k;
}

// Every pool with its outcomes counted, in order of first appearance, and
// each row's pool, from the pool index that check() built.
std::vector<pool_pattern> group_pools(const checked_screening &s,
                                      std::vector<std::size_t> &row_pool) {
  const auto &rows = s.rows();
  const std::vector<std::int32_t> &first_row = s.pool_first();
  std::vector<pool_pattern> pools;
  pools.reserve(s.pools());
  row_pool.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t head = static_cast<std::size_t>(first_row[i]);
    if (head == i) {
      row_pool[i] = pools.size();
      pools.emplace_back();
      pools.back().pooltests = rows[i].pooltest1 + 2 * rows[i].pooltest2;
      pools.back().first_row = i;
      pools.back().pools = 1;
    } else {
      row_pool[i] = row_pool[head];
    }
    pools[row_pool[i]].members[static_cast<std::size_t>(own_code(rows[i]))] +=
        1;
  }
  return pools;
}

}  // namespace

int own_code(const screening_row &r) {
  if (!r.retested()) return 0;
  return 1 + r.indtest1.value_or(0) + 2 * r.indtest2.value_or(0);
}

void fill_tables(const model &accuracy, std::array<cell4, own_codes> &own_lik,
                 std::array<cell4, 4> &pool_lik) {
  for (std::size_t code = 0; code < own_codes; ++code)
    for (std::size_t c = 0; c < 4; ++c) {
      if (code == 0) {
        own_lik[code][c] = 1;
        continue;
      }
      const int o1 = static_cast<int>(code - 1) & 1,
                o2 = static_cast<int>(code - 1) >> 1;
      own_lik[code][c] =
          outcome_lik(accuracy.sens[0], accuracy.spec[0], c & 1, o1) *
          outcome_lik(accuracy.sens[1], accuracy.spec[1], c & 2, o2);
    }
  for (std::size_t t = 0; t < 4; ++t)
    for (std::size_t state = 0; state < 4; ++state)
      pool_lik[t][state] =
          outcome_lik(accuracy.sens[0], accuracy.spec[0], state & 1, t & 1) *
          outcome_lik(accuracy.sens[1], accuracy.spec[1], state & 2,
                      (t >> 1) & 1);
}

exact_engine::exact_engine(const checked_screening &s, const model &accuracy) {
  check_accuracy(accuracy, "model");
  const auto &rows = s.rows();
  nind_ = s.nind();
  fill_tables(accuracy, own_lik_, pool_lik_);

  std::vector<std::size_t> row_pool;
  const std::vector<pool_pattern> pools = group_pools(s, row_pool);
  pools_ = pools.size();
  std::map<std::array<std::int32_t, own_codes + 1>, std::uint32_t>
      pattern_index;
  std::vector<std::uint32_t> pool_pattern_of(pools.size());
  for (std::size_t j = 0; j < pools.size(); ++j) {
    auto [it, added] = pattern_index.emplace(
        key_of(pools[j]), static_cast<std::uint32_t>(patterns_.size()));
    if (added)
      patterns_.push_back(pools[j]);
    else
      patterns_[it->second].pools += 1;
    pool_pattern_of[j] = it->second;
  }
  prefix_order_ = prefix_order(patterns_);
  row_pattern_.resize(rows.size());
  row_code_.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    row_pattern_[i] = pool_pattern_of[row_pool[i]];
    row_code_[i] = static_cast<std::uint8_t>(own_code(rows[i]));
  }
}

exact_derivatives exact_engine::derivatives(const cell4 &p,
                                            bool with_hessian) const {
  stop_if_interrupted();
  exact_derivatives r;
  sweep(patterns_, prefix_order_, p, own_lik_, pool_lik_, with_hessian ? 2 : 1,
        [&](const pool_pattern &q, const exact_derivatives &one) {
          const double w = static_cast<double>(q.pools);
          r.loglik += w * one.loglik;
          for (std::size_t d = 0; d < 4; ++d) {
            r.gradient[d] += w * one.gradient[d];
            for (std::size_t g = 0; g < 4; ++g)
              r.hessian[d][g] += w * one.hessian[d][g];
          }
        });
  return r;
}

double exact_engine::pattern_loglik(const pool_pattern &q,
                                    const cell4 &p) const {
  double l = 0;
  sweep({q}, {0}, p, own_lik_, pool_lik_, 0,
        [&](const pool_pattern &, const exact_derivatives &one) {
          l = one.loglik;
        });
  return l;
}

double exact_engine::loglik(const cell4 &p) const {
  double l = 0;
  sweep(patterns_, prefix_order_, p, own_lik_, pool_lik_, 0,
        [&](const pool_pattern &q, const exact_derivatives &one) {
          l += static_cast<double>(q.pools) * one.loglik;
        });
  return l;
}

cell4 exact_engine::gradient(const cell4 &p) const {
  return derivatives(p, false).gradient;
}

matrix3 exact_engine::information(const cell4 &p) const {
  // theta_a = p_a for a < 3 and p_3 = 1 - the others: d p / d theta_a is
  // e_a - e_3.
  const matrix4 h = derivatives(p, true).hessian;
  matrix3 info{};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b)
      info[a][b] = -(h[a][b] - h[a][3] - h[3][b] + h[3][3]);
  return info;
}

namespace {

// Posterior cells of one member of each own-outcome code in pattern q: a
// forward pass up to the member, a backward pass from the pool's test.
std::array<cell4, own_codes> pattern_posterior(
    const pool_pattern &q, const cell4 &p,
    const std::array<cell4, own_codes> &own, const cell4 &pool) {
  std::vector<int> codes;
  for_each_member(q, [&](int code) { codes.push_back(code); });
  const std::size_t k = codes.size();
  auto weights = [&](std::size_t i) {
    cell4 w;
    const cell4 &e = own[static_cast<std::size_t>(codes[i])];
    for (std::size_t c = 0; c < 4; ++c) w[c] = p[c] * e[c];
    return w;
  };
  auto normalise = [](cell4 &v) {
    const double s = v[0] + v[1] + v[2] + v[3];
    if (s > 0)
      for (double &x : v) x /= s;
  };
  // fwd[i]: states before member i; bwd[i]: likelihood of the rest given
  // the state after member i - 1 ... both rescaled, which the normalisation
  // of each member's posterior cancels.
  std::vector<cell4> fwd(k + 1), bwd(k + 1);
  fwd[0] = {1, 0, 0, 0};
  for (std::size_t i = 0; i < k; ++i) {
    const cell4 w = weights(i);
    cell4 n{};
    for (std::size_t from = 0; from < 4; ++from)
      for (std::size_t c = 0; c < 4; ++c) n[from | c] += fwd[i][from] * w[c];
    normalise(n);
    fwd[i + 1] = n;
  }
  bwd[k] = pool;
  for (std::size_t i = k; i-- > 0;) {
    const cell4 w = weights(i);
    cell4 n{};
    for (std::size_t from = 0; from < 4; ++from)
      for (std::size_t c = 0; c < 4; ++c)
        n[from] += w[c] * bwd[i + 1][from | c];
    normalise(n);
    bwd[i] = n;
  }
  std::array<cell4, own_codes> post{};
  for (std::size_t i = 0; i < k; ++i) {
    if (i > 0 && codes[i] == codes[i - 1]) continue;
    const cell4 w = weights(i);
    cell4 m{};
    for (std::size_t from = 0; from < 4; ++from)
      for (std::size_t c = 0; c < 4; ++c)
        m[c] += fwd[i][from] * w[c] * bwd[i + 1][from | c];
    const double s = m[0] + m[1] + m[2] + m[3];
    for (double &x : m) x = s > 0 ? x / s : std::nan("");
    post[static_cast<std::size_t>(codes[i])] = m;
  }
  return post;
}

}  // namespace

std::vector<posterior_row> exact_engine::posterior(const cell4 &p) const {
  std::vector<std::array<cell4, own_codes>> by_pattern;
  by_pattern.reserve(patterns_.size());
  for (const pool_pattern &q : patterns_)
    by_pattern.push_back(pattern_posterior(
        q, p, own_lik_, pool_lik_[static_cast<std::size_t>(q.pooltests)]));
  std::vector<posterior_row> rows(row_code_.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const cell4 &c = by_pattern[row_pattern_[i]][row_code_[i]];
    rows[i] = {c[0], c[1], c[2], c[3], c[1] + c[3], c[2] + c[3]};
  }
  return rows;
}

}  // namespace pairgibbs::host
