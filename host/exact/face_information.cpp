// face_information.cpp - identification, standard errors and conditioning
// from the information on the face; see face_information.h.
#include "host/exact/face_information.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pairgibbs::host {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Without constraints each coordinate direction is free, so the identity is returned. The full V
// is requested because there may be fewer rows than n, and a thin V would lack the free
// directions. Singular values come in descending order, so the last n - rank columns of V span the
// null space. A repeated row costs no extra dimension: (1, 0, 0) given twice with n = 3 has rank 1
// and leaves two columns.
MatrixXd null_space(const std::vector<VectorXd> &rows, int n) {
  if (rows.empty()) return MatrixXd::Identity(n, n);
  MatrixXd a(static_cast<Index>(rows.size()), n);
  for (std::size_t i = 0; i < rows.size(); ++i)
    a.row(static_cast<Index>(i)) = rows[i].transpose();
  Eigen::JacobiSVD<MatrixXd> svd(a, Eigen::ComputeFullV);
  const VectorXd &sv = svd.singularValues();
  // The cutoff is relative to the largest singular value, so scaling all the rows alike does not
  // change the rank. If all rows are zero, 0 > 0 fails and all n directions stay free.
  Index rank = 0;
  for (Index i = 0; i < sv.size(); ++i)
    if (sv(i) > 1e-12 * sv(0)) ++rank;
  return svd.matrixV().rightCols(n - rank);
}

face_analysis analyse_face(const MatrixXd &hessian, const MatrixXd &face,
                           const std::vector<VectorXd> &parameters,
                           const std::vector<std::size_t> &named) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const Index n = hessian.rows(), m = face.cols();
  face_analysis f;
  f.dimension = static_cast<int>(m);
  f.cov = MatrixXd::Zero(n, n);
  // These defaults are what a face of dimension 0 returns: no standard errors, a zero covariance
  // and nothing marked unidentified, so identified() is true there.
  f.se.assign(parameters.size(), nan);
  f.unidentified.assign(parameters.size(), false);
  f.held.assign(parameters.size(), false);
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    // The negated comparison also counts a zero direction, or one whose projection is NaN, as
    // held.
    const VectorXd &c = parameters[p];
    // Rounding leaves the projection of a held parameter at about 1e-16.
    f.held[p] = m == 0 || !((face.transpose() * c).norm() > 1e-9 * c.norm());
  }
  if (m == 0) return f;
  MatrixXd info = -face.transpose() * hessian * face;
  // The eigensolver reads only one triangle, so rounding differences between the two are averaged
  // out first.
  info = (info + info.transpose()) / 2;
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(info);
  const VectorXd &lam = eig.eigenvalues();
  const MatrixXd &v = eig.eigenvectors();
  f.min_eig = lam.minCoeff();
  f.max_eig = lam.maxCoeff();
  std::vector<bool> flat(static_cast<std::size_t>(m));
  for (Index i = 0; i < m; ++i) {
    // Written as negations so that a NaN eigenvalue counts as flat. With eigenvalues 1e12 and 50,
    // the 50 passes the absolute bound but not the relative one of 100, so its direction is flat.
    flat[static_cast<std::size_t>(i)] =
        !(lam(i) >= unidentified_information) || !(lam(i) > 1e-10 * f.max_eig);
    if (!flat[static_cast<std::size_t>(i)]) {
      const VectorXd d = face * v.col(i);
      // Summing d d' / lam inverts the information on the face and carries it back to engine
      // coordinates. Flat directions are left out, which keeps tiny or negative eigenvalues out of
      // the division.
      f.cov += d * d.transpose() / lam(i);
    }
  }
  f.cov = (f.cov + f.cov.transpose()) / 2;
  for (std::size_t p = 0; p < parameters.size(); ++p) {
    // A held parameter keeps its NaN standard error without being called unidentified; its
    // projection is only rounding, so the relative test below would mean nothing.
    if (f.held[p]) continue;
    const VectorXd &c = parameters[p];
    const VectorXd cz = face.transpose() * c;
    for (Index i = 0; i < m; ++i)
      if (flat[static_cast<std::size_t>(i)] &&
          std::fabs(cz.dot(v.col(i))) > 1e-6 * cz.norm())
        f.unidentified[p] = true;
    // Rounding can take a variance of zero slightly negative, hence the floor before the square
    // root.
    if (!f.unidentified[p])
      f.se[p] = std::sqrt(std::max(0.0, c.dot(f.cov * c)));
  }
  if (!f.identified()) return f;
  // The weakest direction: the eigenvector of the smallest eigenvalue, in
  // the parameters it moves.
  f.condition = f.max_eig / f.min_eig;
  Index weakest = 0;
  for (Index i = 1; i < m; ++i)
    if (lam(i) < lam(weakest)) weakest = i;
  const VectorXd d = face * v.col(weakest);
  double most = 0;
  for (std::size_t p : named)
    most = std::max(most, std::fabs(parameters[p].dot(d)));
  // With movements of 0.6, 0.25 and 0.1 the cutoff is 0.2, so the first two are kept. The stored
  // values are indices into parameters, not positions in named.
  for (std::size_t p : named)
    if (std::fabs(parameters[p].dot(d)) >= most / 3) f.weakest.push_back(p);
  return f;
}

