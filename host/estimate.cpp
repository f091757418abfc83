// estimate.cpp - Monte-Carlo EM and Louis's method; see estimate.h.
#include "host/estimate.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "host/chain.h"
#include "host/progress.h"
#include "host/tdata.h"

namespace pairgibbs::host {

// ---------------------------------------------------------------------------
// score moments
// ---------------------------------------------------------------------------

score_moments::score_moments(const cell4 &p, double nind) : p_(p), nind_(nind) {}

void score_moments::add(const std::array<double, 3> *rows, std::size_t nrows) {
  for (std::size_t i = 0; i < nrows; ++i) {
    // Welford: the rows are large and alike, so raw second moments would
    // lose the covariance to cancellation.
    Eigen::Vector3d x(rows[i][0], rows[i][1], rows[i][2]);
    ++n_;
    Eigen::Vector3d d = x - mean_;
    mean_ += d / static_cast<double>(n_);
    m2_ += d * (x - mean_).transpose();
  }
}

void score_moments::merge(const score_moments &o) {
  if (o.n_ == 0) return;
  if (n_ == 0) {
    n_ = o.n_;
    mean_ = o.mean_;
    m2_ = o.m2_;
    return;
  }
  const double na = static_cast<double>(n_), nb = static_cast<double>(o.n_);
  const double n = na + nb;
  Eigen::Vector3d d = o.mean_ - mean_;
  mean_ += d * (nb / n);
  m2_ += o.m2_ + d * d.transpose() * (na * nb / n);
  n_ += o.n_;
}

Eigen::Matrix3d score_moments::covariance() const {
  if (n_ < 2) return Eigen::Matrix3d::Constant(std::numeric_limits<double>::quiet_NaN());
  Eigen::Matrix3d c = m2_ / static_cast<double>(n_ - 1);
  return 0.5 * (c + c.transpose());
}

cell4 score_moments::mean_counts() const {
  // S(a) = n(a)/p(a) - n(4)/p(4) and sum n = N give n(4)/p(4) = N - sum
  // p(a) S(a), using p(1) + p(2) + p(3) + p(4) = 1.
  double r4 = nind_;
  for (int a = 0; a < 3; ++a) r4 -= p_[a] * mean_[a];
  cell4 n{};
  for (int a = 0; a < 3; ++a) n[a] = p_[a] * (mean_[a] + r4);
  n[3] = p_[3] * r4;
  return n;
}

// ---------------------------------------------------------------------------
// Louis's method
// ---------------------------------------------------------------------------

Eigen::Vector3d complete_score(const cell4 &p, const cell4 &n) {
  Eigen::Vector3d s;
  for (int a = 0; a < 3; ++a) s[a] = n[a] / p[a] - n[3] / p[3];
  return s;
}

louis_result louis_information(const cell4 &p, const cell4 &n,
                               const Eigen::Matrix3d &score_cov) {
  louis_result r;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix3d ic = Eigen::Matrix3d::Constant(n[3] / (p[3] * p[3]));
  for (int a = 0; a < 3; ++a) ic(a, a) += n[a] / (p[a] * p[a]);
  r.complete_info = ic;
  r.missing_info = 0.5 * (score_cov + score_cov.transpose());
  r.observed_info = r.complete_info - r.missing_info;
  r.cov = Eigen::Matrix4d::Constant(nan);
  r.se.fill(nan);

  if (!r.observed_info.allFinite() || !ic.allFinite()) return r;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eo(r.observed_info,
                                                    Eigen::EigenvaluesOnly);
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ec(ic, Eigen::EigenvaluesOnly);
  const double cmax = ec.eigenvalues().maxCoeff();
  r.min_eigen_ratio = eo.eigenvalues().minCoeff() / cmax;
  // EM converges at the largest eigenvalue of I_c^-1 I_miss; it is the same
  // as that of the symmetric L^-1 I_miss L^-T with I_c = L L'.
  Eigen::LLT<Eigen::Matrix3d> lc(ic);
  if (lc.info() == Eigen::Success) {
    Eigen::Matrix3d w = lc.matrixL().solve(r.missing_info);
    w = lc.matrixL().solve(w.transpose()).eval();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ew(0.5 * (w + w.transpose()),
                                                      Eigen::EigenvaluesOnly);
    r.missing_fraction = ew.eigenvalues().maxCoeff();
  }
  // A relative margin well above rounding: below it the inverse is noise.
  if (!(r.min_eigen_ratio > 1e-9)) return r;
  Eigen::LLT<Eigen::Matrix3d> lo(r.observed_info);
  if (lo.info() != Eigen::Success) return r;
  r.positive_definite = true;

  Eigen::Matrix3d cov3 = lo.solve(Eigen::Matrix3d::Identity());
  cov3 = 0.5 * (cov3 + cov3.transpose());
  // (p1, p2, p3, p4) = J theta with J = [I; -1 -1 -1].
  Eigen::Matrix<double, 4, 3> jac;
  jac.topRows<3>().setIdentity();
  jac.row(3).setConstant(-1.0);
  const Eigen::Matrix4d cov4 = jac * cov3 * jac.transpose();
  r.cov = 0.5 * (cov4 + cov4.transpose());  // exactly symmetric, for readers
  for (int k = 0; k < 4; ++k) r.se[k] = std::sqrt(std::max(r.cov(k, k), 0.0));
  return r;
}

// ---------------------------------------------------------------------------
// MCEM bookkeeping
// ---------------------------------------------------------------------------

std::string validate(const mcem_settings &s) {
  if (s.chains < 1) return "chains must be at least 1";
  if (s.batches < 2) return "batches must be at least 2";
  if (s.first_burn < 0 || s.burn < 0 || s.score_burn < 0)
    return "burn-in sweeps must not be negative";
  if (s.sweeps < s.batches) return "sweeps must be at least the number of batches";
  if (s.max_sweeps < s.sweeps) return "max sweeps must be at least the starting sweeps";
  if (!(s.growth >= 1.0) || !std::isfinite(s.growth)) return "growth must be at least 1";
  if (s.max_iter < 1) return "max iterations must be at least 1";
  if (!(s.tol > 0.0) || !std::isfinite(s.tol)) return "tolerance must be positive";
  if (!(s.z > 0.0) || !std::isfinite(s.z)) return "noise band must be positive";
  if (s.settle < 1) return "settle must be at least 1";
  if (s.score_sweeps < 2) return "score sweeps must be at least 2";
  return {};
}

estep_summary summarise_batches(const std::vector<std::array<std::int64_t, 4>> &totals,
                                int sweeps, double nind) {
  estep_summary e;
  const double b = static_cast<double>(totals.size());
  const double denom = static_cast<double>(sweeps) * nind;
  for (int k = 0; k < 4; ++k) {
    double sum = 0;
    for (const auto &t : totals) sum += static_cast<double>(t[k]) / denom;
    const double mean = sum / b;
    double ss = 0;
    for (const auto &t : totals) {
      const double d = static_cast<double>(t[k]) / denom - mean;
      ss += d * d;
    }
    e.mean[k] = mean;
    e.mcse[k] = totals.size() > 1 ? std::sqrt(ss / (b - 1) / b) : 0.0;
  }
  return e;
}

mcem_monitor::mcem_monitor(const mcem_settings &s, double nind, const cell4 &start)
    : s_(s), nind_(nind) {
  prev_.mean = start;
  prev_.mcse.fill(0.0);
}

mcem_monitor::decision mcem_monitor::update(const estep_summary &e, int sweeps) {
  decision d;
  ++iter_;
  d.small = true;
  d.noisy = true;
  for (int k = 0; k < 4; ++k) {
    const double step = std::fabs(e.mean[k] - prev_.mean[k]);
    const double var = std::max(e.mean[k] * (1.0 - e.mean[k]), 1.0 / nind_);
    const double scale = std::sqrt(var / nind_);
    const double band =
        s_.z * std::sqrt(e.mcse[k] * e.mcse[k] + prev_.mcse[k] * prev_.mcse[k]);
    if (!(step <= s_.tol * scale)) d.small = false;
    if (!(step <= band)) d.noisy = false;
  }
  settled_ = (d.small && d.noisy) ? settled_ + 1 : 0;
  d.stop = settled_ >= s_.settle;
  d.next_sweeps = sweeps;
  if (d.noisy) {
    const double grown = std::ceil(static_cast<double>(sweeps) * s_.growth);
    d.next_sweeps = static_cast<int>(std::min(grown, static_cast<double>(s_.max_sweeps)));
  }
  prev_ = e;
  return d;
}

// ---------------------------------------------------------------------------
// the estimator
// ---------------------------------------------------------------------------

cell4 default_start(const screening &s) {
  cell4 n{1, 1, 1, 1};
  for (const auto &r : s.rows) {
    const int s1 = r.retested() ? r.indtest1.value_or(0) : 0;
    const int s2 = r.retested() ? r.indtest2.value_or(0) : 0;
    n[static_cast<std::size_t>(s1 + 2 * s2)] += 1;
  }
  const double total = static_cast<double>(s.rows.size()) + 4.0;
  for (double &v : n) v /= total;
  return n;
}

std::array<double, 2> interval95(double p, double se) {
  return {std::max(0.0, p - 1.959963984540054 * se), std::min(1.0, p + 1.959963984540054 * se)};
}

namespace {

void check_start(const cell4 &p) {
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(p[static_cast<std::size_t>(k)] > 0.0) || !(p[static_cast<std::size_t>(k)] < 1.0))
      throw std::invalid_argument(fmt::format(
          "starting cellp{} = {} must lie strictly between 0 and 1: EM cannot leave 0",
          k + 1, p[static_cast<std::size_t>(k)]));
    sum += p[static_cast<std::size_t>(k)];
  }
  if (std::fabs(sum - 1.0) > 1e-6)
    throw std::invalid_argument(fmt::format("starting cellp sum to {}, not 1", sum));
}

