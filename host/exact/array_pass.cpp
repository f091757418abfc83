// array_pass.cpp - the pass over an array's rows with its columns' states
// carried; see array_pass.h.
#include "host/exact/array_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "host/exact/joint_state.h"
#include "host/util/errors.h"
#include "host/util/memory.h"

namespace pairgibbs::host {

namespace {

// A value with its first (order >= 1) and second (order 2) derivatives in
// the four cell probabilities.
template <int order>
struct jet {
  // Value, gradient and a full symmetric Hessian. The fields exist at any order, but the helpers
  // below update g and h just where the order calls for them, so at a lower order the rest stays
  // at its initial 0.
  double v = 0;
  cell4 g{};
  matrix4 h{};
};

// Adds s times the weight p[c] e[c]. The weight is linear in p[c], so its one derivative is e[c]
// and its second derivative is 0; the product rule then gives the terms below.
template <int order>
inline void add_weighted(jet<order> &n, const jet<order> &s, const cell4 &p,
                         const cell4 &e, std::size_t c) {
  const double w = p[c] * e[c];
  n.v += s.v * w;
  if constexpr (order >= 1) {
    for (std::size_t d = 0; d < 4; ++d) n.g[d] += s.g[d] * w;
    n.g[c] += s.v * e[c];
  }
  if constexpr (order >= 2) {
    for (std::size_t d = 0; d < 4; ++d) {
      for (std::size_t q = 0; q < 4; ++q) n.h[d][q] += s.h[d][q] * w;
      // These two lines both hit h[c][c] when d == c, which gives the factor 2 the diagonal needs.
      // With s.v = p[c] a and s.g[c] = a, the new value is p[c]^2 a e[c], whose second derivative
      // is 2 a e[c].
      n.h[d][c] += s.g[d] * e[c];
      n.h[c][d] += s.g[d] * e[c];
    }
  }
}

template <int order>
inline void scale(jet<order> &x, double f) {
  x.v *= f;
  if constexpr (order >= 1)
    for (double &d : x.g) d *= f;
  if constexpr (order >= 2)
    for (auto &row : x.h)
      for (double &d : row) d *= f;
}

// Here f is constant in the cells, as a pooled test's likelihood is once the pool's state is
// known, so value and derivatives take the same factor.
template <int order>
inline void add_scaled(jet<order> &n, const jet<order> &s, double f) {
  n.v += s.v * f;
  if constexpr (order >= 1)
    for (std::size_t d = 0; d < 4; ++d) n.g[d] += s.g[d] * f;
  if constexpr (order >= 2)
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t q = 0; q < 4; ++q) n.h[d][q] += s.h[d][q] * f;
}

inline double value(double x) { return x; }
template <int order>
inline double value(const jet<order> &x) {
  return x.v;
}

// Whether a state adds nothing to the next: for a jet, its derivatives
// too must be 0 (a state reached only through a cell at 0 has no mass but
// a derivative in that cell).
inline bool empty(double x) { return x == 0; }
template <int order>
inline bool empty(const jet<order> &x) {
  if (x.v != 0) return false;
  for (std::size_t d = 0; d < 4; ++d) {
    if (x.g[d] != 0) return false;
    if constexpr (order >= 2)
      for (std::size_t q = 0; q < 4; ++q)
        if (x.h[d][q] != 0) return false;
  }
  return true;
}

}  // namespace

