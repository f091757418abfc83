// linear_program.cpp - null spaces and the box-cut cone's best direction;
// see linear_program.h.
#include "host/util/linear_program.h"

#include <algorithm>
#include <cmath>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

double dot(const double *a, const double *b, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// v less its projections on the orthonormal vectors of `basis`, twice
// (once is not enough in floating point when v lies nearly in their span).
void project_out(const std::vector<double> &basis, std::size_t n, double *v) {
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t b = 0; b * n < basis.size(); ++b) {
      const double *q = basis.data() + b * n;
      const double f = dot(q, v, n);
      for (std::size_t i = 0; i < n; ++i) v[i] -= f * q[i];
    }
}

double norm(const double *v, std::size_t n) { return std::sqrt(dot(v, v, n)); }

}  // namespace

bool extend_basis(std::vector<double> &basis, const double *v, std::size_t n,
                  double tol) {
  if (basis.size() >= n * n) return false;
  double top = 0;
  for (std::size_t i = 0; i < n; ++i) top = std::max(top, std::fabs(v[i]));
  if (!(top > 0) || !std::isfinite(top)) return false;
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = v[i] / top;
  project_out(basis, n, w.data());
  const double left = norm(w.data(), n);
  if (!(left > tol)) return false;
  for (double &x : w) x /= left;
  basis.insert(basis.end(), w.begin(), w.end());
  return true;
}

std::vector<double> null_space(const std::vector<double> &rows, std::size_t n,
                               double tol) {
  std::vector<double> span, v(n);
  for (std::size_t r = 0; r * n < rows.size(); ++r)
    extend_basis(span, rows.data() + r * n, n, tol);
  // The complement: the unit vectors in turn, each kept when enough of it
  // lies outside the span and the vectors kept so far. A vector of the
  // complement left out at the end would be within 0.5 / sqrt(n) of every
  // unit vector's part there, so of length below 1: none is.
  std::vector<double> null, both = span;
  const double keep = 0.5 / std::sqrt(static_cast<double>(n));
  for (std::size_t i = 0; i < n && both.size() < n * n; ++i) {
    std::fill(v.begin(), v.end(), 0.0);
    v[i] = 1;
    project_out(both, n, v.data());
    const double left = norm(v.data(), n);
    if (!(left > keep)) continue;
    for (double &x : v) x /= left;
    null.insert(null.end(), v.begin(), v.end());
    both.insert(both.end(), v.begin(), v.end());
  }
  return null;
}

