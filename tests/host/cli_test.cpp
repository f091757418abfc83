// cli_test.cpp - the pairgibbs tool run end to end as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

using result = pairgibbs::host::test::tool_result;
using pairgibbs::host::test::shell_quote;

// Macros rather than constants, because adjacent string literals join at compile time: ACC CELLP
// inside a row of bad_runs makes one const char literal. The leading blank lets either follow a
// command directly, as in "estimate good.csv" ACC. The first number of a pair belongs to trait 1,
// the second to trait 2, so here sens1 is 0.95 and spec2 is 0.97.
#define ACC " --sens 0.95,0.9 --spec 0.98,0.97"
// Cells in the order 00, 10, 01, 11. The tool refuses four values that do not sum to 1 (see the
// row "cell probabilities off"), and these do: 0.85 + 0.07 + 0.05 + 0.03.
#define CELLP " --cellp 0.85,0.07,0.05,0.03"
// The same words as an array, for the tests that build their command at run time by adding to a
// std::string.
const char model_args[] = ACC CELLP;

using pairgibbs::host::test::slurp;

// Fixture for the tests that run the built tool as a process. The file names in a test's arguments
// are relative to dir, the scratch directory from the base class, so a test prepares files with
// write(), calls run(), and then looks at the status, out and err of the result and at what dir
// holds.
class Cli : public pairgibbs::host::test::scratch_test {
 protected:
  // Runs the tool with `args` (shell words) in `dir`; `env` goes before it,
  // e.g. "PAIRGIBBS_LIBDIR=/x". By default the libraries of this build.
  result run(const std::string &args,
             const std::string &env = "PAIRGIBBS_LIBDIR=" +
                                      shell_quote(PAIRGIBBS_TEST_LIBDIR)) {
    // The env argument is more than assignments: it is shell text put before the tool, so it may
    // end in a wrapper command. With "sh -c '... exec "$0" "$@"'" the tool becomes $0 and its
    // arguments $@, which is how tests run it under a ulimit. An empty string gives no prefix, so
    // not even the library directory is passed.
    return pairgibbs::host::test::run_tool(dir, PAIRGIBBS_TOOL, args, env);
  }

  // What dir holds: each entry's name and, for files, their bytes (a
  // symlink's target, a directory "/").
  std::map<std::string, std::string> contents() const {
    // A map, so that two snapshots compare equal whatever order the directory is read in.
    std::map<std::string, std::string> held;
    // The symlink test has to come first: is_directory() follows links, and slurp() would read the
    // target, so a link replaced by a copy of its target would go unnoticed. A link to good.csv is
    // held as "-> good.csv". The walk does not descend, so a subdirectory counts by its name
    // alone. Do not call this with a FIFO or an endless device in dir, since slurp() would open
    // it; names_in() is for those.
    for (const auto &e : fs::directory_iterator(dir))
      held[e.path().filename()] =
          e.is_symlink()     ? "-> " + fs::read_symlink(e.path()).string()
          : e.is_directory() ? "/"
                             : slurp(e.path());
    return held;
  }

  void write(const std::string &name, const std::string &text) {
    // The unnamed stream is closed at the end of the statement, so the text is on file before the
    // tool is started. Binary mode keeps the bytes as given, and a file already there is replaced.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

// The subcommands `pairgibbs --help` lists, in its order.
std::vector<std::string> listed_subcommands(const std::string &help) {
  // Stays empty when the help has no "Subcommands:" heading. A caller that loops over the result
  // must therefore check it first, or the loop passes without having tested anything.
  std::vector<std::string> names;
  const auto at = help.find("Subcommands:");
  if (at == std::string::npos) return names;
  std::istringstream lines(help.substr(at));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    // A subcommand's line is indented by two columns, so its third character is the first letter
    // of the name. The heading fails on line[0], and a description continued on a deeper-indented
    // line fails on line[2]. The size test comes first because line[2] must exist.
    if (line.size() > 2 && line[0] == ' ' && line[2] != ' ' && (words >> first))
      names.push_back(first);
  }
  return names;
}

// The lines of `text` wider than 80 columns (UTF-8 characters counted
// once), each with its number.
std::string lines_over_80(const std::string &text) {
  // Returns an empty string when every line fits, so callers compare with "" and a failure prints
  // the offending lines themselves.
  std::istringstream lines(text);
  std::string over;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are left out. An e with an acute
    // accent is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, which gives
    // one column for two bytes.
    const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    // Exactly 80 columns still pass.
    if (columns > 80)
      over += std::to_string(number) + " (" + std::to_string(columns) +
              " columns): " + line + "\n";
  }
  return over;
}

// The subcommands are taken from the tool's own help, so one that is added there is tested here
// without a change to this test.
TEST_F(Cli, EverySubcommandHasHelpWithinEightyColumns) {
  const result top = run("--help");
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(lines_over_80(top.out), "") << "pairgibbs --help";
  const std::vector<std::string> names = listed_subcommands(top.out);
  // These names guard the parsing as much as the tool: if listed_subcommands() found nothing, the
  // loop below would have nothing to check and the test would pass.
  for (const char *known :
       {"simulate", "posterior", "estimate", "demo", "regress", "design"})
    EXPECT_NE(std::find(names.begin(), names.end(), known), names.end())
        << known << " is not listed:\n"
        << top.out;
  for (const auto &name : names) {
    const result r = run(name + " --help");
    EXPECT_EQ(r.status, 0) << name;
    // The usage line must name the subcommand, which shows that --help after a subcommand gives
    // its own page and not the top-level one.
    EXPECT_NE(r.out.find("Usage: pairgibbs " + name), std::string::npos)
        << name << ": " << r.out;
    EXPECT_EQ(lines_over_80(r.out), "") << "pairgibbs " << name << " --help";
  }
  EXPECT_NE(run("").status, 0);  // a subcommand is required
}

