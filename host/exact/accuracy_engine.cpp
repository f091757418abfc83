// accuracy_engine.cpp - the forward pass with derivatives in the cells and
// the free accuracies; see accuracy_engine.h.
#include "host/exact/accuracy_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/exact/pattern_sweep.h"
#include "host/util/errors.h"
#include "host/util/interrupt.h"

namespace pairgibbs::host {

const char *const accuracy_names[4] = {"sens1", "sens2", "spec1", "spec2"};

accuracy_flags parse_accuracy_list(const std::string &list) {
  accuracy_flags f{};
  if (list == "all") return {true, true, true, true};
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string word = list.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto *hit =
        std::find_if(std::begin(accuracy_names), std::end(accuracy_names),
                     [&](const char *n) { return word == n; });
    if (hit == std::end(accuracy_names))
      throw usage_error(fmt::format(
          "--estimate-accuracy: \"{}\" is not an accuracy; give \"all\" or a "
          "comma list of sens1, sens2, spec1, spec2",
          word));
    f[static_cast<std::size_t>(hit - std::begin(accuracy_names))] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return f;
}

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// One trait's chance of an outcome, its derivative in the accuracy it
// depends on, and that accuracy's variable (-1: fixed).
struct factor {
  double value, slope;
  int var;
};

factor trait_factor(const accuracy4 &a, const std::array<int, 4> &var_of, int t,
                    bool positive, int outcome) {
  if (positive) {
    const std::size_t j = sens_index(t);
    return {outcome ? a[j] : 1 - a[j], outcome ? 1.0 : -1.0, var_of[j]};
  }
  const std::size_t j = spec_index(t);
  return {outcome ? 1 - a[j] : a[j], outcome ? -1.0 : 1.0, var_of[j]};
}

// A product of two trait factors: its value, its nonzero first derivatives
// and its one mixed second derivative.
struct sparse_product {
  double value = 1;
  int n1 = 0;
  std::array<int, 2> var1{};
  std::array<double, 2> d1{};
  int var_a = -1, var_b = -1;
  double d2 = 0;
};

sparse_product product(const factor &f1, const factor &f2) {
  sparse_product s;
  s.value = f1.value * f2.value;
  if (f1.var >= 0) {
    s.var1[static_cast<std::size_t>(s.n1)] = f1.var;
    s.d1[static_cast<std::size_t>(s.n1++)] = f1.slope * f2.value;
  }
  if (f2.var >= 0) {
    s.var1[static_cast<std::size_t>(s.n1)] = f2.var;
    s.d1[static_cast<std::size_t>(s.n1++)] = f1.value * f2.slope;
  }
  if (f1.var >= 0 && f2.var >= 0) {
    s.var_a = std::max(f1.var, f2.var);
    s.var_b = std::min(f1.var, f2.var);
    s.d2 = f1.slope * f2.slope;
  }
  return s;
}

// A member's weight of one cell, p_c e_c, with its derivatives: first in
// the cell and the accuracies of e_c, second in (cell, accuracy) and in the
// two accuracies. Second-derivative pairs are stored with a > b.
struct cell_weight {
  double w = 0;
  int n1 = 0;
  std::array<int, 3> var1{};
  std::array<double, 3> d1{};
  int n2 = 0;
  std::array<int, 3> a{}, b{};
  std::array<double, 3> d2{};
};

cell_weight weight_of(std::size_t c, double pc, const sparse_product &e) {
  cell_weight w;
  w.w = pc * e.value;
  w.var1[0] = static_cast<int>(c);
  w.d1[0] = e.value;
  w.n1 = 1;
  for (int k = 0; k < e.n1; ++k) {
    const std::size_t ks = static_cast<std::size_t>(k);
    w.var1[static_cast<std::size_t>(w.n1)] = e.var1[ks];
    w.d1[static_cast<std::size_t>(w.n1++)] = pc * e.d1[ks];
    w.a[static_cast<std::size_t>(w.n2)] = e.var1[ks];
    w.b[static_cast<std::size_t>(w.n2)] = static_cast<int>(c);
    w.d2[static_cast<std::size_t>(w.n2++)] = e.d1[ks];
  }
  if (e.var_a >= 0) {
    w.a[static_cast<std::size_t>(w.n2)] = e.var_a;
    w.b[static_cast<std::size_t>(w.n2)] = e.var_b;
    w.d2[static_cast<std::size_t>(w.n2++)] = pc * e.d2;
  }
  return w;
}

using code_weights = std::array<std::array<cell_weight, 4>, own_codes>;
using pool_chances = std::array<std::array<sparse_product, 4>, 4>;

// Mass of the four pool states with derivatives, scaled by exp(-log_scale);
// second derivatives in the lower triangle (d >= g) only.
struct joint_state {
  cell4 f{1, 0, 0, 0};
  std::array<joint_vector, 4> df{};
  std::array<joint_matrix, 4> d2f{};
  double log_scale = 0;
};

// The order of the derivatives carried is a template argument, so that the
// log-likelihood's pass (order 0) is compiled without their loops.
template <int order>
bool add_member(joint_state &s, const std::array<cell_weight, 4> &w, int nv) {
  joint_state n;
  n.f = {0, 0, 0, 0};
  for (std::size_t from = 0; from < 4; ++from)
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t to = from | c;
      const cell_weight &cw = w[c];
      const double f = s.f[from];
      n.f[to] += f * cw.w;
      if (order < 1) continue;
      const joint_vector &df = s.df[from];
      joint_vector &ndf = n.df[to];
      for (int d = 0; d < nv; ++d) ndf[d] += df[d] * cw.w;
      for (int k = 0; k < cw.n1; ++k) ndf[cw.var1[k]] += f * cw.d1[k];
      if (order < 2) continue;
      const joint_matrix &d2f = s.d2f[from];
      joint_matrix &nd2f = n.d2f[to];
      for (int d = 0; d < nv; ++d)
        for (int g = 0; g <= d; ++g) nd2f[d][g] += d2f[d][g] * cw.w;
      for (int k = 0; k < cw.n1; ++k) {
        const int v = cw.var1[k];
        for (int d = 0; d < nv; ++d) {
          const double x = df[d] * cw.d1[k];
          if (d >= v) nd2f[d][v] += x;
          if (v >= d) nd2f[v][d] += x;
        }
      }
      for (int k = 0; k < cw.n2; ++k) nd2f[cw.a[k]][cw.b[k]] += f * cw.d2[k];
    }
  const double scale = n.f[0] + n.f[1] + n.f[2] + n.f[3];
  if (!(scale > 0)) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    n.f[k] /= scale;
    if (order < 1) continue;
    for (int d = 0; d < nv; ++d) {
      n.df[k][d] /= scale;
      if (order < 2) continue;
      for (int g = 0; g <= d; ++g) n.d2f[k][d][g] /= scale;
    }
  }
  n.log_scale = s.log_scale + std::log(scale);
  s = n;
  return true;
}

