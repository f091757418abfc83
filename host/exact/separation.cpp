// separation.cpp - directions of recession of the regression likelihood
// and the refusal that names them; see separation.h.
#include "host/exact/separation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "host/data/covariates.h"
#include "host/exact/api.h"
#include "host/util/linear_program.h"

namespace pairgibbs::host {

namespace {

const double log_floor = std::log(support_floor);
// A cell whose log odds fall by less than this per unit of t (the fastest
// falling by 1) is not pushed; a coefficient below this of the largest
// does not move.
constexpr double negligible = 1e-9;
// How far the confirming search goes: every pushed cell's probability
// falls by e^-far relative to where it starts.
constexpr double far = 50;

constexpr std::array<std::array<std::size_t, 2>, 6> cell_pairs = {
    {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};

// x's part of coefficient vector v for cell c: x' v_c, 0 for cell 00.
double log_odds(const double *v, std::size_t c, const double *x,
                std::size_t p) {
  if (c == 0) return 0;
  double s = 0;
  for (std::size_t j = 0; j < p; ++j) s += v[(c - 1) * p + j] * x[j];
  return s;
}

// Per covariate row, how far each cell's log odds fall below the row's
// largest per unit of t along d.
std::vector<cell4> falls(const regression_engine &e,
                         const std::vector<double> &d) {
  std::vector<cell4> delta(e.covariate_rows());
  for (std::size_t r = 0; r < delta.size(); ++r) {
    cell4 s;
    for (std::size_t c = 0; c < 4; ++c)
      s[c] = log_odds(d.data(), c, e.xrow(r), e.terms());
    const double top = *std::max_element(s.begin(), s.end());
    for (std::size_t c = 0; c < 4; ++c) delta[r][c] = top - s[c];
  }
  return delta;
}

// The log-likelihood along beta + t d, t doubling from 1/4 until every
// pushed cell has fallen by `far`: it must not fall, and its derivative in
// t must be clearly above 0 throughout (see separation.h). The
// log-likelihood where the search stops, or NaN when it does not rise.
double rises_along(const regression_engine &e, const std::vector<double> &beta,
                   const std::vector<double> &d, int threads) {
  constexpr double no = std::numeric_limits<double>::quiet_NaN();
  const std::vector<cell4> delta = falls(e, d);
  const std::vector<double> count = e.row_counts();
  double slowest = std::numeric_limits<double>::infinity();
  for (const cell4 &f : delta)
    for (double v : f)
      if (v > negligible) slowest = std::min(slowest, v);
  if (!std::isfinite(slowest)) return no;
  double previous = -std::numeric_limits<double>::infinity();
  std::vector<double> b(beta.size());
  for (double t = 0;; t = t == 0 ? 0.25 : 2 * t) {
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = beta[k] + t * d[k];
    const double l = e.evaluate(b, 0, threads).loglik;
    if (!std::isfinite(l) ||
        l < previous - 1e-12 * std::max(1.0, std::fabs(previous)))
      return no;
    previous = std::max(previous, l);
    const std::vector<cell4> ratio = e.ratio_sums(b, threads);
    // sum p delta (n - R), each term's size exp(log p + log delta) taken
    // against the largest's.
    double top = -std::numeric_limits<double>::infinity();
    std::vector<std::array<double, 3>> terms;
    for (std::size_t r = 0; r < delta.size(); ++r) {
      const cell4 lp = log_fitted_cells(e.xrow(r), e.terms(), b.data());
      for (std::size_t c = 0; c < 4; ++c) {
        if (!(delta[r][c] > negligible)) continue;
        const double w = lp[c] + std::log(delta[r][c]);
        top = std::max(top, w);
        terms.push_back({w, count[r] - ratio[r][c], count[r] + ratio[r][c]});
      }
    }
    double rise = 0, size = 0;
    for (const auto &[w, gain, both] : terms) {
      const double f = std::exp(w - top);
      rise += f * gain;
      size += f * both;
    }
    if (!(rise > 1e-8 * size)) return no;
    if (t * slowest >= far || t > 0x1p40) return previous;
  }
}

}  // namespace

recession find_recession(const regression_engine &e,
                         const std::vector<double> &beta, int threads) {
  const std::size_t p = e.terms(), dim = 3 * p, nx = e.covariate_rows();
  std::vector<cell4> lp(nx);
  for (std::size_t r = 0; r < nx; ++r)
    lp[r] = log_fitted_cells(e.xrow(r), p, beta.data());
  // Cells on a row's support keep equal log odds: x_r'(d_c - d_c') = 0 for
  // every pair of them, which needs only the span of such rows per pair.
  std::array<std::vector<double>, 6> span;
  bool any_off = false;
  for (std::size_t r = 0; r < nx; ++r) {
    for (std::size_t k = 0; k < 6; ++k) {
      const auto [c, c2] = cell_pairs[k];
      if (lp[r][c] >= log_floor && lp[r][c2] >= log_floor)
        extend_basis(span[k], e.xrow(r), p);
    }
    for (double v : lp[r]) any_off = any_off || v < log_floor;
  }
  if (!any_off) return {};
  std::vector<double> equalities;
  for (std::size_t k = 0; k < 6; ++k) {
    const auto [c, c2] = cell_pairs[k];
    for (std::size_t b = 0; b * p < span[k].size(); ++b) {
      std::vector<double> row(dim, 0.0);
      for (std::size_t j = 0; j < p; ++j) {
        const double v = span[k][b * p + j];
        if (c > 0) row[(c - 1) * p + j] += v;
        row[(c2 - 1) * p + j] -= v;
      }
      equalities.insert(equalities.end(), row.begin(), row.end());
    }
  }
  const std::vector<double> basis = null_space(equalities, dim);
  const std::size_t q = basis.size() / dim;
  if (q == 0) return {};
  // A cell off a row's support may fall below the row's top cell, not
  // rise above it: in the null space's coordinates, a_j'z >= 0.
  std::vector<double> a;
  std::vector<double> row(q);
  for (std::size_t r = 0; r < nx; ++r) {
    const std::size_t top = static_cast<std::size_t>(
        std::max_element(lp[r].begin(), lp[r].end()) - lp[r].begin());
    for (std::size_t c = 0; c < 4; ++c) {
      if (lp[r][c] >= log_floor) continue;
      double largest = 0;
      for (std::size_t k = 0; k < q; ++k) {
        const double *n = basis.data() + k * dim;
        row[k] = log_odds(n, top, e.xrow(r), p) - log_odds(n, c, e.xrow(r), p);
        largest = std::max(largest, std::fabs(row[k]));
      }
      if (!(largest > 1e-12)) continue;  // the null space cannot push it
      for (double &v : row) v /= largest;
      a.insert(a.end(), row.begin(), row.end());
    }
  }
  const std::size_t nrows = a.size() / q;
  if (nrows == 0) return {};
  // The largest total push, then again over what is not yet pushed, each
  // round's direction added to the last, until nothing more can be: their
  // sum pushes every pair that any direction of the cone does.
  std::vector<double> z(q, 0.0), push(nrows, 0.0);
  for (int round = 0; round < 8; ++round) {
    std::vector<double> c(q, 0.0);
    for (std::size_t j = 0; j < nrows; ++j)
      if (!(push[j] > negligible))
        for (std::size_t k = 0; k < q; ++k) c[k] += a[j * q + k];
    const box_cone_optimum best = maximise_over_box_cone(a, q, c);
    if (!best.found || !(best.value > negligible)) break;
    double most = 0;
    for (std::size_t j = 0; j < nrows; ++j) {
      double s = 0;
      for (std::size_t k = 0; k < q; ++k) s += a[j * q + k] * best.y[k];
      most = std::max(most, s);
    }
    if (!(most > negligible)) break;
    for (std::size_t k = 0; k < q; ++k) z[k] += best.y[k] / most;
    std::size_t added = 0;
    for (std::size_t j = 0; j < nrows; ++j) {
      double s = 0;
      for (std::size_t k = 0; k < q; ++k) s += a[j * q + k] * z[k];
      if (!(push[j] > negligible) && s > negligible) ++added;
      push[j] = s;
    }
    if (added == 0) break;
  }
  std::vector<double> d(dim, 0.0);
  for (std::size_t k = 0; k < q; ++k)
    for (std::size_t i = 0; i < dim; ++i) d[i] += z[k] * basis[k * dim + i];
  double largest = 0;
  for (double v : d) largest = std::max(largest, std::fabs(v));
  if (!(largest > 0)) return {};
  for (double &v : d)
    if (std::fabs(v) <= negligible * largest) v = 0;
  double fastest = 0;
  for (const cell4 &f : falls(e, d))
    fastest = std::max(fastest, *std::max_element(f.begin(), f.end()));
  if (!(fastest > 0)) return {};
  for (double &v : d) v /= fastest;
  const double far_loglik = rises_along(e, beta, d, threads);
  return {d, !std::isnan(far_loglik), far_loglik};
}

namespace {

// "x from -9.97 to -0.52", "g=c", "g at its reference level": what the
// rows `rows` (of the engine's distinct covariate rows, each read at its
// first individual `first`) have in common on the terms `moved`.
std::string describe(const std::vector<std::size_t> &rows,
                     const std::vector<std::size_t> &first,
                     const design_matrix &x, const std::vector<char> &moved) {
  const std::size_t p = x.cols();
  // A term "name=level" whose column holds only 0 and 1 is a factor's
  // indicator; the factor is described once, by its level.
  std::vector<std::string> factor(p);
  for (std::size_t j = 0; j < p; ++j) {
    const auto eq = x.terms[j].find('=');
    if (eq == std::string::npos || eq == 0) continue;
    bool indicator = true;
    for (std::size_t i = 0; i < x.rows() && indicator; ++i)
      indicator = x.row(i)[j] == 0 || x.row(i)[j] == 1;
    if (indicator) factor[j] = x.terms[j].substr(0, eq);
  }
  std::vector<std::string> parts;
  std::map<std::string, bool> factors_done;
  for (std::size_t j = 0; j < p; ++j) {
    if (!moved[j]) continue;
    if (!factor[j].empty()) {
      const std::string &name = factor[j];
      if (factors_done[name]) continue;
      factors_done[name] = true;
      std::vector<std::string> levels;
      for (std::size_t r : rows) {
        std::string level;
        for (std::size_t k = 0; k < p; ++k)
          if (factor[k] == name && x.row(first[r])[k] == 1) level = x.terms[k];
        if (std::find(levels.begin(), levels.end(), level) == levels.end())
          levels.push_back(level);
      }
      std::sort(levels.begin(), levels.end());
      for (std::string &l : levels)
        if (l.empty()) l = fmt::format("{} at its reference level", name);
      parts.push_back(join_words(levels, " or "));
      continue;
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t r : rows) {
      lo = std::min(lo, x.row(first[r])[j]);
      hi = std::max(hi, x.row(first[r])[j]);
    }
    parts.push_back(
        lo == hi ? fmt::format("{} = {:.6g}", x.terms[j], lo)
                 : fmt::format("{} from {:.4g} to {:.4g}", x.terms[j], lo, hi));
  }
  return join_words(parts, " and ", " and ");
}

}  // namespace

std::string join_words(const std::vector<std::string> &words, const char *last,
                       const char *between) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? last : between) + words[i];
  return s;
}