// help2man writes the page from the tool's --help, with a section for
// each subcommand's.
TEST_F(Cli, TheManualPageHasEverySubcommand) {
#ifndef PAIRGIBBS_MAN_PAGE
  GTEST_SKIP() << "built without help2man: no manual page";
#else
  // The path comes from the build, which defines the macro when there is a page to test. An empty
  // string here would make each search below fail with a misleading message, so it is asserted on
  // first.
  const std::string page = slurp(PAIRGIBBS_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << PAIRGIBBS_MAN_PAGE;
  const result top = run("--help");
  const std::vector<std::string> names = listed_subcommands(top.out);
  ASSERT_FALSE(names.empty()) << top.out;
  for (const auto &name : names) {
    // In the page's source .SS starts a subsection heading. The closing quote and the newline are
    // part of the search, so a subcommand whose name merely begins with this one does not satisfy
    // it.
    EXPECT_NE(page.find(".SS \"pairgibbs " + name + "\"\n"), std::string::npos)
        << "pairgibbs.1 has no section for " << name;
    // The section holds that subcommand's help, not only its title.
    EXPECT_NE(page.find("Usage: pairgibbs " + name + " [OPTIONS]"),
              std::string::npos)
        << "pairgibbs.1 lacks the usage of " << name;
  }
#endif
}

// Follows one data set through the tool: simulate writes the screening and the truth, then
// posterior reads the screening three times with the same seed. The first output, p1, is the
// reference that the other two must equal byte for byte.
TEST_F(Cli, SimulateThenPosterior) {
  const result sim =
      run("simulate -n 200 --pool-size 4 --seed 5 -o s.csv --truth t.csv");
  ASSERT_EQ(sim.status, 0) << sim.err;
  EXPECT_NE(sim.err.find("simulate: 200 individuals in pools of 4"),
            std::string::npos)
      << sim.err;
  const std::string data = slurp(dir / "s.csv");
  // rfind with position 0 can match at the start of the text only, so this is a test for a prefix.
  // The prefix runs on into the first data row, which pins down the header's end as well.
  EXPECT_EQ(
      data.rfind("id,pool,pooltest1,pooltest2,indtest1,indtest2\nI1,P1,", 0),
      0u);
  // The header and 200 individuals, each line ended by a newline.
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 201);
  EXPECT_EQ(slurp(dir / "t.csv").rfind("id,pool,cell,stat1,stat2\nI1,P1,", 0),
            0u);

  // Holds no output option, so that each run can add its own file and thread count to an otherwise
  // equal command.
  const std::string post = std::string("posterior s.csv --method gibbs") +
                           model_args +
                           " --sweeps 400 --burn 100 --chains 3 --seed 9";
  const result a = run(post + " -o p1.csv --threads 1");
  ASSERT_EQ(a.status, 0) << a.err;
  // The counted sweeps are the sweeps less the burn-in: 400 - 100 = 300 for each chain.
  EXPECT_NE(
      a.err.find("3 chains x 400 sweeps, 100 burn-in, 300 counted per chain"),
      std::string::npos)
      << a.err;
  EXPECT_NE(a.err.find("rank-normalised split R-hat"), std::string::npos)
      << a.err;
  const std::string p1 = slurp(dir / "p1.csv");
  // The columns are the four cells, the two traits, and then a standard error for each of these
  // six in the same order.
  EXPECT_EQ(
      p1.rfind(
          "id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2\nI1,P1,",
          0),
      0u);
  EXPECT_EQ(std::count(p1.begin(), p1.end(), '\n'), 201);

  // Same seed, same bytes, whatever the threads; --quiet silences stderr;
  // '-' reads standard input and no -o writes standard output.
  const result b = run("--quiet " + post + " -o p3.csv --threads 3");
  // The quiet option stands before the subcommand here and after it, as -q, in the third run, so
  // both places are covered.
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_EQ(slurp(dir / "p3.csv"), p1);
  // The redirection is part of the shell words that run() passes on. Without -o the CSV goes to
  // standard output, which must then hold nothing else if it is to equal p1.
  const result c =
      run(std::string("posterior - -q --method gibbs") + model_args +
          " --sweeps 400 --burn 100 --chains 3 --seed 9 < s.csv");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, p1);
}

TEST_F(Cli, FindsTheLibrariesBesideItselfWithoutTheVariable) {
  ASSERT_EQ(run("simulate -n 20 -o s.csv").status, 0);
  // The empty second argument replaces the default prefix that names the library directory. The
  // Gibbs route is asked for because it needs the pairtally library: the row "libraries not found"
  // fails on that same route.
  const result r = run(
      std::string("posterior s.csv -q --method gibbs --sweeps 20 --burn 5") +
          model_args,
      "");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Cli, TheLibdirOptionComesBeforeTheVariable) {
  ASSERT_EQ(run("simulate -n 20 -o s.csv").status, 0);
  // Quoted because the path is passed through a shell, where a blank in it would split it into two
  // words.
  const std::string libdir = " --libdir " + shell_quote(PAIRGIBBS_TEST_LIBDIR);
  const std::string post =
      std::string("posterior s.csv -q --method gibbs --sweeps 20 --burn 5") +
      model_args;
  // Before or after the subcommand, with the variable pointing nowhere.
  for (const std::string &args : {libdir + " " + post, post + libdir}) {
    // Were the variable to win, the run would end as in the row "libraries not found", with status
    // 3. Status 0 thus shows that the option was used in either place.
    const result r = run(args, "PAIRGIBBS_LIBDIR=/nonexistent");
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
  }
}

TEST_F(Cli, TheExampleFileRuns) {
  // The example comes from the source tree and not from dir, hence the quoted path. The count of
  // 20 individuals is that file's own and has to follow it if rows are added.
  const result r =
      run("posterior " + shell_quote(PAIRGIBBS_EXAMPLE) + model_args +
          " --method gibbs --sweeps 200 --burn 50 -o p.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("posterior: 20 individuals"), std::string::npos)
      << r.err;
}

// A file as R writes it, row names and an extra column included, reads only
// when other columns are to be ignored; posterior and estimate alike.
TEST_F(Cli, ExtraColumnsOnlyWhenAsked) {
  // The first column, with an empty name, holds the row names R adds; age is the extra one. P2
  // tested negative for both traits, so its member B1 has no individual tests, which R writes as
  // NA and not as an empty field.
  write("r.csv",
        "\"\",\"id\",\"pool\",\"age\",\"pooltest1\",\"pooltest2\",\"indtest1\","
        "\"indtest2\"\n\"1\",\"A1\",\"P1\",30,1,0,1,0\n\"2\",\"A2\",\"P1\",41,"
        "1,0,"
        "0,0\n\"3\",\"B1\",\"P2\",52,0,0,NA,NA\n");
  const std::string posterior =
      std::string(
          "posterior r.csv -q --method gibbs --sweeps 20 --burn 5 -o p.csv") +
      model_args;
  // The refusal must point to the cure on R's side, the row.names argument of write.csv, and not
  // merely reject a column.
  const result refused = run(posterior);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("row.names = FALSE"), std::string::npos)
      << refused.err;
  ASSERT_EQ(run(posterior + " --extra-columns ignore").status, 0);
  const std::string out = slurp(dir / "p.csv");
  // The header and the three individuals: neither the row names nor age may add or drop a row.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
  const result est =
      run("estimate r.csv -q --extra-columns ignore" ACC " --json -o e.json");
  EXPECT_EQ(est.status, 0) << est.err;
  // A value of --extra-columns that is not among its choices is an error and is not taken for the
  // default.
  EXPECT_NE(run(posterior + " --extra-columns keep").status, 0);
}

