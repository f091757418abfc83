// protocols_capi_test.cpp - screenings of every protocol and accuracies by
// stage and pool size through the C API, against the tool: simulate
// --protocol byte for byte, estimate and design --protocol bit for bit,
// the dilution table as --dilution reads it, and the refusals of the
// routes that do not take them yet.
#include <gtest/gtest.h>

#include <algorithm>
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
using pairgibbs::host::test::slurp;

// The four cell probabilities, which add up to 1 (0.88 + 0.06 + 0.04 + 0.02). The tool's command
// lines spell the same digits after --cellp, so a change here has to be made there too or the two
// sides part.
const double cellp[4] = {0.88, 0.06, 0.04, 0.02};
const double sens[2] = {0.95, 0.92}, spec[2] = {0.98, 0.97};
// pool=0.88,0.85 pool2=0.9,0.88 (spec as the individual tests')
const double stage_sens[4] = {0.88, 0.85, 0.9, 0.88};
// Flat arrays, stage by stage with the two traits side by side: indices 0 and 1 belong to the
// first pooled stage, 2 and 3 to the second. For instance stage_sens[2] = 0.9 is the first number
// of pool2 in the tool's arguments.
const double stage_spec[4] = {0.98, 0.97, 0.98, 0.97};
// Starts with a blank so that it can be appended straight to a command line. It has to stay above
// stages, which copies it while the namespace's strings are initialised in order of declaration.
const std::string model = " --sens 0.95,0.92 --spec 0.98,0.97";
const std::string stages =
    " --sens pool=0.88,0.85 --sens pool2=0.9,0.88" + model;

class ProtocolsCapi : public pairgibbs::host::test::scratch_test {
 protected:
  // Runs the tool in the fixture's scratch directory, so bare names such as h.csv land where dir /
  // "h.csv" finds them. A non-zero exit records a failure with the tool's stderr, but the test
  // goes on with whatever came back.
  pairgibbs::host::test::tool_result tool(const std::string &args) {
    const auto r = run_tool(dir, PAIRGIBBS_TOOL, args, "");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r;
  }
};

pairgibbs_pooled_accuracy by_stage() {
  // The braces zero the dilution fields, so only the stages are set. The pointers refer to
  // namespace arrays, which is why the struct can be returned by value and copied freely.
  pairgibbs_pooled_accuracy p{};
  p.n_stages = 2;
  p.stage_sens = stage_sens;
  p.stage_spec = stage_spec;
  return p;
}

pairgibbs_simulate_options simulate_options(int protocol) {
  pairgibbs_simulate_options o;
  // The defaults go in first, since init after the assignments could undo them. The number of
  // individuals and the shape of the pools are left to the caller; the seed is the --seed 7 of the
  // tool's runs.
  pairgibbs_simulate_options_init(&o);
  o.protocol = protocol;
  std::memcpy(o.cellp, cellp, sizeof cellp);
  std::memcpy(o.sens, sens, sizeof sens);
  std::memcpy(o.spec, spec, sizeof spec);
  o.seed = 7;
  return o;
}

// Fits with the fixtures' individual accuracies and the given pooled ones. The caller owns the
// result and frees it. A failed call is reported with EXPECT, because gtest's ASSERT cannot be
// used in a function that returns a value.
pairgibbs_fit *estimate(pairgibbs_screening *s,
                        const pairgibbs_pooled_accuracy &pooled) {
  pairgibbs_options o;
  pairgibbs_options_init(&o);
  std::memcpy(o.sens, sens, sizeof sens);
  std::memcpy(o.spec, spec, sizeof spec);
  o.pooled = pooled;
  pairgibbs_fit *f = nullptr;
  pairgibbs_error err;
  EXPECT_EQ(pairgibbs_estimate(s, &o, &f, &err), PAIRGIBBS_OK) << err.message;
  return f;
}