// Builds a byte key from the array's contents after putting rows and columns into a canonical
// order, so that arrays differing in the order of their pools can share it. `order` receives the
// members' indices in the order the key lists them, which pairs up the specimens of two arrays
// with equal keys. Equal keys mean equal contents; the converse is not guaranteed, since the
// sorting is limited to a few rounds and ignores the tests' classes.
std::string array_key(const array_input &a, std::vector<std::int32_t> &order) {
  const std::size_t nr = a.row_lik.size(), nc = a.col_lik.size();
  std::vector<std::int32_t> at(nr * nc, -1);  // member at (r, c)
  bool plain = true;
  for (std::size_t k = 0; k < a.members.size(); ++k) {
    const auto &m = a.members[k];
    // The canonical form needs one row and one column per member and at most one member per place.
    // A missing row or column (negative), or a second specimen in a place, falls back to the key
    // by indices.
    if (m.row < 0 || m.col < 0 ||
        at[static_cast<std::size_t>(m.row) * nc +
           static_cast<std::size_t>(m.col)] >= 0) {
      plain = false;
      break;
    }
    at[static_cast<std::size_t>(m.row) * nc + static_cast<std::size_t>(m.col)] =
        static_cast<std::int32_t>(k);
  }
  order.clear();
  std::string key;
  const auto put = [&key](const void *p, std::size_t n) {
    key.append(static_cast<const char *>(p), n);
  };
  if (!plain) {
    // A key no other array has: its members' indices.
    key = "x";
    for (const auto &m : a.members) {
      put(&m.index, sizeof m.index);
      order.push_back(m.index);
    }
    return key;
  }
  const auto own = [&](std::size_t r, std::size_t c) -> const cell4 * {
    const std::int32_t k = at[r * nc + c];
    return k < 0 ? nullptr : &a.members[static_cast<std::size_t>(k)].own;
  };
  // A place's content, comparable: absent first, then by likelihood.
  const auto less_place = [&](const cell4 *x, const cell4 *y) {
    // If either place is empty, x comes first just when x is the empty one; two empty places are
    // equal. This keeps the ordering strict, as std::stable_sort requires.
    if (!x || !y) return !x && y;
    return *x < *y;
  };
  std::vector<std::size_t> rows(nr), cols(nc);
  for (std::size_t r = 0; r < nr; ++r) rows[r] = r;
  for (std::size_t c = 0; c < nc; ++c) cols[c] = c;
  // A row's signature: its pool, then its places in the current column
  // order; a column's likewise.
  const auto row_less = [&](std::size_t x, std::size_t y) {
    // The pool's own likelihoods decide first; the places break ties. The comparison reads `cols`
    // as it stands, so it must not be reordered while the rows are being sorted.
    if (a.row_lik[x] != a.row_lik[y]) return a.row_lik[x] < a.row_lik[y];
    for (std::size_t c : cols) {
      const cell4 *p = own(x, c), *q = own(y, c);
      if (less_place(p, q)) return true;
      if (less_place(q, p)) return false;
    }
    return false;
  };
  const auto col_less = [&](std::size_t x, std::size_t y) {
    if (a.col_lik[x] != a.col_lik[y]) return a.col_lik[x] < a.col_lik[y];
    for (std::size_t r : rows) {
      const cell4 *p = own(r, x), *q = own(r, y);
      if (less_place(p, q)) return true;
      if (less_place(q, p)) return false;
    }
    return false;
  };
  // Sorting the columns changes the signatures of the rows and the other way round, so the two
  // sorts alternate. The closing row sort brings the rows in line with the last column order.
  for (int pass = 0; pass < 2; ++pass) {
    std::stable_sort(rows.begin(), rows.end(), row_less);
    std::stable_sort(cols.begin(), cols.end(), col_less);
  }
  std::stable_sort(rows.begin(), rows.end(), row_less);
  // The first letter keeps this form apart from the "x" form, and the two sizes fix where the
  // likelihoods end and the places begin.
  key = "a";
  put(&nr, sizeof nr);
  put(&nc, sizeof nc);
  for (std::size_t r : rows) put(a.row_lik[r].data(), sizeof(cell4));
  for (std::size_t c : cols) put(a.col_lik[c].data(), sizeof(cell4));
  for (std::size_t r : rows)
    for (std::size_t c : cols) {
      const std::int32_t k = at[r * nc + c];
      // The flag byte tells an empty place from a filled one, so the bytes that follow can be read
      // in one way. `order` grows in this same sequence and must stay in step with it.
      const char present = k >= 0;
      put(&present, 1);
      if (k >= 0) {
        put(a.members[static_cast<std::size_t>(k)].own.data(), sizeof(cell4));
        order.push_back(a.members[static_cast<std::size_t>(k)].index);
      }
    }
  // The tests' classes too, so that arrays sharing a key share them: the
  // accuracies they take may be estimated.
  const auto put_tests = [&](const std::vector<std::uint32_t> &t) {
    // The length goes first so that neighbouring lists cannot run together: {1}, {2, 3} and {1,
    // 2}, {3} give different bytes.
    const std::size_t n = t.size();
    put(&n, sizeof n);
    if (n > 0) put(t.data(), n * sizeof(std::uint32_t));
  };
  const auto tests_of =
      [](const std::vector<std::vector<std::uint32_t>> &v,
         std::size_t i) -> const std::vector<std::uint32_t> & {
    static const std::vector<std::uint32_t> none;
    return i < v.size() ? v[i] : none;
  };
  for (std::size_t r : rows) put_tests(tests_of(a.row_tests, r));
  for (std::size_t c : cols) put_tests(tests_of(a.col_tests, c));
  for (std::size_t r : rows)
    for (std::size_t c : cols)
      if (at[r * nc + c] >= 0)
        put_tests(a.members[static_cast<std::size_t>(at[r * nc + c])].tests);
  return key;
}

