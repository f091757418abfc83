// regression_fixtures.h - screenings without a finite regression maximum,
// built outcome by outcome so that what makes them separated is certain:
// a factor level with no trait-2 positive at all, and trait 2 positive
// exactly where x > 0 (its tests error-free, trait 1's not).
#ifndef PAIRGIBBS_TESTS_HOST_REGRESSION_FIXTURES_H
#define PAIRGIBBS_TESTS_HOST_REGRESSION_FIXTURES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/screening.h"

namespace pairgibbs::host::test {

struct separated {
  screening s;
  design_matrix x;
  std::int64_t emptied = 0;  // individuals whose trait-2 cells are empty
  std::int64_t others = 0;   // the rest
};

// A test outcome for a truly positive (or negative) individual or pool.
inline int outcome(std::mt19937_64 &rng, bool positive, double sens,
                   double spec) {
  const double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return positive ? u < sens : u >= spec;
}

// Pools of 4 of one level each of g (a, b, c in turn; a is the reference),
// with the accuracies 0.95, 0.92 and 0.98, 0.97. Levels a and b have all
// four cells; level c has none with trait 2, and its pools' and members'
// trait-2 outcomes are all negative.
inline separated level_without_trait2(int pools, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  separated f;
  f.x.terms = {"(Intercept)", "g=b", "g=c"};
  const double sens[2] = {0.95, 0.92}, spec[2] = {0.98, 0.97};
  for (int j = 0; j < pools; ++j) {
    const int level = j % 3;
    const std::vector<double> cellp =
        level == 2 ? std::vector<double>{0.8, 0.2, 0, 0}
                   : std::vector<double>{0.7, 0.12, 0.1, 0.08};
    std::discrete_distribution<int> cell(cellp.begin(), cellp.end());
    int status[4][2];
    bool any[2] = {false, false};
    for (auto &st : status) {
      const int c = cell(rng);
      st[0] = c & 1;
      st[1] = c >> 1;
      any[0] = any[0] || st[0];
      any[1] = any[1] || st[1];
    }
    const int pt1 = outcome(rng, any[0], sens[0], spec[0]);
    const int pt2 = level == 2 ? 0 : outcome(rng, any[1], sens[1], spec[1]);
    for (int m = 0; m < 4; ++m) {
      screening_row r;
      r.id = "I" + std::to_string(4 * j + m);
      r.pool = "P" + std::to_string(j);
      r.pooltest1 = pt1;
      r.pooltest2 = pt2;
      if (r.retested()) {
        r.indtest1 = outcome(rng, status[m][0], sens[0], spec[0]);
        r.indtest2 =
            level == 2 ? 0 : outcome(rng, status[m][1], sens[1], spec[1]);
      }
      f.s.rows.push_back(r);
      f.x.values.insert(f.x.values.end(),
                        {1.0, level == 1 ? 1.0 : 0.0, level == 2 ? 1.0 : 0.0});
      (level == 2 ? f.emptied : f.others) += 1;
    }
  }
  return f;
}

// Pools of 4; x from 0.3 to 2 or from -2 to -0.3 (a third positive);
// trait 2 is positive exactly where x > 0 and its tests never err, trait 1
// (prevalence 0.1) is tested with sensitivity 0.95 and specificity 0.98.
inline separated trait2_where_x_positive(int pools, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> size(0.3, 2), u(0, 1);
  separated f;
  f.x.terms = {"(Intercept)", "x"};
  for (int j = 0; j < pools; ++j) {
    double x[4];
    int status[4][2];
    bool any[2] = {false, false};
    for (int m = 0; m < 4; ++m) {
      x[m] = size(rng) * (u(rng) < 1.0 / 3 ? 1 : -1);
      status[m][0] = u(rng) < 0.1;
      status[m][1] = x[m] > 0;
      any[0] = any[0] || status[m][0];
      any[1] = any[1] || status[m][1];
    }
    const int pt1 = outcome(rng, any[0], 0.95, 0.98);
    for (int m = 0; m < 4; ++m) {
      screening_row r;
      r.id = "I" + std::to_string(4 * j + m);
      r.pool = "P" + std::to_string(j);
      r.pooltest1 = pt1;
      r.pooltest2 = any[1];
      if (r.retested()) {
        r.indtest1 = outcome(rng, status[m][0], 0.95, 0.98);
        r.indtest2 = status[m][1];
      }
      f.s.rows.push_back(r);
      f.x.values.insert(f.x.values.end(), {1.0, x[m]});
      (x[m] < 0 ? f.emptied : f.others) += 1;
    }
  }
  return f;
}

}  // namespace pairgibbs::host::test

#endif