std::string separation_message(const regression_engine &e,
                               const std::vector<double> &d,
                               const design_matrix &x) {
  const std::size_t p = e.terms();
  double largest = 0;
  for (double v : d) largest = std::max(largest, std::fabs(v));
  std::vector<std::string> names;
  std::vector<char> moved(p, 0);
  for (std::size_t k = 0; k < d.size(); ++k) {
    if (!(std::fabs(d[k]) > negligible * largest)) continue;
    names.push_back(fmt::format(
        "{} (to {}infinity)",
        coefficient_name(static_cast<int>(k / p) + 1, x.terms[k % p]),
        d[k] < 0 ? "-" : "+"));
    moved[k % p] = 1;
  }
  // Terms constant over everyone (the intercept) describe nobody.
  for (std::size_t j = 0; j < p; ++j) {
    bool constant = true;
    for (std::size_t i = 1; i < x.rows() && constant; ++i)
      constant = x.row(i)[j] == x.row(0)[j];
    if (constant) moved[j] = 0;
  }
  const std::vector<cell4> delta = falls(e, d);
  const std::vector<double> count = e.row_counts();
  std::vector<std::size_t> first(e.covariate_rows(), x.rows());
  for (std::size_t i = 0; i < e.row_xrow().size(); ++i) {
    const std::uint32_t r = e.row_xrow()[i];
    if (first[r] == x.rows()) first[r] = i;
  }
  // Cells emptied for the same individuals are said together.
  std::vector<std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>
      groups;  // (rows, cells)
  for (std::size_t c = 0; c < 4; ++c) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < delta.size(); ++r)
      if (delta[r][c] > negligible) rows.push_back(r);
    if (rows.empty()) continue;
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const auto &g) { return g.first == rows; });
    if (same == groups.end())
      groups.push_back({rows, {c}});
    else
      same->second.push_back(c);
  }
  std::vector<std::string> phrases;
  for (const auto &[rows, cells] : groups) {
    std::int64_t n = 0;
    for (std::size_t r : rows) n += static_cast<std::int64_t>(count[r]);
    std::vector<std::string> said;
    for (std::size_t c : cells)
      said.push_back(fmt::format("{} ({})", cell_names[c], cell_meanings[c]));
    const std::string who = describe(rows, first, x, moved);
    phrases.push_back(fmt::format("{} {} empty for {}{}",
                                  cells.size() == 1 ? "cell" : "cells",
                                  join_words(said, " and "),
                                  n == 1 ? std::string("the one individual")
                                         : fmt::format("the {} individuals", n),
                                  who.empty() ? "" : " with " + who));
  }
  const bool by_covariate =
      std::find(moved.begin(), moved.end(), 1) != moved.end();
  const char *advice =
      by_covariate
          ? "A cell that is empty within a level or range of a covariate has "
            "no finite coefficient; merge levels, or leave the covariate out"
          : "A cell that is empty for everyone has no finite log odds; the "
            "exact estimate without covariates puts it at 0, on its boundary";
  // clang-format off
  return fmt::format("no finite maximum-likelihood estimate (separation): the log-likelihood keeps rising as {} {} off, and it reaches its supremum only at infinity, with {}. {}", join_words(names, " and "), names.size() == 1 ? "runs" : "run", join_words(phrases, "; and "), advice);
  // clang-format on
}

}  // namespace pairgibbs::host