// The pool's log-likelihood and derivatives of log L from the state after
// its members and the chances of its outcomes by state.
template <int order>
joint_derivatives finish(const joint_state &s, bool possible,
                         const std::array<sparse_product, 4> &pool, int nv) {
  joint_derivatives r;
  double lik = 0;
  joint_vector dl{};
  joint_matrix d2l{};
  if (possible)
    for (std::size_t k = 0; k < 4; ++k) {
      const sparse_product &q = pool[k];
      lik += s.f[k] * q.value;
      if (order < 1) continue;
      for (int d = 0; d < nv; ++d) dl[d] += s.df[k][d] * q.value;
      for (int i = 0; i < q.n1; ++i) dl[q.var1[i]] += s.f[k] * q.d1[i];
      if (order < 2) continue;
      for (int d = 0; d < nv; ++d)
        for (int g = 0; g <= d; ++g) d2l[d][g] += s.d2f[k][d][g] * q.value;
      for (int i = 0; i < q.n1; ++i) {
        const int v = q.var1[i];
        for (int d = 0; d < nv; ++d) {
          const double x = s.df[k][d] * q.d1[i];
          if (d >= v) d2l[d][v] += x;
          if (v >= d) d2l[v][d] += x;
        }
      }
      if (q.var_a >= 0) d2l[q.var_a][q.var_b] += s.f[k] * q.d2;
    }
  if (!(lik > 0)) {
    r.loglik = -inf;
    for (int d = 0; d < nv; ++d) r.gradient[d] = std::nan("");
    return r;
  }
  r.loglik = std::log(lik) + s.log_scale;
  for (int d = 0; d < nv; ++d) r.gradient[d] = dl[d] / lik;
  if (order >= 2)
    for (int d = 0; d < nv; ++d)
      for (int g = 0; g <= d; ++g) {
        r.hessian[d][g] = d2l[d][g] / lik - r.gradient[d] * r.gradient[g];
        r.hessian[g][d] = r.hessian[d][g];
      }
  return r;
}