// One failing command and what must come of it. The rows of bad_runs are turned into one test each
// by the CliBad suite below.
struct bad_run {
  const char *name;
  // Shell words, so a row may hold quotes or a redirection, as in "posterior - -o good.csv
  // <good.csv".
  const char *args;     // after the tool's name; see the fixture below
  // The rows use four values: 1 for faults in the data, 2 for usage, 3 for files and libraries, 4
  // for memory.
  int status;           // 1: data, file or memory; 2: usage
  // Searched for as a part of stderr. A row may give just the telling piece of a message, or run
  // up to its "\n" to pin down how the line ends.
  const char *message;  // expected on stderr
  const char *env;      // nullptr: this build's libraries
};

// GoogleTest finds this function by its name and the parameter's type, and calls it when it
// reports a failure. Without it the struct would be printed as raw bytes.
void PrintTo(const bad_run &c, std::ostream *os) { *os << c.name; }

// A consistent screening of two pools. P1 is positive for trait 1, so both members have individual
// tests; P2 is negative for both traits, so B1's fields are empty. Rows of the table rely on its
// sizes: P1 has 2 members, which is above --max-pool-size 1.
const char good_csv[] =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
    "A1,P1,1,0,1,0\nA2,P1,1,0,0,0\nB1,P2,0,0,,\n";

// The tool in an address space of 2 GB: a memory check that fails to
// refuse a run far beyond any machine runs into this cap, with another
// message, instead of into the machine's memory.
#define CAPPED                              \
  "PAIRGIBBS_LIBDIR=" PAIRGIBBS_TEST_LIBDIR \
  " sh -c "                                 \
  "'ulimit -v 2000000 && exec \"$0\" \"$@\"'"
// Each list holds an intercept and one coefficient for each of two covariates; a list of one
// number, as in "--beta10 0", is a model of 0 covariates. The rows that read a covariates file
// expect the complaint about a column's name even where the file has fewer columns than the lists
// need.
#define ZERO_BETAS " --beta10 0,0,0 --beta01 0,0,0 --beta11 0,0,0"

