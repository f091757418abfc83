// regression_cli_test.cpp - pairgibbs regress, simulate with covariates and
// posterior --covariates through the tool: the JSON's keys and numbers
// against the toolkit's fit of the same file, and the errors' classes and
// words.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/covariates.h"
#include "host/data/screening_csv.h"
#include "host/exact/estimate.h"
#include "host/exact/regression.h"
#include "regression_fixtures.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

using json = nlohmann::json;

// The tests drive the built tool as a separate process in the scratch directory, then redo the
// same fit in this process and compare. A test that reads s.csv has to call simulate_file first;
// its fixed seed gives each test the same 3000 individuals.
class RegressCli : public test::scratch_test {
 protected:
  // File names in args are relative to dir, which is why the tests can look for the results under
  // dir / name. The empty last argument is the launcher put before the tool; the memory test calls
  // run_tool itself so that it can pass one.
  test::tool_result run(const std::string &args) {
    return test::run_tool(dir, PAIRGIBBS_TOOL, args, "");
  }
  // A screening with x1 ~ N(0, 1), x2 in {0, 1} and a factor column.
  void simulate_file() {
    // The status is asserted here so that a failed simulation shows up as such and not as a
    // puzzling error from the command that reads s.csv. The file has eight columns: the six of a
    // screening, then x1 and x2.
    ASSERT_EQ(
        run("simulate -q -n 3000 --seed 8 --standard-covariates "
            "--beta10 -2.5,0.5,0 --beta01 -3,0,0.8 --beta11 -3.5,0.3,-0.5 "
            "-o s.csv")
            .status,
        0);
  }
};

// Begins with a space because it is appended straight to a command. Its four numbers must stay
// equal to those of known below: the comparisons are exact, so a change to one of the two alone
// fails them.
constexpr const char *accuracy = " --sens 0.95,0.92 --spec 0.98,0.97";
// The cell probabilities are NaN since the regression gets its cells from the coefficients;
// arithmetic that used these by mistake would spread NaN into the results.
const model known{{0.95, 0.92}, {0.98, 0.97}, nan4()};