// Takes over the array, turns it so that the columns are the smaller dimension, refuses it if the
// states would be too many, and sorts the members by row for the walk.
array_pass::array_pass(array_input in, std::int64_t max_states)
    : in_(std::move(in)) {
  // Carry the smaller dimension.
  in_.row_tests.resize(in_.row_lik.size());
  in_.col_tests.resize(in_.col_lik.size());
  // The states number 4^columns, so turning the array matters: with 8 by 12 pools, carrying 8
  // gives 65536 states and carrying 12 gives 16777216. Tests and members' places must turn with
  // the likelihoods. This comes before the search for specimens without a row, because a specimen
  // that had no column has no row after the turn.
  if (in_.col_lik.size() > in_.row_lik.size()) {
    std::swap(in_.row_lik, in_.col_lik);
    std::swap(in_.row_tests, in_.col_tests);
    for (auto &m : in_.members) std::swap(m.row, m.col);
  }
  ncols_ = static_cast<std::int32_t>(in_.col_lik.size());
  // Specimens in no row walk as a row of their own, untested.
  const auto loose = static_cast<std::int32_t>(in_.row_lik.size());
  bool any_loose = false;
  for (auto &m : in_.members)
    if (m.row < 0) m.row = loose, any_loose = true;
  if (any_loose) {
    // A likelihood of 1 in each state makes this row's test step a plain sum over the row's state.
    in_.row_lik.push_back({1, 1, 1, 1});
    in_.row_tests.emplace_back();
  }
  // Computed as a double so that a large array is compared with the limit instead of overflowing;
  // the conversion to an integer below comes after that check. The limit counts the columns'
  // states alone, without the further factor 4 for the row in progress.
  double states = std::pow(4.0, ncols_);
  if (states > static_cast<double>(max_states)) {
    // clang-format off
    throw input_error({"", 0, in_.name, ""}, "", fmt::format("an array of {} by {} pools: its exact likelihood would carry 4^{} = {:.0f} states, more than the limit of {}; the Gibbs route (--method gibbs) handles arrays of any size", in_.row_lik.size(), in_.col_lik.size(), ncols_, states, max_states));
    // clang-format on
  }
  // Two state vectors with second derivatives, and the posterior's
  // forward states, one per step.
  const auto n = static_cast<std::uint64_t>(4 * states);
  check_fits("array pass states", n,
             2 * sizeof(jet<2>) +
                 (in_.members.size() + in_.row_lik.size() + 1) * sizeof(double),
             "--method gibbs");
  for (const auto &m : in_.members) own_.push_back(m.own);
  // order_ makes the members of a row adjacent, which walk and posterior rely on to know when a
  // row is complete. The members themselves stay put, so own_ and the joint weights are indexed by
  // order_[k], not by k.
  order_.resize(in_.members.size());
  for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = k;
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) {
                     return in_.members[a].row < in_.members[b].row;
                   });
}

