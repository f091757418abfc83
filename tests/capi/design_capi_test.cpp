// design_capi_test.cpp - pairgibbs_design_* against `pairgibbs design
// --json`: the same numbers, bit for bit, the same choice and table, and
// the statuses of the error table for bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pairgibbs_capi.h"
#include "support.h"

namespace {

using json = nlohmann::json;
using pairgibbs::host::test::run_tool;

// Each test works in the scratch directory `dir`, where the tool leaves its files and the C API
// then reads them, so both sides see the same input.
class DesignCapi : public pairgibbs::host::test::scratch_test {
 protected:
  // `args` is appended straight after "--json" and so must start with a space. A non-zero exit is
  // recorded as a test failure and gives a null JSON value instead of a parse error.
  json tool_json(const std::string &args) {
    const auto r = run_tool(dir, PAIRGIBBS_TOOL, "design --json" + args, "");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r.status == 0 ? json::parse(r.out) : json();
  }
};

// Equal as bits, or both absent (null in the JSON, NaN here).
void expect_same(const json &tool, double capi, const std::string &what) {
  // JSON has no NaN, so the tool's null and the C API's NaN stand for the same missing figure. A
  // number on one side only fails.
  if (tool.is_null()) {
    EXPECT_TRUE(std::isnan(capi)) << what;
    return;
  }
  const double t = tool.get<double>();
  // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0. It also requires the
  // tool to print enough digits for its JSON to parse back to the identical double.
  EXPECT_EQ(std::memcmp(&t, &capi, sizeof t), 0)
      << what << ": tool " << t << ", C API " << capi;
}

// The JSON key and trait index of a column: "sensitivity2" is
// designs[i].sensitivity[1], "false_positives1" false_positives_per_10000[0].
std::pair<std::string, int> json_place(std::string name) {
  // `name` must not be empty, since back() is undefined on an empty string.
  const char last = name.back();
  // -1 marks a column with one value for the whole design, so the caller reads row[key] itself
  // rather than an element of an array.
  if (last != '1' && last != '2') return {name, -1};
  name.pop_back();
  // Only the JSON keys of these two carry the suffix, and the digit has to be gone before the
  // names can match.
  if (name == "false_positives" || name == "false_negatives")
    name += "_per_10000";
  return {name, last - '1'};
}

// One request written twice: as values for the C API and as arguments for the tool. `sizes` and
// `sizes_arg` must list the same sizes in the same order, because rows are compared by position.
struct design_run {
  std::vector<std::int32_t> sizes;
  std::string sizes_arg;
  double min_sensitivity;
  double pool_cost;
};

TEST_F(DesignCapi, GivesTheToolsNumbersBitForBit) {
  const double cellp[4] = {0.85, 0.07, 0.05, 0.03}, sens[2] = {0.95, 0.9},
               spec[2] = {0.99, 0.97};
  // The same model as the arrays above, written as arguments. Change both together, or the two
  // sides compute different designs.
  const std::string model =
      " --cellp 0.85,0.07,0.05,0.03 --sens 0.95,0.9 --spec 0.99,0.97";
  // The first run sets no minimum sensitivity: NAN for the C API, no flag for the tool. The second
  // sets a level and a pool cost, with sizes out of order, so a difference in row order between
  // the two would show.
  const design_run runs[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, " --pool-size 1:12", NAN, 1},
      {{25, 3, 1, 8},
       " --pool-size 25,3,1,8 --min-sensitivity 0.86 --pool-cost 3",
       0.86,
       3},
  };
  for (const design_run &run : runs) {
    pairgibbs_design_options o;
    pairgibbs_design_options_init(&o);
    std::memcpy(o.cellp, cellp, sizeof cellp);
    std::memcpy(o.sens, sens, sizeof sens);
    std::memcpy(o.spec, spec, sizeof spec);
    // The options hold a pointer into `run.sizes` rather than a copy, so the vector must stay
    // alive and unresized through the run.
    o.pool_sizes = run.sizes.data();
    o.n_pool_sizes = static_cast<std::int64_t>(run.sizes.size());
    o.min_sensitivity = run.min_sensitivity;
    o.pool_cost = run.pool_cost;
    pairgibbs_design *d = nullptr;
    pairgibbs_error err;
    ASSERT_EQ(pairgibbs_design_run(&o, &d, &err), PAIRGIBBS_OK) << err.message;
    const json j = tool_json(model + run.sizes_arg);
    const std::int64_t n = pairgibbs_design_size(d);
    ASSERT_EQ(n, static_cast<std::int64_t>(run.sizes.size()));
    // The values come column by column, with design i of column c at c * n + i. With 4 sizes, the
    // last design of column 2 is v[2 * 4 + 3] = v[11].
    std::vector<double> v(static_cast<std::size_t>(n) *
                          PAIRGIBBS_DESIGN_COLUMNS);
    pairgibbs_design_values(d, v.data());
    for (int c = 0; c < PAIRGIBBS_DESIGN_COLUMNS; ++c) {
      const auto [key, trait] = json_place(pairgibbs_design_column_name(c));
      for (std::int64_t i = 0; i < n; ++i) {
        const json &row = j["designs"][static_cast<std::size_t>(i)];
        ASSERT_TRUE(row.contains(key)) << key;
        expect_same(trait < 0 ? row[key] : row[key][trait], v[c * n + i],
                    run.sizes_arg + " " + key + " row " + std::to_string(i));
      }
    }
    // One past the last column gives a null name, so a caller can also walk the names until null.
    EXPECT_EQ(pairgibbs_design_column_name(PAIRGIBBS_DESIGN_COLUMNS), nullptr);

    // The order is the best size overall, the smallest size reaching the level for each trait, the
    // smallest for both, and the best among those that reach it.
    std::int32_t choice[5];
    pairgibbs_design_choice(d, choice);
    EXPECT_EQ(choice[0], j["best_pool_size"].get<int>());
    const json &level = j["min_sensitivity"];
    // Zero stands for "no size" in the C API. It is expected both when no level was asked for,
    // where the whole object is null, and when a level was asked for but a single entry is null.
    const json want[4] = {
        level.is_null() ? json(0) : level["smallest_pool_size"][0],
        level.is_null() ? json(0) : level["smallest_pool_size"][1],
        level.is_null() ? json(0) : level["smallest_pool_size_both"],
        level.is_null() ? json(0) : level["best_pool_size"]};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(choice[k + 1], want[k].is_null() ? 0 : want[k].get<int>())
          << run.sizes_arg << " choice " << k + 1;

    // The table is the tool's, after its first line.
    const auto table =
        run_tool(dir, PAIRGIBBS_TOOL, "design" + model + run.sizes_arg, "");
    // The search finds the end of the first line and + 1 steps over the newline. Everything after
    // it must match exactly, spacing included.
    EXPECT_EQ(table.out.substr(table.out.find('\n') + 1),
              pairgibbs_design_table(d));
    // The table text is read from `d`, so the design is freed only after the last comparison.
    pairgibbs_design_free(d);
  }
}