// The keys other programs read, and every number equal to the toolkit's
// fit of the same file (the JSON writes doubles that read back exactly).
TEST_F(RegressCli, JsonCarriesTheFitOfTheToolkit) {
  simulate_file();
  const test::tool_result r = run(std::string("regress s.csv --covariates "
                                              "x1,x2 --factor x2 --json") +
                                  accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  // Has to repeat the command's --covariates and --factor, x2 as a factor included, or the two
  // fits would have different designs.
  covariate_options o{{"x1", "x2"}, {"x2"}, false};
  const screening_with_design in =
      read_with_covariates((dir / "s.csv").string(), {}, o);
  // The reference fit, made in this process from the file the tool read. The checks below use
  // EXPECT_EQ on doubles, so both sides must run the same computation on the same input; a
  // tolerance is not needed.
  const regression_result want =
      fit_regression(in.screening, known, in.design.design);
  ASSERT_EQ(j["coefficients"].size(), 9u);
  const char *cells[] = {"10", "01", "11"};
  const char *terms[] = {"(Intercept)", "x1", "x2=1"};
  // Coefficients run through the terms within a cell: k / 3 picks the cell and k % 3 the term. For
  // k = 5 that is cell 01 and term x2=1. Level 0 of x2 is the reference and has no term of its
  // own.
  for (std::size_t k = 0; k < 9; ++k) {
    const json &c = j["coefficients"][k];
    EXPECT_EQ(c["cell"], cells[k / 3]);
    EXPECT_EQ(c["term"], terms[k % 3]);
    const coefficient &w = want.coefficients[k];
    EXPECT_EQ(c["estimate"].get<double>(), w.estimate);
    EXPECT_EQ(c["se"].get<double>(), w.se);
    EXPECT_EQ(c["z"].get<double>(), w.z);
    EXPECT_EQ(c["p"].get<double>(), w.p);
    EXPECT_EQ(c["ci95"][0].get<double>(), w.ci95[0]);
    EXPECT_EQ(c["ci95"][1].get<double>(), w.ci95[1]);
  }
  EXPECT_EQ(j["loglik"].get<double>(), want.loglik);
  EXPECT_EQ(j["deviance"].get<double>(), -2 * want.loglik);
  // The penalty is 2 per coefficient: 3 cells x 3 terms = 9 coefficients, so 18. The BIC below
  // charges log(3000) for each of the same 9, with individuals, not pools, as the sample size.
  EXPECT_EQ(j["aic"].get<double>(), -2 * want.loglik + 18);
  EXPECT_EQ(j["bic"].get<double>(), -2 * want.loglik + 9 * std::log(3000.0));
  EXPECT_EQ(j["nobs"], 3000);
  // The test is against the intercept-only model, which has 3 coefficients: 9 - 3 = 6 degrees of
  // freedom.
  EXPECT_EQ(j["lr_test"]["df"], 6);
  EXPECT_EQ(j["lr_test"]["statistic"].get<double>(), want.lr_statistic);
  EXPECT_EQ(j["lr_test"]["p"].get<double>(), want.lr_p);
  EXPECT_EQ(j["converged"], true);
  EXPECT_EQ(j["factors"][0]["levels"], json::array({"0", "1"}));
}

// With accuracies estimated: the keys estimate writes for them, every
// number the toolkit's joint fit of the same file, and the intercept-only
// fit's log-likelihood and accuracies estimate's.
TEST_F(RegressCli, EstimatedAccuraciesAreTheToolkitsAndEstimatesKeys) {
  simulate_file();
  const test::tool_result r =
      run(std::string("regress s.csv --covariates x1,x2 --json "
                      "--estimate-accuracy sens1,spec2") +
          accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  // No factor here, as the command gives none: x2 enters as a number. With its two values 0 and 1
  // that still makes three terms per cell.
  covariate_options o{{"x1", "x2"}, {}, false};
  const screening_with_design in =
      read_with_covariates((dir / "s.csv").string(), {}, o);
  regression_options ro;
  // The flags are in the order sens1, sens2, spec1, spec2, so this is the command's sens1,spec2.
  // accuracy_se has the same order, which is why spec2's standard error is read from index 3
  // below.
  ro.estimate_accuracy = {true, false, false, true};
  const regression_result want =
      fit_regression(in.screening, known, in.design.design, ro);
  EXPECT_EQ(j["free"], json::array({"sens1", "spec2"}));
  EXPECT_EQ(j["sens"][0].get<double>(), want.accuracy.sens[0]);
  // An accuracy that is not estimated comes back exactly as given on the command line, and its
  // standard error is null in the JSON, not 0, so that a reader cannot take it for a perfectly
  // precise estimate.
  EXPECT_EQ(j["sens"][1].get<double>(), 0.92);
  EXPECT_EQ(j["spec"][1].get<double>(), want.accuracy.spec[1]);
  EXPECT_EQ(j["sens_se"][0].get<double>(), want.accuracy_se[0]);
  EXPECT_TRUE(j["sens_se"][1].is_null());
  EXPECT_TRUE(j["spec_se"][0].is_null());
  EXPECT_EQ(j["spec_se"][1].get<double>(), want.accuracy_se[3]);
  EXPECT_EQ(j["loglik"].get<double>(), want.loglik);
  // 9 coefficients and the 2 estimated accuracies.
  EXPECT_EQ(j["parameters"], 11);
  // Index 4 is cell 01, term x1 (4 / 3 = 1, 4 % 3 = 1). Its standard error comes from the joint
  // fit, so this would differ if the tool reported the one for known accuracies.
  EXPECT_EQ(j["coefficients"][4]["se"].get<double>(), want.coefficients[4].se);
  EXPECT_EQ(j["unidentified"], json::array());
  // The same fit again without --json, for the text table, which must say which accuracies were
  // estimated.
  const test::tool_result table =
      run(std::string("regress s.csv --covariates x1,x2 --estimate-accuracy "
                      "sens1,spec2") +
          accuracy);
  EXPECT_NE(table.out.find("(sens1, spec2 estimated, the others known)"),
            std::string::npos)
      << table.out;
  // The value is right-aligned in ten columns with five decimals, so 0.95 would read as three
  // spaces and 0.95000. A change to the table's label or width has to be made here too.
  EXPECT_NE(table.out.find(fmt::format("sens1 sensitivity, trait 1 {:>10.5f}",
                                       want.accuracy.sens[0])),
            std::string::npos)
      << table.out;

  // Without --covariates the columns x1 and x2 are unknown to both commands and would be refused,
  // hence --extra-columns ignore.
  const std::string common =
      " --json --extra-columns ignore --estimate-accuracy sens1,spec2";
  // The exit status is not looked at: json::parse throws on output that is not JSON, which fails
  // the test. The comparisons below have tolerances because regress and estimate reach the maximum
  // in different coordinates, coefficients against cell probabilities.
  const json reg = json::parse(run("regress s.csv" + common + accuracy).out);
  const json est = json::parse(run("estimate s.csv" + common + accuracy).out);
  EXPECT_NEAR(reg["loglik"].get<double>(), est["loglik"].get<double>(),
              1e-10 * std::fabs(est["loglik"].get<double>()));
  for (const char *key : {"sens", "spec"})
    for (std::size_t t = 0; t < 2; ++t)
      EXPECT_NEAR(reg[key][t].get<double>(), est[key][t].get<double>(), 1e-8)
          << key << t;
}

// Without covariates, the model and log-likelihood are estimate's.
TEST_F(RegressCli, WithoutCovariatesItIsTheEstimate) {
  simulate_file();
  const json reg =
      json::parse(run(std::string("regress s.csv --json --extra-columns "
                                  "ignore") +
                      accuracy)
                      .out);
  const json est =
      json::parse(run(std::string("estimate s.csv --json --extra-columns "
                                  "ignore") +
                      accuracy)
                      .out);
  EXPECT_NEAR(reg["loglik"].get<double>(), est["loglik"].get<double>(),
              1e-9 * std::fabs(est["loglik"].get<double>()));
  // With an intercept alone there is no smaller model to test against, so the key is present but
  // null; the three coefficients are the intercepts of cells 10, 01 and 11.
  EXPECT_TRUE(reg["lr_test"].is_null());
  EXPECT_EQ(reg["coefficients"].size(), 3u);
}

TEST_F(RegressCli, PosteriorGivenCovariatesIsTheFitsPosterior) {
  simulate_file();
  const test::tool_result r =
      run(std::string("posterior -q s.csv --covariates x1,x2 -o post.csv") +
          accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  covariate_options o{{"x1", "x2"}, {}, false};
  const screening_with_design in =
      read_with_covariates((dir / "s.csv").string(), {}, o);
  // Filled by fit_regression through its last argument, with one posterior per individual. The
  // empty braces before it ask for default options, as the command does.
  regression_rows rows;
  fit_regression(in.screening, known, in.design.design, {}, &rows);
  std::istringstream lines(test::slurp(dir / "post.csv"));
  std::string line;
  std::getline(lines, line);
  // The header was read above, so line i of the rest belongs to row i of the screening; the test
  // relies on post.csv keeping the order of the input file.
  for (std::size_t i = 0; std::getline(lines, line); ++i) {
    std::istringstream f(line);
    std::string v;
    // The first two fields are read and dropped: v is overwritten until it holds the first of the
    // six numbers.
    std::getline(f, v, ',');
    std::getline(f, v, ',');
    // Rounding to 9 significant digits moves a number by at most half a unit in the ninth: for
    // 1.00000000 that is 5e-9, the worst relative case. The tolerance of 6e-9 is just above it, so
    // a tenth digit may differ but a ninth may not be wrong by a whole unit near 1.
    for (std::size_t k = 0; k < 6; ++k) {
      std::getline(f, v, ',');
      // 9 significant digits as written.
      EXPECT_NEAR(std::stod(v), rows.posterior[i][k],
                  6e-9 * rows.posterior[i][k])
          << i << " " << k;
    }
  }
}

// A command line that must fail, the exit status it must give and a piece of the message expected
// on stderr. The statuses used are 2 for a wrong command line and 1 for wrong data in a file. args
// is a std::string because most cases append the accuracies to it.
struct error_case {
  const char *name;
  std::string args;
  int status;
  const char *message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its reports;
// without it a case would be shown as raw bytes.
void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

// RegressCli already brings in the GoogleTest fixture class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second copy of that base.
class RegressCliErrors : public RegressCli,
                         public ::testing::WithParamInterface<error_case> {};

// The input files of all the cases are written for each one, so a case added to the list can use
// s.csv, k.csv, na.csv or split.csv without any set-up of its own.
TEST_P(RegressCliErrors, ExitWithTheirClassAndSayWhy) {
  const error_case &c = GetParam();
  simulate_file();
  std::ofstream(dir / "na.csv")
      << "id,pool,pooltest1,pooltest2,indtest1,indtest2,age\n"
         "a,P1,0,0,,,30\nb,P1,0,0,,,NA\nc,P2,0,0,,,41\n";
  // Pool P1 has one member in each clinic, for the case of a pool that spans two clusters.
  std::ofstream(dir / "split.csv")
      << "id,pool,pooltest1,pooltest2,indtest1,indtest2,clinic\n"
         "a,P1,0,0,,,north\nb,P1,0,0,,,south\nc,P2,0,0,,,south\n";
  // A screening with a cluster column, which the cases need whose error is found only once
  // --cluster itself is acceptable.
  ASSERT_EQ(run("simulate -q -n 200 --seed 3 --standard-covariates "
                "--beta10 -2,0,0 --beta01 -2,0,0 --beta11 -3,0,0 "
                "--cluster-sizes 20 --sigma 0.5,0.5,0 -o k.csv")
                .status,
            0);
  const test::tool_result r = run(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Several cases sit right at a limit: --nagq 26 is the first value past 25, and 0.4 + 0.6 = 1 is
// refused because the sum must be above 1, not equal to it. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegressCliErrors,
    ::testing::Values(
        error_case{
            "UnknownFactor",
            std::string("regress s.csv --covariates x1 --factor x3") + accuracy,
            2, "--factor x3 is not one of the --covariates columns"},
        error_case{"Missing",
                   std::string("regress na.csv --covariates age") + accuracy, 1,
                   "na.csv:3: individual \"b\" (pool \"P1\"): the covariate "
                   "age is missing"},
        error_case{"DropMissingPartOfAPool",
                   std::string("regress na.csv --covariates age "
                               "--drop-missing") +
                       accuracy,
                   1, "leaves out whole pools only"},
        error_case{"MissingColumn",
                   std::string("regress s.csv --covariates age "
                               "--extra-columns ignore") +
                       accuracy,
                   1, "missing column \"age\""},
        error_case{"OtherColumnsRefused",
                   std::string("regress s.csv") + accuracy, 1,
                   "unknown column \"x1\""},
        error_case{"CellpWithCovariates",
                   "simulate --standard-covariates --beta10 -2,0,0 --beta01 "
                   "-2,0,0 --beta11 -2,0,0 --cellp 0.7,0.1,0.1,0.1 -o t.csv",
                   2, "--cellp does not apply with covariates"},
        error_case{
            "TolInfinite",
            std::string("regress s.csv --covariates x1 --tol inf") + accuracy,
            2, "--tol must be a finite number, not \"inf\""},
        error_case{
            "TolZero",
            std::string("regress s.csv --covariates x1 --tol 0") + accuracy, 2,
            "--tol must be above 0, not 0"},
        error_case{
            "TolHuge",
            std::string("regress s.csv --covariates x1 --tol 1e300") + accuracy,
            2, "--tol must be a finite number in (0, 0.1], not 1e+300"},
        error_case{
            "NagqWithoutCluster",
            std::string("regress s.csv --covariates x1,x2 --nagq 3") + accuracy,
            2, "--nagq applies with --cluster only"},
        error_case{"EffectsWithoutCluster",
                   std::string("regress s.csv --covariates x1,x2 "
                               "--cluster-effects e.csv") +
                       accuracy,
                   2, "--cluster-effects applies with --cluster only"},
        error_case{"ClusterIsACovariate",
                   std::string("regress s.csv --covariates x1,x2 --cluster "
                               "x2") +
                       accuracy,
                   2, "--cluster x2 is also one of the --covariates"},
        error_case{"NagqTooLarge",
                   std::string("regress k.csv --covariates x1 --cluster "
                               "cluster --extra-columns ignore --nagq 26") +
                       accuracy,
                   2, "--nagq must be a whole number from 1 to 25, not 26"},
        error_case{"PoolAcrossClusters",
                   std::string("regress split.csv --cluster clinic") + accuracy,
                   1,
                   "pool \"P1\" spans two clusters: individual \"a\" is in "
                   "cluster \"north\" but \"b\" in cluster \"south\""},
        error_case{"ClusterSizesNotAddingUp",
                   "simulate -n 100 --cluster-sizes 30,30 --beta10 -2 "
                   "--beta01 -2 --beta11 -2 -o t.csv",
                   2, "--cluster-sizes add up to 60, but there are 100"},
        error_case{"SigmaWithoutClusters",
                   "simulate -n 100 --sigma 1,1,0 --beta10 -2 --beta01 -2 "
                   "--beta11 -2 -o t.csv",
                   2, "--sigma applies with --cluster-sizes only"},
        error_case{"CorrelationOutOfRange",
                   "simulate -n 100 --cluster-sizes 10 --sigma 1,1,1.5 "
                   "--beta10 -2 --beta01 -2 --beta11 -2 -o t.csv",
                   2, "correlation must be in [-1, 1], not 1.5"},
        error_case{"NotAnAccuracy",
                   std::string("regress s.csv --covariates x1,x2 "
                               "--estimate-accuracy sens1,sens3") +
                       accuracy,
                   2, "\"sens3\" is not an accuracy"},
        error_case{"AccuracyStartNoBetterThanChance",
                   "regress s.csv --covariates x1,x2 --estimate-accuracy "
                   "spec1 --sens 0.4,0.9 --spec 0.6,0.95",
                   2, "sens1 + spec1 = 0.4 + 0.6 must be above 1"},
        error_case{"AccuracyWithClusters",
                   std::string("regress k.csv --covariates x1 --cluster "
                               "cluster --estimate-accuracy all") +
                       accuracy,
                   2, "--estimate-accuracy with --cluster"},
        error_case{"BetaOfTheWrongLength",
                   "simulate --standard-covariates --beta10 -2,0 --beta01 "
                   "-2,0,0 --beta11 -2,0,0 -o t.csv",
                   2,
                   "--beta10 has 2 values, but the model has 3 terms: "
                   "(Intercept), x1, x2"}),
    [](const auto &c) { return std::string(c.param.name); });

// The clustered fit through the tool: the JSON's numbers the toolkit's,
// each cluster's modes in --cluster-effects, written with the fitted
// values as one commit, and simulate's clusters nested as asked.
TEST_F(RegressCli, ClusteredFitWritesItsClustersEffects) {
  // Clusters of 60 and 90 in turn, 1500 individuals in all (-n left out).
  std::string sizes;
  // Only the first size goes without a comma, giving 60,90,60,90 and so on: 10 x 60 + 10 x 90 =
  // 1500. With -n left out, the number of individuals comes from this sum.
  for (int k = 0; k < 20; ++k) sizes += k == 0 ? "60" : k % 2 ? ",90" : ",60";
  ASSERT_EQ(run("simulate -q --seed 4 --standard-covariates "
                "--beta10 -2.5,0.5,0 --beta01 -3,0,0.8 --beta11 -3.5,0.3,-0.5 "
                "--cluster-sizes " +
                sizes + " --sigma 0.9,0.7,0.3 -o k.csv")
                .status,
            0);
  // The JSON goes to fit.json through -o here, so it is read from the file and not from r.out. One
  // command writes three files, and all three are looked at below.
  const test::tool_result r =
      run(std::string("regress k.csv --covariates x1,x2 --cluster cluster "
                      "--nagq 5 --json --cluster-effects e.csv --fitted "
                      "f.csv -o fit.json") +
          accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(test::slurp((dir / "fit.json").string()));
  covariate_options o{{"x1", "x2"}, {}, false};
  // The last argument names the cluster column; its labels come back in design.cluster, one per
  // individual in file order, apart from the covariates.
  const screening_with_design in =
      read_with_covariates((dir / "k.csv").string(), {}, o, {}, "cluster");
  ASSERT_EQ(in.design.cluster.size(), 1500u);
  // Rows count from 0: C1 has rows 0 to 59, C2 the next 90, rows 60 to 149, and C3 starts at 150.
  // The checks are on both sides of each change of cluster.
  EXPECT_EQ(in.design.cluster[59], "C1");
  EXPECT_EQ(in.design.cluster[60], "C2");
  EXPECT_EQ(in.design.cluster[149], "C2");
  EXPECT_EQ(in.design.cluster[150], "C3");
  // Pools of 5 within clusters: the 12th pool is the first of C2.
  EXPECT_EQ(in.screening.rows()[60].pool, "P13");
  // C1's 60 individuals make 60 / 5 = 12 pools, P1 to P12, so row 59 is in P12 and row 60 opens
  // P13. Pool numbers run on across clusters, and no pool is shared by C1 and C2.
  EXPECT_EQ(in.screening.rows()[59].pool, "P12");
  clustered_options co;
  // Must equal the command's --nagq 5: the number of quadrature points changes the approximated
  // log-likelihood, and the comparisons below are exact.
  co.nagq = 5;
  const clustered_result want = fit_clustered_regression(
      in.screening, known, in.design.design, in.design.cluster, co);
  EXPECT_EQ(j["nclusters"], want.nclusters);
  EXPECT_EQ(j["nagq"], 5);
  EXPECT_EQ(j["loglik"].get<double>(), want.fit.loglik);
  EXPECT_EQ(j["random_effects"]["sd"][0].get<double>(), want.sd[0]);
  EXPECT_EQ(j["random_effects"]["cor"].get<double>(), want.cor);
  EXPECT_EQ(j["lr_test_clusters"]["p"].get<double>(), want.lr_p);
  EXPECT_EQ(j["coefficients"][4]["se"].get<double>(),
            want.fit.coefficients[4].se);
  std::istringstream effects(test::slurp((dir / "e.csv").string()));
  std::string line;
  std::getline(effects, line);
  EXPECT_EQ(line, "cluster,individuals,b1,se1,b2,se2");
  std::getline(effects, line);
  EXPECT_EQ(line.substr(0, 6), "C1,60,");
  // Starts at 1 because the line of C1 has just been read; the header is not counted, so the total
  // is the number of clusters.
  std::size_t lines = 1;
  while (std::getline(effects, line)) ++lines;
  EXPECT_EQ(lines, want.nclusters);
  EXPECT_TRUE(std::filesystem::exists(dir / "f.csv"));
}

// Separated data are an input error (exit 1) whose message names every
// runaway coefficient as CELL:TERM.
TEST_F(RegressCli, SeparationNamesEveryRunawayCoefficient) {
  // Gives a screening f.s with its design f.x, and in f.emptied the number of individuals in the
  // level that has no trait 2.
  test::separated f = test::level_without_trait2(60, 2);
  text_column g{"g", {}, {}};
  for (std::size_t i = 0; i < f.x.rows(); ++i) {
    const double *row = f.x.row(i);
    // Turns the design's two indicator columns back into a text factor: column 2 marks c, column 1
    // marks b, and neither means a, the reference level. The tool has to rebuild the same design
    // from the text, with terms g=b and g=c.
    g.values.push_back(row[2] == 1 ? "c" : row[1] == 1 ? "b" : "a");
    g.missing.push_back(0);
  }
  f.s.extra = {g};
  {
    // The inner block closes the stream, so the file is complete before the tool opens it.
    std::ofstream out(dir / "lev.csv");
    write_screening(out, f.s);
  }
  const test::tool_result r =
      run(std::string("regress lev.csv --covariates g --factor g") + accuracy);
  EXPECT_EQ(r.status, 1) << r.err;
  // Cells 01 and 11 are the two with trait 2. As level c has none, the fit pushes both
  // probabilities towards 0 there, and their coefficients for g=c towards -infinity; both must be
  // named, not just the first one found.
  EXPECT_NE(r.err.find("01:g=c (to -infinity) and 11:g=c (to -infinity) run "
                       "off"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(fmt::format("empty for the {} individuals with g=c",
                                   f.emptied)),
            std::string::npos)
      << r.err;
}

// A regression whose information matrices cannot fit is refused before the
// work, saying what the memory is for and how much; under ulimit -v, so
// that a missing check could not run away either. A factor with a level
// per individual: 3001 terms, 9003 coefficients.
TEST_F(RegressCli, TooManyCoefficientsForTheMemoryAreRefusedFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory cannot be mapped under ulimit -v.
  GTEST_SKIP() << "the tool is built with a sanitizer";
#endif
  {
    // 3001 levels give an intercept and 3000 indicators, 3001 terms, and 3 x 3001 = 9003
    // coefficients. One matrix of 9003 x 9003 doubles of 8 bytes is 648,432,072 bytes, the 648 MB
    // of the message.
    std::ofstream out(dir / "levels.csv");
    out << "id,pool,pooltest1,pooltest2,indtest1,indtest2,g\n";
    for (int i = 0; i < 3001; ++i)
      out << "I" << i << ",P" << i << ",0,0,,,L" << i << "\n";
  }
  // sh -c takes the first word after its script as $0, here the tool, and the rest as "$@"; exec
  // then replaces the shell with the tool under the limit. ulimit -v counts units of 1024 bytes,
  // so 2000000 is 2.048e9 bytes, printed as 2.0 GB. Status 4 sets this refusal apart from wrong
  // input (1) and wrong usage (2).
  const test::tool_result r = test::run_tool(
      dir, PAIRGIBBS_TOOL,
      std::string("regress levels.csv --covariates g --factor g") + accuracy,
      "sh -c 'ulimit -v 2000000 && exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.status, 4) << r.err;
  for (const char *words :
       {"the regression's 9003 coefficients (3 cells x 3001 terms) need",
        "their information matrix, 9003 x 9003 doubles (648 MB)",
        "more than the 2.0 GB of memory here"})
    EXPECT_NE(r.err.find(words), std::string::npos) << words << "\n" << r.err;
  // With clusters too, before the fit without them.
  {
    std::ofstream out(dir / "clinics.csv");
    out << "id,pool,pooltest1,pooltest2,indtest1,indtest2,g,clinic\n";
    // i / 10 is a whole-number division: 0 to 3000 give clinics C0 to C300, 301 clusters, the last
    // with one individual. The 9006 parameters are the 9003 coefficients and 3 for the random
    // effects, two standard deviations and a correlation.
    for (int i = 0; i < 3001; ++i)
      out << "I" << i << ",P" << i << ",0,0,,,L" << i << ",C" << i / 10 << "\n";
  }
  const test::tool_result c = test::run_tool(
      dir, PAIRGIBBS_TOOL,
      std::string("regress clinics.csv --covariates g --factor g --cluster "
                  "clinic") +
          accuracy,
      "sh -c 'ulimit -v 2000000 && exec \"$0\" \"$@\"'");
  EXPECT_EQ(c.status, 4) << c.err;
  EXPECT_NE(c.err.find("the clustered regression's 9006 parameters over 3001 "
                       "individuals in 301 clusters need"),
            std::string::npos)
      << c.err;
}

// A dropped pool is said on stderr, and the fit runs on the rest.
TEST_F(RegressCli, DropMissingSaysHowMany) {
  // Both ways of writing a missing value, NA and an empty field. Since both members of Q1 lack an
  // age, the whole pool can go, unlike P1 in the error cases.
  std::ofstream(dir / "na.csv")
      << "id,pool,pooltest1,pooltest2,indtest1,indtest2,age\n"
         "a,Q1,1,0,0,0,NA\nb,Q1,1,0,1,0,\n";
  simulate_file();
  // Add the simulated rows with an age, pools kept whole.
  std::ifstream in(dir / "s.csv");
  // Opened to append, so the header and pool Q1 written above stay; the header of s.csv is skipped
  // below to keep a single one.
  std::ofstream out(dir / "na.csv", std::ios::app);
  std::string line;
  std::getline(in, line);
  for (int i = 0; std::getline(in, line); ++i) {
    std::istringstream f(line);
    // Eight fields for the eight columns of s.csv; the first six are copied, and x1 and x2 give
    // way to an age from 20 to 69. Rows are copied in order with their pool names, so the pools
    // stay whole.
    std::string fields[8];
    for (std::string &v : fields) std::getline(f, v, ',');
    out << fields[0] << "," << fields[1] << "," << fields[2] << "," << fields[3]
        << "," << fields[4] << "," << fields[5] << "," << 20 + i % 50 << "\n";
  }
  // out is still in scope when the tool runs, so it is closed by hand; otherwise the last rows
  // could still be in its buffer.
  out.close();
  const test::tool_result r =
      run(std::string("regress na.csv --covariates age --drop-missing --json") +
          accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("left out 2 individuals in 1 pools"), std::string::npos)
      << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["dropped"], 2);
  // 3002 individuals in the file less the 2 dropped: the sample size counts those fitted.
  EXPECT_EQ(j["nobs"], 3000);
}

// The block after docs/analyses.md's regress command is the tool's output.
TEST_F(RegressCli, DocExampleIsTheRealOutput) {
  const std::string readme = test::slurp(PAIRGIBBS_ANALYSES_DOC);
  const auto command = readme.find("pairgibbs regress covariates.csv");
  // The inner find gets the fence that closes the command's block, and + 4 steps over its three
  // backticks and newline; the outer find gets the fence that opens the output block. That one
  // must be bare, since a fence with a language name does not match and would be passed over.
  const auto open = readme.find("```\n", readme.find("```\n", command) + 4);
  const auto close = readme.find("```\n", open + 4);
  // Both checks are needed: if the command is not found, npos + 4 wraps round to 3 and the search
  // could settle on some other block near the top of the document.
  ASSERT_NE(command, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  // These options make the data behind the documented numbers; changing them, or the accuracies
  // above, means replacing the block in the document as well.
  ASSERT_EQ(run("simulate -q -n 5000 --standard-covariates --beta10 "
                "-2.5,0.6,0 --beta01 -3,0,0.8 --beta11 -3.5,0.4,0.5 --seed 7 "
                "-o covariates.csv")
                .status,
            0);
  const test::tool_result r =
      run(std::string("regress -q covariates.csv --covariates x1,x2 --factor "
                      "x2") +
          accuracy);
  ASSERT_EQ(r.status, 0) << r.err;
  // The text between the fences, with its last newline: for open = 100 and close = 180 it starts
  // at 104 and has 76 characters, ending at 179. The comparison is exact, spaces included.
  EXPECT_EQ(readme.substr(open + 4, close - open - 4), r.out);
}

}  // namespace
}  // namespace pairgibbs::host
