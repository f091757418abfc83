// tool_outputs_test.cpp - the tool's promises on its files, run by
// run_tool() in a child process of the test, where the system calls of
// host/data/output.h can be made to fail: every route's outputs are all
// old or all new after a full disk, a failed directory sync or a signal;
// an output that is an input, two outputs on standard output and an empty
// output name are refused before anything is read; file names and levels
// that are not UTF-8 reach the JSON, and a directory as --from-fit is an
// io error. Every file is made in the test's own directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "host/data/output.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using pairgibbs::host::output_system;

// What is done to the child's run.
enum class seam {
  none,
  full_disk,             // writes to second.csv's temporary fail: ENOSPC
  signal_while_writing,  // SIGINT at the first write to it
  signal_at_rename,      // SIGTERM at the first rename
  directory_sync,        // every directory sync fails: EIO
  file_size_limit,       // ulimit -f of 8 KB
  closed_stdout,         // standard output a pipe no one reads
};

enum class ending {
  unchanged,       // every file as it was, nothing new
  as_a_clean_run,  // every file as the same run without the seam leaves it
};

struct run_case {
  const char *name;
  std::vector<std::string> args;  // after the tool's name
  seam fault;
  int status;           // the exit status; 128 + N: killed by signal N
  const char *message;  // found on stderr; "": stderr is empty
  ending end;
  const char *written = nullptr;  // out.txt holds this
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

// --- the seam, in the child ---

// Whether fd is the temporary of second.csv in the working directory.
bool is_second_temporary(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  DIR *d = opendir(".");
  if (!d) return false;
  bool found = false;
  while (const dirent *e = readdir(d)) {
    struct stat other {};
    if (std::string(e->d_name).rfind("second.csv.tmp.", 0) == 0 &&
        stat(e->d_name, &other) == 0 && other.st_ino == st.st_ino)
      found = true;
  }
  closedir(d);
  return found;
}

bool raised = false;

ssize_t write_fails_on_second(int fd, const void *data, size_t size) {
  if (is_second_temporary(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size);
}

ssize_t write_raising_on_second(int fd, const void *data, size_t size) {
  if (!raised && is_second_temporary(fd)) {
    raised = true;
    raise(SIGINT);
  }
  return ::write(fd, data, size);
}

int rename_raising(const char *from, const char *to) {
  if (!raised) {
    raised = true;
    raise(SIGTERM);
  }
  return ::rename(from, to);
}

int fsync_fails_on_directories(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// Runs the tool in a child in `where` with standard output and error into
// the files `out` and `err`; its exit status, or 128 + the signal that
// killed it.
int run_in_child(const fs::path &where, const std::vector<std::string> &args,
                 seam fault, const fs::path &out, const fs::path &err) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(where.c_str()) != 0) _exit(120);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (e < 0 || o < 0 || dup2(e, STDERR_FILENO) < 0) _exit(121);
    if (fault == seam::closed_stdout) {
      int p[2];
      if (pipe(p) != 0) _exit(122);
      close(p[0]);
      if (dup2(p[1], STDOUT_FILENO) < 0) _exit(122);
    } else if (dup2(o, STDOUT_FILENO) < 0) {
      _exit(122);
    }
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    setenv("PAIRGIBBS_LIBDIR", PAIRGIBBS_TEST_LIBDIR, 1);
    pairgibbs::host::creation_umask();
    pairgibbs::host::remove_temporaries_on_signals();
    switch (fault) {
      case seam::none:
      case seam::closed_stdout:
        break;
      case seam::full_disk:
        output_system().write = write_fails_on_second;
        break;
      case seam::signal_while_writing:
        output_system().write = write_raising_on_second;
        break;
      case seam::signal_at_rename:
        output_system().rename = rename_raising;
        break;
      case seam::directory_sync:
        output_system().fsync = fsync_fails_on_directories;
        break;
      case seam::file_size_limit: {
        const rlimit small{8192, 8192};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(123);
        break;
      }
    }
    std::vector<std::string> words{"pairgibbs"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status =
        pairgibbs::tool::run_tool(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- the files ---

#define ACC "--sens", "0.95,0.92", "--spec", "0.98,0.97"
#define BAYES                                                          \
  "--method", "bayes", "--sens-prior", "95,5:92,8", "--sweeps", "300", \
      "--burn", "50", "--chains", "2"

const char fit_json[] =
    R"({"estimate": [0.85, 0.07, 0.05, 0.03], "sens": [0.95, 0.92],)"
    R"( "spec": [0.98, 0.97]})";

// The screening of 600 individuals, and the same with a column `town`
// whose levels are Latin-1.
std::string screening_text(bool with_town) {
  const pairgibbs::host::model m{
      {0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};
  std::ostringstream csv;
  pairgibbs::host::write_screening(
      csv, pairgibbs::host::simulate(m, 600, 5, 4).data);
  if (!with_town) return csv.str();
  const char *towns[] = {"Malm\xf6", "G\xf6teborg", "Lund"};
  std::istringstream lines(csv.str());
  std::string text, line;
  std::getline(lines, line);
  text = line + ",town\n";
  for (int k = 0; std::getline(lines, line); ++k)
    text += line + "," + towns[k % 3] + "\n";
  return text;
}

// Every entry under dir, with the bytes of each file ("/" for a
// directory).
std::map<std::string, std::string> tree(const fs::path &dir) {
  std::map<std::string, std::string> held;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    held[fs::relative(e.path(), dir)] =
        e.is_directory() ? "/" : pairgibbs::host::test::slurp(e.path());
  return held;
}

class ToolOutputs : public pairgibbs::host::test::scratch_test,
                    public ::testing::WithParamInterface<run_case> {
 protected:
  // The same files in each directory the tool runs in.
  void lay_out(const fs::path &where) {
    fs::create_directories(where / "adir");
    const auto put = [&](const char *name, const std::string &text) {
      std::ofstream(where / name, std::ios::binary) << text;
    };
    put("good.csv", screening_text(false));
    put("caf\xe9.csv", screening_text(false));
    put("levels.csv", screening_text(true));
    std::string cf = "x1\n";
    for (int k = 0; k < 50; ++k) cf += std::to_string(k % 7 - 3) + "\n";
    put("cf.csv", cf);
    put("fit.json", fit_json);
    put("caf\xe9.json", fit_json);
    put("out.txt", "old out\n");
    put("second.csv", "old second\n");
  }
};

TEST_P(ToolOutputs, EndsAllOldOrAllNewWithItsStatusAndMessage) {
  const run_case &c = GetParam();
  const fs::path run = dir / "run", clean = dir / "clean", io = dir / "io";
  fs::create_directories(io);
  lay_out(run);
  const auto before = tree(run);
  const int status =
      run_in_child(run, c.args, c.fault, io / "stdout", io / "stderr");
  const std::string err = pairgibbs::host::test::slurp(io / "stderr");
  EXPECT_EQ(status, c.status) << err;
  if (*c.message)
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  else
    EXPECT_EQ(err, "");
  if (c.end == ending::unchanged) {
    EXPECT_EQ(tree(run), before) << "left, changed or removed a file";
  } else {
    lay_out(clean);
    ASSERT_EQ(
        run_in_child(clean, c.args, seam::none, io / "stdout", io / "stderr"),
        0)
        << pairgibbs::host::test::slurp(io / "stderr");
    EXPECT_EQ(tree(run), tree(clean)) << "not the files of a clean run";
    EXPECT_NE(tree(run), before) << "wrote nothing";
  }
  if (c.written) {
    const std::string out = pairgibbs::host::test::slurp(run / "out.txt");
    EXPECT_NE(out.find(c.written), std::string::npos) << out;
  }
}

// The four routes that write two files, -o out.txt and second.csv.
#define SIMULATE "-q", "simulate", "-n", "3000", "-o", "out.txt"
#define TRUTH "--truth", "second.csv"
#define REGRESS "-q", "regress", "good.csv", ACC, "-o", "out.txt"
#define FITTED "--fitted", "second.csv"
#define ESTIMATE "-q", "estimate", "good.csv", ACC, BAYES, "-o", "out.txt"
#define POSTERIOR "-q", "posterior", "good.csv", ACC, BAYES, "-o", "out.txt"
#define DRAWS "--draws", "second.csv"
#define NO_SPACE "cannot write second.csv: No space left on device"
#define NO_SYNC \
  "cannot sync the directory . of out.txt to disk: Input/output error"

const run_case cases[] = {
    {"simulate, full disk",
     {SIMULATE, TRUTH},
     seam::full_disk,
     3,
     NO_SPACE,
     ending::unchanged},
    {"simulate, signal while writing",
     {SIMULATE, TRUTH},
     seam::signal_while_writing,
     128 + SIGINT,
     "",
     ending::unchanged},
    {"simulate, signal at the first rename",
     {SIMULATE, TRUTH},
     seam::signal_at_rename,
     128 + SIGTERM,
     "",
     ending::as_a_clean_run},
    {"simulate, failed directory sync",
     {SIMULATE, TRUTH},
     seam::directory_sync,
     3,
     NO_SYNC,
     ending::unchanged},
    {"simulate, file size limit",
     {SIMULATE, TRUTH},
     seam::file_size_limit,
     3,
     "cannot write out.txt: File too large",
     ending::unchanged},
    {"simulate, standard output closed",
     {"-q", "simulate", "-n", "3000", TRUTH},
     seam::closed_stdout,
     128 + SIGPIPE,
     "",
     ending::unchanged},
    {"regress, full disk",
     {REGRESS, FITTED},
     seam::full_disk,
     3,
     NO_SPACE,
     ending::unchanged},
    {"regress, signal while writing",
     {REGRESS, FITTED},
     seam::signal_while_writing,
     128 + SIGINT,
     "",
     ending::unchanged},
    {"regress, signal at the first rename",
     {REGRESS, FITTED},
     seam::signal_at_rename,
     128 + SIGTERM,
     "",
     ending::as_a_clean_run},
    {"regress, failed directory sync",
     {REGRESS, FITTED},
     seam::directory_sync,
     3,
     NO_SYNC,
     ending::unchanged},
    {"Bayesian estimate, full disk",
     {ESTIMATE, DRAWS},
     seam::full_disk,
     3,
     NO_SPACE,
     ending::unchanged},
    {"Bayesian estimate, signal while writing",
     {ESTIMATE, DRAWS},
     seam::signal_while_writing,
     128 + SIGINT,
     "",
     ending::unchanged},
    {"Bayesian estimate, signal at the first rename",
     {ESTIMATE, DRAWS},
     seam::signal_at_rename,
     128 + SIGTERM,
     "",
     ending::as_a_clean_run},
    {"Bayesian estimate, failed directory sync",
     {ESTIMATE, DRAWS},
     seam::directory_sync,
     3,
     NO_SYNC,
     ending::unchanged},
    {"Bayesian posterior, full disk",
     {POSTERIOR, DRAWS},
     seam::full_disk,
     3,
     NO_SPACE,
     ending::unchanged},
    {"Bayesian posterior, signal while writing",
     {POSTERIOR, DRAWS},
     seam::signal_while_writing,
     128 + SIGINT,
     "",
     ending::unchanged},
    {"Bayesian posterior, signal at the first rename",
     {POSTERIOR, DRAWS},
     seam::signal_at_rename,
     128 + SIGTERM,
     "",
     ending::as_a_clean_run},
    {"Bayesian posterior, failed directory sync",
     {POSTERIOR, DRAWS},
     seam::directory_sync,
     3,
     NO_SYNC,
     ending::unchanged},
    {"one output, failed directory sync",
     {"-q", "estimate", "good.csv", ACC, "-o", "out.txt"},
     seam::directory_sync,
     3,
     NO_SYNC,
     ending::unchanged},

    // An output that is an input, by name or by link, is refused.
    {"simulate over its covariates file",
     {"simulate", "--covariates-file", "cf.csv", "--beta10", "0,0", "--beta01",
      "0,0", "--beta11", "0,0", "-o", "cf.csv"},
     seam::none,
     3,
     "pairgibbs: the output cf.csv is the same file as the input cf.csv; "
     "refusing to overwrite it",
     ending::unchanged},
    {"truth over the covariates file",
     {"simulate", "--covariates-file", "./cf.csv", "--beta10", "0,0",
      "--beta01", "0,0", "--beta11", "0,0", "-o", "out.txt", "--truth",
      "cf.csv"},
     seam::none,
     3,
     "the output cf.csv is the same file as the input ./cf.csv",
     ending::unchanged},
    {"design over its fit",
     {"design", "--from-fit", "fit.json", "-o", "fit.json"},
     seam::none,
     3,
     "the output fit.json is the same file as the input fit.json",
     ending::unchanged},

    // Two outputs on standard output would interleave.
    {"truth on standard output beside the screening",
     {"simulate", "-n", "5", "--truth", "-"},
     seam::none,
     2,
     "pairgibbs: --output (left out) and --truth - both write to standard "
     "output, where they would interleave; give one of them a file name\n",
     ending::unchanged},
    {"fitted values and the table on standard output",
     {"regress", "good.csv", ACC, "-o", "-", "--fitted", "-"},
     seam::none,
     2,
     "pairgibbs: --output - and --fitted - both write to standard output",
     ending::unchanged},
    {"draws of an estimate on standard output",
     {"estimate", "good.csv", ACC, BAYES, "--draws", "-"},
     seam::none,
     2,
     "--output (left out) and --draws - both",
     ending::unchanged},
    {"draws of a posterior on standard output",
     {"posterior", "good.csv", ACC, BAYES, "-o", "-", "--draws", "-"},
     seam::none,
     2,
     "--output - and --draws - both",
     ending::unchanged},

    // An empty name is a usage error for every output option.
    {"empty output",
     {"simulate", "-n", "5", "-o", ""},
     seam::none,
     2,
     "pairgibbs: --output needs a file name, not \"\"",
     ending::unchanged},
    {"empty truth",
     {"simulate", "-n", "5", "-o", "out.txt", "--truth", ""},
     seam::none,
     2,
     "pairgibbs: --truth needs a file name, not \"\"",
     ending::unchanged},
    {"empty fitted values",
     {"regress", "good.csv", ACC, "-o", "out.txt", "--fitted", ""},
     seam::none,
     2,
     "pairgibbs: --fitted needs a file name, not \"\"; leave the option out "
     "to write no fitted values\n",
     ending::unchanged},
    {"empty draws of an estimate",
     {"estimate", "good.csv", ACC, BAYES, "-o", "out.txt", "--draws", ""},
     seam::none,
     2,
     "pairgibbs: --draws needs a file name, not \"\"; leave the option out "
     "to write no draws\n",
     ending::unchanged},
    {"empty draws of a posterior",
     {"posterior", "good.csv", ACC, BAYES, "--draws", ""},
     seam::none,
     2,
     "pairgibbs: --draws needs a file name, not \"\"",
     ending::unchanged},

    // Names and levels that are not UTF-8 reach the JSON as Latin-1.
    {"Latin-1 file name, exact estimate",
     {"-q", "estimate", "caf\xe9.csv", ACC, "--json", "-o", "out.txt"},
     seam::none,
     0,
     "",
     ending::as_a_clean_run,
     "\"input\": \"caf\xc3\xa9.csv\""},
    {"Latin-1 file name, joint estimate",
     {"-q", "estimate", "caf\xe9.csv", ACC, "--estimate-accuracy", "sens1",
      "--json", "-o", "out.txt"},
     seam::none,
     0,
     "",
     ending::as_a_clean_run,
     "\"input\": \"caf\xc3\xa9.csv\""},
    {"Latin-1 file name, Bayesian estimate",
     {"-q", "estimate", "caf\xe9.csv", ACC, BAYES, "--json", "-o", "out.txt"},
     seam::none,
     0,
     "",
     ending::as_a_clean_run,
     "\"input\": \"caf\xc3\xa9.csv\""},
    {"Latin-1 level, regress",
     {"-q", "regress", "levels.csv", ACC, "--covariates", "town", "--factor",
      "town", "--json", "-o", "out.txt"},
     seam::none,
     0,
     "",
     ending::as_a_clean_run,
     "\"term\": \"town=Malm\xc3\xb6\""},
    {"Latin-1 fit name, design",
     {"design", "--from-fit", "caf\xe9.json", "--json", "-o", "out.txt"},
     seam::none,
     0,
     "",
     ending::as_a_clean_run,
     "\"from_fit\": \"caf\xc3\xa9.json\""},

    // A fit that cannot be read is a file error.
    {"a directory as the fit",
     {"design", "--from-fit", "adir", "-o", "out.txt"},
     seam::none,
     3,
     "pairgibbs: adir: cannot read the file: Is a directory\n",
     ending::unchanged},
};

INSTANTIATE_TEST_SUITE_P(Table, ToolOutputs, ::testing::ValuesIn(cases),
                         [](const auto &p) {
                           return pairgibbs::host::test::test_name(
                               p.param.name);
                         });

}  // namespace