// Rows that ask for huge sizes expect a refusal that states the need in decimal units:
// 1000000000000 individuals at 320 bytes each are 320 TB. Where one command has two faults, the
// expected message also fixes which check comes first: an output in a missing directory is
// reported before inconsistent data or a lack of memory. In a new row, name only files that the
// test below writes, or ones meant to be missing, and give it a name of its own.
const bad_run bad_runs[] = {
    // Data: status 1.
    {"inconsistent file", "posterior inconsistent.csv -o out.csv" ACC CELLP, 1,
     "pairgibbs: inconsistent.csv:3: individual \"A2\" (pool \"P1\"): indtest1 "
     "is empty but pool "
     "\"P1\" tested positive for trait 1",
     nullptr},
    {"pool above --max-pool-size",
     "estimate good.csv -o out.csv --max-pool-size 1" ACC, 1,
     "2 members, more than the largest pool size allowed (1)", nullptr},
    // Files and libraries: status 3.
    {"missing input", "posterior nowhere.csv -o out.csv" ACC CELLP, 3,
     "pairgibbs: nowhere.csv: cannot open the file for reading: No such file "
     "or directory",
     nullptr},
    {"libraries not found",
     "posterior good.csv -o out.csv --method gibbs" ACC CELLP, 3,
     "pairgibbs: cannot find the pairtally library; tried:\n  "
     "/nonexistent/libpairtally.so.0",
     "PAIRGIBBS_LIBDIR=/nonexistent"},
    {"libdir option wins over the variable",
     "posterior good.csv -o out.csv --method gibbs --libdir /nowhere" ACC CELLP,
     3, "tried:\n  /nowhere/libpairtally.so.0\n  /nowhere/libpairtally.so\nset",
     "PAIRGIBBS_LIBDIR=" PAIRGIBBS_TEST_LIBDIR},
    {"simulate into a missing directory", "simulate -n 5 -o no/such/out.csv", 3,
     "pairgibbs: cannot create no/such/out.csv: No such file", nullptr},
    {"truth into a missing directory",
     "simulate -n 5 -o out.csv --truth no/such/t.csv", 3,
     "pairgibbs: cannot create no/such/t.csv", nullptr},
    {"output is a directory", "simulate -n 5 -o sub", 3,
     "pairgibbs: cannot write sub: Is a directory", nullptr},
    {"output is the input", "posterior good.csv -o good.csv" ACC CELLP, 3,
     "pairgibbs: the output good.csv is the same file as the input good.csv; "
     "refusing to overwrite it",
     nullptr},
    {"output is a symlink to the input", "estimate good.csv -o link.csv" ACC, 3,
     "the output link.csv is the same file as the input good.csv", nullptr},
    {"output is standard input", "posterior - -o good.csv <good.csv" ACC CELLP,
     3, "the output good.csv is the same file as standard input", nullptr},
    {"data and truth in one file", "simulate -n 5 -o out.csv --truth out.csv",
     3, "the outputs out.csv and out.csv are the same file", nullptr},
    // Outputs are checked before the data are read or anything is run:
    // the input's fault, or the memory's, would come first otherwise.
    {"missing output directory before bad data",
     "posterior inconsistent.csv -o no/such/out.csv" ACC CELLP, 3,
     "pairgibbs: cannot create no/such/out.csv: No such file or directory",
     nullptr},
    {"output that is a directory before bad data",
     "estimate inconsistent.csv -o sub" ACC, 3,
     "pairgibbs: cannot write sub: Is a directory", nullptr},
    {"missing truth directory before the memory check",
     "simulate -n 1000000000000 -o out.csv --truth no/such/t.csv", 3,
     "pairgibbs: cannot create no/such/t.csv: No such file or directory",
     nullptr},
    // Memory: status 4.
    {"more chains than memory",
     "posterior good.csv -o out.csv --method gibbs --chains 1000000000" ACC
         CELLP,
     4, "1000000000 chains of 2.1 MB each need 2.1 PB, more than the", nullptr},
    {"more individuals than memory", "simulate -n 1000000000000 -o out.csv", 4,
     "ask for fewer with -n", nullptr},
    // The draws, not the chains' state, are the Bayesian route's cost here.
    {"more Bayesian draws than memory",
     "estimate good.csv -o out.csv --method bayes --chains 100000 --sweeps "
     "2000000000" ACC,
     4,
     "pairgibbs: the Bayesian route would need 14 PB (14 PB for 1999999500 "
     "kept iterations of 6 parameters in each of 100000 chains, ",
     CAPPED},
    {"more Bayesian draws than memory for the posterior",
     "posterior good.csv -o out.csv --method bayes --chains 100000 --sweeps "
     "2000000000 --estimate-accuracy sens1" ACC,
     4, "kept iterations of 7 parameters in each of 100000 chains", CAPPED},
    {"more individuals with covariates than memory",
     "simulate --standard-covariates -n 1000000000000 -o out.csv" ZERO_BETAS, 4,
     "pairgibbs: a simulation of 1000000000000 individuals with 2 covariates "
     "would need 320 TB (320 bytes each: the screening row, the true cell and "
     "the covariates), more than the",
     CAPPED},
    {"more individuals of the intercept alone than memory",
     "simulate -n 1000000000000 -o out.csv --beta10 0 --beta01 0 --beta11 0", 4,
     "a simulation of 1000000000000 individuals with 0 covariates would need",
     CAPPED},
    {"a range of pool sizes beyond memory",
     "design --pool-size 1:1000000000 --max-pool-size 1000000000 -o out.txt" ACC
         CELLP,
     4,
     "pairgibbs: a design of 1000000000 pool sizes up to 1000000000 would "
     "need 2.4 TB",
     CAPPED},
    // Covariates that the tool cannot draw from, or write.
    {"a linear predictor past the largest double",
     "simulate --standard-covariates -n 1000 -o out.csv --beta10 1e308,1e308,0 "
     "--beta01 0,0,0 --beta11 0,0,0",
     1,
     "pairgibbs: row 11: individual \"I11\": the linear predictor of cell 10, "
     "its coefficients times the covariates, is inf",
     nullptr},
    {"a covariate named pool",
     "simulate --covariates-file cf_pool.csv -o out.csv" ZERO_BETAS, 1,
     "pairgibbs: cf_pool.csv:1: the covariate \"pool\" has the name of one of "
     "the screening's own columns",
     nullptr},
    {"a covariate named indtest2",
     "simulate --covariates-file cf_indtest2.csv -o out.csv" ZERO_BETAS, 1,
     "the covariate \"indtest2\" has the name of one of", nullptr},
    {"a covariate named twice",
     "simulate --covariates-file cf_twice.csv -o out.csv" ZERO_BETAS, 1,
     "cf_twice.csv:1: the covariate \"x\" is named twice", nullptr},
    {"a covariate without a name",
     "simulate --covariates-file cf_unnamed.csv -o out.csv" ZERO_BETAS, 1,
     "cf_unnamed.csv:1: covariate column 2 has no name", nullptr},
    // Usage: status 2.
    {"no subcommand", "", 2,
     "pairgibbs: a subcommand is required: simulate, posterior, estimate, "
     "demo, regress, design; see pairgibbs --help\n",
     nullptr},
    {"unknown subcommand", "-q frobnicate --sweeps 3", 2,
     "pairgibbs: unknown subcommand \"frobnicate\"; the subcommands are: "
     "simulate, posterior, estimate, demo",
     nullptr},
    {"unknown option", "simulate --frobnicate", 2,
     "pairgibbs: unknown option --frobnicate; see pairgibbs simulate --help\n",
     nullptr},
    {"unexpected argument", "posterior good.csv more.csv" ACC, 2,
     "pairgibbs: unexpected argument more.csv; see pairgibbs posterior "
     "--help\n",
     nullptr},
    {"input missing", "posterior" ACC, 2,
     "pairgibbs: the input is missing: Screening CSV ('-' for standard "
     "input); see pairgibbs posterior --help\n",
     nullptr},
    // The tool reads numbers itself: none is clamped, and no parser text
    // such as "Could not convert" reaches the user.
    {"value that is not a number", "simulate -n many", 2,
     "pairgibbs: --individuals must be a whole number from 1 to "
     "9223372036854775807, not \"many\"\n",
     nullptr},
    {"count beyond its type", "posterior good.csv --chains 2147483648" ACC, 2,
     "pairgibbs: --chains must be a whole number from 1 to 2147483647, not "
     "\"2147483648\"\n",
     nullptr},
    {"count beyond 64 bits", "simulate -n 99999999999999999999", 2,
     "not \"99999999999999999999\"", nullptr},
    {"count written with an exponent", "simulate --pool-size 1e3", 2,
     "pairgibbs: --pool-size must be a whole number from 1 to 2147483647, "
     "not \"1e3\"\n",
     nullptr},
    {"infinite tolerance", "estimate good.csv --kkt-tol inf" ACC, 2,
     "pairgibbs: --kkt-tol must be a finite number, not \"inf\"\n", nullptr},
    {"tolerance not a number", "estimate good.csv --tol nan" ACC, 2,
     "pairgibbs: --tol must be a finite number, not \"nan\"\n", nullptr},
    {"tolerance that is text", "estimate good.csv --tol small" ACC, 2,
     "pairgibbs: --tol must be a number, not \"small\"\n", nullptr},
    {"accuracy that is text", "posterior good.csv --sens 0.9,high --spec 1,1",
     2,
     "pairgibbs: --sens: \"high\" is not a number; give 2 numbers as T1,T2 (or "
     "STAGE=T1,T2)\n",
     nullptr},
    {"accuracy that is NaN", "posterior good.csv --sens nan,0.9 --spec 1,1", 2,
     "pairgibbs: --sens: sens1 = nan is not a number; it must be a "
     "probability in [0, 1]\n",
     nullptr},
    {"three values for two traits",
     "posterior good.csv --sens 0.9,0.9,0.9 --spec 1,1", 2,
     "pairgibbs: --sens takes 2 values, T1,T2: comma-separated or one per "
     "word; see pairgibbs posterior --help\n",
     nullptr},
    {"method that does not exist", "posterior good.csv --method mcmc" ACC, 2,
     "pairgibbs: --method must be exact, gibbs or bayes, not \"mcmc\"\n",
     nullptr},
    {"option without its value", "simulate -n 5 -o", 2,
     "pairgibbs: --output needs a value (FILE); see pairgibbs simulate "
     "--help\n",
     nullptr},
    {"flag given a value", "estimate good.csv --json=maybe" ACC, 2,
     "pairgibbs: --json cannot take \"maybe\"; see pairgibbs estimate "
     "--help\n",
     nullptr},
    {"sensitivity out of range",
     "posterior good.csv -o out.csv --sens 1.5,0.9 --spec 1,1" CELLP, 2,
     "pairgibbs: --sens: sens1 = 1.5 is not a probability in [0, 1]", nullptr},
    {"cell probabilities off",
     "posterior good.csv -o out.csv" ACC " --cellp 0.5,0.2,0.2,0.2", 2,
     "pairgibbs: --cellp: the four cellp (cells 00, 10, 01, 11) sum to 1.1, "
     "not 1",
     nullptr},
    {"burn-in too long",
     "posterior good.csv -o out.csv --method gibbs --sweeps 10 --burn 10" ACC
         CELLP,
     2, "pairgibbs: burn-in must be at least 0 and below the 10 sweeps, not 10",
     nullptr},
    {"chains on the exact route",
     "posterior good.csv -o out.csv --chains 2" ACC CELLP, 2,
     "pairgibbs: --chains applies to --method gibbs only; the exact route has "
     "no chains\n",
     nullptr},
    {"a seed on the exact route", "estimate good.csv --seed 3" ACC, 2,
     "pairgibbs: --seed applies to --method gibbs only", nullptr},
    {"no sweeps", "posterior good.csv --sweeps 0" ACC CELLP, 2,
     "pairgibbs: --sweeps must be at least 1, not 0\n", nullptr},
    {"negative burn-in", "posterior good.csv --burn -1" ACC CELLP, 2,
     "pairgibbs: --burn must be at least 0, not -1\n", nullptr},
    {"no tolerance", "estimate good.csv --tol 0" ACC, 2,
     "pairgibbs: --tol must be above 0, not 0\n", nullptr},
    {"no individuals", "simulate -n 0", 2,
     "pairgibbs: --individuals must be at least 1, not 0\n", nullptr},
    {"negative seed", "posterior good.csv --seed -1" ACC CELLP, 2,
     "pairgibbs: --seed must be a whole number from 0 to "
     "18446744073709551615, not \"-1\"",
     nullptr},
    {"seed of 2^64", "simulate --seed 18446744073709551616", 2,
     "not \"18446744073709551616\"", nullptr},
    {"seed with a fraction", "demo --seed 1.5", 2, "not \"1.5\"", nullptr},
    {"demo truth on the boundary", "demo --cellp 1,0,0,0", 2,
     "demo: every true cell probability must be above 0", nullptr},
    {"bad simulate model", "simulate -o out.csv --spec 0.9,-1", 2,
     "pairgibbs: --spec: spec2 = -1", nullptr},
    {"one value for two traits",
     "posterior good.csv -o out.csv --sens 0.9 --spec 1,1" CELLP, 2,
     "pairgibbs: --sens takes 2 values, T1,T2: comma-separated or one per "
     "word; see pairgibbs posterior --help\n",
     nullptr},
    // Accuracies by stage and pool size: only where they are taken.
    {"a stage's accuracy on the Gibbs route",
     "estimate good.csv --method gibbs --sens pool=0.9,0.9" ACC, 2,
     "pairgibbs: --method gibbs: accuracies by stage (--sens STAGE=T1,T2, "
     "--spec STAGE=T1,T2) and --dilution are taken by the exact route with "
     "known accuracies so far",
     nullptr},
    {"a dilution table with accuracies estimated",
     "posterior good.csv --estimate-accuracy all --dilution d.csv" ACC, 2,
     "pairgibbs: --estimate-accuracy: accuracies by stage", nullptr},
    {"a stage's accuracy on regress",
     "regress good.csv --covariates x --sens pool=0.9,0.9 --spec 0.98,0.97", 2,
     "pairgibbs: --sens: \"pool=0.9\": this command takes one accuracy for "
     "every test",
     nullptr},
    {"an unknown stage", "estimate good.csv --sens pools=0.9,0.9" ACC, 2,
     "pairgibbs: --sens: unknown stage \"pools\"; the stages are pool, "
     "pool2, pool3, ... and individual\n",
     nullptr},
    {"a stage given twice",
     "estimate good.csv --sens pool=0.9,0.9 --sens pool=0.8,0.8" ACC, 2,
     "pairgibbs: --sens pool= is given twice\n", nullptr},
    {"no accuracy for the individual tests",
     "estimate good.csv --sens pool=0.9,0.9 --spec 0.98,0.97", 2,
     "pairgibbs: --sens: the individual tests have no sensitivity", nullptr},
    {"no accuracy for a stage",
     "estimate good.csv --sens pool2=0.9,0.9 --sens individual=0.9,0.9 "
     "--spec 0.98,0.97",
     2, "pairgibbs: --sens: the pool tests have no sensitivity", nullptr},
    {"a stage with a dilution table",
     "estimate good.csv --sens pool=0.9,0.9 --dilution d.csv" ACC, 2,
     "pairgibbs: --sens pool=: with --dilution the table gives every pooled "
     "test's accuracy",
     nullptr},
    {"a stage's accuracy out of range",
     "estimate good.csv --sens pool=1.2,0.9" ACC, 2,
     "pairgibbs: --sens pool=: sens1 = 1.2 is not a probability in [0, 1]\n",
     nullptr},
    {"a dilution table that is missing",
     "estimate good.csv --dilution none.csv" ACC, 3, "none.csv", nullptr},
    {"a pool outside the dilution table",
     "estimate good.csv --dilution d.csv" ACC, 1,
     "outside the dilution table, which covers pools of 5 to 9", nullptr},
    {"model options missing", "posterior good.csv -o out.csv", 2,
     "pairgibbs: --sens is required (T1,T2); see pairgibbs posterior --help\n",
     nullptr},
    {"empty output name", "simulate -n 5 -o ''", 2,
     "pairgibbs: --output needs a file name, not \"\"; leave the option out "
     "to write to standard output, or give -\n",
     nullptr},
    {"empty truth name", "simulate -n 5 -o out.csv --truth ''", 2,
     "pairgibbs: --truth needs a file name, not \"\"; leave the option out "
     "to write no truth\n",
     nullptr},
    // An option twice: neither value is taken, and the second is not
    // mistaken for a missing value.
    {"a count given twice",
     "posterior good.csv --method gibbs --sweeps 5 --sweeps 6" ACC, 2,
     "pairgibbs: --sweeps is given twice; give each option once; see "
     "pairgibbs posterior --help\n",
     nullptr},
    {"a pair given twice, once with =", "posterior good.csv --sens=0.9,0.9" ACC,
     2, "pairgibbs: --sens T1,T2 is given twice", nullptr},
    {"an output given by its two names", "simulate -o a.csv --output b.csv", 2,
     "pairgibbs: --output is given twice", nullptr},
    {"a list given twice",
     "simulate --standard-covariates -o out.csv --beta10 0,0,0 --beta10 1,1,1",
     2, "pairgibbs: --beta10 is given twice", nullptr},
    {"the top level's option given twice",
     "--libdir a simulate --libdir b -o out.csv", 2,
     "pairgibbs: --libdir is given twice", nullptr},
    // Limits as the checks apply them: a chain's sweeps count in 32 bits,
    // though the option is 64 bits wide.
    {"sweeps with a fraction",
     "posterior good.csv --method gibbs --sweeps 2.5" ACC, 2,
     "pairgibbs: --sweeps must be a whole number from 1 to 2147483647, not "
     "\"2.5\"\n",
     nullptr},
    {"sweeps beyond 32 bits",
     "posterior good.csv --method gibbs --sweeps 3000000000" ACC, 2,
     "--sweeps must be a whole number from 1 to 2147483647, not \"3000000000\"",
     nullptr},
    {"max sweeps beyond 32 bits",
     "posterior good.csv --method gibbs --max-sweeps 3000000000" ACC, 2,
     "--max-sweeps must be a whole number from 0 to 2147483647", nullptr},
};