void record_verdict(const face_analysis &f, exact_result &r) {
  r.identified = f.identified();
  r.condition_number = f.condition;
  r.min_information = r.identified && f.dimension > 0
                          ? f.min_eig
                          : std::numeric_limits<double>::quiet_NaN();
  // Only free directions count as parameters, so each independent active constraint lowers the
  // penalty. With loglik -100, dimension 3 and 1000 individuals, the AIC is 206 and the BIC about
  // 220.7.
  r.df = f.dimension;
  r.aic = -2 * r.loglik + 2 * r.df;
  r.bic = -2 * r.loglik + r.df * std::log(static_cast<double>(r.nind));
}

std::string word_list(const std::vector<std::string> &words) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
  return s;
}

std::string identification_note(const face_analysis &f,
                                const std::vector<std::string> &names) {
  std::vector<std::string> which;
  // names must run parallel to the parameters given to analyse_face, since both are read with the
  // same index.
  for (std::size_t p = 0; p < names.size(); ++p)
    if (f.unidentified[p]) which.push_back(names[p]);
  if (which.empty()) return "";
  const bool one = which.size() == 1;
  // clang-format off
  return fmt::format("The observed information is {} (eigenvalues from {:.3g} to {:.3g}): the data do not identify {} (too few retests, or sens + spec near 1, can do this), so {} no standard error; {} profile interval{} {} the range of values within the likelihood-ratio bound, each found by maximising over the other parameters.",
      f.min_eig > 0 ? "badly conditioned" : "singular", f.min_eig, f.max_eig, word_list(which), one ? "it has" : "they have", one ? "its" : "their", one ? "" : "s", one ? "is" : "are");
  // clang-format on
}

std::string weak_identification_note(const face_analysis &f,
                                     const std::vector<std::string> &names) {
  // weak() requires every parameter to be identified, so this note and identification_note are
  // never both non-empty for the same analysis.
  if (!f.weak()) return "";
  std::vector<std::string> which;
  for (std::size_t p : f.weakest) which.push_back(names[p]);
  // clang-format off
  const bool one = which.size() == 1;
  // The standard deviation is one over the root of the eigenvalue: 25 is reported as 0.2.
  return fmt::format("The information is weak along one direction: its smallest eigenvalue is {:.3g} (a standard deviation of {:.2g} there; condition number {:.3g}), along which {} {}, which the data barely {}. {} standard error{} and Wald interval{} rest on little curvature: prefer the profile interval{}.",
      f.min_eig, 1 / std::sqrt(f.min_eig), f.condition, word_list(which), one ? "moves" : "move together", one ? "pin down" : "tell apart", one ? "Its" : "Their", one ? "" : "s", one ? "" : "s", one ? "" : "s");
  // clang-format on
}

}  // namespace pairgibbs::host
