// jets.cpp - the sparse jets of tests' likelihoods and members' weights; see
// jets.h.
#include "host/exact/jets.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/exact/api.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// The position of variable v in x, added (with zero derivatives) when
// absent.
int position(sparse_jet &x, int v) {
  // A linear search suffices because a jet holds at most max_jet_vars variables.
  for (int i = 0; i < x.n; ++i)
    if (x.var[static_cast<std::size_t>(i)] == v) return i;
  // The message quotes one less than the capacity because weight_of needs a slot for the cell
  // probability besides the accuracies.
  if (x.n == max_jet_vars)
    throw usage_error(fmt::format(
        "more than {} estimated accuracies bear on one individual's or "
        "group's tests; estimate fewer at once",
        max_jet_vars - 1));
  // Only the variable's number is written, so the unused derivative slots must still be zero;
  // times adds into them with +=.
  x.var[static_cast<std::size_t>(x.n)] = v;
  return x.n++;
}

// Second derivatives are kept in the lower triangle only. Swapping the indices here lets callers
// pass positions in either order, which times needs because merging variables can reverse their
// order.
double &entry(sparse_jet &x, int i, int j) {
  return i >= j ? x.h[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]
                : x.h[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
}

double entry(const sparse_jet &x, int i, int j) {
  return i >= j ? x.h[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]
                : x.h[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
}

}  // namespace

// Applies the product rule to two jets that may share variables. The result carries the union of
// their variables, x's first, and position throws usage_error if that union does not fit.
sparse_jet times(const sparse_jet &x, const sparse_jet &y) {
  sparse_jet r;
  r.value = x.value * y.value;
  // Positions in r of x's and y's variables.
  std::array<int, max_jet_vars> px{}, py{};
  for (int i = 0; i < x.n; ++i)
    px[static_cast<std::size_t>(i)] =
        position(r, x.var[static_cast<std::size_t>(i)]);
  for (int i = 0; i < y.n; ++i)
    py[static_cast<std::size_t>(i)] =
        position(r, y.var[static_cast<std::size_t>(i)]);
  // The sums accumulate because a variable found in both jets receives a term from each.
  for (int i = 0; i < x.n; ++i)
    r.d1[static_cast<std::size_t>(px[static_cast<std::size_t>(i)])] +=
        x.d1[static_cast<std::size_t>(i)] * y.value;
  for (int i = 0; i < y.n; ++i)
    r.d1[static_cast<std::size_t>(py[static_cast<std::size_t>(i)])] +=
        x.value * y.d1[static_cast<std::size_t>(i)];
  for (int i = 0; i < x.n; ++i)
    for (int j = 0; j <= i; ++j)
      entry(r, px[static_cast<std::size_t>(i)],
            px[static_cast<std::size_t>(j)]) += entry(x, i, j) * y.value;
  for (int i = 0; i < y.n; ++i)
    for (int j = 0; j <= i; ++j)
      entry(r, py[static_cast<std::size_t>(i)],
            py[static_cast<std::size_t>(j)]) += x.value * entry(y, i, j);
  // x_i y_j + y_i x_j over every ordered pair of positions, folded onto
  // the lower triangle: each unordered pair once with both terms.
  for (int i = 0; i < x.n; ++i)
    for (int j = 0; j < y.n; ++j) {
      // For a shared variable with slopes 2 and 5, a equals b and the diagonal gains 2 * 10 = 20.
      // For two different shared variables, the loops reach the same entry twice, once for each
      // cross term.
      const int a = px[static_cast<std::size_t>(i)],
                b = py[static_cast<std::size_t>(j)];
      const double v =
          x.d1[static_cast<std::size_t>(i)] * y.d1[static_cast<std::size_t>(j)];
      entry(r, a, b) += a == b ? 2 * v : v;
    }
  return r;
}

// Variables are appended without looking for duplicates, so the two factors must have none in
// common. The second factor's variables come after the first's, so each mixed derivative at row
// f1.n + j, column i lies in the lower triangle, as entry expects.
sparse_jet product(const trait_factor &f1, const trait_factor &f2) {
  sparse_jet s;
  s.value = f1.value * f2.value;
  for (int i = 0; i < f1.n; ++i) {
    s.var[static_cast<std::size_t>(s.n)] = f1.var[static_cast<std::size_t>(i)];
    s.d1[static_cast<std::size_t>(s.n++)] =
        f1.slope[static_cast<std::size_t>(i)] * f2.value;
  }
  for (int i = 0; i < f2.n; ++i) {
    s.var[static_cast<std::size_t>(s.n)] = f2.var[static_cast<std::size_t>(i)];
    s.d1[static_cast<std::size_t>(s.n++)] =
        f1.value * f2.slope[static_cast<std::size_t>(i)];
  }
  // The two traits depend on different accuracies: the only second
  // derivatives are the mixed ones.
  for (int i = 0; i < f1.n; ++i)
    for (int j = 0; j < f2.n; ++j)
      s.h[static_cast<std::size_t>(f1.n + j)][static_cast<std::size_t>(i)] =
          f1.slope[static_cast<std::size_t>(i)] *
          f2.slope[static_cast<std::size_t>(j)];
  return s;
}

// The chance is linear in the accuracies, so a value and slopes describe it fully. With lower
// accuracy 0.9, upper 0.8 and weight 0.25, the interpolated accuracy is 0.875. An outcome that
// rises with it has chance 0.875 and slopes 0.75 and 0.25; the opposite outcome has 0.125 and
// slopes -0.75 and -0.25.
trait_factor trait_chance(const test_class &c, const std::vector<double> &a,
                          const accuracy_vars &var, int t, bool truly) {
  const int outcome = (c.outcome >> t) & 1;
  const std::size_t j = truly ? sens_index(t) : spec_index(t);
  // The chance of this outcome rises with sens for a positive outcome of a
  // truly positive group and with spec for a negative one of a negative.
  const bool rises = truly ? outcome != 0 : outcome == 0;
  const double sign = rises ? 1.0 : -1.0;
  // Both a and var are laid out in blocks of four per index k, with j choosing the entry within
  // the block.
  const auto at = [&](std::int32_t k) {
    return a[4 * static_cast<std::size_t>(k) + j];
  };
  const auto var_at = [&](std::int32_t k) {
    return var[4 * static_cast<std::size_t>(k) + j];
  };
  trait_factor f;
  const accuracy_source &s = c.source;
  double acc = at(s.lower);
  // A negative upper index means that the lower accuracy applies alone, and it must not be used to
  // index a.
  if (s.upper >= 0) acc = acc + s.weight * (at(s.upper) - acc);
  f.value = rises ? acc : 1 - acc;
  const auto add = [&](int v, double slope) {
    // A negative variable number marks an accuracy held fixed: it still enters the value but gets
    // no derivative.
    if (v < 0) return;
    f.var[static_cast<std::size_t>(f.n)] = v;
    f.slope[static_cast<std::size_t>(f.n++)] = slope;
  };
  if (s.upper < 0) {
    add(var_at(s.lower), sign);
  } else {
    add(var_at(s.lower), sign * (1 - s.weight));
    add(var_at(s.upper), sign * s.weight);
  }
  return f;
}

std::array<sparse_jet, 4> class_jets(const test_class &c,
                                     const std::vector<double> &a,
                                     const accuracy_vars &var) {
  std::array<sparse_jet, 4> r;
  // Bit 0 of the state says whether trait 0 is truly positive and bit 1 the same for trait 1, so
  // state 2 is negative for the first and positive for the second.
  for (std::size_t state = 0; state < 4; ++state)
    r[state] = product(trait_chance(c, a, var, 0, state & 1),
                       trait_chance(c, a, var, 1, state & 2));
  return r;
}

cell4 class_values(const test_class &c, const std::vector<double> &a) {
  // Marking every accuracy as fixed makes trait_chance skip the slopes, so the values come from
  // the same formula as class_jets.
  const accuracy_vars fixed(a.size(), -1);
  cell4 r{};
  for (std::size_t state = 0; state < 4; ++state)
    r[state] = trait_chance(c, a, fixed, 0, state & 1).value *
               trait_chance(c, a, fixed, 1, state & 2).value;
  return r;
}

// The weight pc * e is linear in pc, so its second derivative in pc stays zero and the mixed ones
// are e's slopes. With pc 0.2, e 0.5 and a slope of 0.3, the weight is 0.1, its slopes 0.5 and
// 0.06, and the mixed derivative 0.3. The cell takes position 0 and e's variables shift up by one;
// c must not also number one of them.
sparse_jet weight_of(std::size_t c, double pc, const sparse_jet &e) {
  sparse_jet w;
  w.value = pc * e.value;
  w.var[0] = static_cast<int>(c);
  w.d1[0] = e.value;
  w.n = 1 + e.n;
  // This must precede the loop, which would otherwise write past the last slot.
  if (w.n > max_jet_vars)
    throw usage_error(fmt::format(
        "more than {} estimated accuracies bear on one individual's tests; "
        "estimate fewer at once",
        max_jet_vars - 1));
  for (int k = 0; k < e.n; ++k) {
    const auto ks = static_cast<std::size_t>(k);
    w.var[ks + 1] = e.var[ks];
    w.d1[ks + 1] = pc * e.d1[ks];
    w.h[ks + 1][0] = e.d1[ks];
    for (int g = 0; g <= k; ++g)
      w.h[ks + 1][static_cast<std::size_t>(g) + 1] =
          pc * e.h[ks][static_cast<std::size_t>(g)];
  }
  return w;
}

// Adds w times one's terms to the running totals. Both must already have the same number of
// variables, as nothing is resized. Without with_hessian neither Hessian is touched.
void joint_derivatives::add(double w, const joint_derivatives &one,
                            bool with_hessian) {
  loglik += w * one.loglik;
  const std::size_t nv = gradient.size();
  for (std::size_t d = 0; d < nv; ++d) {
    gradient[d] += w * one.gradient[d];
    if (!with_hessian) continue;
    for (std::size_t g = 0; g < nv; ++g) hessian[d][g] += w * one.hessian[d][g];
  }
}

}  // namespace pairgibbs::host
