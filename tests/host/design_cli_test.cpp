// design_cli_test.cpp - `pairgibbs design` end to end: the JSON's names, the
// model of an earlier fit, bad input, and docs/analyses.md's examples against
// the real output.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support.h"

namespace pairgibbs::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fixture for the tests that run the tool. Commands run in the test's directory dir, so a bare
// file name in the arguments and dir / name in the test mean the same file.
class DesignCli : public test::scratch_test {
 protected:
  // The argument string goes through a shell: tests pass '' for an empty value and redirect
  // standard input with <. Arguments with special characters need shell quoting.
  test::tool_result run(const std::string &args) {
    return test::run_tool(dir, PAIRGIBBS_TOOL, args, "");
  }
  // Adds --json and parses standard output. It uses EXPECT because gtest's ASSERT macros cannot
  // return a value. After a failed run the caller gets a null json, with the failure already
  // recorded.
  json run_json(const std::string &args) {
    const test::tool_result r = run(args + " --json");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
  }
};

// The leading space lets this be appended straight to a command. The cells are in the order 00,
// 10, 01, 11 and sum to 1 (0.9 + 0.05 + 0.035 + 0.015), as the tool requires.
const std::string model_args =
    " --cellp 0.9,0.05,0.035,0.015 --sens 0.95,0.92 --spec 0.98,0.97";

// Checks each design against figures recomputed from its own fields, and the reported best size
// against a search done here.
TEST_F(DesignCli, JsonGivesEveryPoolSizeWithTheNamedFigures) {
  const json j = run_json("design --pool-size 1:30" + model_args);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["command"], "design");
  const json &designs = j["designs"];
  ASSERT_EQ(designs.size(), 30u);
  int cheapest = 0;
  // A pool of one costs at most 1 + 1 = 2 tests per person and larger pools less, so 2 is a safe
  // start for the minimum.
  double fewest = 2;
  for (std::size_t i = 0; i < designs.size(); ++i) {
    const json &d = designs[i];
    // The range 1:30 is given in ascending order, so index i holds pool size i + 1. The later
    // look-ups by index rest on this.
    EXPECT_EQ(d["pool_size"], i + 1);
    for (const char *key :
         {"sensitivity", "specificity", "ppv", "npv",
          "false_positives_per_10000", "false_negatives_per_10000"})
      EXPECT_EQ(d[key].size(), 2u) << key;
    const double tests = d["tests_per_individual"].get<double>();
    // Each pool test, plus every member's test when the pool is retested;
    // a pool of one too.
    EXPECT_DOUBLE_EQ(tests, 1.0 / static_cast<double>(i + 1) +
                                d["retest_probability"].get<double>());
    // The strict comparison keeps the smaller pool size when two sizes cost the same.
    if (tests < fewest) {
      fewest = tests;
      cheapest = static_cast<int>(i + 1);
    }
  }
  // A pool of one is retested when positive: a carrier needs both tests.
  EXPECT_GT(designs[0]["tests_per_individual"].get<double>(), 1.0);
  // 0.95 is the sensitivity of one test for the first infection. Needing a second positive can
  // only lower it.
  EXPECT_LT(designs[0]["sensitivity"][0].get<double>(), 0.95);
  EXPECT_EQ(j["best_pool_size"], cheapest);
  EXPECT_TRUE(j["min_sensitivity"].is_null());

  // A list keeps its order; a level adds its answer.
  const json l =
      run_json("design --pool-size 10,2,5 --min-sensitivity 0.88" + model_args);
  ASSERT_EQ(l["designs"].size(), 3u);
  // The sizes 10,2,5 are not sorted by the tool: 10 stays first.
  EXPECT_EQ(l["designs"][0]["pool_size"], 10);
  // Both entries are for pool size 2, the second in the list and the second in 1:30. Whole objects
  // are compared, so neither the other sizes nor --min-sensitivity may alter a design.
  EXPECT_EQ(l["designs"][1], j["designs"][1]);
  EXPECT_EQ(l["min_sensitivity"]["level"], 0.88);
  EXPECT_EQ(l["min_sensitivity"]["smallest_pool_size"].size(), 2u);
}