TEST_F(DesignCapi, ReadsAFitAsTheToolDoes) {
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the C API opens it.
  std::ofstream(dir / "fit.json")
      << R"({"estimate": [0.8, 0.1, 0.06, 0.04], "sens": [0.9, 0.85],)"
         R"( "spec": [0.99, 0.98]})";
  double cellp[4], sens[2], spec[2];
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_design_model_from_fit((dir / "fit.json").c_str(), cellp,
                                            sens, spec, &err),
            PAIRGIBBS_OK)
      << err.message;
  // One entry is checked from each array, at different positions, so swapped arrays or shifted
  // indices would show. Exact equality works because 0.04 in the file and in the source parse to
  // the same double.
  EXPECT_EQ(cellp[3], 0.04);
  EXPECT_EQ(sens[1], 0.85);
  EXPECT_EQ(spec[0], 0.99);
  EXPECT_EQ(pairgibbs_design_model_from_fit((dir / "none.json").c_str(), cellp,
                                            sens, spec, &err),
            PAIRGIBBS_ERR_IO);
  // A directory is a file that cannot be read, not a fault of pairgibbs.
  EXPECT_EQ(
      pairgibbs_design_model_from_fit(dir.c_str(), cellp, sens, spec, &err),
      PAIRGIBBS_ERR_IO);
  EXPECT_EQ(std::string(err.message),
            dir.string() + ": cannot read the file: Is a directory");
  // An empty array is valid JSON of the wrong shape, so the status is an input error, unlike the
  // I/O errors above where nothing could be read.
  std::ofstream(dir / "bad.json") << "[]";
  EXPECT_EQ(pairgibbs_design_model_from_fit((dir / "bad.json").c_str(), cellp,
                                            sens, spec, &err),
            PAIRGIBBS_ERR_INPUT);
  EXPECT_NE(std::string(err.message).find("not a JSON object"),
            std::string::npos)
      << err.message;
}