namespace {

// The walk's arithmetic over the cells alone: T a double (the likelihood)
// or a jet in the cells.
template <typename T>
struct cell_walk {
  using value_type = T;
  // These are references: the likelihoods handed in must outlive the walk. Rows and columns are
  // indexed by pool and then by the pool's state, `own` by member and then by cell.
  const cell4 &p;
  const std::vector<cell4> &row, &col, &own;

  void unit(T &x) const {
    if constexpr (std::is_same_v<T, double>)
      x = 1;
    else
      x.v = 1;
  }
  void clear(std::vector<T> &v) const { std::fill(v.begin(), v.end(), T{}); }
  static double mass(const T &x) { return value(x); }
  static bool nothing(const T &x) { return empty(x); }
  // The total depends on the cells, yet it is applied as a constant. That is sound because value,
  // gradient and Hessian are divided by the same number, so the ratios that the log's derivatives
  // use do not change.
  void scale_down(T &x, double total) const {
    if constexpr (std::is_same_v<T, double>)
      x /= total;
    else
      scale(x, 1 / total);
  }
  void member(T &n, const T &s, std::size_t m, std::size_t c) const {
    if constexpr (std::is_same_v<T, double>)
      n += s * (p[c] * own[m][c]);
    else
      add_weighted(n, s, p, own[m], c);
  }
  void row_tests(T &n, const T &s, std::size_t r, std::size_t state) const {
    const double f = row[r][state];
    if constexpr (std::is_same_v<T, double>)
      n += s * f;
    else
      add_scaled(n, s, f);
  }
  // The columns' tests over the states left after the last row.
  T close(std::vector<T> &cur, std::vector<T> &, std::int32_t ncols) const {
    // The row's bits are 0 after the last row, so the states below 4^ncols hold the whole mass.
    // Column j's state is bits 2j and 2j + 1: with two columns, s = 6 (binary 0110) means state 2
    // in column 0 and state 1 in column 1. The unnamed second vector keeps the signature shared
    // with joint_walk.
    T total{};
    for (std::size_t s = 0; s < (std::size_t{1} << (2 * ncols)); ++s) {
      double f = 1;
      for (std::int32_t j = 0; j < ncols; ++j)
        f *= col[static_cast<std::size_t>(j)][s >> (2 * j) & 3u];
      if constexpr (std::is_same_v<T, double>)
        total += cur[s] * f;
      else
        add_scaled(total, cur[s], f);
    }
    return total;
  }
};

// The same with derivatives in the cells and the free accuracies.
template <int order, int N>
struct joint_walk {
  using value_type = joint::dense<N>;
  using T = value_type;
  // Unlike cell_walk, `weight` already contains the cell's probability as well as the member's own
  // tests, so `member` needs no p.
  const std::vector<std::array<sparse_jet, 4>> &row, &col, &weight;
  int nv;

