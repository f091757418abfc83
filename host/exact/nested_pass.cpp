// nested_pass.cpp - the pass over a forest of nested groups; see
// nested_pass.h.
#include "host/exact/nested_pass.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

#include "host/exact/joint_state.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Mass of the four states (any trait 1, any trait 2 so far) with its first
// and second derivatives in the cell probabilities, all scaled by
// exp(-log_scale).
struct forward_state {
  cell4 f{1, 0, 0, 0};
  std::array<cell4, 4> df{};
  std::array<matrix4, 4> d2f{};
  double log_scale = 0;
};

// Divides n by its total mass, adding the log of it to its scale; false
// when no mass is left. Members' steps divide, as the two-stage engine
// always has; groups' steps multiply by the reciprocal, which is faster
// and within a rounding of it.
template <int order>
bool rescale(forward_state &n, double log_scale, bool divide = true) {
  const double scale = n.f[0] + n.f[1] + n.f[2] + n.f[3];
  if (!(scale > 0)) return false;
  if (divide) {
    for (std::size_t k = 0; k < 4; ++k) {
      n.f[k] /= scale;
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        n.df[k][d] /= scale;
        if constexpr (order < 2) continue;
        for (std::size_t g = 0; g < 4; ++g) n.d2f[k][d][g] /= scale;
      }
    }
  } else {
    const double r = 1 / scale;
    for (std::size_t k = 0; k < 4; ++k) {
      n.f[k] *= r;
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        n.df[k][d] *= r;
        if constexpr (order < 2) continue;
        for (std::size_t g = 0; g < 4; ++g) n.d2f[k][d][g] *= r;
      }
    }
  }
  n.log_scale = log_scale + std::log(scale);
  return true;
}

// Clears the parts of n that a pass of this order uses.
template <int order>
void clear(forward_state &n) {
  n.f = {0, 0, 0, 0};
  if constexpr (order >= 1) n.df = {};
  if constexpr (order >= 2) n.d2f = {};
}

// Adds one individual whose own tests have likelihood e by cell. Returns
// false when no mass is left (the outcomes so far are impossible at p).
template <int order>
bool add_member(const forward_state &s, const cell4 &p, const cell4 &e,
                forward_state &n) {
  clear<order>(n);
  for (std::size_t from = 0; from < 4; ++from)
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t to = from | c;
      const double w = p[c] * e[c];
      n.f[to] += s.f[from] * w;
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) n.df[to][d] += s.df[from][d] * w;
      n.df[to][c] += s.f[from] * e[c];
      if constexpr (order < 2) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        for (std::size_t g = 0; g < 4; ++g)
          n.d2f[to][d][g] += s.d2f[from][d][g] * w;
        n.d2f[to][d][c] += s.df[from][d] * e[c];
        n.d2f[to][c][d] += s.df[from][d] * e[c];
      }
    }
  return rescale<order>(n, s.log_scale);
}

// n[to] += s[a] m, for the state a of s and a value m with its
// derivatives (mf, mdf, md2f), by the product rule; the second derivatives
// above the diagonal only.
template <int order>
inline void add_product(forward_state &n, std::size_t to,
                        const forward_state &s, std::size_t a, double mf,
                        const cell4 &mdf, const matrix4 &md2f) {
  n.f[to] += s.f[a] * mf;
  if constexpr (order >= 1)
    for (std::size_t d = 0; d < 4; ++d)
      n.df[to][d] += s.df[a][d] * mf + s.f[a] * mdf[d];
  if constexpr (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t g = d; g < 4; ++g)
        n.d2f[to][d][g] += s.d2f[a][d][g] * mf + s.df[a][d] * mdf[g] +
                           mdf[d] * s.df[a][g] + s.f[a] * md2f[d][g];
}

// x[i] + x[j] of a state's values, with their derivatives.
template <int order>
inline void pair_sum(const forward_state &x, std::size_t i, std::size_t j,
                     double &f, cell4 &df, matrix4 &d2f) {
  f = x.f[i] + x.f[j];
  if constexpr (order >= 1)
    for (std::size_t d = 0; d < 4; ++d) df[d] = x.df[i][d] + x.df[j][d];
  if constexpr (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t g = d; g < 4; ++g)
        d2f[d][g] = x.d2f[i][d][g] + x.d2f[j][d][g];
}

