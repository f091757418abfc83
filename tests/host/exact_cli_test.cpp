// exact_cli_test.cpp - the exact route through the tool: the Gibbs posterior
// against the exact one, the exact JSON, impossible data, and the README's
// demo block against the real output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace pairgibbs::host {
namespace {

namespace fs = std::filesystem;

using run_result = test::tool_result;

class ExactCli : public test::scratch_test {
 protected:
  // `args` are shell words, run in dir with this build's samplers.
  run_result run(const std::string &args) {
    return test::run_tool(
        dir, PAIRGIBBS_TOOL, args,
        "PAIRGIBBS_LIBDIR=" + test::shell_quote(PAIRGIBBS_TEST_LIBDIR));
  }
  void write(const std::string &name, const std::string &text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

struct csv_row {
  std::string id, pool;
  std::vector<std::string> fields;  // p00 .. se2, as written
};

std::vector<csv_row> read_rows(const std::string &text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  std::vector<csv_row> rows;
  while (std::getline(in, line)) {
    csv_row r;
    std::istringstream f(line);
    std::getline(f, r.id, ',');
    std::getline(f, r.pool, ',');
    for (std::string v; std::getline(f, v, ',');) r.fields.push_back(v);
    while (r.fields.size() < 12) r.fields.push_back("");  // trailing empties
    rows.push_back(r);
  }
  return rows;
}

constexpr const char *model_args = " --sens 0.95,0.92 --spec 0.98,0.97";
constexpr const char *cellp_args = " --cellp 0.9,0.05,0.035,0.015";

TEST_F(ExactCli, GibbsPosteriorAgreesWithTheExactOneWithinItsMonteCarloError) {
  const int n = 12000;
  ASSERT_EQ(run("simulate -q -n 12000 --seed 21 -o s.csv").status, 0);
  const run_result exact =
      run(std::string("posterior s.csv -q -o e.csv") + model_args + cellp_args);
  ASSERT_EQ(exact.status, 0) << exact.err;
  const run_result gibbs = run(
      std::string(
          "posterior s.csv -q -o g.csv --method gibbs --chains 8 --sweeps 1100 "
          "--burn 100 --seed 5") +
      model_args + cellp_args);
  ASSERT_EQ(gibbs.status, 0) << gibbs.err;

  const auto input = read_rows(test::slurp(dir / "s.csv"));
  const auto e = read_rows(test::slurp(dir / "e.csv"));
  const auto g = read_rows(test::slurp(dir / "g.csv"));
  // Every individual once, in input order: a buffer written twice or lost
  // shows here.
  ASSERT_EQ(input.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(e.size(), input.size());
  ASSERT_EQ(g.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_EQ(e[i].id, input[i].id) << "row " << i;
    ASSERT_EQ(g[i].id, input[i].id) << "row " << i;
    for (std::size_t q = 6; q < 12; ++q)
      ASSERT_EQ(e[i].fields[q], "") << "exact se, row " << i;
  }
  // Pools are independent chains (an update reads only pool mates), so the
  // sum over a pool of Gibbs - exact has variance at most (sum of its
  // members' MC SEs)^2, and pools add. Summed over every row, a bias as
  // small as one sweep in a thousand stands out against 5 such SDs.
  for (std::size_t q = 0; q < 6; ++q) {
    double diff = 0, var = 0;
    std::map<std::string, double> pool_se;
    for (std::size_t i = 0; i < g.size(); ++i) {
      diff += std::stod(g[i].fields[q]) - std::stod(e[i].fields[q]);
      pool_se[g[i].pool] += std::stod(g[i].fields[q + 6]);
    }
    for (const auto &[pool, se] : pool_se) var += se * se;
    EXPECT_LT(std::fabs(diff), 5 * std::sqrt(var))
        << "quantity " << q << ": Gibbs - exact summed over rows";
  }
}

TEST_F(ExactCli, EstimateWritesTheExactJsonAndRefusesImpossibleData) {
  ASSERT_EQ(
      run("simulate -q -n 1000 --seed 2 --cellp 0.9,0.1,0,0 -o s.csv").status,
      0);
  const run_result r =
      run(std::string("estimate s.csv -q --json") + model_args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["method"], "exact");
  EXPECT_EQ(j["format"], 2);
  EXPECT_FALSE(j["version"].get<std::string>().empty());
  EXPECT_TRUE(j["converged"].get<bool>());
  EXPECT_LE(j["kkt_residual"].get<double>(), 1e-9);
  // Cell 11 is on the boundary: 0, no SE, a profile interval from 0.
  EXPECT_EQ(j["estimate"][3].get<double>(), 0.0);
  EXPECT_TRUE(j["se"][3].is_null());
  EXPECT_TRUE(j["ci95"][3].is_null());
  EXPECT_EQ(j["ci95_profile"][3][0].get<double>(), 0.0);
  EXPECT_EQ(j["boundary"], nlohmann::json::array({false, false, false, true}));
  EXPECT_NE(j["note"].get<std::string>().find("on the boundary"),
            std::string::npos);
  EXPECT_FALSE(j["prevalence"]["trait1"]["ci95_profile"].is_null());
  // Deterministic, and a seed, which would do nothing, is refused.
  EXPECT_EQ(run(std::string("estimate s.csv -q --json") + model_args).out,
            r.out);
  EXPECT_EQ(
      run(std::string("estimate s.csv -q --json --seed 9") + model_args).status,
      2);

  // Pool P2 negative for trait 1 under perfect tests, yet a member positive.
  std::ofstream(dir / "bad.csv")
      << "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
         "a,P1,0,0,,\nb,P2,0,1,1,0\n";
  const std::string perfect = " --sens 1,1 --spec 1,1";
  for (const std::string &cmd :
       {"estimate bad.csv" + perfect,
        "estimate bad.csv --method gibbs" + perfect,
        "posterior bad.csv" + perfect,
        "posterior bad.csv --method gibbs --cellp 0.25,0.25,0.25,0.25" +
            perfect}) {
    const run_result b = run(cmd + " -o out.txt");
    EXPECT_EQ(b.status, 1) << cmd;
    EXPECT_NE(b.err.find("bad.csv:3: pool \"P2\": the outcomes (pooltest1 = 0, "
                         "pooltest2 = 1) "
                         "have probability 0"),
              std::string::npos)
        << cmd << ": " << b.err;
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << cmd;
  }
  // Posterior without --cellp: at the exact MLE, and the summary says so.
  const run_result p =
      run(std::string("posterior s.csv -o p.csv") + model_args);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_NE(p.err.find("exact, at the maximum-likelihood cellp"),
            std::string::npos)
      << p.err;
  // So does the Gibbs route without --cellp.
  const run_result g = run(std::string("posterior s.csv --method gibbs "
                                       "--sweeps 50 --burn 10 -o g.csv") +
                           model_args);
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.err.rfind("posterior: at the exact maximum-likelihood cellp", 0),
            0u)
      << g.err;
}

// Data that do not identify the cells (sens + spec = 1 for a trait): the
// estimate says "not identified", and a posterior of either route at that
// estimate, which is one of many, repeats the warning; at a cellp of one's
// own it has nothing to warn of. Before, the posterior took the MLE without a
// word.
TEST_F(ExactCli, APosteriorAtAnUnidentifiedEstimateSaysSo) {
  ASSERT_EQ(run("simulate -q -n 500 --seed 5 -o s.csv").status, 0);
  const std::string poor = " --sens 0.6,0.92 --spec 0.4,0.97";
  const run_result est = run("estimate s.csv" + poor);
  ASSERT_EQ(est.status, 0) << est.err;
  EXPECT_NE(est.out.find("Exact maximum likelihood: not identified"),
            std::string::npos)
      << est.out;
  const char warning[] = "warning: the data do not identify the cell";
  EXPECT_NE(est.err.find(warning), std::string::npos) << est.err;
  const run_result at_mle = run("posterior s.csv -o p.csv" + poor);
  ASSERT_EQ(at_mle.status, 0) << at_mle.err;
  EXPECT_NE(at_mle.err.find(warning), std::string::npos) << at_mle.err;
  // The Gibbs route runs at the same MLE without --cellp.
  const run_result gibbs = run(
      "posterior s.csv -o p.csv --method gibbs --sweeps 200 --burn 50" + poor);
  ASSERT_EQ(gibbs.status, 0) << gibbs.err;
  EXPECT_NE(gibbs.err.find(warning), std::string::npos) << gibbs.err;
  const run_result given = run("posterior s.csv -o p.csv" + poor + cellp_args);
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err.find("warning"), std::string::npos) << given.err;
  const run_result good =
      run(std::string("posterior s.csv -o p.csv") + model_args);
  EXPECT_EQ(good.err.find("warning"), std::string::npos) << good.err;
}

// The block after "`pairgibbs demo` simulates" in the README, and the
// README's line number of its first line (0 when there is no block).
struct readme_block {
  std::string text;
  long first_line = 0;
};

readme_block readme_demo_block() {
  const std::string readme = test::slurp(PAIRGIBBS_README);
  const auto intro = readme.find("`pairgibbs demo` simulates");
  const auto open = readme.find("```\n", intro);
  const auto close = readme.find("```\n", open + 4);
  if (intro == std::string::npos || open == std::string::npos ||
      close == std::string::npos)
    return {};
  const long before = static_cast<long>(
      std::count(readme.begin(), readme.begin() + open + 4, '\n'));
  return {readme.substr(open + 4, close - open - 4), before + 1};
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines in which the README's block and the tool's output differ, by
// the README's line numbers, each as the README has it and as the tool
// printed it.
std::string differing_lines(const readme_block &readme,
                            const std::string &printed) {
  const std::vector<std::string> a = lines_of(readme.text),
                                 b = lines_of(printed);
  std::ostringstream out;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const char *none = "(no line)";
    const std::string &in_readme = i < a.size() ? a[i] : none;
    const std::string &from_tool = i < b.size() ? b[i] : none;
    if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
    out << "README.md:" << readme.first_line + static_cast<long>(i) << "\n"
        << "  README: " << in_readme << "\n"
        << "  tool:   " << from_tool << "\n";
  }
  return out.str();
}

TEST_F(ExactCli, ReadmeDemoBlockIsTheRealOutput) {
  const run_result r = run("demo -q");
  ASSERT_EQ(r.status, 0) << r.err;
  const readme_block block = readme_demo_block();
  ASSERT_GT(block.first_line, 0)
      << "README.md has no block after \"`pairgibbs demo` simulates\"";
  EXPECT_TRUE(block.text == r.out)
      << "the README's demo block is not what `pairgibbs demo` prints:\n"
      << differing_lines(block, r.out);
}

// Hierarchical and array screenings from simulate to estimate: the keys of
// the two-stage JSON, estimates near the truth, the same numbers through
// the long form; the posterior with the layout's group columns on every
// route; the Gibbs route (the general sweep) with the two-stage Gibbs
// JSON's keys, within its Monte-Carlo error of the exact estimate; the
// Bayesian route with its keys; the joint MLE's refusal.
TEST_F(ExactCli, OtherProtocolsGoFromSimulateToEstimate) {
  ASSERT_EQ(run("simulate -q -n 4000 --seed 5 -o two.csv").status, 0);
  const run_result two =
      run(std::string("estimate two.csv -q --json") + model_args);
  ASSERT_EQ(two.status, 0) << two.err;
  const auto keys = [](const nlohmann::json &j) {
    std::vector<std::string> k;
    for (const auto &item : j.items()) k.push_back(item.key());
    return k;
  };
  const std::vector<std::string> want = keys(nlohmann::json::parse(two.out));
  const run_result two_gibbs = run(
      std::string("estimate two.csv -q --json --method gibbs") + model_args);
  ASSERT_EQ(two_gibbs.status, 0) << two_gibbs.err;
  const std::vector<std::string> want_gibbs =
      keys(nlohmann::json::parse(two_gibbs.out));
  const run_result two_bayes =
      run(std::string("estimate two.csv -q --json --method bayes --sweeps 600 "
                      "--estimate-accuracy sens1") +
          model_args);
  ASSERT_EQ(two_bayes.status, 0) << two_bayes.err;
  const std::vector<std::string> want_bayes =
      keys(nlohmann::json::parse(two_bayes.out));
  struct made {
    const char *simulate, *file, *header;
  };
  for (const made &m : {made{"--protocol hierarchical --pool-sizes 16,4,1",
                             "h.csv", "id,pool,pool2,p00,"},
                        made{"--protocol array --array 3x3", "a.csv",
                             "id,array,row,col,p00,"}}) {
    SCOPED_TRACE(m.file);
    ASSERT_EQ(run(std::string("simulate -q -n 1500 --seed 5 ") + m.simulate +
                  " -o " + m.file)
                  .status,
              0);
    const run_result r =
        run(std::string("estimate -q --json ") + m.file + model_args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(keys(j), want);
    EXPECT_TRUE(j["converged"].get<bool>());
    const std::vector<double> truth{0.85, 0.07, 0.05, 0.03};
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(j["estimate"][k].get<double>(), truth[k],
                  5 * j["se"][k].get<double>())
          << k;
    // The exact posterior: the layout's group columns, a row per
    // individual, each summing to 1.
    const run_result post =
        run(std::string("posterior -q ") + m.file + model_args);
    ASSERT_EQ(post.status, 0) << post.err;
    EXPECT_EQ(post.out.rfind(m.header, 0), 0u) << post.out.substr(0, 80);
    const std::vector<csv_row> rows = read_rows(post.out);
    ASSERT_EQ(rows.size(), 1500u);
    const std::size_t skip = m.file[0] == 'h' ? 1 : 2;  // columns past pool
    double sum = 0;
    for (std::size_t k = 0; k < 4; ++k)
      sum += std::stod(rows[0].fields[skip + k]);
    EXPECT_NEAR(sum, 1, 1e-8);
    const run_result g = run(std::string("estimate -q --json --method gibbs ") +
                             m.file + model_args);
    ASSERT_EQ(g.status, 0) << g.err;
    const auto jg = nlohmann::json::parse(g.out);
    EXPECT_EQ(keys(jg), want_gibbs);
    EXPECT_EQ(jg["pools"], j["pools"]);
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(jg["estimate"][k].get<double>(),
                  j["estimate"][k].get<double>(),
                  5 * jg["mc_se"][k].get<double>())
          << k;
    // The Gibbs and Bayesian posteriors: the layout's columns, then the
    // se columns; the Bayesian estimate with the two-stage keys.
    for (const char *method : {"gibbs", "bayes"}) {
      const run_result p = run(std::string("posterior -q --sweeps 600 ") +
                               m.file + model_args + " --method " + method);
      ASSERT_EQ(p.status, 0) << method << ": " << p.err;
      EXPECT_EQ(p.out.rfind(m.header, 0), 0u) << method;
      EXPECT_NE(p.out.substr(0, p.out.find('\n')).find(",se2"),
                std::string::npos)
          << method;
      EXPECT_EQ(read_rows(p.out).size(), 1500u) << method;
    }
    const run_result b =
        run(std::string("estimate -q --json --method bayes --sweeps 600 "
                        "--estimate-accuracy sens1 ") +
            m.file + model_args);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(keys(nlohmann::json::parse(b.out)), want_bayes);
    // The joint MLE's posterior: the layout's group columns too.
    const run_result joint =
        run(std::string("posterior -q --estimate-accuracy sens1 ") + m.file +
            model_args);
    ASSERT_EQ(joint.status, 0) << joint.err;
    EXPECT_EQ(joint.out.rfind(m.header, 0), 0u) << joint.out.substr(0, 80);
    EXPECT_EQ(read_rows(joint.out).size(), 1500u);
  }
  // The long form of a small hierarchy gives the wide form's numbers.
  write("w.csv",
        "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
        "indtest2\n"
        "a,P1,P1.1,1,1,1,0,1,0\nb,P1,P1.1,1,1,1,0,0,0\nc,P1,P1.2,1,1,0,1,0,1\n"
        "d,P1,P1.2,1,1,0,1,0,0\ne,P2,P2.1,0,0,,,,\nf,P2,P2.1,0,0,,,,\n"
        "g,P3,P3.1,1,0,1,0,1,0\nh,P3,P3.1,1,0,1,0,0,0\n");
  write("t.csv",
        "test,stage,test1,test2\nP1,1,1,1\nP1.1,2,1,0\nP1.2,2,0,1\nP2,1,0,0\n"
        "P3,1,1,0\nP3.1,2,1,0\nta,individual,1,0\ntb,individual,0,0\n"
        "tc,individual,0,1\ntd,individual,0,0\ntg,individual,1,0\nth,"
        "individual,0,0\n");
  write("m.csv",
        "test,id\nP1,a\nP1,b\nP1,c\nP1,d\nP1.1,a\nP1.1,b\nP1.2,c\nP1.2,d\n"
        "P2,e\nP2,f\nP3,g\nP3,h\nP3.1,g\nP3.1,h\nta,a\ntb,b\ntc,c\ntd,d\n"
        "tg,g\nth,h\n");
  const run_result w =
      run(std::string("estimate -q --json w.csv") + model_args);
  const run_result l =
      run(std::string("estimate -q --json t.csv --members m.csv") + model_args);
  ASSERT_EQ(w.status, 0) << w.err;
  ASSERT_EQ(l.status, 0) << l.err;
  const auto jw = nlohmann::json::parse(w.out),
             jl = nlohmann::json::parse(l.out);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(jw["estimate"][k].get<double>(),
                jl["estimate"][k].get<double>(), 1e-9);
  EXPECT_EQ(jw["pools"], 3);
  // A broken rule exits 1 with the check's message; --protocol any reads it.
  write("bad.csv",
        "id,pool,pool2,pooltest1,pooltest2,pool2test1,pool2test2,indtest1,"
        "indtest2\n"
        "a,P1,P1.1,1,0,,,,\nb,P1,P1.1,1,0,,,,\n");
  const run_result bad = run(std::string("estimate -q bad.csv") + model_args);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(
      bad.err.find("bad.csv:2: individual \"a\" (pool \"P1.1\"): pool2test1 is "
                   "empty but pool \"P1\" tested positive for trait 1"),
      std::string::npos)
      << bad.err;
  EXPECT_EQ(run(std::string("estimate -q --protocol any bad.csv") + model_args)
                .status,
            0);
}

}  // namespace
}  // namespace pairgibbs::host