TEST_F(ProtocolsCapi, SimulatesAndEstimatesAsTheTool) {
  const std::int32_t sizes[] = {16, 4, 1};
  pairgibbs_simulate_options o =
      simulate_options(PAIRGIBBS_PROTOCOL_HIERARCHICAL);
  // 1600 individuals in master pools of 16 make 100 whole pools, each split into fours and then
  // into single tests. The sizes, the count and the seed have to agree with the command line
  // below.
  o.n = 1600;
  o.pool_sizes = sizes;
  o.n_pool_sizes = 3;
  o.pooled = by_stage();
  pairgibbs_screening *s = nullptr;
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_simulate_protocol(&o, &s, &err), PAIRGIBBS_OK)
      << err.message;
  EXPECT_STREQ(pairgibbs_screening_layout(s), "hierarchical");
  tool(
      "simulate -q --protocol hierarchical --pool-sizes 16,4,1 -n 1600 "
      "--seed 7 --cellp 0.88,0.06,0.04,0.02 -o h.csv" +
      stages);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole files into the log.
  EXPECT_TRUE(pairgibbs_screening_csv(s) == slurp(dir / "h.csv"));
  EXPECT_EQ(pairgibbs_screening_size(s), 1600);
  // The index counts from 0: individuals 0 to 15 fill P1, so 17 falls in the second pool of 16.
  EXPECT_STREQ(pairgibbs_screening_pool(s, 17), "P2");

  pairgibbs_fit *f = estimate(s, by_stage());
  ASSERT_NE(f, nullptr);
  const json want = json::parse(tool("estimate -q h.csv --json" + stages).out);
  json got = json::parse(pairgibbs_fit_json(f));
  // Exact equality of the parsed numbers, with no tolerance: both sides go through the same JSON
  // parser, so any difference lies in the fits or in how they were written.
  EXPECT_EQ(got["estimate"], want["estimate"]);
  EXPECT_EQ(got["se"], want["se"]);
  EXPECT_EQ(got["pooled_accuracy"], want["pooled_accuracy"]);

  // The same rows parsed from their text give the same fit.
  pairgibbs_screening *parsed = nullptr;
  ASSERT_EQ(pairgibbs_screening_parse(pairgibbs_screening_csv(s), "h.csv",
                                      nullptr, 0, &parsed, &err),
            PAIRGIBBS_OK)
      << err.message;
  pairgibbs_fit *g = estimate(parsed, by_stage());
  EXPECT_EQ(json::parse(pairgibbs_fit_json(g))["estimate"], want["estimate"]);

  // The posterior at the MLE, as the tool writes it.
  pairgibbs_options po;
  pairgibbs_options_init(&po);
  std::memcpy(po.sens, sens, sizeof sens);
  std::memcpy(po.spec, spec, sizeof spec);
  po.pooled = by_stage();
  pairgibbs_posterior *p = nullptr;
  ASSERT_EQ(pairgibbs_posterior_run(s, &po, &p, &err), PAIRGIBBS_OK)
      << err.message;
  // Six values for each of the 1600 individuals. Only the first is compared below, the p00 of
  // individual I1.
  std::vector<double> prob(1600 * 6);
  pairgibbs_posterior_values(p, prob.data(), nullptr);
  tool("posterior -q h.csv -o p.csv" + stages);
  std::ifstream csv(dir / "p.csv");
  // The row's field under p00: the layout's group columns come before it.
  const auto field = [](const std::string &row, const std::size_t k) {
    // Steps past k commas to the start of field k, counting from 0. For the last field find
    // returns npos and substr stops at the end of the row. It relies on rows without quoted commas
    // and with at least k commas, since npos + 1 would wrap round to 0.
    std::size_t at = 0;
    for (std::size_t i = 0; i < k; ++i) at = row.find(',', at) + 1;
    return row.substr(at, row.find(',', at) - at);
  };
  std::string header, line;
  std::getline(csv, header);
  std::getline(csv, line);  // I1
  EXPECT_EQ(field(line, 0), "I1");
  // Commas at both ends let a whole column name match wherever it stands, first and last included.
  // The commas before the match then give its index: in ",id,pool,p00," two come before the one
  // that opens ",p00,", so p00 is field 2.
  const std::string head = "," + header + ",";
  const std::size_t at = head.find(",p00,");
  ASSERT_NE(at, std::string::npos) << header;
  const auto p00 = static_cast<std::size_t>(std::count(
      head.begin(), head.begin() + static_cast<std::ptrdiff_t>(at), ','));
  // A tolerance here, unlike the exact comparisons above, because this number comes from the text
  // of the CSV.
  EXPECT_NEAR(std::stod(field(line, p00)), prob[0], 1e-8);
  pairgibbs_posterior_free(p);
  pairgibbs_fit_free(g);
  pairgibbs_fit_free(f);
  pairgibbs_screening_free(parsed);
  pairgibbs_screening_free(s);
}

