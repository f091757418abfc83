// linear_program_test.cpp - the null space and the box-cut cone's best
// direction that the regression's search for separation stands on, on
// problems small enough to solve by hand.
#include "host/util/linear_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pairgibbs::host {
namespace {

double dot(const double *a, const double *b, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Every basis vector is of length 1, orthogonal to the others and to every
// row, and there are as many as the rows leave.
TEST(NullSpace, IsAnOrthonormalBasisOfWhatTheRowsLeave) {
  struct null_case {
    const char *name;
    std::vector<double> rows;
    std::size_t n, dimension;
  };
  const null_case cases[] = {
      {"one row in 3-space", {1, 1, 0}, 3, 2},
      {"the identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 0},
      {"a repeated row", {1, -2, 0, 2, -4, 0}, 3, 2},
      {"rows in a plane", {1, 0, 1, 0, 1, 1, 1, 1, 2}, 3, 1},
      {"no rows", {}, 2, 2},
      {"a row of zeros", {0, 0}, 2, 2},
  };
  for (const null_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> b = null_space(c.rows, c.n);
    ASSERT_EQ(b.size(), c.dimension * c.n);
    for (std::size_t k = 0; k < c.dimension; ++k) {
      const double *v = b.data() + k * c.n;
      EXPECT_NEAR(dot(v, v, c.n), 1, 1e-12);
      for (std::size_t l = 0; l < k; ++l)
        EXPECT_NEAR(dot(v, b.data() + l * c.n, c.n), 0, 1e-12);
      for (std::size_t r = 0; r * c.n < c.rows.size(); ++r)
        EXPECT_NEAR(dot(v, c.rows.data() + r * c.n, c.n), 0, 1e-12);
    }
  }
}

// max c'y over A y >= 0 and |y_k| <= 1: the value, and a maximiser that
// is feasible and attains it.
TEST(BoxCone, FindsTheBestDirection) {
  struct lp_case {
    const char *name;
    std::vector<double> a;
    std::size_t m;
    std::vector<double> c;
    double value;
  };
  const lp_case cases[] = {
      {"no constraint: the box's corner", {}, 2, {1, -2}, 3},
      {"y1 >= y2", {1, -1}, 2, {1, 1}, 2},
      {"y1 <= 0 caps y1", {-1, 0}, 2, {1, 1}, 1},
      {"a cone of only 0", {1, 0, -1, 0, 0, 1, 0, -1}, 2, {1, 1}, 0},
      {"y1 >= y2 >= y3, pushing y3 down",
       {1, -1, 0, 0, 1, -1},
       3,
       {0, 0, -1},
       1},
      {"degenerate: one row many times",
       {1, -1, 1, -1, 1, -1, 1, -1},
       2,
       {-1, 1},
       0},
      {"y1 + y2 >= 0 with c along -y1", {1, 1}, 2, {-1, 0}, 1},
      {"y2 <= -2 y1: the box binds y2 at -1", {-2, -1}, 2, {1, 0}, 0.5},
  };
  for (const lp_case &c : cases) {
    SCOPED_TRACE(c.name);
    const box_cone_optimum o = maximise_over_box_cone(c.a, c.m, c.c);
    ASSERT_TRUE(o.found);
    EXPECT_NEAR(o.value, c.value, 1e-12);
    EXPECT_NEAR(dot(o.y.data(), c.c.data(), c.m), c.value, 1e-12);
    for (double v : o.y) EXPECT_LE(std::fabs(v), 1 + 1e-12);
    for (std::size_t r = 0; r * c.m < c.a.size(); ++r)
      EXPECT_GE(dot(c.a.data() + r * c.m, o.y.data(), c.m), -1e-12);
  }
}

}  // namespace
}  // namespace pairgibbs::host
