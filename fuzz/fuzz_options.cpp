// fuzz_options.cpp - command lines through the whole pairgibbs tool, in
// this process, in a directory of its own that holds a few files to name:
// screenings (one named in Latin-1, one with Latin-1 levels), a covariate
// file, a fit (again also under a Latin-1 name), a directory, and old
// outputs. Each line of the input is a word of the command line (an empty
// line an empty word); fuzz_options.dict lists the tool's vocabulary (the
// subcommands, every option, these files, numbers at the edges) for the
// fuzzer to splice in. Whatever the words, the tool must
// - end with an exit status of the error table other than 5 (a bug), and
//   with no exception, crash or sanitizer report;
// - leave no temporary (name.tmp.*) or second name of an old file
//   (name.old.*) behind.
// A word keeps at most three digits in a row, so that no count is large
// enough to make one run take long.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t most_words = 24;

const char fit_json[] =
    R"({"estimate": [0.85, 0.07, 0.05, 0.03], "sens": [0.95, 0.92],)"
    R"( "spec": [0.98, 0.97]})";

// 120 individuals in pools of 3, each with a status pair from a fixed
// sequence and tests that do not err, with a covariate column whose levels
// are Latin-1.
std::string screening(bool with_town) {
  std::string csv = "id,pool,pooltest1,pooltest2,indtest1,indtest2";
  csv += with_town ? ",town\n" : "\n";
  for (int pool = 0; pool < 40; ++pool) {
    int s1[3], s2[3], any1 = 0, any2 = 0;
    for (int j = 0; j < 3; ++j) {
      const unsigned h = (3u * pool + j) * 2654435761u % 1000u;
      s1[j] = h % 100 < 25;
      s2[j] = h / 10 % 100 < 25;
      any1 |= s1[j];
      any2 |= s2[j];
    }
    for (int j = 0; j < 3; ++j) {
      csv += "I" + std::to_string(3 * pool + j) + ",P" + std::to_string(pool) +
             "," + std::to_string(any1) + "," + std::to_string(any2) + ",";
      if (any1 || any2)
        csv += std::to_string(s1[j]) + "," + std::to_string(s2[j]);
      else
        csv += ",";
      if (with_town) csv += j % 2 ? ",G\xf6teborg" : ",Malm\xf6";
      csv += "\n";
    }
  }
  return csv;
}

// The samplers of the build, which the Gibbs and Bayesian routes load,
// loaded once for good: a run loads and unloads them again, and libFuzzer
// keeps reading the coverage counters of instrumented libraries that were
// once loaded.
const pairgibbs::host::samplers &kept_samplers() {
  static const pairgibbs::host::samplers kept = [] {
    setenv("PAIRGIBBS_LIBDIR", PAIRGIBBS_FUZZ_LIBDIR, 1);
    return pairgibbs::host::samplers::load(PAIRGIBBS_FUZZ_LIBDIR);
  }();
  return kept;
}

// A directory of one input's own, with the files as they start; removed
// after the input (not at exit, which libFuzzer may skip).
struct sandbox {
  fs::path dir;

  sandbox() {
    std::string name =
        (fs::temp_directory_path() / "pairgibbs-fuzz-options-XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    dir = name;
    static const std::string good = screening(false), levels = screening(true);
    fs::create_directory(dir / "adir");
    const std::pair<const char *, const std::string *> files[] = {
        {"good.csv", &good},
        {"caf\xe9.csv", &good},
        {"stdin.csv", &good},
        {"levels.csv", &levels}};
    for (const auto &[file, text] : files)
      std::ofstream(dir / file, std::ios::binary) << *text;
    std::ofstream(dir / "cf.csv") << "x1\n0.5\n-1\n2\n0\n1.5\n";
    std::ofstream(dir / "fit.json") << fit_json;
    std::ofstream(dir / "caf\xe9.json") << fit_json;
    std::ofstream(dir / "out.txt") << "old out\n";
    std::ofstream(dir / "second.csv") << "old second\n";
  }
  ~sandbox() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  sandbox(const sandbox &) = delete;
  sandbox &operator=(const sandbox &) = delete;
};

// The words an input spells: its lines, without NUL bytes, each run of
// digits cut to three, at most most_words of them.
std::vector<std::string> words_of(const std::uint8_t *data, std::size_t size) {
  std::vector<std::string> words(1);
  int digits = 0;
  for (std::size_t k = 0; k < size; ++k) {
    const char ch = static_cast<char>(data[k]);
    if (ch == '\n') {
      if (words.size() == most_words) break;
      words.emplace_back();
      digits = 0;
      continue;
    }
    digits = ch >= '0' && ch <= '9' ? digits + 1 : 0;
    if (ch != '\0' && digits <= 3) words.back() += ch;
  }
  if (size == 0) words.clear();
  return words;
}

// Standard input from a screening, standard output and error into files of
// the sandbox, for one run; restored after.
class redirected {
 public:
  explicit redirected(const fs::path &dir) {
    std::fflush(nullptr);
    const int files[3] = {
        open((dir / "stdin.csv").c_str(), O_RDONLY),
        open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = dup(fd);
      if (files[fd] < 0 || saved_[fd] < 0 || dup2(files[fd], fd) < 0)
        std::abort();
      close(files[fd]);
    }
    clearerr(stdin);
    std::cin.clear();
  }
  ~redirected() {
    std::cout.flush();
    std::fflush(nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
    clearerr(stdin);
    std::cin.clear();
  }

 private:
  int saved_[3];
};

[[noreturn]] void finding(const char *what, const std::vector<std::string> &w,
                          const fs::path &dir) {
  std::fprintf(stderr, "fuzz_options: %s; the words:", what);
  for (const std::string &word : w) std::fprintf(stderr, " [%s]", word.c_str());
  std::ifstream err(dir / "stderr.txt");
  const std::string said((std::istreambuf_iterator<char>(err)), {});
  std::fprintf(stderr, "\nits stderr: %s\n", said.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  kept_samplers();
  const sandbox box;
  const std::vector<std::string> words = words_of(data, size);
  std::vector<std::string> argv_words{"pairgibbs"};
  argv_words.insert(argv_words.end(), words.begin(), words.end());
  std::vector<char *> argv;
  for (std::string &w : argv_words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const fs::path cwd = fs::current_path();
  fs::current_path(box.dir);
  int status = -1;
  {
    const redirected io(box.dir);
    try {
      status = pairgibbs::tool::run_tool(static_cast<int>(argv_words.size()),
                                         argv.data());
    } catch (...) {
      status = -2;
    }
  }
  fs::current_path(cwd);
  if (status == -2) finding("an exception escaped run_tool", words, box.dir);
  if (status < 0 || status > 4)
    finding("exit status 5 or worse", words, box.dir);
  for (const auto &e : fs::recursive_directory_iterator(box.dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp.") != std::string::npos ||
        name.find(".old.") != std::string::npos)
      finding("a temporary or an old file's second name is left", words,
              box.dir);
  }
  return 0;
}