TEST_F(ProtocolsCapi, ReadsTheDilutionTableAndSimulatesArraysWithIt) {
  // The temporary stream is destroyed at the end of the statement, which closes and flushes the
  // file before it is read. The larger size is written first, so that the order of the rows read
  // back shows the sorting.
  std::ofstream(dir / "d.csv") << "size,sens1,sens2,spec1,spec2\n"
                                  "8,0.85,0.8,0.99,0.99\n"
                                  "1,0.95,0.92,0.98,0.97\n";
  pairgibbs_dilution *d = nullptr;
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_dilution_read((dir / "d.csv").c_str(), &d, &err),
            PAIRGIBBS_OK)
      << err.message;
  // An ASSERT, since the arrays below have room for exactly two sizes and two traits.
  ASSERT_EQ(pairgibbs_dilution_size(d), 2);
  std::int64_t size[2];
  double dsens[4], dspec[4];
  pairgibbs_dilution_rows(d, size, dsens, dspec);
  EXPECT_EQ(size[0], 1);  // by size
  // The last of the four values is sens2 of size 8, which stood on the first row of the file.
  EXPECT_EQ(dsens[3], 0.8);
  // The rows were copied into local arrays, so the handle can go now. Those arrays must live until
  // the last use of o.pooled, in the estimate further down.
  pairgibbs_dilution_free(d);

  pairgibbs_simulate_options o = simulate_options(PAIRGIBBS_PROTOCOL_ARRAY);
  // 480 individuals fill 40 arrays of 3 x 4.
  o.n = 480;
  o.rows = 3;
  o.cols = 4;
  o.pooled.n_dilution = 2;
  o.pooled.dilution_size = size;
  o.pooled.dilution_sens = dsens;
  o.pooled.dilution_spec = dspec;
  pairgibbs_screening *s = nullptr;
  ASSERT_EQ(pairgibbs_simulate_protocol(&o, &s, &err), PAIRGIBBS_OK)
      << err.message;
  tool(
      "simulate -q --protocol array --array 3x4 -n 480 --seed 7 --cellp "
      "0.88,0.06,0.04,0.02 --dilution d.csv -o a.csv" +
      model);
  EXPECT_TRUE(pairgibbs_screening_csv(s) == slurp(dir / "a.csv"));
  std::vector<std::int32_t> truth(480);
  EXPECT_EQ(pairgibbs_screening_truth(s, truth.data(), &err), PAIRGIBBS_OK);
  pairgibbs_fit *f = estimate(s, o.pooled);
  const json want = json::parse(
      tool("estimate -q a.csv --json --dilution d.csv" + model).out);
  EXPECT_EQ(json::parse(pairgibbs_fit_json(f))["estimate"], want["estimate"]);
  pairgibbs_fit_free(f);
  pairgibbs_screening_free(s);

  EXPECT_EQ(pairgibbs_dilution_read((dir / "none.csv").c_str(), &d, &err),
            PAIRGIBBS_ERR_IO);
  std::ofstream(dir / "bad.csv") << "size,sens1\n1,0.9\n";
  EXPECT_EQ(pairgibbs_dilution_read((dir / "bad.csv").c_str(), &d, &err),
            PAIRGIBBS_ERR_INPUT);
  EXPECT_NE(std::string(err.message).find("missing column"), std::string::npos)
      << err.message;
}