// Cli's directory and helpers joined with a row of the table as the parameter.
class CliBad : public Cli, public ::testing::WithParamInterface<bad_run> {};

// Each row gets a directory with the same files, whether it uses them or not. The status and the
// message are checked first, then that the failed run left dir as it found it.
TEST_P(CliBad, FailsWithItsStatusAndMessageAndHarmsNothing) {
  const bad_run &c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Rows under the memory cap are recognised by the ulimit in their prefix. The null check must
  // come first, since a std::string cannot be made from a null pointer.
  if (c.env && std::string(c.env).find("ulimit") != std::string::npos)
    GTEST_SKIP() << "sanitizers reserve more address space than the cap";
#endif
  write("good.csv", good_csv);
  // The table runs from pools of 5 to pools of 9. The pools of good.csv have 2 members and 1, so
  // both lie outside it, as the row "a pool outside the dilution table" needs.
  write("d.csv",
        "size,sens1,sens2,spec1,spec2\n5,0.9,0.9,0.99,0.99\n9,0.8,0.8,0.99,"
        "0.99\n");
  // The four files that follow each carry one fault in the header: two take names of the
  // screening's own columns, one repeats a name and one leaves a name empty.
  write("cf_pool.csv", "x,pool\n1,2\n");
  write("cf_indtest2.csv", "indtest2\n1\n");
  write("cf_twice.csv", "x,x\n1,2\n");
  write("cf_unnamed.csv", "x,\n1,2\n");
  // P1 is positive for trait 1, yet A2 has no indtest1. A2 stands on the third line of the file,
  // the header being the first, hence "inconsistent.csv:3" in the expected message.
  write("inconsistent.csv",
        "id,pool,pooltest1,pooltest2,indtest1,indtest2\nA1,P1,1,0,1,0\nA2,P1,1,"
        "0,,0\n");
  // The link's target is relative to the directory the link is in, so it leads to dir/good.csv.
  // Writing to link.csv would overwrite the input under another name, which the row on symlinks
  // must see refused.
  fs::create_symlink("good.csv", dir / "link.csv");
  fs::create_directory(dir / "sub");
  // Taken after the setup and just before the run, so that any difference afterwards is the tool's
  // doing.
  const auto before = contents();
  // A row without a prefix has to leave the argument out to get run()'s default; a null pointer
  // cannot be passed on as a std::string.
  const result r = c.env ? run(c.args, c.env) : run(c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
  // Catches an output begun and left behind, a forgotten temporary, and an input that was
  // truncated or removed, even when status and message are right.
  EXPECT_EQ(contents(), before) << "left, changed or removed a file";
}

INSTANTIATE_TEST_SUITE_P(Table, CliBad, ::testing::ValuesIn(bad_runs),
                         [](const auto &p) {
                           // GoogleTest takes only letters, digits and underscores in a test's
                           // name, while the rows are named in plain words with blanks and commas.
                           // The converted names must still differ from each other.
                           return pairgibbs::host::test::test_name(
                               p.param.name);
                         });

TEST_F(Cli, HelpAndVersionExitZeroAndTheHelpGivesTheExitStatuses) {
  const result version = run("--version");
  EXPECT_EQ(version.status, 0);
  // Compared whole, so this line changes with the version number.
  EXPECT_EQ(version.out, "pairgibbs 0.3.0\n");
  const result help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 on success; 1 for bad input data"),
            std::string::npos)
      << help.out;
}

