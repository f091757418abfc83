// accuracy_cli_test.cpp - accuracies not known, through the tool: known
// accuracies unchanged, the JSON keys of both routes, the draws file, the
// posterior at the joint MLE, and bad options refused with exit status 2
// and nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "support.h"

namespace pairgibbs::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keys in the order written

// Drives the tool through its command line and judges it by exit status, by what it prints and by
// the files it leaves in the scratch directory. A test first puts its input there, mostly with
// simulate(), then calls run() and parses the answer. Files named without a path in the arguments
// are the ones read back under dir, so later calls in a test can use what earlier ones wrote.
class AccuracyCli : public test::scratch_test {
 protected:
  // The library directory goes through shell_quote so that a path with spaces stays one word of
  // the PAIRGIBBS_LIBDIR assignment; args is handed on as one string, just as the caller wrote it.
  test::tool_result run(const std::string &args) {
    return test::run_tool(
        dir, PAIRGIBBS_TOOL, args,
        "PAIRGIBBS_LIBDIR=" + test::shell_quote(PAIRGIBBS_TEST_LIBDIR));
  }
  // Writes s.csv, the input most tests share. The fixed seed matters: exact numbers are compared
  // against this one data set. A failed ASSERT here leaves only this helper, and the calling test
  // runs on.
  void simulate() {
    // The cells are in the order p00, p10, p01, p11 and sum to 1, so trait 1 has prevalence 0.07 +
    // 0.03 = 0.10 and trait 2 has 0.05 + 0.03 = 0.08.
    ASSERT_EQ(run("simulate -q -n 3000 --seed 41 --cellp "
                  "0.85,0.07,0.05,0.03 --sens 0.95,0.92 --spec 0.98,0.97 "
                  "-o s.csv")
                  .status,
              0);
  }
};

// The accuracies simulate() draws with. The leading space lets the string be appended straight to
// other options. An accuracy that is also estimated takes its value here as the starting point,
// not as fixed.
constexpr const char *known = " --sens 0.95,0.92 --spec 0.98,0.97";

// Without --estimate-accuracy the exact route is the known-accuracy one:
// these numbers are what `estimate --json` printed for this simulation on
// main before accuracies could be estimated (commit 26a6c31), as the
// shortest text that reads back to each double.
TEST_F(AccuracyCli, KnownAccuraciesGiveTheNumbersOfBefore) {
  simulate();
  const test::tool_result r = run(std::string("estimate s.csv --json") + known);
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  const std::vector<double> estimate = {0.8515073298301205, 0.0639378491704017,
                                        0.053373129362349586,
                                        0.03118169163712829};
  const std::vector<double> se = {0.007145747400795202, 0.004943244020093287,
                                  0.004767038079247653, 0.0034177701485418235};
  // Row 1 of the covariance, for p10. Its diagonal entry is the square of se[1], 0.0049432^2 =
  // 2.4436e-05, and the row sums to 0 up to rounding because the cells are bound to sum to 1.
  const std::vector<double> cov1 = {
      -2.206804068598356e-05, 2.443566144218804e-05, -7.210124698707219e-07,
      -1.6466082863337587e-06};
  // Equality without a tolerance: even a reordered floating-point sum that moves the last bit of a
  // result fails here.
  EXPECT_EQ(j["estimate"].get<std::vector<double>>(), estimate);
  EXPECT_EQ(j["se"].get<std::vector<double>>(), se);
  EXPECT_EQ(j["covariance"][1].get<std::vector<double>>(), cov1);
  EXPECT_EQ(j["loglik"].get<double>(), -2010.3069653685554);
  EXPECT_EQ(j["iterations"].get<int>(), 4);
  EXPECT_FALSE(j.contains("free"));  // the known-accuracy layout
}