// The pass with derivatives up to `order` at the weights `own` and pool
// chances `pool` over every pattern in `order`, each one's result handed
// to f.
template <int order, typename F>
void joint_sweep(const std::vector<pool_pattern> &patterns,
                 const std::vector<std::uint32_t> &pattern_order,
                 const code_weights &own, const pool_chances &pool, int nv,
                 F &&f) {
  prefix_sweep<joint_state>(
      patterns, pattern_order,
      [&](joint_state &s, int code) {
        return add_member<order>(s, own[static_cast<std::size_t>(code)], nv);
      },
      [&](const pool_pattern &q, const joint_state &s, bool possible) {
        f(q, finish<order>(s, possible,
                           pool[static_cast<std::size_t>(q.pooltests)], nv));
      });
}

// The member weights by own-outcome code and cell, and the pool outcomes'
// chances by pooltests and true state, at (p, a).
void fill_weights(const cell4 &p, const accuracy4 &a,
                  const std::array<int, 4> &var_of, code_weights &own,
                  pool_chances &pool) {
  for (std::size_t code = 0; code < own_codes; ++code)
    for (std::size_t c = 0; c < 4; ++c) {
      sparse_product e;
      if (code > 0) {
        const int o1 = static_cast<int>(code - 1) & 1,
                  o2 = static_cast<int>(code - 1) >> 1;
        e = product(trait_factor(a, var_of, 0, c & 1, o1),
                    trait_factor(a, var_of, 1, c & 2, o2));
      }
      own[code][c] = weight_of(c, p[c], e);
    }
  for (std::size_t t = 0; t < 4; ++t)
    for (std::size_t state = 0; state < 4; ++state)
      pool[t][state] =
          product(trait_factor(a, var_of, 0, state & 1, t & 1),
                  trait_factor(a, var_of, 1, state & 2, (t >> 1) & 1));
}

}  // namespace

accuracy_engine::accuracy_engine(const checked_screening &s, const model &start,
                                 const accuracy_flags &free)
    : base_(s, start), free_(free) {
  for (std::size_t j = 0; j < 4; ++j)
    if (free_[j]) var_of_[j] = vars_++;
}

joint_derivatives accuracy_engine::derivatives(const cell4 &p,
                                               const accuracy4 &a,
                                               bool with_hessian) const {
  stop_if_interrupted();
  code_weights own;
  pool_chances pool;
  fill_weights(p, a, var_of_, own, pool);
  joint_derivatives r;
  const int nv = vars_;
  const auto add = [&](const pool_pattern &q, const joint_derivatives &one) {
    const double w = static_cast<double>(q.pools);
    r.loglik += w * one.loglik;
    for (int d = 0; d < nv; ++d) {
      r.gradient[d] += w * one.gradient[d];
      if (!with_hessian) continue;
      for (int g = 0; g < nv; ++g) r.hessian[d][g] += w * one.hessian[d][g];
    }
  };
  if (with_hessian)
    joint_sweep<2>(base_.patterns(), base_.pattern_order(), own, pool, nv, add);
  else
    joint_sweep<1>(base_.patterns(), base_.pattern_order(), own, pool, nv, add);
  return r;
}

double accuracy_engine::loglik(const cell4 &p, const accuracy4 &a) const {
  code_weights own;
  pool_chances pool;
  fill_weights(p, a, var_of_, own, pool);
  double l = 0;
  joint_sweep<0>(base_.patterns(), base_.pattern_order(), own, pool, vars_,
                 [&](const pool_pattern &q, const joint_derivatives &one) {
                   l += static_cast<double>(q.pools) * one.loglik;
                 });
  return l;
}

}  // namespace pairgibbs::host