TEST_F(Cli, AFailedWriteKeepsTheOldFile) {
  // The old text is what must survive. The 5000 rows asked for below are far more than the
  // file-size limit lets through, so the failure comes in the middle of writing and not on opening
  // the file.
  write("out.csv", "old\n");
  // Files of at most 8 blocks, and a write past that fails with EFBIG
  // instead of killing the tool.
  const result r =
      run("simulate -n 5000 -o out.csv",
          "PAIRGIBBS_LIBDIR=" + shell_quote(PAIRGIBBS_TEST_LIBDIR) +
              " sh -c 'ulimit -f 8 && trap \"\" XFSZ && exec \"$0\" \"$@\"'");
  // The shell ignores SIGXFSZ and an ignored signal stays ignored across exec, so the tool sees an
  // error from its write and can report it with the status for files.
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("pairgibbs: cannot write out.csv: File too large"),
            std::string::npos)
      << r.err;
  // The whole directory is compared: the old bytes are still there and no half-written temporary
  // lies beside them.
  EXPECT_EQ(contents(),
            (std::map<std::string, std::string>{{"out.csv", "old\n"}}));
}

// The names in dir, without reading anything (a device or a FIFO would
// not end).
std::vector<std::string> names_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.push_back(e.path().filename());
  // A directory is read in no particular order; sorted, the names can be compared with a list
  // written out in the test.
  std::sort(names.begin(), names.end());
  return names;
}

// The truth fails to be written (a full device, in the test's own
// directory), so the simulation it belongs with must not replace the old
// one either.
TEST_F(Cli, AFailedTruthKeepsTheOldSimulation) {
  // The checks run from left to right, so without root no node is attempted. Writing to this
  // device fails with ENOSPC, which gives a full disk without filling one.
  if (geteuid() != 0 ||
      mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "making a device node needs root";
  write("sim.csv", "old\n");
  // Two outputs in one run: sim.csv could be written without trouble, and just the truth fails.
  // The test is that the first is not put in place before the second has succeeded.
  const result r = run("simulate -n 5000 -o sim.csv --truth full");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("pairgibbs: cannot write full: No space left"),
            std::string::npos)
      << r.err;
  // Read by itself, because contents() would also read the device, which never ends.
  EXPECT_EQ(slurp(dir / "sim.csv"), "old\n");
  // The node is still there under its name and no temporary of sim.csv is left.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"full", "sim.csv"}));
}

// Interrupted while writing, the tool removes its temporary and dies of
// the signal, so that a shell reports 130 or 143. It is caught with the
// temporary of -o made and the truth's FIFO, which no one reads, blocking
// its open.
class CliSignal : public Cli, public ::testing::WithParamInterface<int> {};