TEST_F(AccuracyCli, JointJsonListsTheAccuraciesBesideTheCells) {
  simulate();
  // sens1 and spec2 start at 0.9, away from the simulated 0.95 and 0.97, so output that only
  // echoed the start would be noticed. The two fixed accuracies are given their simulated values.
  const test::tool_result r = run(
      "estimate s.csv --json --estimate-accuracy sens1,spec2 --sens 0.9,0.92 "
      "--spec 0.98,0.9");
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["method"], "exact");
  EXPECT_EQ(j["free"], json::array({"sens1", "spec2"}));
  EXPECT_EQ(j["sens"][1].get<double>(), 0.92);  // fixed, as given
  EXPECT_EQ(j["spec"][0].get<double>(), 0.98);
  EXPECT_NE(j["sens"][0].get<double>(), 0.9);  // estimated, moved
  EXPECT_TRUE(j["sens_se"][0].is_number());
  // A fixed accuracy has no standard error or interval; it keeps its place in the array as null,
  // so that index 0 is trait 1 and index 1 is trait 2 whatever is free.
  EXPECT_TRUE(j["sens_se"][1].is_null());
  EXPECT_TRUE(j["spec_se"][0].is_null());
  EXPECT_TRUE(j["spec_se"][1].is_number());
  EXPECT_TRUE(j["sens_ci95_profile"][1].is_null());
  EXPECT_TRUE(j["spec_ci95_profile"][0].is_null());
  const auto ci = j["sens_ci95_profile"][0].get<std::vector<double>>();
  EXPECT_LT(ci[0], j["sens"][0].get<double>());
  EXPECT_GT(ci[1], j["sens"][0].get<double>());
  // Four cells and the two free accuracies make 6; the fixed ones take no row in the joint
  // covariance.
  EXPECT_EQ(j["joint_parameters"].size(), 6u);
  EXPECT_EQ(j["joint_covariance"].size(), 6u);

  const test::tool_result table = run(
      "estimate s.csv --estimate-accuracy sens1,spec2 --sens 0.9,0.92 --spec "
      "0.98,0.9");
  ASSERT_EQ(table.status, 0) << table.err;
  // The match includes the column spacing and the five decimals, so a change to the table's layout
  // has to be made here too.
  EXPECT_NE(table.out.find("sens2 sensitivity, trait 2    0.92000  (fixed)"),
            std::string::npos)
      << table.out;
}

// The free parameters and the criteria from them, on both exact routes:
// the cells less one with the accuracies known; with all four estimated
// (none on a bound here) four more. Before, the joint fit counted the
// cells alone, so that AIC preferred the wrong model.
TEST_F(AccuracyCli, DegreesOfFreedomCountEveryFreeParameter) {
  simulate();
  struct route {
    const char *args;
    int df;
  };
  // The last route frees only two accuracies, 3 + 2 = 5, which tells a count of the free ones from
  // a flat addition of four.
  for (const route &c : {route{"", 3}, route{" --estimate-accuracy all", 7},
                         route{" --estimate-accuracy sens1,spec2", 5}}) {
    const test::tool_result r =
        run(std::string("estimate s.csv --json") + c.args + known);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    const double loglik = j["loglik"].get<double>();
    EXPECT_EQ(j["df"], c.df) << c.args;
    // Both criteria are recomputed from the log-likelihood in the same JSON, so this checks that
    // the printed values agree with one another, not the fit itself.
    EXPECT_DOUBLE_EQ(j["aic"].get<double>(), -2 * loglik + 2 * c.df);
    // The sample size is the 3000 people simulated, not the number of pools or tests. With df 7
    // the penalty is 7 * log(3000), about 56, against 14 for AIC.
    EXPECT_DOUBLE_EQ(j["bic"].get<double>(),
                     -2 * loglik + c.df * std::log(3000.0));
  }
}

// The posterior at a joint MLE that the data do not identify (every test
// negative) warns as the estimate does; at an identified one it does not.
TEST_F(AccuracyCli, APosteriorAtAnUnidentifiedJointMleSaysSo) {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2\n";
  // 200 people in 40 pools of five: i / 5 puts i0 to i4 in P0 and i195 to i199 in P39. The two
  // trailing fields stay empty because nobody in a negative pool is retested.
  for (int i = 0; i < 200; ++i)
    csv += "i" + std::to_string(i) + ",P" + std::to_string(i / 5) + ",0,0,,\n";
  std::ofstream(dir / "n.csv") << csv;
  const std::string args = " --estimate-accuracy all" + std::string(known);
  const test::tool_result est = run("estimate n.csv" + args);
  ASSERT_EQ(est.status, 0) << est.err;
  EXPECT_NE(est.out.find("not identified after"), std::string::npos) << est.out;
  // Only the start of the message is matched, so the names after sens2 are left open. The same
  // text is looked for in the standard error of both commands.
  const char warning[] = "warning: the data do not identify sens1, sens2";
  EXPECT_NE(est.err.find(warning), std::string::npos) << est.err;
  const test::tool_result post = run("posterior n.csv -o p.csv" + args);
  ASSERT_EQ(post.status, 0) << post.err;
  EXPECT_NE(post.err.find(warning), std::string::npos) << post.err;
  EXPECT_NE(post.err.find("the posterior depends on which"), std::string::npos)
      << post.err;
  simulate();
  // The options are those of the run that warned; only the data differ, so the warning must come
  // from the data and not from asking for all four accuracies.
  const test::tool_result good = run("posterior s.csv -o p.csv" + args);
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err.find("warning"), std::string::npos) << good.err;
}

