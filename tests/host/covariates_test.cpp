// covariates_test.cpp - covariate columns read from the screening CSV into
// a design matrix: numbers, factors, and the values it must refuse.
#include "host/data/covariates.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/screening_csv.h"
#include "host/util/errors.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

// Two pools of two and one of one; age numeric, sex and site categories.
const char *const base =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2,age,sex,site\n"
    "a,P1,0,0,,,31,F,10\n"
    "b,P1,0,0,,,45.5,M,9\n"
    "c,P2,1,0,1,0,+2e1,M,10\n"
    "d,P2,1,0,0,0,60,F,9\n"
    "e,P3,0,0,,,28,F,100\n";

screening read(const std::string &csv, const covariate_options &o) {
  std::istringstream in(csv);
  read_options ro;
  ro.ignore_extra_columns = true;  // the columns a case does not use
  ro.keep_columns = o.columns;
  return read_screening(in, "t.csv", ro);
}

TEST(Covariates, NumbersAsTheyAreFactorsAsTreatmentContrasts) {
  // The three parts are the columns to read, those of them to treat as factors, and whether pools
  // with missing values are dropped. The terms follow the order of the columns, and age stays
  // numeric because the second list leaves it out.
  covariate_options o{{"age", "sex", "site"}, {"sex", "site"}, false};
  screening s = read(base, o);
  const covariate_design d = build_design(s, o);
  // Levels sort as text (F < M), or as numbers when all are (9 < 10 < 100).
  const std::vector<std::string> terms = {"(Intercept)", "age", "sex=M",
                                          "site=10", "site=100"};
  EXPECT_EQ(d.design.terms, terms);
  ASSERT_EQ(d.factors.size(), 2u);
  // Only the factors are recorded here, not the numeric columns, so index 1 is site although it is
  // the third covariate.
  EXPECT_EQ(d.factors[1].levels, (std::vector<std::string>{"9", "10", "100"}));
  // One row of five values per individual, in the order of the terms. The first levels, F and 9,
  // have no column and show as zeros: c has age +2e1 = 20, sex M = 1 and site 10 = 1, 0, while b
  // at site 9 has 0, 0. The values are all exact in a double, so plain equality is enough.
  const std::vector<double> want = {1, 31,   0, 1, 0,  // a
                                    1, 45.5, 1, 0, 0,  // b
                                    1, 20,   1, 1, 0,  // c
                                    1, 60,   0, 0, 0,  // d
                                    1, 28,   0, 0, 1};
  EXPECT_EQ(d.design.values, want);
  EXPECT_EQ(d.dropped, 0);
}

