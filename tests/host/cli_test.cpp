// cli_test.cpp - the pairgibbs tool run end to end as a user runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

struct result {
  int status;
  std::string out, err;
};

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

#define ACC " --sens 0.95,0.9 --spec 0.98,0.97"
#define CELLP " --cellp 0.85,0.07,0.05,0.03"
const char model_args[] = ACC CELLP;

using pairgibbs::host::test::slurp;

class Cli : public pairgibbs::host::test::scratch_test {
 protected:
  // Runs the tool with `args` (shell words) in `dir`; `env` goes before it,
  // e.g. "PAIRGIBBS_LIBDIR=/x". By default the libraries of this build.
  result run(const std::string &args,
             const std::string &env = "PAIRGIBBS_LIBDIR=" +
                                      quote(PAIRGIBBS_TEST_LIBDIR)) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    const std::string cmd =
        "cd " + quote(dir.string()) + " && env -u PAIRGIBBS_LIBDIR " + env +
        " " + quote(PAIRGIBBS_TOOL) + " </dev/null " + args + " >" +
        quote(out.string()) + " 2>" + quote(err.string());
    const int raw = std::system(cmd.c_str());
    result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Files in dir apart from the captured streams.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  void write(const std::string &name, const std::string &text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

TEST_F(Cli, EverySubcommandHasHelp) {
  const result top = run("--help");
  ASSERT_EQ(top.status, 0) << top.err;
  const auto at = top.out.find("Subcommands:");
  ASSERT_NE(at, std::string::npos) << top.out;
  std::istringstream lines(top.out.substr(at));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    if (line.size() > 2 && line[0] == ' ' && line[2] != ' ' && (words >> first))
      names.push_back(first);
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "simulate"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "posterior"), names.end());
  for (const auto &name : names) {
    const result r = run(name + " --help");
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_NE(r.out.find("Usage: pairgibbs " + name), std::string::npos)
        << name << ": " << r.out;
  }
  EXPECT_NE(run("").status, 0);  // a subcommand is required
}

TEST_F(Cli, SimulateThenPosterior) {
  const result sim =
      run("simulate -n 200 --pool-size 4 --seed 5 -o s.csv --truth t.csv");
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_NE(sim.err.find("simulate: 200 individuals in pools of 4"),
            std::string::npos)
      << sim.err;
  const std::string data = slurp(dir / "s.csv");
  EXPECT_EQ(
      data.rfind("id,pool,pooltest1,pooltest2,indtest1,indtest2\nI1,P1,", 0),
      0u);
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 201);
  EXPECT_EQ(slurp(dir / "t.csv").rfind("id,pool,cell,stat1,stat2\nI1,P1,", 0),
            0u);

  const std::string post = std::string("posterior s.csv --method gibbs") +
                           model_args +
                           " --sweeps 400 --burn 100 --chains 3 --seed 9";
  const result a = run(post + " -o p1.csv --threads 1");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(
      a.err.find(
          "posterior: 200 individuals; 3 chains x 400 sweeps, 100 burn-in"),
      std::string::npos)
      << a.err;
  EXPECT_NE(a.err.find("largest potential scale reduction"), std::string::npos)
      << a.err;
  const std::string p1 = slurp(dir / "p1.csv");
  EXPECT_EQ(
      p1.rfind(
          "id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2\nI1,P1,",
          0),
      0u);
  EXPECT_EQ(std::count(p1.begin(), p1.end(), '\n'), 201);

  // Same seed, same bytes, whatever the threads; --quiet silences stderr;
  // '-' reads standard input and no -o writes standard output.
  const result b = run("--quiet " + post + " -o p3.csv --threads 3");
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_EQ(slurp(dir / "p3.csv"), p1);
  const result c = run(std::string("posterior - -q --method gibbs") + model_args +
                       " --sweeps 400 --burn 100 --chains 3 --seed 9 < s.csv");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, p1);
}

