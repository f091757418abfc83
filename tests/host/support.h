// support.h - small helpers shared by the host toolkit's tests.
#ifndef PAIRGIBBS_TESTS_HOST_SUPPORT_H
#define PAIRGIBBS_TESTS_HOST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/gibbs/samplers.h"

namespace pairgibbs::host::test {

// The samplers of this build (PAIRGIBBS_TEST_LIBDIR is set by the build).
inline const samplers &built_samplers() {
  static const samplers lib = samplers::load(PAIRGIBBS_TEST_LIBDIR);
  return lib;
}

inline screening parse(const std::string &csv,
                       const std::string &name = "t.csv") {
  std::istringstream in(csv);
  return read_screening(in, name);
}

// Pools interleaved in the file, of sizes 3 (A), 1 (B) and 2 (C); A and C
// are retested.
inline const char interleaved[] =
    "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
    "a1,A,1,0,1,0\n"
    "b1,B,0,0,,\n"
    "c1,C,0,1,0,1\n"
    "a2,A,1,0,0,0\n"
    "c2,C,0,1,1,0\n"
    "a3,A,1,0,0,1\n";

// A test with a fresh, empty directory of its own, removed afterwards.
class scratch_test : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    const ::testing::TestInfo *test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "pairgibbs-" + std::to_string(::getpid()) + "-" +
                       test->test_suite_name() + "-" + test->name();
    // One directory, not one per part of "Table/Suite" and "Test/case",
    // so that TearDown removes all of it.
    for (char &ch : name)
      if (ch == '/') ch = '-';
    dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `s` as one shell word.
inline std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct tool_result {
  int status;  // the exit status, -1 if the tool did not exit
  std::string out, err;
};

// Runs `tool` with `args` (shell words, redirections included) in `dir`,
// with PAIRGIBBS_LIBDIR unset and then `env` (e.g. "PAIRGIBBS_LIBDIR=/x")
// before it, standard input empty unless `args` says otherwise.
inline tool_result run_tool(const std::filesystem::path &dir,
                            const std::string &tool, const std::string &args,
                            const std::string &env) {
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  const std::string cmd =
      "cd " + shell_quote(dir.string()) + " && env -u PAIRGIBBS_LIBDIR " + env +
      " " + shell_quote(tool) + " </dev/null " + args + " >" +
      shell_quote(out.string()) + " 2>" + shell_quote(err.string());
  const int raw = std::system(cmd.c_str());
  tool_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// The words of the first line of `table` that starts with `label`, after
// the label; empty when no line does.
inline std::vector<std::string> table_row(const std::string &table,
                                          const std::string &label) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(label, 0) != 0) continue;
    std::istringstream words(line.substr(label.size()));
    std::vector<std::string> v;
    for (std::string w; words >> w;) v.push_back(w);
    return v;
  }
  return {};
}

// A parameter's description as a test name: letters and digits only.
inline std::string test_name(std::string n) {
  for (char &ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

}  // namespace pairgibbs::host::test

#endif