// Adds a subgroup whose own state, after its tests, is m: the states
// combine by or, their derivatives by the product rule. The states b of m
// that take a state a of s to the same a | b are summed first (nine
// products instead of sixteen), and the second derivatives are formed
// above the diagonal and mirrored.
template <int order>
bool add_group(const forward_state &s, const forward_state &m,
               forward_state &n) {
  clear<order>(n);
  for (std::size_t b = 0; b < 4; ++b)
    add_product<order>(n, b, s, 0, m.f[b], m.df[b], m.d2f[b]);
  double f;
  cell4 df{};
  matrix4 d2f{};
  pair_sum<order>(m, 0, 1, f, df, d2f);  // a = 1 to 1
  add_product<order>(n, 1, s, 1, f, df, d2f);
  pair_sum<order>(m, 2, 3, f, df, d2f);  // a = 1 to 3
  add_product<order>(n, 3, s, 1, f, df, d2f);
  pair_sum<order>(m, 0, 2, f, df, d2f);  // a = 2 to 2
  add_product<order>(n, 2, s, 2, f, df, d2f);
  pair_sum<order>(m, 1, 3, f, df, d2f);  // a = 2 to 3
  add_product<order>(n, 3, s, 2, f, df, d2f);
  // a = 3 to 3: the whole of m.
  double tf = 0;
  cell4 tdf{};
  matrix4 td2f{};
  for (std::size_t b = 0; b < 4; ++b) {
    tf += m.f[b];
    if constexpr (order >= 1)
      for (std::size_t d = 0; d < 4; ++d) tdf[d] += m.df[b][d];
    if constexpr (order >= 2)
      for (std::size_t d = 0; d < 4; ++d)
        for (std::size_t g = d; g < 4; ++g) td2f[d][g] += m.d2f[b][d][g];
  }
  add_product<order>(n, 3, s, 3, tf, tdf, td2f);
  if constexpr (order >= 2)
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t d = 0; d < 4; ++d)
        for (std::size_t g = 0; g < d; ++g) n.d2f[k][d][g] = n.d2f[k][g][d];
  return rescale<order>(n, s.log_scale + m.log_scale, false);
}

// A group's state after its own tests, of likelihood own by state, for
// add_group() and weigh(), which read second derivatives above the
// diagonal only.
template <int order>
bool with_tests(const forward_state &s, const cell4 &own, forward_state &m) {
  clear<order>(m);
  for (std::size_t k = 0; k < 4; ++k) {
    m.f[k] = s.f[k] * own[k];
    if constexpr (order < 1) continue;
    for (std::size_t d = 0; d < 4; ++d) {
      m.df[k][d] = s.df[k][d] * own[k];
      if constexpr (order < 2) continue;
      for (std::size_t g = d; g < 4; ++g)
        m.d2f[k][d][g] = s.d2f[k][d][g] * own[k];
    }
  }
  return rescale<order>(m, s.log_scale, false);
}

// The log-likelihood and derivatives (of log L) of a root whose members
// left state s (`possible` false: no mass was left) and whose tests have
// likelihood own by state.
template <int order>
exact_derivatives finish(const forward_state &s, bool possible,
                         const cell4 &own) {
  exact_derivatives r;
  double lik = 0;
  cell4 dlik{};
  matrix4 d2lik{};
  if (possible)
    for (std::size_t k = 0; k < 4; ++k) {
      lik += s.f[k] * own[k];
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        dlik[d] += s.df[k][d] * own[k];
        if constexpr (order < 2) continue;
        for (std::size_t g = 0; g < 4; ++g)
          d2lik[d][g] += s.d2f[k][d][g] * own[k];
      }
    }
  if (!(lik > 0)) {
    r.loglik = -inf;
    for (double &g : r.gradient) g = std::nan("");
    return r;
  }
  r.loglik = std::log(lik) + s.log_scale;
  if constexpr (order < 1) return r;
  for (std::size_t d = 0; d < 4; ++d) r.gradient[d] = dlik[d] / lik;
  if constexpr (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t g = 0; g < 4; ++g)
        r.hessian[d][g] = d2lik[d][g] / lik - r.gradient[d] * r.gradient[g];
  return r;
}

// A subgroup's state m seen from a group whose tests have likelihood own:
// G[a] = sum over b of own[a | b] m[b], for the group's state a before it
// (second derivatives above the diagonal, as finish_with() reads them).
template <int order>
void weigh(const forward_state &m, const cell4 &own, forward_state &g) {
  clear<order>(g);
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 4; ++b) {
      const double o = own[a | b];
      g.f[a] += o * m.f[b];
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        g.df[a][d] += o * m.df[b][d];
        if constexpr (order < 2) continue;
        for (std::size_t e = d; e < 4; ++e)
          g.d2f[a][d][e] += o * m.d2f[b][d][e];
      }
    }
  g.log_scale = m.log_scale;
}