// A Bayesian fit's JSON gives the model the tool's design takes from it:
// the posterior means.
TEST_F(DesignCapi, ReadsABayesianFitAsTheToolDoes) {
  ASSERT_EQ(
      run_tool(dir, PAIRGIBBS_TOOL, "simulate -q -n 300 -o s.csv", "").status,
      0);
  // The chains are kept short because only agreement between the two readers is tested, not the
  // quality of the estimates. Only spec2 is estimated; the other accuracies stay at the values
  // given.
  ASSERT_EQ(run_tool(dir, PAIRGIBBS_TOOL,
                     "estimate s.csv -q --method bayes --sens 0.95,0.92 "
                     "--spec 0.98,0.97 --estimate-accuracy spec2 --sweeps 200 "
                     "--burn 50 --chains 2 --json -o bayes.json",
                     "")
                .status,
            0);
  const auto r =
      run_tool(dir, PAIRGIBBS_TOOL,
               "design -q --from-fit bayes.json --pool-size 4 --json", "");
  ASSERT_EQ(r.status, 0) << r.err;
  const json tool = json::parse(r.out);
  double cellp[4], sens[2], spec[2];
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_design_model_from_fit((dir / "bayes.json").c_str(), cellp,
                                            sens, spec, &err),
            PAIRGIBBS_OK)
      << err.message;
  // The design's JSON repeats the model it used, which shows what the tool took from the fit.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(cellp[k], tool["cellp"][k]) << k;
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(sens[t], tool["sens"][t]) << t;
    EXPECT_EQ(spec[t], tool["spec"][t]) << t;
  }
  // 0.97 is the value passed to the fit. Without this check, the loops above would still pass if
  // both readers returned that given value instead of the estimate.
  EXPECT_NE(spec[1], 0.97);  // drawn: its posterior mean
}

TEST(DesignCapiErrors, StatusesFollowTheErrorTable) {
  const std::int32_t sizes[] = {1, 5}, twice[] = {5, 5}, zero[] = {0};
  struct bad {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(pairgibbs_design_options &);
    const std::int32_t *sizes;
    std::int64_t n;
    int status;
    const char *message;
  };
  // Each case breaks one thing in an otherwise valid request, so the message can be tied to its
  // cause. In the first, the cells become 0.5 + 0.07 + 0.05 + 0.03 = 0.65 instead of 1.
  const bad cases[] = {
      {[](pairgibbs_design_options &o) { o.cellp[0] = 0.5; }, sizes, 2,
       PAIRGIBBS_ERR_USAGE, "sum to"},
      {[](pairgibbs_design_options &o) { o.sens[0] = NAN; }, sizes, 2,
       PAIRGIBBS_ERR_USAGE, "sens1 = nan is not a number"},
      {[](pairgibbs_design_options &) {}, sizes, 0, PAIRGIBBS_ERR_USAGE,
       "no pool size given"},
      {[](pairgibbs_design_options &) {}, twice, 2, PAIRGIBBS_ERR_USAGE,
       "pool size 5 is given twice"},
      {[](pairgibbs_design_options &) {}, zero, 1, PAIRGIBBS_ERR_USAGE,
       "pool sizes must be at least 1"},
      {[](pairgibbs_design_options &o) { o.max_pool_size = 4; }, sizes, 2,
       PAIRGIBBS_ERR_USAGE, "pool size 5 is above the largest accepted, 4"},
      {[](pairgibbs_design_options &o) { o.pool_cost = -1; }, sizes, 2,
       PAIRGIBBS_ERR_USAGE, "the cost of a pool test"},
      {[](pairgibbs_design_options &o) { o.min_sensitivity = 2; }, sizes, 2,
       PAIRGIBBS_ERR_USAGE, "the minimum sensitivity must be"},
      {[](pairgibbs_design_options &) {}, nullptr, 2, PAIRGIBBS_ERR_USAGE,
       "pool_sizes is NULL"},
  };
  for (const bad &b : cases) {
    pairgibbs_design_options o;
    pairgibbs_design_options_init(&o);
    const double cellp[4] = {0.85, 0.07, 0.05, 0.03};
    std::memcpy(o.cellp, cellp, sizeof cellp);
    o.sens[0] = o.sens[1] = 0.9;
    o.spec[0] = o.spec[1] = 0.95;
    o.pool_sizes = b.sizes;
    o.n_pool_sizes = b.n;
    // Applied last, so that the change overrides the valid settings above.
    b.change(o);
    pairgibbs_design *d = nullptr;
    pairgibbs_error err;
    EXPECT_EQ(pairgibbs_design_run(&o, &d, &err), b.status) << b.message;
    EXPECT_EQ(err.code, b.status);
    EXPECT_NE(std::string(err.message).find(b.message), std::string::npos)
        << err.message;
    // A refused run hands back no design, so there is nothing to free.
    EXPECT_EQ(d, nullptr);
  }
}

