// joint_state.h - the exact passes' arithmetic with derivatives in the cells
// and the free accuracies (jets.h): a value with its gradient and lower
// Hessian triangle in up to N variables, its products with a sparse jet
// and with another such value, and the state of the four group states
// (any trait 1, any trait 2 so far) that the nested pass carries. Internal
// to nested_pass.cpp and array_pass.cpp.
#ifndef PAIRGIBBS_HOST_EXACT_JOINT_STATE_H
#define PAIRGIBBS_HOST_EXACT_JOINT_STATE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "host/exact/jets.h"

namespace pairgibbs::host::joint {

// Derivatives are carried up to `order` (0: the value alone) in the first
// nv of N variables.
template <int N>
struct dense {
  double v = 0;
  std::array<double, N> g{};
  std::array<std::array<double, N>, N> h{};  // lower triangle
};

// Clears what a pass of this order uses: whole rows, which is faster than
// the triangle alone.
template <int order, int N>
inline void clear(dense<N> &x, int nv) {
  x.v = 0;
  if constexpr (order >= 1) std::fill_n(x.g.begin(), nv, 0.0);
  if constexpr (order >= 2)
    for (int d = 0; d < nv; ++d) x.h[d].fill(0);
}

// n += s w, w a sparse jet: the value, then the gradient (s's times w's
// value, then s's value times w's), then the Hessian (s's times w's value,
// the cross terms of each of w's variables, s's value times w's pairs), in
// the order the two-stage accuracy engine has always added them.
template <int order, int N>
inline void add_times(dense<N> &n, const dense<N> &s, const sparse_jet &w,
                      int nv) {
  const double f = s.v, wv = w.value;
  n.v += f * wv;
  if constexpr (order < 1) return;
  for (int d = 0; d < nv; ++d) n.g[d] += s.g[d] * wv;
  for (int k = 0; k < w.n; ++k) n.g[w.var[k]] += f * w.d1[k];
  if constexpr (order < 2) return;
  for (int d = 0; d < nv; ++d)
    for (int e = 0; e <= d; ++e) n.h[d][e] += s.h[d][e] * wv;
  for (int k = 0; k < w.n; ++k) {
    const int v = w.var[k];
    for (int d = 0; d < nv; ++d) {
      const double x = s.g[d] * w.d1[k];
      if (d >= v) n.h[d][v] += x;
      if (v >= d) n.h[v][d] += x;
    }
  }
  // Exact zeros add nothing (the sums never hold -0).
  for (int i = 0; i < w.n; ++i)
    for (int j = 0; j <= i; ++j) {
      if (w.h[i][j] == 0) continue;
      const int a = w.var[i], b = w.var[j];
      n.h[a >= b ? a : b][a >= b ? b : a] += f * w.h[i][j];
    }
}

// n += s m for two dense values.
template <int order, int N>
inline void add_dense_times(dense<N> &n, const dense<N> &s, const dense<N> &m,
                            int nv) {
  n.v += s.v * m.v;
  if constexpr (order < 1) return;
  for (int d = 0; d < nv; ++d) n.g[d] += s.g[d] * m.v + s.v * m.g[d];
  if constexpr (order < 2) return;
  for (int d = 0; d < nv; ++d)
    for (int e = 0; e <= d; ++e)
      n.h[d][e] +=
          s.h[d][e] * m.v + s.g[d] * m.g[e] + m.g[d] * s.g[e] + s.v * m.h[d][e];
}

// n += x.
template <int order, int N>
inline void add_to(dense<N> &n, const dense<N> &x, int nv) {
  n.v += x.v;
  if constexpr (order >= 1)
    for (int d = 0; d < nv; ++d) n.g[d] += x.g[d];
  if constexpr (order >= 2)
    for (int d = 0; d < nv; ++d)
      for (int e = 0; e <= d; ++e) n.h[d][e] += x.h[d][e];
}

template <int order, int N>
inline void divide(dense<N> &x, double scale, int nv) {
  x.v /= scale;
  if constexpr (order < 1) return;
  for (int d = 0; d < nv; ++d) {
    x.g[d] /= scale;
    if constexpr (order < 2) continue;
    for (int e = 0; e <= d; ++e) x.h[d][e] /= scale;
  }
}

// log L and its derivatives from L (scaled by exp(-log_scale)) with
// derivatives, added w times into r: -inf with NaN gradients where L is 0.
template <int order, int N>
inline void add_log(const dense<N> &l, double log_scale, bool possible,
                    double w, int nv, joint_derivatives &r) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double lik = possible ? l.v : 0;
  std::array<double, N> g{};
  if (!(lik > 0)) {
    r.loglik += w * -inf;
    for (int d = 0; d < nv; ++d)
      r.gradient[static_cast<std::size_t>(d)] += w * std::nan("");
    return;
  }
  r.loglik += w * (std::log(lik) + log_scale);
  if constexpr (order < 1) return;
  for (int d = 0; d < nv; ++d) g[d] = l.g[d] / lik;
  for (int d = 0; d < nv; ++d) {
    r.gradient[static_cast<std::size_t>(d)] += w * g[d];
    if constexpr (order < 2) continue;
    std::vector<double> &row = r.hessian[static_cast<std::size_t>(d)];
    for (int e = 0; e < nv; ++e) {
      const double h = d >= e ? l.h[d][e] : l.h[e][d];
      row[static_cast<std::size_t>(e)] += w * (h / lik - g[d] * g[e]);
    }
  }
}