TEST_F(ProtocolsCapi, DesignComparesProtocolsAsTheTool) {
  pairgibbs_design_options o;
  pairgibbs_design_options_init(&o);
  std::memcpy(o.cellp, cellp, sizeof cellp);
  std::memcpy(o.sens, sens, sizeof sens);
  std::memcpy(o.spec, spec, sizeof spec);
  o.protocols = "all";
  o.max_size = 9;
  o.pooled = by_stage();
  pairgibbs_design *d = nullptr;
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_design_run(&o, &d, &err), PAIRGIBBS_OK) << err.message;
  const json j =
      json::parse(tool("design --json --protocol all --max-size 9 --cellp "
                       "0.88,0.06,0.04,0.02" +
                       stages)
                      .out);
  const std::int64_t n = pairgibbs_design_size(d);
  // An ASSERT, because the loop below uses the same index for the API's rows and the tool's list.
  ASSERT_EQ(n, static_cast<std::int64_t>(j["designs"].size()));
  // Column-major: column c of design i is at c * n + i. With n = 10, for example, design 3 has its
  // value of column 2 at index 23.
  std::vector<double> v(static_cast<std::size_t>(n) * PAIRGIBBS_DESIGN_COLUMNS);
  pairgibbs_design_values(d, v.data());
  std::vector<double> pooled(static_cast<std::size_t>(n)),
      own(static_cast<std::size_t>(n));
  pairgibbs_design_tests(d, pooled.data(), own.data());
  for (std::int64_t i = 0; i < n; ++i) {
    const json &e = j["designs"][static_cast<std::size_t>(i)];
    EXPECT_EQ(pairgibbs_design_protocol(d, i),
              e["protocol"].get<std::string>());
    EXPECT_EQ(v[PAIRGIBBS_DESIGN_TESTS_PER_INDIVIDUAL * n + i],
              e["tests_per_individual"].get<double>());
    EXPECT_EQ(v[PAIRGIBBS_DESIGN_SENSITIVITY2 * n + i],
              e["sensitivity"][1].get<double>());
    // Every column of the table is a double, so the pool size is read from the JSON as one too.
    EXPECT_EQ(v[PAIRGIBBS_DESIGN_POOL_SIZE * n + i],
              e["largest_pool"].get<double>());
    EXPECT_EQ(pooled[static_cast<std::size_t>(i)],
              e["pooled_tests_per_individual"].get<double>());
  }
  // Takes a row index from the API and checks that the tool's design at that index is the entry
  // the tool calls best. This rests on the loop above having shown both lists to be in the same
  // order. A negative row leaves only the lambda, not the test.
  const auto same = [&](std::int64_t row, const json &entry) {
    ASSERT_GE(row, 0);
    const json &e = j["designs"][static_cast<std::size_t>(row)];
    EXPECT_EQ(e["protocol"], entry["protocol"]);
    EXPECT_EQ(e["sizes"], entry["sizes"]);
  };
  // The argument -1 asks for the best over all protocols, and 2 for the best array. A result of
  // -1, as for 4 below, means there is no such row.
  same(pairgibbs_design_best(d, -1), j["best"]);
  same(pairgibbs_design_best(d, 2), j["best_by_protocol"]["array"]);
  EXPECT_EQ(pairgibbs_design_best(d, 4), -1);
  EXPECT_STREQ(pairgibbs_design_configuration(d, pairgibbs_design_best(d, 1)),
               "9,3,1");
  const auto table =
      tool("design --protocol all --max-size 9 --cellp 0.88,0.06,0.04,0.02" +
           stages);
  // The tool's first line is dropped; what follows it must be the API's table character for
  // character.
  EXPECT_EQ(table.out.substr(table.out.find('\n') + 1),
            pairgibbs_design_table(d));
  pairgibbs_design_free(d);
}