// Plans once from the fit file and once from the same numbers typed on the command line, and
// expects equal designs. This shows that --from-fit only supplies inputs and does not change the
// calculation.
TEST_F(DesignCli, FromFitTakesTheFitsEstimateAndAccuracies) {
  // The steps that create files use ASSERT, since everything after them reads those files.
  ASSERT_EQ(run("simulate -q -n 3000 --seed 4 -o s.csv").status, 0);
  ASSERT_EQ(run("estimate s.csv -q --json -o fit.json --sens 0.95,0.92 "
                "--spec 0.98,0.97")
                .status,
            0);
  const json fit = json::parse(test::slurp(dir / "fit.json"));
  std::string cellp;
  // With "{}" fmt prints the shortest text that reads back as the same double. The tool therefore
  // gets the fit's exact values, and the designs below can be compared for equality without a
  // tolerance.
  for (const json &v : fit["estimate"])
    cellp += (cellp.empty() ? "" : ",") + fmt::format("{}", v.get<double>());
  const std::string sizes = " --pool-size 1:12";
  const json from_fit = run_json("design --from-fit fit.json" + sizes);
  const json given = run_json("design --cellp " + cellp +
                              " --sens 0.95,0.92 --spec 0.98,0.97" + sizes);
  EXPECT_EQ(from_fit["from_fit"], "fit.json");
  EXPECT_EQ(from_fit["cellp"], fit["estimate"]);
  EXPECT_EQ(from_fit["designs"], given["designs"]);
  EXPECT_EQ(from_fit["best_pool_size"], given["best_pool_size"]);
  // Standard input too; and --sens replaces the fit's.
  EXPECT_EQ(run_json("design --from-fit - < fit.json" + sizes)["designs"],
            given["designs"]);
  // Only --sens is given next to the fit, so the specificities still come from it. The right-hand
  // command has to spell them out as 0.98,0.97.
  EXPECT_EQ(
      run_json("design --from-fit fit.json --sens 0.8,0.7" + sizes)["designs"],
      run_json("design --cellp " + cellp + " --sens 0.8,0.7 --spec 0.98,0.97" +
               sizes)["designs"]);
}

// A Bayesian fit is planned at its posterior means: the cells' and the
// accuracies' (sens1 drawn here), as R's and Python's design of the fit.
TEST_F(DesignCli, FromABayesianFitPlansAtItsPosteriorMeans) {
  ASSERT_EQ(run("simulate -q -n 600 --seed 4 -o s.csv").status, 0);
  // The short run is enough: the test compares two plans made from the same means, so the chains
  // need not have converged.
  ASSERT_EQ(run("estimate s.csv -q --json -o bayes.json --sens 0.95,0.92 "
                "--spec 0.98,0.97 --method bayes --estimate-accuracy sens1 "
                "--sweeps 200 --burn 50 --chains 2")
                .status,
            0);
  const json fit = json::parse(test::slurp(dir / "bayes.json"));
  json means = json::array();
  std::string cellp;
  // The cells are looked up by name in the order --cellp expects. Another order would give the
  // typed command a different model from the fit's.
  for (const char *cell : {"p00", "p10", "p01", "p11"}) {
    means.push_back(fit["parameters"][cell]["mean"]);
    cellp += (cellp.empty() ? "" : ",") +
             fmt::format("{}", means.back().get<double>());
  }
  // Only sens1 was estimated, so its value is read from the fit, while the second sensitivity
  // stays at the 0.92 given to estimate.
  const std::string sens =
      fmt::format("{},{}", fit["sens"][0].get<double>(), 0.92);
  EXPECT_NE(fit["sens"][0], 0.95);  // drawn, so not the start
  const std::string sizes = " --pool-size 1:12";
  const json from_fit = run_json("design --from-fit bayes.json" + sizes);
  const json given = run_json("design --cellp " + cellp + " --sens " + sens +
                              " --spec 0.98,0.97" + sizes);
  EXPECT_EQ(from_fit["cellp"], means);
  EXPECT_EQ(from_fit["sens"], fit["sens"]);
  EXPECT_EQ(from_fit["designs"], given["designs"]);
  EXPECT_EQ(from_fit["best_pool_size"], given["best_pool_size"]);
}