// finish() of a group whose members left state s before its last child,
// which weigh() turned into g.
template <int order>
exact_derivatives finish_with(const forward_state &s, bool possible,
                              const forward_state &g) {
  exact_derivatives r;
  double lik = 0;
  cell4 dlik{};
  matrix4 d2lik{};
  if (possible)
    for (std::size_t a = 0; a < 4; ++a) {
      lik += s.f[a] * g.f[a];
      if constexpr (order < 1) continue;
      for (std::size_t d = 0; d < 4; ++d) {
        dlik[d] += s.df[a][d] * g.f[a] + s.f[a] * g.df[a][d];
        if constexpr (order < 2) continue;
        for (std::size_t e = d; e < 4; ++e)
          d2lik[d][e] += s.d2f[a][d][e] * g.f[a] + s.df[a][d] * g.df[a][e] +
                         g.df[a][d] * s.df[a][e] + s.f[a] * g.d2f[a][d][e];
      }
    }
  if (!(lik > 0)) {
    r.loglik = -inf;
    for (double &x : r.gradient) x = std::nan("");
    return r;
  }
  r.loglik = std::log(lik) + s.log_scale + g.log_scale;
  if constexpr (order < 1) return r;
  for (std::size_t d = 0; d < 4; ++d) r.gradient[d] = dlik[d] / lik;
  if constexpr (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t e = d; e < 4; ++e)
        r.hessian[d][e] = r.hessian[e][d] =
            d2lik[d][e] / lik - r.gradient[d] * r.gradient[e];
  return r;
}

using runs = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// The kinds' children as counts by child kind, compared as dense vectors:
// how many leading children two kinds share, and which comes first (the
// smaller count at the first kind where they differ).
std::int64_t common_prefix(const runs &a, const runs &b) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].first != b[i].first) return n;
    if (a[i].second != b[i].second)
      return n + std::min(a[i].second, b[i].second);
    n += a[i].second;
  }
  return n;
}

bool dense_less(const runs &a, const runs &b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    if (i == a.size()) return true;
    if (i == b.size()) return false;
    if (a[i].first != b[i].first) return a[i].first > b[i].first;
    if (a[i].second != b[i].second) return a[i].second < b[i].second;
  }
  return false;
}