TEST_F(AccuracyCli, BayesJsonAndDrawsFile) {
  simulate();
  // The prior itself frees sens1, without --estimate-accuracy. The part after the colon is for
  // trait 2, and its dash gives no prior, so sens2 stays fixed and "free" lists sens1 alone.
  const test::tool_result r = run(
      "estimate s.csv --json --method bayes --sens-prior 95,5:- --sweeps 300 "
      "--burn 100 --chains 3 --seed 4 --draws d.csv" +
      std::string(known));
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["method"], "bayes");
  EXPECT_EQ(j["free"], json::array({"sens1"}));
  std::vector<std::string> names;
  for (const auto &[k, v] : j["parameters"].items()) {
    names.push_back(k);
    for (const char *f : {"mean", "sd", "median", "ci95", "mc_se", "ess_bulk",
                          "ess_tail", "rhat"})
      EXPECT_TRUE(v.contains(f)) << k << " " << f;
  }
  // The order is checked as well as the names. That works because the ordered_json alias keeps
  // keys as written, where the library's default type would sort them.
  EXPECT_EQ(names, (std::vector<std::string>{"p00", "p10", "p01", "p11",
                                             "prev1", "prev2", "sens1"}));
  std::istringstream draws(test::slurp(dir / "d.csv"));
  std::string line;
  std::getline(draws, line);
  EXPECT_EQ(line, "chain,iteration,p00,p10,p01,p11,prev1,prev2,sens1");
  int lines = 0;
  std::string first;
  while (std::getline(draws, line)) {
    if (lines == 0) first = line;
    ++lines;
  }
  // 300 sweeps less 100 of burn-in leave 200 in each of 3 chains, 600 lines after the header.
  EXPECT_EQ(lines, 3 * 200);  // every kept iteration of every chain
  // Iterations are numbered from 1 with the burn-in counted, so chain 1 opens at 101.
  EXPECT_EQ(first.substr(0, 6), "1,101,");

  // The same seed, the same numbers, whatever the threads.
  const test::tool_result again = run(
      "estimate s.csv --json --method bayes --sens-prior 95,5:- --sweeps 300 "
      "--burn 100 --chains 3 --seed 4 --threads 1" +
      std::string(known));
  ASSERT_EQ(again.status, 0) << again.err;
  // Compared for equality, not closeness: no summary may depend on how the chains were shared out
  // among threads.
  EXPECT_EQ(json::parse(again.out)["parameters"], j["parameters"]);
}