// Pools formed by risk: the individuals' cells from the fit's coefficients
// through the C API's own prediction, then the pools, against `design
// --from-regression`: the same JSON and the same pools.
TEST_F(DesignCapi, RiskPoolsGiveTheToolsNumbersBitForBit) {
  const std::string acc = " --sens 0.95,0.92 --spec 0.98,0.97";
  ASSERT_EQ(run_tool(dir, PAIRGIBBS_TOOL,
                     "simulate -q -n 1500 --standard-covariates --beta10 "
                     "-2.5,0.9,0.3 --beta01 -3,0,0.8 --beta11 -3.5,0.4,0.5 "
                     "--seed 5 -o c.csv" +
                         acc,
                     "")
                .status,
            0);
  ASSERT_EQ(
      run_tool(dir, PAIRGIBBS_TOOL,
               "regress c.csv -q --covariates x1,x2 --json -o fit.json" + acc,
               "")
          .status,
      0);
  // `pool=` gives the pooled test its own sensitivity, while its specificity stays that of `acc`.
  // The stage arrays below must mirror this. The run also writes a.csv, which is read back at the
  // end.
  const std::string args =
      " --from-regression fit.json --individuals c.csv --max-size 16 "
      "--sens pool=0.9,0.86 --assignment a.csv";
  json tool = tool_json(args + acc);
  ASSERT_TRUE(tool.is_object());
  // These keys describe the command line, which the C API's JSON does not have, so they go before
  // the whole documents are compared.
  for (const char *key : {"command", "from_regression", "input"})
    tool.erase(key);

  // The design rows: the intercept, x1 and x2 of each individual.
  std::ifstream in(dir / "c.csv");
  std::string line;
  std::getline(in, line);
  std::vector<double> x;
  std::vector<std::string> ids;
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t at = 0;
    // Splits at commas without handling quotes; the text after the last comma is added below the
    // loop.
    for (std::size_t c; (c = line.find(',', at)) != std::string::npos;
         at = c + 1)
      f.push_back(line.substr(at, c - at));
    f.push_back(line.substr(at));
    ids.push_back(f[0]);
    rows.push_back({1.0, std::strtod(f[6].c_str(), nullptr),
                    std::strtod(f[7].c_str(), nullptr)});
  }
  const std::int64_t n = static_cast<std::int64_t>(rows.size());
  // Turns the rows into columns: n ones, then every x1, then every x2. The x2 of individual i
  // lands at x[2 * n + i].
  for (int j = 0; j < 3; ++j)
    for (const auto &r : rows) x.push_back(r[static_cast<std::size_t>(j)]);
  std::vector<double> beta;
  const json fit = json::parse(pairgibbs::host::test::slurp(dir / "fit.json"));
  for (const json &c : fit["coefficients"])
    beta.push_back(c["estimate"].get<double>());
  std::vector<double> six(static_cast<std::size_t>(n) * 6);
  pairgibbs_error err;
  ASSERT_EQ(
      pairgibbs_regress_cells(n, 3, x.data(), beta.data(), six.data(), &err),
      PAIRGIBBS_OK)
      << err.message;
  // The output is six columns of n values, and the four cell probabilities are the first 4 * n of
  // them.
  const std::vector<double> cells(six.begin(), six.begin() + 4 * n);

  pairgibbs_risk_pool_options o;
  pairgibbs_risk_pool_options_init(&o);
  o.sens[0] = 0.95, o.sens[1] = 0.92, o.spec[0] = 0.98, o.spec[1] = 0.97;
  o.max_size = 16;
  // The options keep pointers to these arrays, so they must outlive every run that uses `o`,
  // including the refused ones at the end.
  const double stage_sens[2] = {0.9, 0.86}, stage_spec[2] = {0.98, 0.97};
  o.pooled.n_stages = 1;
  o.pooled.stage_sens = stage_sens;
  o.pooled.stage_spec = stage_spec;
  pairgibbs_risk_pools *p = nullptr;
  ASSERT_EQ(pairgibbs_risk_pools_run(n, cells.data(), &o, &p, &err),
            PAIRGIBBS_OK)
      << err.message;
  EXPECT_EQ(json::parse(pairgibbs_risk_pools_json(p)), tool);
  // The rows of figures are the JSON's.
  std::vector<double> values(2 * PAIRGIBBS_DESIGN_COLUMNS);
  double pooled[2], own[2];
  pairgibbs_risk_pools_values(p, values.data(), pooled, own);
  const json *figures[2] = {&tool["risk_based"], &tool["random"]};
  for (std::size_t i = 0; i < 2; ++i) {
    // Column 0 is the pool size, which has a different key in each object, so it is checked
    // separately after the loop.
    for (int j = 1; j < PAIRGIBBS_DESIGN_COLUMNS; ++j) {
      if (j == PAIRGIBBS_DESIGN_RETEST_PROBABILITY) continue;
      const auto [key, t] = json_place(pairgibbs_design_column_name(j));
      const json &v = t < 0 ? (*figures[i])[key] : (*figures[i])[key][t];
      // Two rows here, risk-based then random, so column j of row i is at j * 2 + i.
      expect_same(v, values[static_cast<std::size_t>(j) * 2 + i], key);
    }
    expect_same((*figures[i])["pooled_tests_per_individual"], pooled[i],
                "pooled");
    expect_same((*figures[i])["individual_tests_per_individual"], own[i],
                "own");
  }
  EXPECT_EQ(values[0], tool["risk_based"]["largest_pool"].get<double>());
  EXPECT_EQ(values[1], tool["random"]["pool_size"].get<double>());
  // The assignment is the tool's CSV, row for row.
  ASSERT_EQ(pairgibbs_risk_pools_individuals(p), n);
  EXPECT_EQ(pairgibbs_risk_pools_count(p), tool["risk_based"]["pools"]);
  std::vector<std::int64_t> row(static_cast<std::size_t>(n)),
      pool(static_cast<std::size_t>(n));
  std::vector<std::int32_t> size(static_cast<std::size_t>(n));
  pairgibbs_risk_pools_assignment(p, row.data(), pool.data(), size.data(),
                                  nullptr);
  std::ifstream a(dir / "a.csv");
  std::getline(a, line);
  // `row[i]` is a zero-based index into the individuals in input order. The tool's last field is
  // cut off before comparing, which leaves the id, "P" with the pool number, and the pool size.
  for (std::size_t i = 0; i < row.size() && std::getline(a, line); ++i)
    EXPECT_EQ(line.substr(0, line.rfind(',')),
              ids[static_cast<std::size_t>(row[i])] + ",P" +
                  std::to_string(pool[i]) + "," + std::to_string(size[i]));
  EXPECT_NE(std::string(pairgibbs_risk_pools_table(p))
                .find("Pool sizes by risk stratum"),
            std::string::npos);
  pairgibbs_risk_pools_free(p);

  // Refusals, with nothing made.
  const double bad[4] = {0.9, 0.2, 0.0, 0.0};
  // Cleared after the free, so that the null checks below show that the refused runs set nothing.
  p = nullptr;
  // The cells sum to 1.1. Bad probabilities are an input error, whereas no individuals or a
  // largest pool of 0 are usage errors.
  EXPECT_EQ(pairgibbs_risk_pools_run(1, bad, &o, &p, &err),
            PAIRGIBBS_ERR_INPUT);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pairgibbs_risk_pools_run(0, cells.data(), &o, &p, &err),
            PAIRGIBBS_ERR_USAGE);
  o.max_size = 0;
  EXPECT_EQ(pairgibbs_risk_pools_run(n, cells.data(), &o, &p, &err),
            PAIRGIBBS_ERR_USAGE);
  EXPECT_NE(std::string(err.message).find("the largest pool must be from 1"),
            std::string::npos)
      << err.message;
  EXPECT_EQ(p, nullptr);
}

}  // namespace