using totals4 = std::array<std::int64_t, 4>;

totals4 column_sums(const std::vector<std::int32_t> &counts, std::int32_t nind) {
  totals4 t{};
  for (std::size_t k = 0; k < 4; ++k)
    for (std::int32_t j = 0; j < nind; ++j)
      t[k] += counts[k * static_cast<std::size_t>(nind) + static_cast<std::size_t>(j)];
  return t;
}

}  // namespace

estimate_result estimate(const samplers &lib, const screening &s, const model &accuracy,
                         const estimate_options &o, const progress_factory &prog) {
  const std::string bad = validate(o.mcem);
  if (!bad.empty()) throw std::invalid_argument(bad);
  if (o.threads < 0) throw std::invalid_argument("threads must not be negative");
  validate_accuracy(accuracy, "accuracy");
  const mcem_settings &ms = o.mcem;

  estimate_result r;
  r.options = o;
  r.accuracy = accuracy;
  r.nind = static_cast<std::int32_t>(s.rows.size());
  {
    std::unordered_set<std::string> pools;
    for (const auto &row : s.rows) pools.insert(row.pool);
    r.pools = pools.size();
  }
  r.start = o.start ? *o.start : default_start(s);
  check_start(r.start);
  const double nind = static_cast<double>(r.nind);

  const tdata start = build_tdata(s, start_state::own_tests);
  chain_options co;
  co.chains = ms.chains;
  co.seed = o.seed;
  co.threads = o.threads;
  std::vector<chain> chains = make_chains(lib, start, co);
  const std::size_t nchain = chains.size();

  model m = accuracy;
  m.cellp = r.start;
  mcem_monitor monitor(ms, nind, r.start);
  int sweeps = ms.sweeps;
  std::vector<std::vector<totals4>> per_chain(nchain);
  std::vector<std::vector<std::int32_t>> counts(nchain);

  for (int iter = 1; iter <= ms.max_iter; ++iter) {
    // Equal batches, so that their means weigh alike.
    const int per_batch = (sweeps + ms.batches - 1) / ms.batches;
    const int burn = iter == 1 ? ms.first_burn : ms.burn;
    const std::int64_t chain_work = burn + std::int64_t{per_batch} * ms.batches;
    std::unique_ptr<progress> line;
    if (prog)
      line = prog(fmt::format("EM iteration {} ({} sweeps per chain)", iter, chain_work),
                  chain_work * static_cast<std::int64_t>(nchain));
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      per_chain[c].clear();
      for (int b = 0; b < ms.batches; ++b) {
        const int lead = b == 0 ? burn : 0;
        counts[c].clear();
        chains[c].tally(m, lead + per_batch, lead, counts[c], line.get());
        per_chain[c].push_back(column_sums(counts[c], r.nind));
      }
    });
    line.reset();
    std::vector<totals4> all;
    for (const auto &v : per_chain) all.insert(all.end(), v.begin(), v.end());
    const estep_summary e = summarise_batches(all, per_batch, nind);
    const mcem_monitor::decision d = monitor.update(e, per_batch * ms.batches);

    mcem_iteration it;
    it.p = e.mean;
    it.mcse = e.mcse;
    it.sweeps = per_batch * ms.batches;
    it.small = d.small;
    it.noisy = d.noisy;
    r.history.push_back(it);
    r.iterations = iter;
    r.sweeps = it.sweeps;
    r.p = e.mean;
    r.mcse = e.mcse;
    m.cellp = e.mean;
    sweeps = d.next_sweeps;
    if (d.stop) {
      r.converged = true;
      break;
    }
  }
  r.accuracy.cellp = r.p;

  // Louis's method at the estimate. The chains stand near stationarity at
  // p-hat already; a few rows are dropped all the same.
  bool boundary = false;
  for (double v : r.p) boundary = boundary || !(v > 0.0);
  r.scores = score_moments(r.p, nind);
  if (boundary) {
    r.se_problem = "an estimated cell probability is 0, on the boundary of the "
                   "parameter space, where these standard errors do not apply";
  } else {
    const std::int64_t chain_work = ms.score_burn + ms.score_sweeps;
    std::unique_ptr<progress> line;
    if (prog)
      line = prog(fmt::format("standard errors ({} sweeps per chain)", chain_work),
                  chain_work * static_cast<std::int64_t>(nchain));
    std::vector<score_moments> parts(nchain, score_moments(r.p, nind));
    parallel_for(o.threads, nchain, [&](std::size_t c) {
      const auto rows = chains[c].score(m, chain_work, line.get());
      parts[c].add(rows.data() + ms.score_burn, rows.size() - static_cast<std::size_t>(ms.score_burn));
    });
    line.reset();
    for (const auto &part : parts) r.scores.merge(part);
    r.louis = louis_information(r.p, r.scores.mean_counts(), r.scores.covariance());
    if (!r.louis.positive_definite)
      r.se_problem = fmt::format(
          "the observed information is not positive definite (smallest eigenvalue "
          "{:.3g} of the complete-data scale): the data do not identify all four "
          "cells, or more score sweeps are needed",
          r.louis.min_eigen_ratio);
  }
  for (const auto &c : chains) r.total_sweeps = c.sweeps_done();
  return r;
}

}  // namespace pairgibbs::host