// The process is started by hand and not through run(), because the test needs its pid while it is
// still running.
TEST_P(CliSignal, RemovesTheTemporaryAndDiesOfTheSignal) {
  const int sig = GetParam();
  // Opening a FIFO for writing waits until someone opens it for reading. No one does, so the tool
  // stands still at a known point for as long as the test needs.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const pid_t pid = fork();
  // The child leaves by exec or by _exit, which skips the exit handlers and buffered output it
  // inherited from the test program.
  if (pid == 0) {
    // The change of directory comes before exec, so the output names resolve in dir; a relative
    // path to the tool would be looked up there as well.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(PAIRGIBBS_TOOL, "pairgibbs", "-q", "simulate", "-n", "100", "-o",
          "out.csv", "--truth", "fifo", static_cast<char *>(nullptr));
    // Reached only if exec failed. The parent then sees a normal exit and the check on WIFSIGNALED
    // fails with this status.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Looks for a name that starts with "out.csv.tmp.", whatever follows, so the test depends on the
  // tool's naming of its temporaries.
  auto temporary_made = [&] {
    for (const std::string &n : names_in(dir))
      if (n.rfind("out.csv.tmp.", 0) == 0) return true;
    return false;
  };
  // Looks about once a millisecond and gives up after 20000 tries, some 20 seconds. A fixed wait
  // would be too short on a slow machine or wasted on a fast one.
  for (int k = 0; k < 20000 && !temporary_made(); ++k) usleep(1000);
  // Expected and not asserted: an assertion would leave the test here, with the child still
  // blocked on the FIFO. This way it is still signalled and waited for.
  EXPECT_TRUE(temporary_made());
  kill(pid, sig);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The tool must die of the signal and not exit with a number of its own. That is what lets a
  // shell report 128 plus the signal: 130 for SIGINT (2) and 143 for SIGTERM (15).
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  // WTERMSIG has a meaning only for a process killed by a signal; otherwise 0 is compared, which
  // equals neither parameter.
  EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, sig);
  // Neither the temporary nor a finished out.csv may remain.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"fifo"});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &p) {
                           return std::string(p.param == SIGINT ? "SIGINT"
                                                                : "SIGTERM");
                         });

// Chains that pass the check against physical memory but not the address
// space the test allows end in a message naming them, not in a crash.
TEST_F(Cli, RunningOutOfMemoryNamesWhatWasBeingAllocated) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Clang announces its sanitizers through __has_feature. The test for it is nested, since a
  // preprocessor that lacks it could not parse the call in the same condition.
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
#endif
  // The number of individuals sets the size of a chain's state: the message expected below gives
  // 2.2 MB each for these 2000.
  ASSERT_EQ(run("simulate -q -n 2000 -o s.csv").status, 0);
  const std::string limited =
      "PAIRGIBBS_LIBDIR=" + shell_quote(PAIRGIBBS_TEST_LIBDIR) +
      " sh -c 'ulimit -v 400000 && exec \"$0\" \"$@\"'";
  // Ends in "--chains " so that each run adds its number. Few sweeps and one iteration keep the
  // run short, and a single thread keeps further stacks from counting towards the limit on address
  // space.
  const std::string args = "estimate s.csv -q --method gibbs" ACC
                           " --threads 1 --sweeps 20 --max-iter 1 --chains ";
  // Two chains fit in 400 MB; 300 of 2.2 MB each do not.
  const result few = run(args + "2", limited);
  // The control: the tool starts, loads its libraries and finishes under the limit, so the failure
  // of the next run is due to its number of chains.
  EXPECT_EQ(few.status, 0) << few.err;
  const result many = run(args + "300", limited);
  // 300 chains of 2.2 MB are 660 MB, above a limit of about 400 MB. The status is the one for
  // memory, as when the tool refuses a run beforehand.
  EXPECT_EQ(many.status, 4);
  EXPECT_NE(many.err.find("pairgibbs: out of memory while allocating the "
                          "state of 300 chains over 2000 individuals (2.2 MB "
                          "each)"),
            std::string::npos)
      << many.err;
}

// One chain's standard errors come from its own batch means.
TEST_F(Cli, OneChainWritesBatchMeansStandardErrors) {
  write("good.csv", good_csv);
  const result r =
      run(std::string("posterior good.csv --method gibbs --chains 1 --sweeps "
                      "20 --burn 5") +
          model_args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // Takes the header off, so the loop counts individuals.
  std::getline(lines, line);
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    // Fourteen columns: id, pool, six probabilities and six standard errors.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13) << line;
    // Two commas in a row are an empty field, which is how a missing standard error would show.
    EXPECT_EQ(line.find(",,"), std::string::npos) << line;
  }
  EXPECT_EQ(rows, 3);
  EXPECT_NE(r.err.find("1 chain x 20 sweeps"), std::string::npos) << r.err;
  // Of 20 sweeps 5 are burn-in, which leaves 15 counted: as many batches as counted sweeps.
  EXPECT_NE(r.err.find("batch means over 15 batches"), std::string::npos)
      << r.err;
}

// Every route's posterior CSV: each row's trait columns are the sums of its
// cells, p1 = p10 + p11 and p2 = p01 + p11 (trait 1 varies fastest), to
// the 9 significant digits written.
TEST_F(Cli, EveryPosteriorCsvHasItsTraitsAsSumsOfItsCells) {
  // Each beta list is an intercept and the coefficients of two covariates, which the last route
  // takes by the names x1 and x2. The other routes have no use for those columns, which is why the
  // command below ignores extra ones.
  ASSERT_EQ(run("simulate -q -n 200 --pool-size 4 --seed 5 -o s.csv "
                "--standard-covariates --beta10 -1.5,0.5,0 --beta01 -2,0,0.5 "
                "--beta11 -2.5,0.3,0.3")
                .status,
            0);
  // Each entry is added to the same command, so a new route is covered by adding its options here.
  // The empty one runs posterior with the accuracies alone.
  const char *const routes[] = {
      "",
      CELLP,
      " --method gibbs --sweeps 200 --burn 50",
      " --method bayes --sweeps 200 --burn 50",
      " --method bayes --sweeps 200 --burn 50 --estimate-accuracy sens1",
      " --estimate-accuracy sens1,spec2",
      " --covariates x1,x2",
  };
  for (const char *route : routes) {
    const result r = run(std::string("posterior s.csv -q -o p.csv "
                                     "--extra-columns ignore") +
                         ACC + route);
    ASSERT_EQ(r.status, 0) << route << ": " << r.err;
    std::istringstream lines(slurp(dir / "p.csv"));
    std::string line;
    std::getline(lines, line);
    // Only the beginning of the header is fixed, so a route may add further columns after p2.
    ASSERT_EQ(line.rfind("id,pool,p00,p10,p01,p11,p1,p2", 0), 0u) << line;
    int rows = 0;
    double largest = 0;
    while (std::getline(lines, line)) {
      std::istringstream cells(line);
      std::string field;
      std::vector<double> v;
      // Fields 2 to 7 become v[0] to v[5]: p00, p10, p01, p11, p1, p2. The id and the pool before
      // them are text, and anything after them is skipped.
      for (int k = 0; std::getline(cells, field, ','); ++k)
        if (k >= 2 && k < 8) v.push_back(std::stod(field));
      ASSERT_EQ(v.size(), 6u) << line;
      // Nine significant digits round a number below 1 by at most 5e-10. Three such numbers enter
      // the comparison, for at most 1.5e-9, well within 1e-8. Were p10 and p01 exchanged, the
      // difference would be p10 - p01.
      EXPECT_NEAR(v[4], v[1] + v[3], 1e-8) << route << ": " << line;
      EXPECT_NEAR(v[5], v[2] + v[3], 1e-8) << route << ": " << line;
      largest = std::max({largest, v[1], v[2]});
      ++rows;
    }
    // Guards against a file with a header and no rows, which would pass the loop unchecked.
    EXPECT_EQ(rows, 200) << route;
    // Cells 10 and 01 differ in some row, or the check could not fail.
    EXPECT_GT(largest, 0.5) << route;
  }
}