// 0 .. v.size() - 1 ordered by v (small non-negative numbers), ties by
// number: a counting sort.
template <typename T>
std::vector<std::int32_t> order_by(const std::vector<T> &v) {
  T top = 0;
  for (T x : v) top = std::max(top, x);
  std::vector<std::size_t> start(static_cast<std::size_t>(top) + 2, 0);
  for (T x : v) ++start[static_cast<std::size_t>(x) + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  std::vector<std::int32_t> order(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    order[start[static_cast<std::size_t>(v[i])]++] =
        static_cast<std::int32_t>(i);
  return order;
}

struct key_hash {
  std::size_t operator()(const std::vector<std::uint32_t> &v) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ v.size();
    for (std::uint32_t x : v) {
      h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdull;
    }
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
};

}  // namespace

void nested_pass::complete() {
  for (auto &level : by_height_)
    std::stable_sort(
        level.begin(), level.end(), [&](std::uint32_t a, std::uint32_t b) {
          return dense_less(kinds_[a].children, kinds_[b].children);
        });

  // Each kind's member count, and its own tests numbered: kinds with the
  // same tests share their likelihood, whatever the accuracies.
  std::map<std::vector<std::uint32_t>, std::uint32_t> own_index;
  for (kind &q : kinds_) {
    for (const auto &[child, count] : q.children) q.members += count;
    const auto [it, added] = own_index.emplace(
        q.tests, static_cast<std::uint32_t>(own_index.size()));
    if (added) {
      own_tests_.push_back(q.tests);
      own_values_.push_back(q.own);
    }
    q.own_id = it->second;
  }
  owns_ = own_index.size();
  for (const kind &q : kinds_)
    if (q.children.empty()) leaf_owns_.push_back(q.own_id);
  std::sort(leaf_owns_.begin(), leaf_owns_.end());
  leaf_owns_.erase(std::unique(leaf_owns_.begin(), leaf_owns_.end()),
                   leaf_owns_.end());
  for (const kind &q : kinds_)
    most_members_ = std::max(most_members_, q.members);

  // Kinds that are some group's child keep their state for it.
  for (const kind &q : kinds_)
    for (const auto &[child, count] : q.children)
      if (child >= leaves_ && kinds_[child].message < 0)
        kinds_[child].message = static_cast<std::int32_t>(messages_++);
}

nested_pass::nested_pass(const pooled_input &in) {
  if (in.leaf_tests.size() != in.leaf_own.size())
    throw internal_error("nested_pass: inconsistent input");
  for (std::size_t k = 0; k < in.leaf_own.size(); ++k) {
    kind leaf;
    leaf.own = in.leaf_own[k];
    leaf.tests = in.leaf_tests[k];
    kinds_.push_back(leaf);
  }
  leaves_ = static_cast<std::uint32_t>(kinds_.size());
  by_height_.assign(1, {});
  for (const pooled_input::pattern &q : in.patterns) {
    kind k;
    for (std::uint32_t c = 0; c < leaves_; ++c)
      if (q.members[c] > 0) k.children.emplace_back(c, q.members[c]);
    k.height = 1;
    k.own = q.own;
    k.tests = q.tests;
    k.roots = q.pools;
    k.first = q.first;
    nroots_ += static_cast<std::size_t>(q.pools);
    by_height_[0].push_back(static_cast<std::uint32_t>(kinds_.size()));
    kinds_.push_back(std::move(k));
  }
  group_kind_.resize(in.pool_pattern.size());
  for (std::size_t g = 0; g < group_kind_.size(); ++g)
    group_kind_[g] = leaves_ + in.pool_pattern[g];
  group_parent_.assign(group_kind_.size(), -1);
  top_down_.resize(group_kind_.size());
  std::iota(top_down_.begin(), top_down_.end(), 0);
  ind_kind_.assign(in.row_code.begin(), in.row_code.end());
  ind_parent_ = in.row_pool;
  complete();
}

nested_pass::nested_pass(const nested_input &in) {
  const auto nind = static_cast<std::size_t>(in.nind);
  const std::size_t ngroups = in.group_parent.size();
  if (in.ind_parent.size() != nind || in.ind_start.size() != nind + 1 ||
      in.group_start.size() != ngroups + 1)
    throw internal_error("nested_pass: inconsistent input");
  auto own_of = [&](const std::vector<std::uint32_t> &tests) {
    cell4 own{1, 1, 1, 1};
    for (std::uint32_t t : tests)
      for (std::size_t c = 0; c < 4; ++c) own[c] *= in.class_lik.at(t)[c];
    return own;
  };

  // Leaves: individuals by the classes of their own tests, numbered in the
  // order of those classes.
  std::map<std::vector<std::uint32_t>, std::uint32_t> leaf_index;
  std::vector<std::uint32_t> key;
  ind_kind_.resize(nind);
  {
    std::vector<std::uint32_t> provisional(nind);
    std::vector<std::uint32_t> last;
    std::uint32_t last_kind = 0;
    for (std::size_t i = 0; i < nind; ++i) {
      key.assign(
          in.ind_tests.begin() + static_cast<std::ptrdiff_t>(in.ind_start[i]),
          in.ind_tests.begin() +
              static_cast<std::ptrdiff_t>(in.ind_start[i + 1]));
      std::sort(key.begin(), key.end());
      if (i == 0 || key != last) {
        last_kind =
            leaf_index
                .emplace(key, static_cast<std::uint32_t>(leaf_index.size()))
                .first->second;
        last = key;
      }
      provisional[i] = last_kind;
    }
    // The map is ordered by key: its rank is the leaf's kind.
    std::vector<std::uint32_t> rank(leaf_index.size());
    std::uint32_t r = 0;
    for (const auto &[k, v] : leaf_index) {
      rank[v] = r++;
      kind leaf;
      leaf.tests = k;
      leaf.own = own_of(k);
      kinds_.push_back(std::move(leaf));
    }
    for (std::size_t i = 0; i < nind; ++i) ind_kind_[i] = rank[provisional[i]];
  }
  leaves_ = static_cast<std::uint32_t>(kinds_.size());

  // Each group's children, its depth and its height.
  std::vector<std::int64_t> child_start(ngroups + 1, 0);
  for (std::int32_t g : in.group_parent)
    if (g >= 0) ++child_start[static_cast<std::size_t>(g) + 1];
  for (std::int32_t g : in.ind_parent)
    if (g >= 0) ++child_start[static_cast<std::size_t>(g) + 1];
  for (std::size_t g = 0; g < ngroups; ++g)
    child_start[g + 1] += child_start[g];
  // Children as group numbers, individuals as -1 - index.
  std::vector<std::int32_t> children(
      static_cast<std::size_t>(child_start.back()));
  {
    std::vector<std::int64_t> fill(child_start.begin(), child_start.end() - 1);
    for (std::size_t g = 0; g < ngroups; ++g)
      if (in.group_parent[g] >= 0)
        children[static_cast<std::size_t>(
            fill[static_cast<std::size_t>(in.group_parent[g])]++)] =
            static_cast<std::int32_t>(g);
    for (std::size_t i = 0; i < nind; ++i)
      if (in.ind_parent[i] >= 0)
        children[static_cast<std::size_t>(
            fill[static_cast<std::size_t>(in.ind_parent[i])]++)] =
            -1 - static_cast<std::int32_t>(i);
  }
  std::vector<std::int32_t> depth(ngroups, -1);
  std::vector<std::int32_t> path;
  for (std::size_t g = 0; g < ngroups; ++g) {
    std::size_t steps = 0;
    std::int32_t h = static_cast<std::int32_t>(g);
    while (h >= 0 && depth[static_cast<std::size_t>(h)] < 0) {
      h = in.group_parent[static_cast<std::size_t>(h)];
      if (++steps > ngroups) throw internal_error("nested_pass: a cycle");
    }
    std::int32_t d = h < 0 ? -1 : depth[static_cast<std::size_t>(h)];
    // Walk again, numbering the depths from the known one down.
    path.clear();
    for (std::int32_t x = static_cast<std::int32_t>(g); x != h;
         x = in.group_parent[static_cast<std::size_t>(x)])
      path.push_back(x);
    for (std::size_t k = path.size(); k-- > 0;)
      depth[static_cast<std::size_t>(path[k])] = ++d;
  }
  top_down_ = order_by(depth);
  std::vector<int> height(ngroups, 1);
  for (std::size_t k = ngroups; k-- > 0;) {
    const auto g = static_cast<std::size_t>(top_down_[k]);
    if (in.group_parent[g] >= 0) {
      int &hp = height[static_cast<std::size_t>(in.group_parent[g])];
      hp = std::max(hp, height[g] + 1);
    }
  }
  int max_height = 0;
  for (int h : height) max_height = std::max(max_height, h);

  // Groups by height, each by number, into kinds.
  const std::vector<std::int32_t> by_h = order_by(height);
  group_kind_.resize(ngroups);
  std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, key_hash>
      group_index;
  group_index.reserve(1024);
  by_height_.assign(static_cast<std::size_t>(max_height), {});
  std::vector<std::uint32_t> kid;
  for (std::int32_t g32 : by_h) {
    const auto g = static_cast<std::size_t>(g32);
    key.assign(
        in.group_tests.begin() + static_cast<std::ptrdiff_t>(in.group_start[g]),
        in.group_tests.begin() +
            static_cast<std::ptrdiff_t>(in.group_start[g + 1]));
    std::sort(key.begin(), key.end());
    const std::size_t ntests = key.size();
    key.insert(key.begin(), static_cast<std::uint32_t>(ntests));
    kid.clear();
    for (std::int64_t c = child_start[g]; c < child_start[g + 1]; ++c) {
      const std::int32_t x = children[static_cast<std::size_t>(c)];
      kid.push_back(x >= 0 ? group_kind_[static_cast<std::size_t>(x)]
                           : ind_kind_[static_cast<std::size_t>(-1 - x)]);
    }
    if (kid.empty())
      throw internal_error("nested_pass: a group without members");
    std::sort(kid.begin(), kid.end());
    for (std::size_t a = 0; a < kid.size();) {
      std::size_t b = a;
      while (b < kid.size() && kid[b] == kid[a]) ++b;
      key.push_back(kid[a]);
      key.push_back(static_cast<std::uint32_t>(b - a));
      a = b;
    }
    auto it = group_index.find(key);
    if (it == group_index.end()) {
      it = group_index.emplace(key, static_cast<std::uint32_t>(kinds_.size()))
               .first;
      kind q;
      q.tests.assign(key.begin() + 1,
                     key.begin() + 1 + static_cast<std::ptrdiff_t>(ntests));
      for (std::size_t k = 1 + ntests; k < key.size(); k += 2)
        q.children.emplace_back(key[k], static_cast<std::int32_t>(key[k + 1]));
      q.height = height[g];
      q.own = own_of(q.tests);
      q.first = g32;
      kinds_.push_back(std::move(q));
      by_height_[static_cast<std::size_t>(height[g] - 1)].push_back(it->second);
    }
    group_kind_[g] = it->second;
  }
  complete();

  // Roots: groups without a parent, and individuals outside every group.
  for (std::size_t g = 0; g < ngroups; ++g)
    if (in.group_parent[g] < 0) {
      kind &q = kinds_[group_kind_[g]];
      if (q.roots++ == 0) q.first = static_cast<std::int64_t>(g);
      ++nroots_;
    }
  for (std::size_t i = 0; i < nind; ++i)
    if (in.ind_parent[i] == -1) {
      kind &q = kinds_[ind_kind_[i]];
      if (q.roots++ == 0) q.first = -1 - static_cast<std::int64_t>(i);
      ++nroots_;
    }
  group_parent_ = in.group_parent;
  ind_parent_ = in.ind_parent;
}

namespace {

// The pass's arithmetic over the cells alone, the likelihood of each kind's
// own tests given by own id; each root's result handed to done.
template <int order, typename Done>
struct cell_ops {
  using state = forward_state;
  static constexpr bool fuses = true;
  const cell4 &p;
  const std::vector<cell4> &own;
  Done &done;

  bool member(const state &s, std::uint32_t id, state &n) const {
    return add_member<order>(s, p, own[id], n);
  }
  bool group(const state &s, const state &m, state &n) const {
    return add_group<order>(s, m, n);
  }
  bool tests(const state &s, std::uint32_t id, state &m) const {
    return with_tests<order>(s, own[id], m);
  }
  void weighed(const state &m, std::uint32_t id, state &g) const {
    weigh<order>(m, own[id], g);
  }
  template <typename Kind>
  void root(const Kind &q, const state &s, bool ok, std::uint32_t id) const {
    done(q, finish<order>(s, ok, own[id]));
  }
  template <typename Kind>
  void bare_root(const Kind &q, const state &s, bool ok) const {
    done(q, finish<order>(s, ok, cell4{1, 1, 1, 1}));
  }
  template <typename Kind>
  void fused_root(const Kind &q, const state &s, bool ok,
                  const state &g) const {
    done(q, finish_with<order>(s, ok, g));
  }
};

// The same with derivatives in the cells and the free accuracies: each own
// id's likelihood by state as a jet, and a member's weights by cell for the
// own ids of leaves; roots added, weighted by their count, into r.
template <int order, int N>
struct joint_ops {
  using state = joint::state<N>;
  static constexpr bool fuses = false;
  const std::vector<std::array<sparse_jet, 4>> &own;
  const std::vector<std::array<sparse_jet, 4>> &weight;
  int nv;
  joint_derivatives &r;

  bool member(const state &s, std::uint32_t id, state &n) const {
    return joint::add_member<order>(s, weight[id], nv, n);
  }
  bool group(const state &s, const state &m, state &n) const {
    return joint::add_group<order>(s, m, nv, n);
  }
  bool tests(const state &s, std::uint32_t id, state &m) const {
    return joint::with_tests<order>(s, own[id], nv, m);
  }
  void weighed(const state &, std::uint32_t, state &) const {}
  template <typename Kind>
  void root(const Kind &q, const state &s, bool ok, std::uint32_t id) const {
    joint::finish<order>(s, ok, own[id], static_cast<double>(q.roots), nv, r);
  }
  template <typename Kind>
  void bare_root(const Kind &q, const state &s, bool ok) const {
    static const std::array<sparse_jet, 4> none{};
    joint::finish<order>(s, ok, none, static_cast<double>(q.roots), nv, r);
  }
  template <typename Kind>
  void fused_root(const Kind &, const state &, bool, const state &) const {}
};

}  // namespace

template <typename Ops>
void nested_pass::sweep(const Ops &ops) const {
  using state_t = typename Ops::state;
  // Individuals outside every group: one member and no group test.
  for (std::uint32_t k = 0; k < leaves_; ++k)
    if (kinds_[k].roots > 0) {
      state_t s;
      const bool ok = ops.member(state_t{}, kinds_[k].own_id, s);
      ops.bare_root(kinds_[k], s, ok);
    }
  // The states of kinds that are some group's child, after their tests.
  std::vector<state_t> message(messages_);
  std::vector<char> message_ok(messages_, 0);
  // A root whose last child is a subgroup takes that child and its own
  // tests in one step, through the child's state weighted by the root's
  // tests (the same for every root of those tests ending in that child).
  std::vector<state_t> weighted(Ops::fuses ? messages_ * owns_ : 0);
  std::vector<char> weighted_ready(weighted.size(), 0);
  // state[k]: after k children of the kind passed over, `top` of them.
  std::vector<state_t> state(static_cast<std::size_t>(most_members_) + 1);
  std::vector<char> possible(state.size(), 1);
  for (const auto &level : by_height_) {
    std::int64_t top = 0;
    const kind *prev = nullptr;
    for (std::uint32_t j : level) {
      const kind &q = kinds_[j];
      const std::uint32_t last = q.children.back().first;
      const bool fuse = Ops::fuses && q.message < 0 && last >= leaves_;
      const std::int64_t upto = q.members - (fuse ? 1 : 0);
      const std::int64_t keep =
          prev ? common_prefix(prev->children, q.children) : 0;
      top = std::min({keep, upto, top});
      std::int64_t at = 0;
      for (const auto &[child, count] : q.children)
        for (std::int32_t m = 0; m < count && at < upto; ++m) {
          if (at++ < top) continue;
          const auto k = static_cast<std::size_t>(top);
          bool ok = possible[k] != 0;
          if (ok)
            ok = child < leaves_
                     ? ops.member(state[k], kinds_[child].own_id, state[k + 1])
                     : message_ok[kinds_[child].message] &&
                           ops.group(state[k], message[kinds_[child].message],
                                     state[k + 1]);
          possible[k + 1] = ok;
          ++top;
        }
      const state_t &here = state[static_cast<std::size_t>(top)];
      const bool here_ok = possible[static_cast<std::size_t>(top)] != 0;
      if (fuse) {
        const auto slot = static_cast<std::size_t>(kinds_[last].message);
        const std::size_t w = slot * owns_ + q.own_id;
        if (!weighted_ready[w]) {
          ops.weighed(message[slot], q.own_id, weighted[w]);
          weighted_ready[w] = 1;
        }
        ops.fused_root(q, here, here_ok && message_ok[slot] != 0, weighted[w]);
      } else {
        if (q.roots > 0) ops.root(q, here, here_ok, q.own_id);
        if (q.message >= 0)
          message_ok[static_cast<std::size_t>(q.message)] =
              here_ok &&
              ops.tests(here, q.own_id,
                        message[static_cast<std::size_t>(q.message)]);
      }
      prev = &q;
    }
  }
}

exact_derivatives nested_pass::derivatives(const cell4 &p,
                                           bool with_hessian) const {
  exact_derivatives r;
  const auto add = [&](const kind &q, const exact_derivatives &one) {
    const double w = static_cast<double>(q.roots);
    r.loglik += w * one.loglik;
    for (std::size_t d = 0; d < 4; ++d) {
      r.gradient[d] += w * one.gradient[d];
      for (std::size_t g = 0; g < 4; ++g)
        r.hessian[d][g] += w * one.hessian[d][g];
    }
  };
  if (with_hessian)
    sweep(cell_ops<2, decltype(add)>{p, own_values_, add});
  else
    sweep(cell_ops<1, decltype(add)>{p, own_values_, add});
  return r;
}

double nested_pass::loglik(const cell4 &p,
                           const std::vector<cell4> &owns) const {
  double l = 0;
  const auto add = [&](const kind &q, const exact_derivatives &one) {
    l += static_cast<double>(q.roots) * one.loglik;
  };
  sweep(cell_ops<0, decltype(add)>{p, owns, add});
  return l;
}

double nested_pass::loglik(const cell4 &p) const {
  return loglik(p, own_values_);
}

std::vector<cell4> nested_pass::owns_at(
    const std::vector<cell4> &class_lik) const {
  std::vector<cell4> r(owns_);
  for (std::size_t id = 0; id < owns_; ++id) {
    cell4 own{1, 1, 1, 1};
    for (std::uint32_t t : own_tests_[id])
      for (std::size_t c = 0; c < 4; ++c) own[c] *= class_lik.at(t)[c];
    r[id] = own;
  }
  return r;
}

double nested_pass::loglik_at(const cell4 &p,
                              const std::vector<cell4> &class_lik) const {
  return loglik(p, owns_at(class_lik));
}

void nested_pass::add_derivatives(
    const cell4 &p, const std::vector<std::array<sparse_jet, 4>> &class_jet,
    bool with_hessian, joint_derivatives &r) const {
  const int nv = r.vars();
  // Each own id's jets: the product of its tests' (one test: that test's).
  std::vector<std::array<sparse_jet, 4>> own(owns_);
  for (std::size_t id = 0; id < owns_; ++id) {
    const std::vector<std::uint32_t> &tests = own_tests_[id];
    if (tests.empty()) continue;
    own[id] = class_jet.at(tests[0]);
    for (std::size_t k = 1; k < tests.size(); ++k)
      for (std::size_t c = 0; c < 4; ++c)
        own[id][c] = times(own[id][c], class_jet.at(tests[k])[c]);
  }
  std::vector<std::array<sparse_jet, 4>> weight(owns_);
  for (std::uint32_t id : leaf_owns_)
    for (std::size_t c = 0; c < 4; ++c)
      weight[id][c] = weight_of(c, p[c], own[id][c]);
  const int order = with_hessian ? 2 : 1;
  if (nv <= 8)
    run_joint<8>(order, own, weight, nv, r);
  else if (nv <= 16)
    run_joint<16>(order, own, weight, nv, r);
  else if (nv <= max_joint_vars)
    run_joint<max_joint_vars>(order, own, weight, nv, r);
  else
    throw internal_error("nested_pass: too many variables");
}

template <int N>
void nested_pass::run_joint(
    int order, const std::vector<std::array<sparse_jet, 4>> &own,
    const std::vector<std::array<sparse_jet, 4>> &weight, int nv,
    joint_derivatives &r) const {
  if (order == 2)
    sweep(joint_ops<2, N>{own, weight, nv, r});
  else
    sweep(joint_ops<1, N>{own, weight, nv, r});
}

bool nested_pass::first_impossible(const cell4 &p, std::int64_t &root) const {
  bool found = false;
  // Groups before individuals outside them, each by number.
  auto earlier = [](std::int64_t a, std::int64_t b) {
    if ((a < 0) != (b < 0)) return a >= 0;
    return a >= 0 ? a < b : a > b;
  };
  const auto note = [&](const kind &q, const exact_derivatives &one) {
    if (std::isinf(one.loglik) && (!found || earlier(q.first, root))) {
      root = q.first;
      found = true;
    }
  };
  sweep(cell_ops<0, decltype(note)>{p, own_values_, note});
  return found;
}

namespace {

void normalise(cell4 &v) {
  const double s = v[0] + v[1] + v[2] + v[3];
  if (s > 0)
    for (double &x : v) x /= s;
}

}  // namespace

void nested_pass::posterior(const cell4 &p,
                            std::vector<posterior_row> &out) const {
  // Each kind's own state after its tests (normalised), from one pass.
  std::vector<cell4> message(kinds_.size());
  for (std::uint32_t k = 0; k < leaves_; ++k)
    for (std::size_t c = 0; c < 4; ++c) message[k][c] = p[c] * kinds_[k].own[c];
  for (const auto &level : by_height_)
    for (std::uint32_t j : level) {
      cell4 f{1, 0, 0, 0};
      for (const auto &[child, count] : kinds_[j].children)
        for (std::int32_t m = 0; m < count; ++m) {
          cell4 n{};
          for (std::size_t a = 0; a < 4; ++a)
            for (std::size_t b = 0; b < 4; ++b)
              n[a | b] += f[a] * message[child][b];
          normalise(n);
          f = n;
        }
      for (std::size_t c = 0; c < 4; ++c) f[c] *= kinds_[j].own[c];
      normalise(f);
      message[j] = f;
    }

  // A context: a group kind with the likelihood of everything outside it
  // given its state, its own tests included (normalised); its children's
  // outside likelihoods by child kind, found on first use.
  struct context {
    std::uint32_t kind;
    cell4 outside;
    std::vector<std::uint32_t> child_kind;
    std::vector<cell4> child_outside;
    std::vector<std::int64_t> child_context;
  };
  std::vector<context> contexts;
  auto open = [&](std::uint32_t k, const cell4 &outside) {
    context c;
    c.kind = k;
    c.outside = outside;
    const kind &q = kinds_[k];
    std::vector<std::uint32_t> seq;
    for (const auto &[child, count] : q.children)
      seq.insert(seq.end(), static_cast<std::size_t>(count), child);
    const std::size_t n = seq.size();
    // fwd[i]: states of the first i children; bwd[i]: likelihood of the
    // rest and the outside given the state of the first i.
    std::vector<cell4> fwd(n + 1), bwd(n + 1);
    fwd[0] = {1, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      cell4 v{};
      for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = 0; b < 4; ++b)
          v[a | b] += fwd[i][a] * message[seq[i]][b];
      normalise(v);
      fwd[i + 1] = v;
    }
    bwd[n] = outside;
    for (std::size_t i = n; i-- > 0;) {
      cell4 v{};
      for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = 0; b < 4; ++b)
          v[a] += message[seq[i]][b] * bwd[i + 1][a | b];
      normalise(v);
      bwd[i] = v;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && seq[i] == seq[i - 1]) continue;
      // A leaf's posterior itself; a subgroup's outside likelihood.
      const bool leaf = seq[i] < leaves_;
      const cell4 w = leaf ? message[seq[i]] : cell4{1, 1, 1, 1};
      cell4 o{};
      for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = 0; b < 4; ++b)
          o[b] += fwd[i][a] * w[b] * bwd[i + 1][a | b];
      const double s = o[0] + o[1] + o[2] + o[3];
      for (double &x : o) x = s > 0 ? x / s : std::nan("");
      c.child_kind.push_back(seq[i]);
      c.child_outside.push_back(o);
      c.child_context.push_back(-1);
    }
    contexts.push_back(std::move(c));
    return static_cast<std::int64_t>(contexts.size() - 1);
  };
  std::vector<std::int64_t> root_context(kinds_.size(), -1);
  std::vector<std::int64_t> group_context(group_kind_.size());
  auto slot = [&](std::int64_t ctx, std::uint32_t k) {
    const auto &ks = contexts[static_cast<std::size_t>(ctx)].child_kind;
    return static_cast<std::size_t>(std::lower_bound(ks.begin(), ks.end(), k) -
                                    ks.begin());
  };
  for (std::int32_t g32 : top_down_) {
    const auto g = static_cast<std::size_t>(g32);
    const std::uint32_t k = group_kind_[g];
    const std::int32_t parent = group_parent_[g];
    if (parent < 0) {
      if (root_context[k] < 0) root_context[k] = open(k, kinds_[k].own);
      group_context[g] = root_context[k];
      continue;
    }
    const std::int64_t pc = group_context[static_cast<std::size_t>(parent)];
    const std::size_t at = slot(pc, k);
    std::int64_t here =
        contexts[static_cast<std::size_t>(pc)].child_context[at];
    if (here < 0) {
      cell4 o = contexts[static_cast<std::size_t>(pc)].child_outside[at];
      for (std::size_t c = 0; c < 4; ++c) o[c] *= kinds_[k].own[c];
      normalise(o);
      here = open(k, o);
      contexts[static_cast<std::size_t>(pc)].child_context[at] = here;
    }
    group_context[g] = here;
  }
  out.resize(ind_kind_.size());
  const auto row = [](const cell4 &c) {
    return posterior_row{c[0], c[1], c[2], c[3], c[1] + c[3], c[2] + c[3]};
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t k = ind_kind_[i];
    if (ind_parent_[i] == left_out) continue;
    if (ind_parent_[i] >= 0) {
      const std::int64_t pc =
          group_context[static_cast<std::size_t>(ind_parent_[i])];
      out[i] = row(
          contexts[static_cast<std::size_t>(pc)].child_outside[slot(pc, k)]);
      continue;
    }
    cell4 m = message[k];
    const double s = m[0] + m[1] + m[2] + m[3];
    for (double &x : m) x = s > 0 ? x / s : std::nan("");
    out[i] = row(m);
  }
}

}  // namespace pairgibbs::host