// The joint MLE on the other layouts: hierarchical, array and long form
// give the two-stage JSON's keys, with the same starts and checks; the
// long form of a two-stage screening gives the two-stage file's numbers;
// the Bayesian route refuses them for now.
TEST_F(AccuracyCli, JointMleOnEveryLayout) {
  simulate();
  ASSERT_EQ(run("simulate -q -n 2000 --seed 42 --protocol hierarchical "
                "--pool-sizes 8,4,1 -o h.csv" +
                std::string(known))
                .status,
            0);
  // Arrays of 2 by 3 hold six people, so 360 people fill 60 arrays with none left over.
  ASSERT_EQ(run("simulate -q -n 360 --seed 43 --protocol array --array 2x3 "
                "-o a.csv" +
                std::string(known))
                .status,
            0);
  const std::string args =
      " --json --estimate-accuracy sens1,spec2 --starts 2" + std::string(known);
  const test::tool_result two = run("estimate s.csv" + args);
  ASSERT_EQ(two.status, 0) << two.err;
  const json j2 = json::parse(two.out);
  // The two-stage keys, in order, are the reference that the other layouts are held to.
  std::vector<std::string> keys2;
  for (const auto &[k, v] : j2.items()) keys2.push_back(k);
  for (const char *file : {"h.csv", "a.csv"}) {
    const test::tool_result r = run(std::string("estimate ") + file + args);
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    const json j = json::parse(r.out);
    std::vector<std::string> keys;
    for (const auto &[k, v] : j.items()) keys.push_back(k);
    keys[1] = keys2[1];  // "input" names the file
    EXPECT_EQ(keys, keys2) << file;
    EXPECT_EQ(j["free"], json::array({"sens1", "spec2"})) << file;
    EXPECT_EQ(j["starts"]["count"], 2) << file;
    EXPECT_TRUE(j["converged"].get<bool>()) << file;
    EXPECT_TRUE(j["sens_se"][0].is_number()) << file;
    const test::tool_result post = run(std::string("posterior ") + file +
                                       " -o p.csv --estimate-accuracy "
                                       "sens1,spec2" +
                                       known);
    ASSERT_EQ(post.status, 0) << file << ": " << post.err;
    EXPECT_NE(post.err.find("at the joint MLE"), std::string::npos) << post.err;
  }
  // The two-stage file as a tests table and a membership table.
  std::istringstream in(test::slurp(dir / "s.csv"));
  std::string line, tests = "test,stage,test1,test2\n", members = "test,id\n";
  std::getline(in, line);
  std::set<std::string> pools;
  // Each row becomes lines of the two tables. A row "x,P,1,0,0,1" gives the tests "P,1,1,0" (once
  // per pool) and "tx,individual,0,1", with the memberships "P,x" and "tx,x".
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    // getline yields no field after a final comma, so a row without retests splits into five; the
    // resize supplies the empty sixth.
    f.resize(6);
    // Pool results are repeated on every member's row. insert reports true only at the first sight
    // of a pool, so its test is listed once and not counted again for each member.
    if (pools.insert(f[1]).second)
      tests += f[1] + ",1," + f[2] + "," + f[3] + "\n";
    members += f[1] + "," + f[0] + "\n";
    if (!f[4].empty()) {
      // The "t" prefix gives a retest its own identifier, apart from the person's, and makes it a
      // test with a single member.
      tests += "t" + f[0] + ",individual," + f[4] + "," + f[5] + "\n";
      members += "t" + f[0] + "," + f[0] + "\n";
    }
  }
  std::ofstream(dir / "t.csv") << tests;
  std::ofstream(dir / "m.csv") << members;
  const test::tool_result lf = run("estimate t.csv --members m.csv" + args);
  ASSERT_EQ(lf.status, 0) << lf.err;
  const json jl = json::parse(lf.out);
  // A small tolerance, since the same likelihood reached through another layout may add its terms
  // in another order.
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(jl["estimate"][k].get<double>(),
                j2["estimate"][k].get<double>(), 1e-8);
  EXPECT_NEAR(jl["sens_se"][0].get<double>(), j2["sens_se"][0].get<double>(),
              1e-8);
}

TEST_F(AccuracyCli, PosteriorAtTheJointMleAndAveragedOverThePosterior) {
  simulate();
  const test::tool_result exact = run(
      "posterior s.csv -o e.csv --estimate-accuracy all" + std::string(known));
  ASSERT_EQ(exact.status, 0) << exact.err;
  EXPECT_NE(exact.err.find("at the joint MLE of the cells and sens1, sens2, "
                           "spec1, spec2"),
            std::string::npos)
      << exact.err;
  const test::tool_result bayes =
      run("posterior s.csv -o b.csv --method bayes --estimate-accuracy sens1 "
          "--sweeps 400 --burn 100" +
          std::string(known));
  ASSERT_EQ(bayes.status, 0) << bayes.err;
  std::istringstream in(test::slurp(dir / "b.csv"));
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    // p00..p11 sum to 1 and the se columns are filled.
    std::istringstream f(line);
    std::string v;
    std::vector<std::string> fields;
    while (std::getline(f, v, ',')) fields.push_back(v);
    // The split drops an empty last field, so a count of 14 also shows that the last column is
    // filled.
    ASSERT_EQ(fields.size(), 14u) << line;
    double sum = 0;
    for (int k = 2; k < 6; ++k) sum += std::stod(fields[k]);
    // Rounding at the ninth decimal moves each value by at most 5e-10, and four of them by at most
    // 2e-9.
    EXPECT_NEAR(sum, 1, 2e-9) << line;  // four values of 9 digits
    EXPECT_FALSE(fields[8].empty()) << line;
  }
  EXPECT_EQ(rows, 3000);
}

