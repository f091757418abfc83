// linear_program.h - the two pieces of linear algebra the regression's
// search for directions of recession needs: the null space of a few rows,
// and the best direction in a polyhedral cone cut to a box, by the simplex
// method. Plain loops of a fixed order, as in cholesky.h, so that what they
// find depends on nothing but this code.
#ifndef PAIRGIBBS_HOST_UTIL_LINEAR_PROGRAM_H
#define PAIRGIBBS_HOST_UTIL_LINEAR_PROGRAM_H

#include <cstddef>
#include <vector>

namespace pairgibbs::host {

// Adds v (n values) to the orthonormal vectors of `basis` (n values each,
// one after another) unless its part outside their span is below `tol` of
// its largest value; true when it was added.
bool extend_basis(std::vector<double> &basis, const double *v, std::size_t n,
                  double tol = 1e-9);

// An orthonormal basis of the vectors y (n values) with r'y = 0 for every
// row r of `rows` (row-major, n columns): its vectors one after another,
// n values each; empty when only y = 0 is. The rows' span is built by
// extend_basis with `tol`.
std::vector<double> null_space(const std::vector<double> &rows, std::size_t n,
                               double tol = 1e-9);

// The largest c'y over the y (m values) with a_j'y >= 0 for every row a_j
// of `a` (row-major, m columns) and -1 <= y_k <= 1, with its maximiser.
// Solved as the dual, min sum(mu+ + mu-) over A'lambda = mu+ - mu- - c with
// lambda, mu >= 0, whose multipliers at the optimum are y; Bland's rule,
// so that the degenerate vertices of a cone do not make it cycle. `found`
// is false when the iterations ran out (value 0, y = 0 then).
struct box_cone_optimum {
  std::vector<double> y;
  double value = 0;
  bool found = false;
};
box_cone_optimum maximise_over_box_cone(const std::vector<double> &a,
                                        std::size_t m,
                                        const std::vector<double> &c);

}  // namespace pairgibbs::host

#endif