// One refused command: the arguments added after "design -o out.txt", the exit status, and a part
// of the message expected on standard error. In the tables below, status 2 is for bad options, 1
// for a file whose content does not fit, and 3 for a path that cannot be opened or written.
struct bad_case {
  std::string args;
  int status;
  std::string message;
};

TEST_F(DesignCli, BadInputIsRefusedWithAMessageAndNoOutput) {
  // Used by two cases. Together with --cellp the clash of options is reported with status 2;
  // alone, the file's content is refused with status 1.
  std::ofstream(dir / "notjson.json") << "id,pool\n";
  const std::string acc = " --sens 0.95,0.92 --spec 0.98,0.97";
  const std::string cellp = " --cellp 0.9,0.05,0.035,0.015";
  // Each case starts from otherwise valid arguments and breaks one thing, so the message can be
  // tied to it. For example, four cells of 0.5 sum to 2, and 1:1001 goes one past the limit of
  // 1000. With --max-pool-size 10 that limit drops, and 20 is refused.
  const bad_case cases[] = {
      {model_args + " --pool-size 10:1", 2,
       "--pool-size: the range 10:1 is descending, so it holds no pool size"},
      {model_args + " --pool-size ''", 2, "--pool-size: no pool size given"},
      {model_args + " --pool-size 0,5", 2,
       "--pool-size: pool sizes must be at least 1"},
      {model_args + " --pool-size 1:1001", 2,
       "--pool-size: pool size 1001 is above the largest accepted, 1000"},
      {model_args + " --pool-size 20 --max-pool-size 10", 2,
       "--pool-size: pool size 20 is above the largest accepted, 10"},
      {model_args + " --pool-size 2,2", 2,
       "--pool-size: pool size 2 is given twice"},
      {model_args + " --pool-size 1:x", 2, "\"x\" is not a whole number"},
      {" --cellp 0.5,0.5,0.5,0.5" + acc, 2,
       "--cellp: the four cellp (cells 00, 10, 01, 11) sum to 2, not 1"},
      {" --cellp 0.9,0.1,0,0 --sens 1.2,0.9 --spec 0.98,0.97", 2,
       "--sens: sens1 = 1.2 is not a probability in [0, 1]"},
      {acc, 2, "design needs the cell probabilities"},
      {cellp, 2, "design needs the accuracies"},
      {model_args + " --from-fit notjson.json", 2,
       "--cellp and --from-fit both give the cell probabilities"},
      {model_args + " --min-sensitivity 1.5", 2,
       "--min-sensitivity must be a probability in [0, 1], not 1.5"},
      {model_args + " --min-sensitivity nan", 2,
       "--min-sensitivity must be a probability in [0, 1], not nan"},
      {model_args + " --pool-cost -1", 2, "--pool-cost must be at least 0"},
      {model_args + " --pool-cost 0 --individual-cost 0", 2, "are both 0"},
      {model_args + " --protocol all --pool-size 1:5", 2,
       "--pool-size applies to the two-stage table"},
      {model_args + " --max-size 8", 2, "--max-size applies with --protocol"},
      {model_args + " --protocol any", 2,
       "--protocol: \"any\" is no protocol to plan"},
      {model_args + " --protocol all,array", 2, "\"all\" goes alone"},
      {model_args + " --protocol pools", 2, "unknown protocol \"pools\""},
      {model_args + " --protocol array,array", 2,
       "the protocol array is given twice"},
      {model_args + " --protocol all --max-size 2000", 2,
       "the largest group size must be from 1 to 1000, not 2000"},
      {" --from-fit none.json", 3, "none.json: cannot open the file"},
      {" --from-fit notjson.json", 1, "notjson.json: not JSON"},
  };
  for (const bad_case &c : cases) {
    const test::tool_result r = run("design -o out.txt" + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    // A substring search, so the tool may put other text around the expected message.
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << c.args << ": " << r.err;
    // The cases share one directory, so an out.txt left by one case would also fail the cases
    // after it.
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.args;
  }
}

// --- pools formed by risk ----------------------------------------------------

// A regression fit with a numeric covariate and a factor, and the
// individuals to pool: those of its own screening.
class DesignFromRegression : public DesignCli {
 protected:
  // The base set-up runs first because run() works in dir. If an ASSERT fails here, gtest skips
  // the test body, so the tests can rely on c.csv, fit.json and fitted.csv being there.
  void SetUp() override {
    DesignCli::SetUp();
    ASSERT_EQ(run("simulate -q -n 3000 --standard-covariates --beta10 "
                  "-2.5,0.9,0 --beta01 -3,0,0.8 --beta11 -3.5,0.4,0.5 "
                  "--seed 7 -o c.csv" +
                  acc)
                  .status,
              0);
    // Writes two files: fit.json, which design plans from, and fitted.csv with the cell
    // probabilities per individual, against which the risks are checked.
    const test::tool_result r =
        run("regress c.csv -q --covariates x1,x2 --factor x2 --json -o "
            "fit.json --fitted fitted.csv" +
            acc);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Given to simulate, regress and estimate but not to design, which takes the accuracies from the
  // fit unless a test overrides them.
  const std::string acc = " --sens 0.95,0.92 --spec 0.98,0.97";
};

// Splits at every comma and knows no quotes, so it suits only files whose fields hold no commas,
// quotes or line breaks. A file that cannot be opened gives no rows.
std::vector<std::vector<std::string>> csv_rows(const fs::path &p) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Empty fields are kept: "a,,b" gives "a", "" and "b".
    for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos;
         at = comma + 1)
      fields.push_back(line.substr(at, comma - at));
    // The text after the last comma, or the whole line if it has none. Each row therefore has at
    // least one field, and row[0] is valid even for a blank line.
    fields.push_back(line.substr(at));
    rows.push_back(fields);
  }
  return rows;
}