struct refusal_case {
  const char *name;
  std::string csv;
  covariate_options o;
  const char *message;  // a part of the error's text
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure, instead of the raw bytes of the struct.
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class CovariateRefusals : public ::testing::TestWithParam<refusal_case> {};

// Reading and building share one try block, since a case may be refused at either step. Another
// exception type is not caught here and fails the test. Matching a part of the message lets a case
// give only the words it is about.
TEST_P(CovariateRefusals, SayWhereAndWhy) {
  const refusal_case &c = GetParam();
  try {
    screening s = read(c.csv, c.o);
    build_design(s, c.o);
    FAIL() << "no error";
  } catch (const input_error &e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << e.what();
  }
}

// The line must have base's nine columns and end with its own newline.
std::string with_row(const std::string &line) { return base + line; }

// The last argument names each test after its case, so the names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Values, CovariateRefusals,
    ::testing::Values(
        refusal_case{"Missing",
                     with_row("f,P4,0,0,,,NA,F,9\n"),
                     {{"age"}, {}, false},
                     "t.csv:7: individual \"f\" (pool \"P4\"): the covariate "
                     "age is missing; give every individual a value, or "
                     "--drop-missing"},
        refusal_case{"MissingEmpty",
                     with_row("f,P4,0,0,,,,F,9\n"),
                     {{"sex", "age"}, {"sex"}, false},
                     "t.csv:7: individual \"f\" (pool \"P4\"): the covariate "
                     "age is missing"},
        refusal_case{"NotANumber",
                     with_row("f,P4,0,0,,,forty,F,9\n"),
                     {{"age"}, {}, false},
                     "t.csv:7: individual \"f\" (pool \"P4\"): the covariate "
                     "age must be a finite number, not \"forty\" (name the "
                     "column with --factor"},
        refusal_case{"NotFinite",
                     with_row("f,P4,0,0,,,inf,F,9\n"),
                     {{"age"}, {}, false},
                     "must be a finite number, not \"inf\""},
        refusal_case{"PartOfAPoolDropped",
                     with_row("f,P3,0,0,,,NA,F,9\n"),
                     {{"age"}, {}, true},
                     "t.csv:7: individual \"f\" (pool \"P3\"): the covariate "
                     "age is missing, but individual \"e\" of the same pool "
                     "has all its covariates; --drop-missing leaves out "
                     "whole pools only"},
        refusal_case{"SingleLevelFactor",
                     "id,pool,pooltest1,pooltest2,indtest1,indtest2,sex\n"
                     "a,P1,0,0,,,F\nb,P1,0,0,,,F\n",
                     {{"sex"}, {"sex"}, false},
                     "the factor sex has a single level, \"F\""},
        refusal_case{"MissingColumn",
                     base,
                     {{"weight"}, {}, false},
                     "missing column \"weight\""},
        // A factor with no row has no level, not even a first one.
        refusal_case{"FactorWithoutRows",
                     "id,pool,pooltest1,pooltest2,indtest1,indtest2,sex\n",
                     {{"sex"}, {"sex"}, false},
                     "t.csv: no individuals after the header"},
        refusal_case{"EveryPoolDropped",
                     "id,pool,pooltest1,pooltest2,indtest1,indtest2,sex\n"
                     "a,P1,0,0,,,NA\nb,P2,0,0,,,\n",
                     {{"sex"}, {"sex"}, true},
                     "every pool has an individual with a missing covariate, "
                     "so --drop-missing leaves none of the 2 individuals"}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(Covariates, DropMissingLeavesOutWholePoolsAndSaysHowMany) {
  const covariate_options o{{"age", "sex"}, {"sex"}, true};
  // f lacks only its age and g only its sex, both in pool P4: together they count as two
  // individuals dropped but one pool.
  screening s = read(with_row("f,P4,0,0,,,NA,F,9\ng,P4,0,0,,,33,,9\n"), o);
  const covariate_design d = build_design(s, o);
  EXPECT_EQ(d.dropped, 2);
  EXPECT_EQ(d.dropped_pools, 1);
  // build_design edits s itself: the rows and the kept columns must shrink together, or the design
  // would no longer line up with the individuals. The last one left is e, aged 28.
  ASSERT_EQ(s.rows.size(), 5u);
  EXPECT_EQ(s.rows[4].id, "e");
  EXPECT_EQ(d.design.rows(), 5u);
  EXPECT_EQ(s.extra[0].values[4], "28");
}

// These are errors of usage, found without any data: a column given twice, a factor that is not
// among the columns, and a column the screening format already uses.
TEST(Covariates, OptionsAreChecked) {
  EXPECT_THROW(check(covariate_options{{"age", "age"}, {}, false}),
               usage_error);
  EXPECT_THROW(check(covariate_options{{"age"}, {"sex"}, false}), usage_error);
  EXPECT_THROW(check(covariate_options{{"pool"}, {}, false}), usage_error);
  EXPECT_NO_THROW(check(covariate_options{{"age", "sex"}, {"sex"}, false}));
}

// The delta-method SEs of the fitted cells and traits against a central
// finite difference of fitted_cells, over a few rows and coefficients
// (p = 2, an intercept and a covariate) and a covariance with correlations
// across cells.
TEST(Covariates, FittedCellSesAreTheDeltaMethodOfTheCells) {
  const std::vector<double> beta = {-2.0, 0.4, -1.5, -0.3, -3.0, 0.8};
  std::vector<double> cov(36);
  // Variances of 0.04, and covariances that fade with distance: 0.005 between neighbours, about
  // 0.0017 between the first and last. Each diagonal entry exceeds the sum of the others in its
  // row, so the matrix is positive definite and v below stays positive.
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      cov[i * 6 + j] =
          (i == j ? 0.04 : 0.01) / (1.0 + std::abs(double(i) - double(j)));
  const std::array<std::array<double, 2>, 3> rows = {
      {{1.0, 0.0}, {1.0, 2.5}, {1.0, -1.0}}};
  for (const auto &x : rows) {
    // Gradient of output k by the six coefficients, by central differences.
    std::array<std::array<double, 6>, 6> g{};
    const double h = 1e-6;
    for (std::size_t m = 0; m < 6; ++m) {
      std::vector<double> up = beta, down = beta;
      up[m] += h;
      down[m] -= h;
      const cell4 a = fitted_cells(x.data(), 2, up.data());
      const cell4 b = fitted_cells(x.data(), 2, down.data());
      // The four cells, then the two traits' totals; cell 3 has both traits and enters both sums.
      // Differentiating the sums themselves brings in the covariance between cells, which adding
      // up the cells' variances would miss.
      const double va[6] = {a[0], a[1], a[2], a[3], a[1] + a[3], a[2] + a[3]};
      const double vb[6] = {b[0], b[1], b[2], b[3], b[1] + b[3], b[2] + b[3]};
      for (std::size_t k = 0; k < 6; ++k) g[k][m] = (va[k] - vb[k]) / (2 * h);
    }
    const std::array<double, 6> se =
        fitted_cells_se(x.data(), 2, beta.data(), cov.data());
    // The variance of output k is g[k]' cov g[k], the double sum over all pairs of coefficients.
    for (std::size_t k = 0; k < 6; ++k) {
      double v = 0;
      for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j)
          v += g[k][i] * cov[i * 6 + j] * g[k][j];
      EXPECT_NEAR(se[k], std::sqrt(v), 1e-8 * std::sqrt(v) + 1e-12)
          << "row (" << x[0] << ", " << x[1] << "), output " << k;
    }
  }
  // No covariance, no SE; a zero covariance, a zero SE.
  std::vector<double> none(36, std::nan(""));
  EXPECT_TRUE(std::isnan(
      fitted_cells_se(rows[0].data(), 2, beta.data(), none.data())[1]));
  std::vector<double> zero(36, 0.0);
  // Index 4 is the first trait's total, so the zero is checked on a sum of cells too.
  EXPECT_EQ(fitted_cells_se(rows[1].data(), 2, beta.data(), zero.data())[4],
            0.0);
}

}  // namespace
}  // namespace pairgibbs::host