// One refused command line: name becomes the test's name, args is appended to a valid estimate
// command, and says is a piece of the message expected on standard error.
struct bad_case {
  const char *name;
  const char *args;
  const char *says;
};

class AccuracyCliBad : public AccuracyCli,
                       public ::testing::WithParamInterface<bad_case> {};

// The input is valid and present, so the refusal can only come from the options. Status 2 is
// required exactly; another nonzero status fails.
TEST_P(AccuracyCliBad, IsAUsageErrorAndWritesNothing) {
  simulate();
  const bad_case &c = GetParam();
  const test::tool_result r =
      run(std::string("estimate s.csv -o out.txt ") + c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out.txt"));
  // This has force for the cases that pass --draws d.csv; the others never ask for that file.
  EXPECT_FALSE(fs::exists(dir / "d.csv"));
}

const bad_case bad_cases[] = {
    {"prior parameter 0",
     "--method bayes --sens-prior 0,5:90,10 --draws d.csv --sens 0.95,0.92 "
     "--spec 0.98,0.97",
     "must be finite and above 0"},
    {"prior parameter not finite",
     "--method bayes --spec-prior 95,inf:- --draws d.csv --sens 0.95,0.92 "
     "--spec 0.98,0.97",
     "must be finite and above 0"},
    {"cellp prior negative",
     "--method bayes --cellp-prior 1,1,-1,1 --sens-prior 95,5:- --sens "
     "0.95,0.92 --spec 0.98,0.97",
     "--cellp-prior"},
    {"prior for a fixed accuracy",
     "--method bayes --estimate-accuracy sens1 --sens-prior 95,5:90,10 --sens "
     "0.95,0.92 --spec 0.98,0.97",
     "a prior is given for sens2"},
    {"start outside (0, 1), exact",
     "--estimate-accuracy sens1 --sens 1,0.92 --spec 0.98,0.97",
     "strictly between 0 and 1"},
    {"start outside (0, 1), bayes",
     "--method bayes --spec-prior -:90,10 --sens 0.95,0.92 --spec 0.98,0",
     "strictly between 0 and 1"},
    {"constraint violated at the start, exact",
     "--estimate-accuracy spec1 --sens 0.4,0.92 --spec 0.5,0.97",
     "must be above 1"},
    {"constraint violated at the start, bayes",
     "--method bayes --sens-prior 2,2:- --draws d.csv --sens 0.3,0.92 --spec "
     "0.6,0.97",
     "must be above 1"},
    {"a prior on the exact route",
     "--sens-prior 95,5:- --sens 0.95,0.92 --spec 0.98,0.97",
     "applies to --method bayes"},
    {"accuracies on the gibbs route",
     "--method gibbs --estimate-accuracy all --sens 0.95,0.92 --spec "
     "0.98,0.97",
     "--method gibbs takes the accuracies as known"},
    {"an unknown accuracy name",
     "--estimate-accuracy sens3 --sens 0.95,0.92 --spec 0.98,0.97",
     "\"sens3\" is not an accuracy"},
    {"a malformed prior",
     "--method bayes --sens-prior 95,5 --sens 0.95,0.92 --spec 0.98,0.97",
     "takes a,b:a,b"},
    {"starts without accuracies to estimate",
     "--starts 4 --sens 0.95,0.92 --spec 0.98,0.97",
     "--starts applies to the joint MLE"},
    {"starts on the bayes route",
     "--method bayes --sens-prior 95,5:- --starts 4 --sens 0.95,0.92 --spec "
     "0.98,0.97",
     "--starts applies to the joint MLE"},
    {"no starts",
     "--estimate-accuracy all --starts 0 --sens 0.95,0.92 --spec "
     "0.98,0.97",
     "--starts must be at least 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AccuracyCliBad, ::testing::ValuesIn(bad_cases),
                         [](const auto &i) {
                           // googletest takes only letters, digits and underscores in these names,
                           // so the free text goes through test_name. A new case needs a name that
                           // is still distinct afterwards.
                           return test::test_name(i.param.name);
                         });

}  // namespace
}  // namespace pairgibbs::host