TEST(ProtocolsCapiErrors, RoutesThatDoNotTakeThemSaySo) {
  pairgibbs_simulate_options so = simulate_options(PAIRGIBBS_PROTOCOL_ARRAY);
  // The buffers for the outcomes and the regression design below are sized for these 64
  // individuals.
  so.n = 64;
  pairgibbs_screening *array = nullptr;
  pairgibbs_error err;
  ASSERT_EQ(pairgibbs_simulate_protocol(&so, &array, &err), PAIRGIBBS_OK);
  pairgibbs_screening *pools = nullptr;
  ASSERT_EQ(pairgibbs_simulate(100, 5, cellp, sens, spec, 1, &pools, &err),
            PAIRGIBBS_OK);
  // One refusal: the change made to otherwise good options, and a piece of the message expected. A
  // plain function pointer is enough because the lambdas capture nothing and use only constants
  // with static storage.
  struct bad {
    const char *what;
    pairgibbs_screening *s;
    void (*change)(pairgibbs_options &);
    const char *message;
  };
  const bad cases[] = {
      {"the Gibbs route on an array", array,
       [](pairgibbs_options &o) { o.method = PAIRGIBBS_METHOD_GIBBS; },
       "the Gibbs route: this screening is array"},
      {"the joint MLE on an array", array,
       [](pairgibbs_options &o) { o.estimate_accuracy[0] = 1; },
       "estimate_accuracy: this screening is array"},
      {"pooled accuracies on the Bayesian route", pools,
       [](pairgibbs_options &o) {
         o.method = PAIRGIBBS_METHOD_BAYES;
         o.pooled.n_stages = 1;
         o.pooled.stage_sens = stage_sens;
         o.pooled.stage_spec = stage_spec;
       },
       "the Bayesian route: the pooled tests' own accuracy"},
      {"stages and a table at once", pools,
       [](pairgibbs_options &o) {
         o.pooled.n_stages = 1;
         o.pooled.stage_sens = stage_sens;
         o.pooled.stage_spec = stage_spec;
         // Only the table's count is set. The message expected is about the clash with the stages,
         // not about the table's unset pointers.
         o.pooled.n_dilution = 1;
       },
       "not both"},
      {"a stage without its values", pools,
       [](pairgibbs_options &o) { o.pooled.n_stages = 1; },
       "stage_sens is NULL"},
      {"a stage out of range", pools,
       [](pairgibbs_options &o) {
         // Static, because the options keep the pointer after this lambda has returned and the
         // estimate reads it later.
         static const double high[2] = {1.5, 0.9};
         o.pooled.n_stages = 1;
         o.pooled.stage_sens = high;
         o.pooled.stage_spec = stage_spec;
       },
       "stage 1: sens1 = 1.5 is not in [0, 1]"},
  };
  for (const bad &b : cases) {
    // Fresh options for each case, so that one case's change cannot cause the refusal seen in the
    // next.
    pairgibbs_options o;
    pairgibbs_options_init(&o);
    std::memcpy(o.sens, sens, sizeof sens);
    std::memcpy(o.spec, spec, sizeof spec);
    b.change(o);
    pairgibbs_fit *f = nullptr;
    EXPECT_EQ(pairgibbs_estimate(b.s, &o, &f, &err), PAIRGIBBS_ERR_USAGE)
        << b.what;
    EXPECT_NE(std::string(err.message).find(b.message), std::string::npos)
        << b.what << ": " << err.message;
    EXPECT_EQ(f, nullptr);
  }
  // One buffer serves for all four outcomes, since the call has to be refused and the values are
  // never looked at.
  std::vector<std::int32_t> column(64);
  EXPECT_EQ(
      pairgibbs_screening_outcomes(array, column.data(), column.data(),
                                   column.data(), column.data(), -1, &err),
      PAIRGIBBS_ERR_USAGE);
  pairgibbs_regress_options ro;
  pairgibbs_regress_options_init(&ro);
  std::memcpy(ro.sens, sens, sizeof sens);
  std::memcpy(ro.spec, spec, sizeof spec);
  // A single column of ones, an intercept-only design, so that the only thing to object to is the
  // array screening.
  const std::vector<double> x(64, 1.0);
  const char *terms[] = {"(Intercept)"};
  pairgibbs_regfit *rf = nullptr;
  EXPECT_EQ(pairgibbs_regress(array, 1, x.data(), terms, &ro, &rf, &err),
            PAIRGIBBS_ERR_USAGE);
  EXPECT_NE(std::string(err.message).find("this screening is array"),
            std::string::npos)
      << err.message;
  pairgibbs_screening_free(pools);
  pairgibbs_screening_free(array);
}

}  // namespace