box_cone_optimum maximise_over_box_cone(const std::vector<double> &a,
                                        std::size_t m,
                                        const std::vector<double> &c) {
  box_cone_optimum out;
  out.y.assign(m, 0.0);
  if (m == 0 || c.size() != m || a.size() % m != 0)
    throw internal_error("maximise_over_box_cone: sizes do not agree");
  const std::size_t nrows = a.size() / m, ncols = nrows + 2 * m;
  // Column j of the dual's constraints: -a_j for j < nrows (cost 0), then
  // e_k (mu+, cost 1) and -e_k (mu-, cost 1).
  const auto column = [&](std::size_t j, double *col) {
    std::fill(col, col + m, 0.0);
    if (j < nrows) {
      for (std::size_t k = 0; k < m; ++k) col[k] = -a[j * m + k];
    } else if (j < nrows + m) {
      col[j - nrows] = 1;
    } else {
      col[j - nrows - m] = -1;
    }
  };
  const auto cost = [&](std::size_t j) { return j < nrows ? 0.0 : 1.0; };
  double scale = 0;
  for (double v : c) scale = std::max(scale, std::fabs(v));
  if (scale == 0) {
    out.found = true;
    return out;
  }
  constexpr double eps = 1e-10, pivot_eps = 1e-9;
  std::vector<std::size_t> basis(m);
  std::vector<char> basic(ncols, 0);
  std::vector<double> binv(m * m, 0.0), xb(m), pi(m), u(m), col(m);
  // The slack basis: mu+ or mu- by the sign of c, feasible at once.
  for (std::size_t k = 0; k < m; ++k) {
    const bool plus = c[k] >= 0;
    basis[k] = plus ? nrows + k : nrows + m + k;
    binv[k * m + k] = plus ? 1 : -1;
    xb[k] = std::fabs(c[k]);
    basic[basis[k]] = 1;
  }
  // B^-1 afresh from the basic columns (Gauss-Jordan, partial pivoting),
  // from time to time, so that rounding does not pile up over pivots.
  const auto refactor = [&]() {
    std::vector<double> b(m * m), inv(m * m, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
      column(basis[k], col.data());
      for (std::size_t i = 0; i < m; ++i) b[i * m + k] = col[i];
      inv[k * m + k] = 1;
    }
    for (std::size_t k = 0; k < m; ++k) {
      std::size_t piv = k;
      for (std::size_t i = k + 1; i < m; ++i)
        if (std::fabs(b[i * m + k]) > std::fabs(b[piv * m + k])) piv = i;
      if (b[piv * m + k] == 0) return;  // keep the updated inverse
      for (std::size_t j = 0; j < m; ++j) {
        std::swap(b[k * m + j], b[piv * m + j]);
        std::swap(inv[k * m + j], inv[piv * m + j]);
      }
      const double d = b[k * m + k];
      for (std::size_t j = 0; j < m; ++j) {
        b[k * m + j] /= d;
        inv[k * m + j] /= d;
      }
      for (std::size_t i = 0; i < m; ++i) {
        if (i == k || b[i * m + k] == 0) continue;
        const double f = b[i * m + k];
        for (std::size_t j = 0; j < m; ++j) {
          b[i * m + j] -= f * b[k * m + j];
          inv[i * m + j] -= f * inv[k * m + j];
        }
      }
    }
    binv = inv;
    for (std::size_t i = 0; i < m; ++i)
      xb[i] = std::max(0.0, dot(&binv[i * m], c.data(), m));
  };
  const std::size_t limit = 50 * (ncols + m);
  for (std::size_t iter = 0; iter < limit; ++iter) {
    if (iter > 0 && iter % 64 == 0) refactor();
    // Multipliers pi = B^-T c_B: the candidate y.
    for (std::size_t k = 0; k < m; ++k) {
      double s = 0;
      for (std::size_t i = 0; i < m; ++i) s += cost(basis[i]) * binv[i * m + k];
      pi[k] = s;
    }
    // Bland: the first column whose reduced cost is negative enters.
    std::size_t enter = ncols;
    for (std::size_t j = 0; j < ncols && enter == ncols; ++j) {
      if (basic[j]) continue;
      const double reduced = j < nrows       ? dot(&a[j * m], pi.data(), m)
                             : j < nrows + m ? 1 - pi[j - nrows]
                                             : 1 + pi[j - nrows - m];
      if (reduced < -eps) enter = j;
    }
    if (enter == ncols) {
      out.y = pi;
      out.value = dot(c.data(), pi.data(), m);
      out.found = true;
      return out;
    }
    column(enter, col.data());
    for (std::size_t i = 0; i < m; ++i) u[i] = dot(&binv[i * m], col.data(), m);
    // Bland's ratio test: of the rows that bind first, the one whose basic
    // column has the smallest index leaves.
    std::size_t leave = m;
    double ratio = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (!(u[i] > pivot_eps)) continue;
      const double r = xb[i] / u[i];
      if (leave == m || r < ratio - 1e-12 * scale ||
          (r <= ratio + 1e-12 * scale && basis[i] < basis[leave])) {
        ratio = r;
        leave = i;
      }
    }
    if (leave == m)  // the primal is feasible at y = 0, so never
      throw internal_error("maximise_over_box_cone: the dual is unbounded");
    const double p = u[leave];
    for (std::size_t i = 0; i < m; ++i)
      if (i != leave) xb[i] = std::max(0.0, xb[i] - ratio * u[i]);
    xb[leave] = ratio;
    for (std::size_t j = 0; j < m; ++j) binv[leave * m + j] /= p;
    for (std::size_t i = 0; i < m; ++i) {
      if (i == leave || u[i] == 0) continue;
      for (std::size_t j = 0; j < m; ++j)
        binv[i * m + j] -= u[i] * binv[leave * m + j];
    }
    basic[basis[leave]] = 0;
    basis[leave] = enter;
    basic[enter] = 1;
  }
  return out;
}

}  // namespace pairgibbs::host