// Known accuracies worse than chance (sens + spec < 1, most likely a typo)
// are warned of on every route that takes them as known, once, naming the
// trait and the reading the other way round; a trait whose accuracy is
// estimated is not.
TEST_F(Cli, KnownAccuraciesWorseThanChanceAreWarnedOf) {
  ASSERT_EQ(run("simulate -q -n 200 --pool-size 4 --seed 5 -o s.csv "
                "--standard-covariates --beta10 -1.5,0.5,0 --beta01 -2,0,0.5 "
                "--beta11 -2.5,0.3,0.3")
                .status,
            0);
  // For sens1 0.05 and spec1 0.1 the sum is 0.15; read the other way round they are 1 - 0.05 =
  // 0.95 and 1 - 0.1 = 0.9.
  const std::string trait1 =
      "warning: sens1 + spec1 = 0.15, below 1: taken as known, the test of "
      "trait 1 is worse than chance; read the other way round (1 - each) it "
      "would have sens1 = 0.95 and spec1 = 0.9.";
  const std::string trait2 = "warning: sens2 + spec2 = 0.75, below 1";
  // Only trait 1 is worse than chance here; trait 2 has 0.92 + 0.97 = 1.89.
  const std::string mirrored1 = " --sens 0.05,0.92 --spec 0.1,0.97";
  // The reverse: trait 2 has 0.5 + 0.25 = 0.75 and trait 1 has 0.95 + 0.98 = 1.93.
  const std::string mirrored2 = " --sens 0.95,0.5 --spec 0.98,0.25";
  // The rows that expect trait1 take the accuracies as known. Those that expect trait2 estimate an
  // accuracy of trait 1 or put a prior on it, and the warning must still come for the other trait.
  const struct {
    std::string args;
    // A reference to one of the two strings above, which outlive the table.
    const std::string &warning;
  } cases[] = {
      {"estimate s.csv" + mirrored1, trait1},
      {"estimate s.csv --method gibbs --max-iter 2" + mirrored1, trait1},
      {"posterior s.csv" + mirrored1, trait1},
      {"posterior s.csv --method gibbs --sweeps 30 --burn 5" + mirrored1,
       trait1},
      {"posterior s.csv --covariates x1,x2" + mirrored1, trait1},
      {"regress s.csv --covariates x1,x2" + mirrored1, trait1},
      {"estimate s.csv --estimate-accuracy sens1" + mirrored2, trait2},
      {"posterior s.csv --estimate-accuracy spec1" + mirrored2, trait2},
      {"estimate s.csv --method bayes --sens-prior 2,2:- --sweeps 30 "
       "--burn 5" +
           mirrored2,
       trait2},
      {"posterior s.csv --method bayes --spec-prior 2,2:- --sweeps 30 "
       "--burn 5" +
           mirrored2,
       trait2},
  };
  for (const auto &c : cases) {
    const result r = run(c.args + " --extra-columns ignore -o out.txt");
    // A warning and no more: the run must still succeed.
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos)
        << c.args << ": " << r.err;
    // If the first and the last occurrence are at the same place, there is just one. Both would
    // also agree if the text were absent, but the check above rules that out.
    const std::size_t first = r.err.find("worse than chance");
    EXPECT_EQ(r.err.rfind("worse than chance"), first)
        << c.args << ": " << r.err;
  }
  // Estimated, the trait is not warned of.
  const result free =
      run("estimate s.csv --estimate-accuracy sens2,spec2 "
          "--extra-columns ignore -o out.txt" +
          mirrored2);
  ASSERT_EQ(free.status, 2) << free.err;  // its start must be above 1
  // The control: with sums of 1.93 and 1.87 no warning may appear.
  const result good = run("estimate s.csv --extra-columns ignore -o out.txt" +
                          std::string(ACC));
  EXPECT_EQ(good.err.find("worse than chance"), std::string::npos) << good.err;
}

// The progress line is drawn on a terminal only: the tool runs with its
// stderr on a pseudo-terminal that the test opens, and on a plain file.
TEST_F(Cli, TheProgressLineIsDrawnOnlyOnATerminal) {
  const char python[] = "/usr/bin/python3";
  // The pseudo-terminal is opened by a small Python script; where the interpreter is missing, the
  // test is skipped and does not fail.
  if (access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  write("good.csv", good_csv);
  // Runs its arguments with stderr on the terminal's slave end and gathers what arrives at the
  // master. It closes its own copy of the slave, as otherwise the read would not end when the tool
  // does. What was seen goes to the script's stderr, so that run() returns it in err, and the
  // tool's exit status is passed on.
  write("on_terminal.py",
        "import os, pty, subprocess, sys\n"
        "master, slave = pty.openpty()\n"
        "with open('in.txt', 'w'), open('in.txt') as stdin, "
        "open('out.csv', 'w') as out:\n"
        "    p = subprocess.Popen(sys.argv[1:], stdin=stdin, stdout=out, "
        "stderr=slave)\n"
        "    os.close(slave)\n"
        "    seen = b''\n"
        "    while True:\n"
        "        try:\n"
        "            chunk = os.read(master, 4096)\n"
        "        except OSError:\n"
        "            break\n"
        "        if not chunk:\n"
        "            break\n"
        "        seen += chunk\n"
        "    sys.stderr.buffer.write(seen)\n"
        "    sys.exit(p.wait())\n");
  const std::string args = std::string(
                               "posterior good.csv --method gibbs --sweeps 50 "
                               "--burn 5 --chains 2 -o p.csv") +
                           model_args;
  const std::string libdir =
      "PAIRGIBBS_LIBDIR=" + shell_quote(PAIRGIBBS_TEST_LIBDIR);
  // The prefix puts the interpreter and the script before the tool, so the tool and its arguments
  // become sys.argv[1:].
  const result tty = run(args, libdir + " " + python + " on_terminal.py");
  ASSERT_EQ(tty.status, 0) << tty.err;
  // How far it got when drawn depends on the threads; that it is drawn
  // and cleared does not.
  EXPECT_NE(tty.err.find("\rposterior"), std::string::npos) << tty.err;
  // The total is over both chains with burn-in included: 2 x 50 = 100.
  EXPECT_NE(tty.err.find("/100 sweeps)"), std::string::npos) << tty.err;
  // A carriage return and the terminal's code to erase to the end of the line: the progress line
  // is cleared away.
  EXPECT_NE(tty.err.find("\r\033[K"), std::string::npos) << tty.err;
  // The same command without the script. Neither a percentage nor a carriage return may then reach
  // stderr, so that a log holds whole lines only.
  const result file = run(args);
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.err.find('%'), std::string::npos) << file.err;
  EXPECT_EQ(file.err.find('\r'), std::string::npos) << file.err;
}

}  // namespace
