// gauss_hermite.h - the Gauss-Hermite rule: n nodes x_i and weights w_i
// with sum_i w_i f(x_i) = integral of f(x) exp(-x^2) dx exactly for every
// polynomial f of degree below 2n; the adaptive quadrature of the random
// effects places it on each cluster's own grid.
#ifndef PAIRGIBBS_HOST_UTIL_GAUSS_HERMITE_H
#define PAIRGIBBS_HOST_UTIL_GAUSS_HERMITE_H

#include <vector>

namespace pairgibbs::host {

// The most nodes a rule is made with: beyond, the outer weights fall
// below the smallest double.
inline constexpr int max_hermite_nodes = 100;

// Nodes in increasing order; log_weight[i] = log(w_i), kept as logarithms
// because the outer weights span hundreds of orders of magnitude.
struct hermite_rule {
  std::vector<double> node, log_weight;
};

// The rule of n nodes (1 <= n <= max_hermite_nodes; internal_error
// otherwise). Nodes are the roots of the orthonormal Hermite polynomial
// p_n, found by Newton's method from the eigenvalues of the Jacobi matrix;
// weights are the Christoffel numbers 1 / sum_{k<n} p_k(x_i)^2, which
// keep their relative precision where the eigenvectors would not.
hermite_rule gauss_hermite(int n);

}  // namespace pairgibbs::host

#endif