// The four group states with their derivatives, scaled by exp(-log_scale).
template <int N>
struct state {
  std::array<dense<N>, 4> x{};
  double log_scale = 0;
  state() { x[0].v = 1; }
};

// Divides n by its total mass, adding its log to the scale; false when no
// mass is left.
template <int order, int N>
inline bool rescale(state<N> &n, double log_scale, int nv) {
  const double scale = n.x[0].v + n.x[1].v + n.x[2].v + n.x[3].v;
  if (!(scale > 0)) return false;
  for (dense<N> &x : n.x) divide<order>(x, scale, nv);
  n.log_scale = log_scale + std::log(scale);
  return true;
}

// Adds one member of weights w by cell.
template <int order, int N>
inline bool add_member(const state<N> &s, const std::array<sparse_jet, 4> &w,
                       int nv, state<N> &n) {
  for (dense<N> &x : n.x) clear<order>(x, nv);
  for (std::size_t from = 0; from < 4; ++from)
    for (std::size_t c = 0; c < 4; ++c)
      add_times<order>(n.x[from | c], s.x[from], w[c], nv);
  return rescale<order>(n, s.log_scale, nv);
}

// A group's state after its own tests, of likelihood own by state.
template <int order, int N>
inline bool with_tests(const state<N> &s, const std::array<sparse_jet, 4> &own,
                       int nv, state<N> &m) {
  for (std::size_t k = 0; k < 4; ++k) {
    clear<order>(m.x[k], nv);
    add_times<order>(m.x[k], s.x[k], own[k], nv);
  }
  return rescale<order>(m, s.log_scale, nv);
}

// Adds a subgroup whose state after its tests is m: states combine by or.
// The states b of m that take a state a of s to the same a | b are summed
// first.
template <int order, int N>
inline bool add_group(const state<N> &s, const state<N> &m, int nv,
                      state<N> &n) {
  for (dense<N> &x : n.x) clear<order>(x, nv);
  for (std::size_t b = 0; b < 4; ++b)
    add_dense_times<order>(n.x[b], s.x[0], m.x[b], nv);
  dense<N> sum;
  const auto pair = [&](std::size_t i, std::size_t j) {
    clear<order>(sum, nv);
    add_to<order>(sum, m.x[i], nv);
    add_to<order>(sum, m.x[j], nv);
  };
  pair(0, 1);  // a = 1 to 1
  add_dense_times<order>(n.x[1], s.x[1], sum, nv);
  pair(2, 3);  // a = 1 to 3
  add_dense_times<order>(n.x[3], s.x[1], sum, nv);
  pair(0, 2);  // a = 2 to 2
  add_dense_times<order>(n.x[2], s.x[2], sum, nv);
  pair(1, 3);  // a = 2 to 3
  add_dense_times<order>(n.x[3], s.x[2], sum, nv);
  pair(0, 1);  // a = 3 to 3: the whole of m
  add_to<order>(sum, m.x[2], nv);
  add_to<order>(sum, m.x[3], nv);
  add_dense_times<order>(n.x[3], s.x[3], sum, nv);
  return rescale<order>(n, s.log_scale + m.log_scale, nv);
}

// A root whose members left state s, of tests of likelihood own by state:
// its log-likelihood and derivatives added w times into r.
template <int order, int N>
inline void finish(const state<N> &s, bool possible,
                   const std::array<sparse_jet, 4> &own, double w, int nv,
                   joint_derivatives &r) {
  dense<N> l;
  if (possible)
    for (std::size_t k = 0; k < 4; ++k) add_times<order>(l, s.x[k], own[k], nv);
  add_log<order>(l, s.log_scale, possible, w, nv, r);
}

}  // namespace pairgibbs::host::joint

#endif