  void unit(T &x) const { x.v = 1; }
  void clear(std::vector<T> &v) const {
    for (T &x : v) joint::clear<order>(x, nv);
  }
  static double mass(const T &x) { return x.v; }
  bool nothing(const T &x) const {
    if (x.v != 0) return false;
    for (int d = 0; d < nv; ++d) {
      if constexpr (order >= 1)
        if (x.g[d] != 0) return false;
      // The lower triangle is enough, the Hessian being symmetric.
      if constexpr (order >= 2)
        for (int e = 0; e <= d; ++e)
          if (x.h[d][e] != 0) return false;
    }
    return true;
  }
  void scale_down(T &x, double total) const {
    joint::divide<order>(x, total, nv);
  }
  void member(T &n, const T &s, std::size_t m, std::size_t c) const {
    joint::add_times<order>(n, s, weight[m][c], nv);
  }
  void row_tests(T &n, const T &s, std::size_t r, std::size_t state) const {
    joint::add_times<order>(n, s, row[r][state], nv);
  }
  // The columns' tests one column at a time, each taking its two bits off
  // the state.
  T close(std::vector<T> &cur, std::vector<T> &next, std::int32_t ncols) const {
    // Multiplying the columns' jets together for each state would cost more with each column.
    // Summing out the lowest column shrinks the states fourfold per step, for example 16, 4, 1
    // with two columns, so the work stays below 4/3 of the first step. Entries of `next` past n /
    // 4 may be stale, but the later, smaller steps do not read them.
    std::size_t n = std::size_t{1} << (2 * ncols);
    for (std::int32_t j = 0; j < ncols; ++j, n >>= 2) {
      for (std::size_t s = 0; s < n >> 2; ++s) joint::clear<order>(next[s], nv);
      for (std::size_t s = 0; s < n; ++s)
        joint::add_times<order>(next[s >> 2], cur[s],
                                col[static_cast<std::size_t>(j)][s & 3u], nv);
      std::swap(cur, next);
    }
    return cur[0];
  }
};

}  // namespace

// Forward pass over the specimens, row by row. A state holds two bits per column and, above them,
// two bits for the current row: the union of the traits of the specimens seen so far in that pool.
// The likelihood is the returned value times exp(log_scale); `possible` turns false when no mass
// is left.
template <typename Ops>
typename Ops::value_type array_pass::walk(
    const Ops &ops, std::vector<typename Ops::value_type> &cur,
    std::vector<typename Ops::value_type> &next, double &log_scale,
    bool &possible) const {
  using T = typename Ops::value_type;
  const std::size_t nstates = std::size_t{4} << (2 * ncols_);
  const unsigned row_shift = 2u * static_cast<unsigned>(ncols_);
  cur.resize(nstates);
  next.resize(nstates);
  ops.clear(cur);
  // Before the first specimen no pool holds a trait, so the whole mass sits in state 0.
  ops.unit(cur[0]);
  log_scale = 0;
  possible = true;
  // Bringing the mass back to 1 after each step keeps long products from underflowing, with the
  // factor kept in log_scale. The negated test also rejects a NaN total.
  auto rescale = [&](std::vector<T> &v) {
    double total = 0;
    for (const T &x : v) total += Ops::mass(x);
    if (!(total > 0)) return false;
    for (T &x : v) ops.scale_down(x, total);
    log_scale += std::log(total);
    return true;
  };
  std::size_t k = 0;
  while (possible && k < order_.size()) {
    const std::int32_t row = in_.members[order_[k]].row;
    for (; k < order_.size() && in_.members[order_[k]].row == row; ++k) {
      const array_input::member &m = in_.members[order_[k]];
      ops.clear(next);
      for (std::size_t s = 0; s < nstates; ++s) {
        if (ops.nothing(cur[s])) continue;
        for (std::size_t c = 0; c < 4; ++c) {
          // A pool's state is the bitwise or of its members' cells. With two columns (row_shift
          // 4), cell 2 in column 1 takes state 0 to 32 + 8 = 40; cell 1 in column 0 of the same
          // row then takes 40 to 57, which is row state 3, column 1 state 2 and column 0 state 1.
          std::size_t to = s | c << row_shift;
          if (m.col >= 0) to |= c << (2 * static_cast<unsigned>(m.col));
          ops.member(next[to], cur[s], order_[k], c);
        }
      }
      std::swap(cur, next);
      if (!rescale(cur)) {
        possible = false;
        break;
      }
    }
    if (!possible) break;
    // The row's tests, then its state forgotten.
    ops.clear(next);
    // Masking off the row's bits merges the four row states over the same columns, after each is
    // weighted by the row's likelihood: in the example above, 57 adds to 9 with the factor for row
    // state 3. The next row thus starts with its bits at 0.
    for (std::size_t s = 0; s < nstates; ++s)
      ops.row_tests(next[s & ((std::size_t{1} << row_shift) - 1)], cur[s],
                    static_cast<std::size_t>(row), s >> row_shift);
    std::swap(cur, next);
    possible = rescale(cur);
  }
  return possible ? ops.close(cur, next, ncols_) : T{};
}