TEST_F(Cli, FindsTheLibrariesBesideItselfWithoutTheVariable) {
  ASSERT_EQ(run("simulate -n 20 -o s.csv").status, 0);
  const result r = run(
      std::string("posterior s.csv -q --sweeps 20 --burn 5") + model_args, "");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Cli, TheExampleFileRuns) {
  const result r = run("posterior " + quote(PAIRGIBBS_EXAMPLE) + model_args +
                       " --sweeps 200 --burn 50 -o p.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("posterior: 20 individuals"), std::string::npos)
      << r.err;
}

struct bad_run {
  const char *name;
  const char *args;     // after the tool's name; input file is bad.csv
  const char *message;  // expected on stderr
  const char *env;      // nullptr: this build's libraries
};

void PrintTo(const bad_run &c, std::ostream *os) { *os << c.name; }

const char good_csv[] =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
    "A1,P1,1,0,1,0\nA2,P1,1,0,0,0\nB1,P2,0,0,,\n";

const bad_run bad_runs[] = {
    {"inconsistent file", "posterior inconsistent.csv -o out.csv" ACC CELLP,
     "pairgibbs: inconsistent.csv:3: individual \"A2\" (pool \"P1\"): indtest1 "
     "is empty but pool "
     "\"P1\" tested positive for trait 1",
     nullptr},
    {"missing input", "posterior nowhere.csv -o out.csv" ACC CELLP,
     "pairgibbs: nowhere.csv: cannot open the file for reading", nullptr},
    {"sensitivity out of range",
     "posterior good.csv -o out.csv --sens 1.5,0.9 --spec 1,1" CELLP,
     "pairgibbs: --sens: sens1 = 1.5 is not a probability in [0, 1]", nullptr},
    {"cell probabilities off",
     "posterior good.csv -o out.csv" ACC " --cellp 0.5,0.2,0.2,0.2",
     "pairgibbs: --cellp: the four cellp (cells 00, 10, 01, 11) sum to 1.1, "
     "not 1",
     nullptr},
    {"burn-in too long",
     "posterior good.csv -o out.csv --method gibbs --sweeps 10 --burn 10" ACC
         CELLP,
     "pairgibbs: burn-in must be at least 0 and below the 10 sweeps, not 10",
     nullptr},
    {"libraries not found",
     "posterior good.csv -o out.csv --method gibbs" ACC CELLP,
     "pairgibbs: cannot find the pairtally library; tried:\n  "
     "/nonexistent/libpairtally.so.0",
     "PAIRGIBBS_LIBDIR=/nonexistent"},
    {"bad simulate model", "simulate -o out.csv --spec 0.9,-1",
     "pairgibbs: --spec: spec2 = -1", nullptr},
    {"simulate into a missing directory", "simulate -n 5 -o no/such/out.csv",
     "pairgibbs: cannot create no/such/out.csv", nullptr},
    {"truth into a missing directory",
     "simulate -n 5 -o out.csv --truth no/such/t.csv",
     "pairgibbs: cannot create no/such/t.csv", nullptr},
    {"one value for two traits",
     "posterior good.csv -o out.csv --sens 0.9 --spec 1,1" CELLP, "--sens",
     nullptr},
    {"model options missing", "posterior good.csv -o out.csv",
     "--sens is required", nullptr},
};

class CliBad : public Cli, public ::testing::WithParamInterface<bad_run> {};

TEST_P(CliBad, FailsWithItsMessageAndWritesNothing) {
  const bad_run &c = GetParam();
  write("good.csv", good_csv);
  write("inconsistent.csv",
        "id,pool,pooltest1,pooltest2,indtest1,indtest2\nA1,P1,1,0,1,0\nA2,P1,1,"
        "0,,0\n");
  const auto before = files();
  const result r = c.env ? run(c.args, c.env) : run(c.args);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
  EXPECT_EQ(files(), before) << "left a file behind";
}

INSTANTIATE_TEST_SUITE_P(Table, CliBad, ::testing::ValuesIn(bad_runs),
                         [](const auto &p) {
                           return pairgibbs::host::test::test_name(
                               p.param.name);
                         });

}  // namespace
