// profile_path.h - the profile likelihood-ratio intervals of both exact
// routes (accuracies known, and the joint MLE), from one code: the cells'
// constraint faces, the maximisations along a profile warm-started one from
// the next, the ends checked from every start of the main maximisation, and
// the interval's two ends (util/profile_end.h). Each route gives its own
// maximiser through a route type:
//
//   struct Route {
//     using point = ...;     // a feasible point of the route's parameters
//     using problem = ...;   // one maximisation's constraints
//     using solution = ...;  // with point x, double loglik, bool converged
//     // The problem with parameter `what` held at v: cell k (0..3), the
//     // prevalence of trait t (4 + t), or another parameter (6 + j).
//     problem at(int what, double v) const;
//     // The maximum from `start` made feasible for q.
//     solution maximise(const problem &q, const point &start) const;
//   };
#ifndef PAIRGIBBS_HOST_EXACT_PROFILE_PATH_H
#define PAIRGIBBS_HOST_EXACT_PROFILE_PATH_H

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/util/profile_end.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// Cells in at most two groups whose total probabilities are fixed: the
// simplex (one group of mass 1), or the face where a cell or a prevalence
// is held at a value.
struct cell_groups {
  std::array<int, 4> group{};
  std::array<double, 2> mass{1, 0};
};

// The cells with cell `what` (0..3) or the prevalence of trait what - 3
// (what 4, 5) held at v.
cell_groups hold_cells(int what, double v);

// p made feasible: each group scaled to its mass (spread evenly when the
// group has none).
cell4 project_cells(cell4 p, const cell_groups &c);

// The maximisations along one side of one profile, each warm-started from
// the one before.
template <typename Route>
struct profile_path {
  using point = typename Route::point;
  using solution = typename Route::solution;
  const Route &route;
  int what;
  double top_loglik;  // the estimate's
  point mle;
  point warm;
  // The starts of the main maximisation, from each of which an end may be
  // checked; none for a route with one start.
  const std::vector<point> &starts;

  // The profile log-likelihood at v. NaN where neither the last point nor
  // the estimate leads to a maximum that meets the KKT conditions: a fall
  // in the likelihood that is only the maximiser's would put the end too
  // close. Where the likelihood is flat at the top (no fall at all),
  // rounding may stop the maximiser short of the KKT tolerance with
  // nothing left to gain.
  double loglik(double v) {
    const auto q = route.at(what, v);
    solution s = route.maximise(q, warm);
    if (!s.converged) {
      const solution again = route.maximise(q, mle);
      if (again.converged || again.loglik > s.loglik) s = again;
    }
    if (std::isinf(s.loglik)) return s.loglik;
    const bool top =
        s.loglik >= top_loglik - 1e-12 * (1 + std::fabs(top_loglik));
    if (!s.converged && !top) return std::numeric_limits<double>::quiet_NaN();
    warm = s.x;
    return s.loglik;
  }

  // The best converged maximum at v from every start: where the path from
  // the estimate has followed a lower branch of the likelihood, one of
  // them finds the higher one. NaN log-likelihood when none converged.
  solution best_of_starts(double v) const {
    const auto q = route.at(what, v);
    solution best;
    best.loglik = std::numeric_limits<double>::quiet_NaN();
    for (const point &x : starts) {
      const solution s = route.maximise(q, x);
      if (s.converged && !(s.loglik <= best.loglik)) best = s;
    }
    return best;
  }
};

// An end found along the path, checked from every start: where another
// branch of the likelihood is higher there (by more than 1e-7 in twice the
// log-likelihood), the search goes on outwards along that branch.
template <typename Route>
double checked_end(profile_path<Route> &path, profile_search search,
                   double end) {
  for (int round = 0; round < 8; ++round) {
    if (!std::isfinite(end) || end == search.outside) return end;
    const auto b = path.best_of_starts(end);
    if (!(2 * (search.loglik_max - b.loglik) < search.critical - 1e-7))
      return end;
    path.warm = b.x;
    search.inside = end;
    search.inside_loglik = b.loglik;
    end = profile_end(search, [&](double u) { return path.loglik(u); });
  }
  return end;
}

// What one interval is searched from: the parameter's value at the
// estimate and the bounds of its range, the first step outwards (the Wald
// half-width, say), the estimate's log-likelihood and point, and the
// chi-square(1) quantile at the interval's level.
template <typename Route>
struct profile_ask {
  int what = 0;
  double value = 0;
  std::array<double, 2> bounds{0, 1};
  double step = 0;
  double loglik_max = 0;
  double critical = 0;
  typename Route::point mle{};
};

// The interval's two ends, each searched from the estimate towards its
// bound along a path warm-started from the estimate; where check(ends)
// says so, each end is checked from every start (checked_end).
template <typename Route, typename Check>
interval profile_interval(const Route &route, const profile_ask<Route> &a,
                          const std::vector<typename Route::point> &starts,
                          Check &&check) {
  profile_search search;
  search.loglik_max = a.loglik_max;
  search.critical = a.critical;
  search.inside = a.value;
  search.step = a.step;
  std::vector<profile_path<Route>> path;
  path.reserve(2);
  std::array<profile_search, 2> searches{search, search};
  interval ends{};
  for (std::size_t side = 0; side < 2; ++side) {
    path.push_back({route, a.what, a.loglik_max, a.mle, a.mle, starts});
    searches[side].outside = a.bounds[side];
    ends[side] = profile_end(searches[side],
                             [&](double u) { return path[side].loglik(u); });
  }
  if (!starts.empty() && check(ends))
    for (std::size_t side = 0; side < 2; ++side)
      ends[side] = checked_end(path[side], searches[side], ends[side]);
  return ends;
}

// The note's sentence on profile ends not given (NaN), with each quantity
// called by its name; "" when every one is given.
std::string missing_profiles_note(const std::vector<std::string> &names);

}  // namespace pairgibbs::host

#endif