// Runs the walk and turns its result into the log-likelihood, with the log's derivatives when T is
// a jet.
template <typename T>
T array_pass::run(const cell4 &p, const liks &at) const {
  double log_scale = 0;
  bool possible = true;
  std::vector<T> cur, next;
  const T total = walk(cell_walk<T>{p, at.row, at.col, at.own}, cur, next,
                       log_scale, possible);
  // The scale is handed back in the value's log: the caller takes
  // log(value) + log_scale, which the members below fold in.
  if constexpr (std::is_same_v<T, double>) {
    return total > 0 ? std::log(total) + log_scale
                     : -std::numeric_limits<double>::infinity();
  } else {
    T r = total;
    // Derivatives of log L: g / v and h / v - g g'.
    if (!(total.v > 0)) {
      // Impossible data: the log is minus infinity and its gradient is undefined, hence NaN.
      r.v = -std::numeric_limits<double>::infinity();
      r.g = nan4();
      return r;
    }
    r.v = std::log(total.v) + log_scale;
    // The scale factor cancels from these ratios, so log_scale enters the value alone. r.g has to
    // be complete before the Hessian uses it. In a jet<1> total.h stays 0 and r.h is no Hessian,
    // which is why derivatives() copies h from the jet<2> alone.
    for (std::size_t d = 0; d < 4; ++d) r.g[d] = total.g[d] / total.v;
    for (std::size_t d = 0; d < 4; ++d)
      for (std::size_t q = 0; q < 4; ++q)
        r.h[d][q] = total.h[d][q] / total.v - r.g[d] * r.g[q];
    return r;
  }
}

double array_pass::loglik(const cell4 &p) const {
  return run<double>(p, {in_.row_lik, in_.col_lik, own_});
}

exact_derivatives array_pass::derivatives(const cell4 &p,
                                          bool with_hessian) const {
  const liks at{in_.row_lik, in_.col_lik, own_};
  exact_derivatives r;
  if (with_hessian) {
    const jet<2> j = run<jet<2>>(p, at);
    r.loglik = j.v;
    r.gradient = j.g;
    r.hessian = j.h;
  } else {
    const jet<1> j = run<jet<1>>(p, at);
    r.loglik = j.v;
    r.gradient = j.g;
  }
  return r;
}

namespace {

// The product of the likelihoods of some tests' classes, by state.
cell4 product_of(const std::vector<std::uint32_t> &tests,
                 const std::vector<cell4> &class_lik) {
  cell4 r{1, 1, 1, 1};
  // A pool without tests, such as the row made for loose specimens, keeps the factor 1 throughout.
  // An index outside class_lik throws through at().
  for (std::uint32_t t : tests)
    for (std::size_t c = 0; c < 4; ++c) r[c] *= class_lik.at(t)[c];
  return r;
}

std::array<sparse_jet, 4> product_of(
    const std::vector<std::uint32_t> &tests,
    const std::vector<std::array<sparse_jet, 4>> &class_jet) {
  // The first test's jets are copied instead of multiplied into a unit. With no tests the entries
  // stay default-constructed, so a default sparse_jet has to stand for the factor 1.
  std::array<sparse_jet, 4> r{};
  for (std::size_t k = 0; k < tests.size(); ++k)
    for (std::size_t c = 0; c < 4; ++c)
      r[c] = k == 0 ? class_jet.at(tests[k])[c]
                    : times(r[c], class_jet.at(tests[k])[c]);
  return r;
}

}  // namespace

// Recomputes the pools' and members' likelihoods from the test classes, in place of those stored
// at construction, so the accuracies can change while the layout is reused.
double array_pass::loglik_at(const cell4 &p,
                             const std::vector<cell4> &class_lik) const {
  std::vector<cell4> row, col, own;
  for (const auto &t : in_.row_tests) row.push_back(product_of(t, class_lik));
  for (const auto &t : in_.col_tests) col.push_back(product_of(t, class_lik));
  for (const auto &m : in_.members)
    own.push_back(product_of(m.tests, class_lik));
  return run<double>(p, {row, col, own});
}