// Checks the assignment file against regress's fitted cells and against the totals in the report:
// each individual appears once, with the right risk, in a pool of the stated size.
TEST_F(DesignFromRegression, PoolsEveryIndividualByItsFittedRisk) {
  const test::tool_result done =
      run("design --from-regression fit.json --individuals c.csv --assignment "
          "a.csv -o report.json --json");
  ASSERT_EQ(done.status, 0) << done.err;
  const json report = json::parse(test::slurp(dir / "report.json"));
  EXPECT_EQ(report["individuals"], 3000);
  EXPECT_EQ(report["sens"], json({0.95, 0.92}));
  // Each individual's risk is 1 - p00 of regress's own fitted cells: the
  // covariates and the factor coded as the fit coded them.
  std::map<std::string, double> p00;
  // The header has to be skipped, since std::stod throws on text that is not a number.
  for (const auto &row : csv_rows(dir / "fitted.csv"))
    if (row[0] != "id") p00[row[0]] = std::stod(row[2]);
  const auto rows = csv_rows(dir / "a.csv");
  // The header and one row for each of the 3000 individuals.
  ASSERT_EQ(rows.size(), 3001u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"id", "pool", "pool_size", "risk"}));
  std::map<std::string, int> members;
  std::map<std::string, int> size_of;
  double last_risk = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto &r = rows[i];
    ASSERT_EQ(r.size(), 4u);
    // Tested before p00[r[0]] is read, because operator[] on a map would insert an unknown id with
    // the value 0. An id that was already seen also fails here, as it has been erased.
    ASSERT_TRUE(p00.count(r[0])) << r[0];
    const double risk = std::stod(r[3]);
    // Both numbers were read back from decimal text, so they are compared within a tolerance.
    EXPECT_NEAR(risk, 1 - p00[r[0]], 2e-8) << r[0];
    // Equal risks are allowed: individuals with the same covariates have the same risk.
    EXPECT_GE(risk, last_risk) << "rows from the lowest risk up";
    last_risk = risk;
    ++members[r[1]];
    size_of[r[1]] = std::stoi(r[2]);
    p00.erase(r[0]);  // each individual once
  }
  // Nothing left over means that no individual was left out of the pools.
  EXPECT_TRUE(p00.empty());
  // The rows counted per pool must match the pool_size column. A pool "x" with three rows has to
  // state 3.
  for (const auto &[pool, n] : members) EXPECT_EQ(n, size_of[pool]) << pool;
  EXPECT_EQ(members.size(), report["risk_based"]["pools"]);
  // The strata must cover everyone without overlap, so their counts add up to the 3000
  // individuals.
  std::int64_t in_strata = 0;
  for (const json &s : report["strata"])
    in_strata += s["individuals"].get<int>();
  EXPECT_EQ(in_strata, 3000);
  // The optimum over consecutive pools includes every common size along
  // the order, which does no worse than random pools of it.
  EXPECT_LT(report["risk_based"]["tests_per_individual"].get<double>(),
            report["random"]["tests_per_individual"].get<double>());
}