// Adds `weight` times this array's log-likelihood and derivatives into r, which is not reset here,
// so that several arrays can be summed. The variables are the cells and the free accuracies that r
// was sized for.
void array_pass::add_derivatives(
    const cell4 &p, const std::vector<std::array<sparse_jet, 4>> &class_jet,
    bool with_hessian, double weight, joint_derivatives &r) const {
  joint_liks at;
  for (const auto &t : in_.row_tests)
    at.row.push_back(product_of(t, class_jet));
  for (const auto &t : in_.col_tests)
    at.col.push_back(product_of(t, class_jet));
  for (const auto &m : in_.members) {
    const std::array<sparse_jet, 4> own = product_of(m.tests, class_jet);
    std::array<sparse_jet, 4> w;
    // Multiplying the cell's probability in here makes the derivative in cell c part of the
    // member's weight, next to those in the accuracies.
    for (std::size_t c = 0; c < 4; ++c) w[c] = weight_of(c, p[c], own[c]);
    at.weight.push_back(w);
  }
  const int nv = r.vars();
  const auto run_n = [&](auto n) {
    constexpr int N = decltype(n)::value;
    if (with_hessian)
      run_joint<2, N>(at, weight, r);
    else
      run_joint<1, N>(at, weight, r);
  };
  // The dense states have a compile-time width, so the narrowest that fits saves memory and time:
  // four free accuracies make 8 variables and take width 8, eight make 12 and take width 16. The
  // last branch requires nv to be at most max_joint_vars.
  if (nv <= 8)
    run_n(std::integral_constant<int, 8>{});
  else if (nv <= 16)
    run_n(std::integral_constant<int, 16>{});
  else
    run_n(std::integral_constant<int, max_joint_vars>{});
}

template <int order, int N>
void array_pass::run_joint(const joint_liks &at, double weight,
                           joint_derivatives &r) const {
  const std::size_t nstates = std::size_t{4} << (2 * ncols_);
  // The constructor sized its check for jets in the cells; these states are of another size, so
  // memory is checked again before the vectors grow.
  check_fits("array pass states", 2 * static_cast<std::uint64_t>(nstates),
             sizeof(joint::dense<N>), "--method gibbs");
  double log_scale = 0;
  bool possible = true;
  // The states of one walk, kept between calls on this thread: the array
  // passes of an evaluation, and the evaluations of a maximisation, take
  // them in turn. Large ones are not kept.
  thread_local std::vector<joint::dense<N>> cur, next;
  const joint::dense<N> total =
      walk(joint_walk<order, N>{at.row, at.col, at.weight, r.vars()}, cur, next,
           log_scale, possible);
  // Above 64 MiB the buffers are swapped with empty vectors, which releases the capacity that
  // clear() would keep. `total` was returned by value and does not depend on them.
  if (cur.size() * sizeof(joint::dense<N>) > (std::size_t{64} << 20)) {
    std::vector<joint::dense<N>>().swap(cur);
    std::vector<joint::dense<N>>().swap(next);
  }
  joint::add_log<order>(total, log_scale, possible, weight, r.vars(), r);
}

// Forward-backward over the same states as walk. A member's posterior in cell c sums, over the
// states before it, the forward mass times p[c], its own likelihood and the backward likelihood of
// the state it leads to. `out` must already reach the largest member index.
void array_pass::posterior(const cell4 &p,
                           std::vector<posterior_row> &out) const {
  const std::size_t nstates = std::size_t{4} << (2 * ncols_);
  const unsigned row_shift = 2u * static_cast<unsigned>(ncols_);
  const std::size_t low = std::size_t{1} << row_shift;
  // The steps: each specimen (its index in order_), then -1 - row at the
  // end of each row.
  std::vector<std::int64_t> steps;
  // Coding a row's end as -1 - row keeps row 0 distinct from specimen 0. Two specimens in row 0
  // and one in row 1 give the steps 0, 1, -1, 2, -2.
  for (std::size_t k = 0; k < order_.size(); ++k) {
    steps.push_back(static_cast<std::int64_t>(k));
    const std::int32_t row = in_.members[order_[k]].row;
    if (k + 1 == order_.size() || in_.members[order_[k + 1]].row != row)
      steps.push_back(-1 - row);
  }
  // Forward and backward vectors may be scaled freely, because each posterior is divided by its
  // own total. An all-zero vector is left alone.
  auto normalise = [](std::vector<double> &v) {
    double t = 0;
    for (double x : v) t += x;
    if (t > 0)
      for (double &x : v) x /= t;
  };
  auto target = [&](std::size_t s, std::size_t c,
                    const array_input::member &m) {
    std::size_t to = s | c << row_shift;
    if (m.col >= 0) to |= c << (2 * static_cast<unsigned>(m.col));
    return to;
  };
  // The forward states before each step are kept, since the backward pass reads them in reverse;
  // this is the memory per step that the constructor checks for.
  std::vector<std::vector<double>> fwd(steps.size() + 1,
                                       std::vector<double>(nstates, 0));
  fwd[0][0] = 1;
  for (std::size_t t = 0; t < steps.size(); ++t) {
    std::vector<double> &n = fwd[t + 1];
    const std::vector<double> &s = fwd[t];
    if (steps[t] >= 0) {
      const auto &m = in_.members[order_[static_cast<std::size_t>(steps[t])]];
      for (std::size_t x = 0; x < nstates; ++x)
        if (s[x] != 0)
          for (std::size_t c = 0; c < 4; ++c)
            n[target(x, c, m)] += s[x] * p[c] * m.own[c];
    } else {
      const cell4 &lik = in_.row_lik[static_cast<std::size_t>(-1 - steps[t])];
      for (std::size_t x = 0; x < nstates; ++x)
        n[x & (low - 1)] += s[x] * lik[x >> row_shift];
    }
    normalise(n);
  }
  // After the last row what remains is the columns' tests. States with row bits set cannot occur
  // there, so they stay 0.
  std::vector<double> bwd(nstates, 0), prev(nstates);
  for (std::size_t s = 0; s < low; ++s) {
    double f = 1;
    for (std::int32_t j = 0; j < ncols_; ++j)
      f *= in_.col_lik[static_cast<std::size_t>(j)][s >> (2 * j) & 3u];
    bwd[s] = f;
  }
  for (std::size_t t = steps.size(); t-- > 0;) {
    std::fill(prev.begin(), prev.end(), 0);
    if (steps[t] >= 0) {
      const auto &m = in_.members[order_[static_cast<std::size_t>(steps[t])]];
      cell4 post{};
      for (std::size_t x = 0; x < nstates; ++x)
        for (std::size_t c = 0; c < 4; ++c) {
          // Here bwd still describes what follows this specimen, while fwd[t] describes what came
          // before it, so neither counts the specimen itself. Summing w over the cells also gives
          // the backward value one step earlier.
          const double w = p[c] * m.own[c] * bwd[target(x, c, m)];
          prev[x] += w;
          post[c] += fwd[t][x] * w;
        }
      const double total = post[0] + post[1] + post[2] + post[3];
      // A zero total means the data are impossible at p, and the posterior is then NaN.
      for (double &v : post) v = total > 0 ? v / total : std::nan("");
      out[static_cast<std::size_t>(m.index)] = {
          post[0], post[1],           post[2],
          post[3], post[1] + post[3], post[2] + post[3]};
    } else {
      const cell4 &lik = in_.row_lik[static_cast<std::size_t>(-1 - steps[t])];
      for (std::size_t x = 0; x < nstates; ++x)
        prev[x] = lik[x >> row_shift] * bwd[x & (low - 1)];
    }
    normalise(prev);
    std::swap(bwd, prev);
  }
}

}  // namespace pairgibbs::host