// Two runs that differ only in --sens show which values come from the fit and which from the
// command line.
TEST_F(DesignFromRegression, GivenAccuraciesAndLimitsReplaceTheFits) {
  const json fits = run_json(
      "design --from-regression fit.json --individuals c.csv --max-size 3");
  const json given = run_json(
      "design --from-regression fit.json --individuals c.csv --max-size 3 "
      "--sens 0.8,0.7");
  EXPECT_EQ(given["sens"], json({0.8, 0.7}));
  // Without --spec on the command line the fit's specificities stay in force, although the
  // sensitivities were replaced.
  EXPECT_EQ(given["spec"], json({0.98, 0.97}));
  // --max-size limits both plans in the report, the pools by risk and the random pools they are
  // compared with.
  EXPECT_LE(fits["risk_based"]["largest_pool"].get<int>(), 3);
  EXPECT_LE(fits["random"]["pool_size"].get<int>(), 3);
  EXPECT_NE(given["risk_based"]["sensitivity"],
            fits["risk_based"]["sensitivity"]);
}

TEST_F(DesignFromRegression, BadInputIsRefusedWithAMessageAndNoOutput) {
  // A valid fit from the wrong command, to be refused as input. c.csv also holds the covariate
  // columns, hence --extra-columns ignore.
  ASSERT_EQ(
      run("estimate c.csv -q --json -o est.json --extra-columns ignore" + acc)
          .status,
      0);
  std::ofstream(dir / "x1only.csv") << "id,x1\nA,0.5\n";
  // Individual A has a level the fit knows and B has not, so the refusal must come from looking at
  // each row, not just the first.
  std::ofstream(dir / "level.csv") << "id,x1,x2\nA,0.5,1\nB,0.1,7\n";
  std::ofstream(dir / "notjson.json") << "id,pool\n";
  // A fit with clinics as random effects, as a clustered regress writes it.
  json clustered = json::parse(test::slurp(dir / "fit.json"));
  // Added to a copy of a fit that is otherwise accepted, so the random effects are the only reason
  // to refuse it.
  clustered["random_effects"] = {{"sd", {0.5, 0.4}}, {"cor", 0.2}};
  std::ofstream(dir / "clustered.json") << clustered.dump();
  const std::string base = " --from-regression fit.json --individuals c.csv";
  const bad_case cases[] = {
      {" --from-regression est.json --individuals c.csv", 1,
       "est.json: the fit of `pairgibbs estimate`"},
      {" --from-regression notjson.json --individuals c.csv", 1,
       "notjson.json: not a JSON object"},
      {" --from-regression clustered.json --individuals c.csv", 1,
       "a fit with random effects per cluster"},
      {" --from-regression fit.json --individuals x1only.csv", 1,
       "missing column \"x2\"; the fit's covariates are x1, x2"},
      {" --from-regression fit.json --individuals level.csv", 1,
       "the factor x2 is \"7\", which is none of the fit's levels (0, 1)"},
      {" --from-regression fit.json", 2,
       "--from-regression needs --individuals"},
      {" --individuals c.csv" + model_args, 2,
       "--individuals applies with --from-regression"},
      {base + " --pool-size 1:10", 2,
       "--pool-size does not apply with --from-regression"},
      {base + " --cellp 0.9,0.05,0.035,0.015", 2,
       "--cellp does not apply with --from-regression"},
      {base + " --max-size 2000", 2, "the largest pool must be from 1 to 1000"},
      {base + " --assignment nodir/a.csv", 3, "nodir"},
  };
  for (const bad_case &c : cases) {
    const test::tool_result r = run("design -o out.txt" + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << c.args << ": " << r.err;
    // This covers the nodir case too: when the assignment cannot be written, the report must not
    // be left behind either.
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.args;
  }
}

// The example under docs/analyses.md's `heading`: its command (the ```sh block,
// lines joined at backslashes) and the block after it, the output.
struct readme_example {
  // Both stay empty when the heading or the closing fence of the output block is not found; the
  // test then fails on the command's prefix.
  std::string command, output;
};

// Walks through four fences from the heading on: start and end of the sh block, start and end of
// the output block. The output's opening fence must have no language tag, because the search is
// for three backticks followed directly by a newline.
readme_example readme_design_example(const std::string &heading) {
  const std::string readme = test::slurp(PAIRGIBBS_ANALYSES_DOC);
  const auto section = readme.find(heading);
  const auto sh = readme.find("```sh\n", section);
  const auto sh_end = readme.find("```\n", sh + 6);
  const auto out = readme.find("```\n", sh_end + 4);
  const auto out_end = readme.find("```\n", out + 4);
  if (section == std::string::npos || out_end == std::string::npos) return {};
  // 6 is the length of the opening sh fence with its newline, and 4 that of a plain one. Each
  // backslash and newline then becomes a space, so the command is a single line.
  std::string command = readme.substr(sh + 6, sh_end - sh - 6);
  for (auto at = command.find("\\\n"); at != std::string::npos;
       at = command.find("\\\n"))
    command.replace(at, 2, " ");
  while (!command.empty() && command.back() == '\n') command.pop_back();
  // The output keeps its final newline, since it is compared with the tool's output character by
  // character.
  return {command, readme.substr(out + 4, out_end - out - 4)};
}

// The count follows from the limit of 6: six pool sizes, and for arrays with rows r from 2 to 6
// and columns from r to 6, 5 + 4 + 3 + 2 + 1 = 15.
TEST_F(DesignCli, ProtocolsCompareEveryConfiguration) {
  const json j =
      run_json("design --protocol two-stage,array --max-size 6" + model_args);
  // Pools of 1 to 6 and the arrays 2 <= r <= c <= 6, then nothing else.
  ASSERT_EQ(j["designs"].size(), 6u + 15u);
  EXPECT_EQ(j["protocols"], json::array({"two-stage", "array"}));
  // Protocols come in the order given, so index 6 is the first entry after the six two-stage
  // designs, the smallest array.
  EXPECT_EQ(j["designs"][6]["sizes"], json::array({2, 2}));
  EXPECT_TRUE(j["best_by_protocol"].contains("array"));
  EXPECT_FALSE(j["best_by_protocol"].contains("hierarchical"));
  double fewest = 2;
  for (const json &d : j["designs"])
    fewest = std::min(fewest, d["tests_per_individual"].get<double>());
  // The best entry must hold the minimum over both protocols, compared exactly because it is one
  // of the listed designs.
  EXPECT_EQ(j["best"]["tests_per_individual"].get<double>(), fewest);
  // The same configurations under the two-stage table give the same
  // numbers, bit for bit.
  const json table = run_json("design --pool-size 1:6" + model_args);
  // Index k is pool size k + 1 in both reports, so the entries line up.
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(j["designs"][k]["sensitivity"],
              table["designs"][k]["sensitivity"])
        << k + 1;
  // A level nobody reaches leaves no best.
  const json none =
      run_json("design --protocol array --max-size 4 --min-sensitivity 0.999" +
               model_args);
  EXPECT_TRUE(none["best"].is_null());
  EXPECT_TRUE(none["best_by_protocol"]["array"].is_null());
}

TEST_F(DesignCli, AccuraciesByStageAndDilutionChangeThePooledTestsOnly) {
  // The row for size 1 repeats the accuracies in model_args, and the row for 20 has lower
  // sensitivities, so the loss comes from pooling alone.
  std::ofstream(dir / "d.csv") << "size,sens1,sens2,spec1,spec2\n"
                                  "1,0.95,0.92,0.98,0.97\n"
                                  "20,0.75,0.7,0.99,0.99\n";
  const json plain = run_json("design --pool-size 1:20" + model_args);
  const json staged =
      run_json("design --pool-size 1:20 --sens pool=0.9,0.9" + model_args);
  const json diluted =
      run_json("design --pool-size 1:20 --dilution d.csv" + model_args);
  // The key appears only when pooled tests have accuracies of their own.
  EXPECT_FALSE(plain.contains("pooled_accuracy"));
  EXPECT_EQ(staged["pooled_accuracy"]["stages"][0]["sens"],
            json::array({0.9, 0.9}));
  EXPECT_EQ(diluted["pooled_accuracy"]["dilution"].size(), 2u);
  for (const json *j : {&staged, &diluted}) {
    // A carrier is found by its pool's test and its own.
    const double s = (*j)["designs"][9]["sensitivity"][0].get<double>();
    // Index 9 is a pool of 10. The individual tests are the same in all three runs, so the drop
    // comes from the pooled test.
    EXPECT_LT(s, plain["designs"][9]["sensitivity"][0].get<double>());
  }
  // With the table, sensitivity falls with the pool size.
  EXPECT_LT(diluted["designs"][19]["sensitivity"][0].get<double>(),
            diluted["designs"][4]["sensitivity"][0].get<double>());
  // Uses run() since a refusal is expected. The table ends at 20, so 21 is the first size of 1:30
  // outside it.
  const test::tool_result out =
      run("design --pool-size 1:30 --dilution d.csv" + model_args);
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.err.find("pool size 21 is outside the dilution table, which "
                         "covers pools of 1 to 20"),
            std::string::npos)
      << out.err;
}

// Runs the documented commands in the scratch directory, so a change in the tool's printed text
// needs the same change in the document. The examples can use no input file, as none is created
// here.
TEST_F(DesignCli, DocExamplesAreTheRealOutput) {
  for (const char *section :
       {"## Choosing a pool size", "### Comparing protocols"}) {
    const readme_example e = readme_design_example(section);
    ASSERT_EQ(e.command.rfind("pairgibbs design ", 0), 0u) << e.command;
    // Drops "pairgibbs " (10 characters), because run() supplies the program itself.
    const test::tool_result r = run(e.command.substr(10));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.output, r.out) << section;
  }
}

}  // namespace
}  // namespace pairgibbs::host
