// output_test.cpp - output files appear whole or not at all, and what is
// not a plain file is written, never replaced. Every node is made in the
// test's own directory.
#include "host/data/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/util/progress.h"
#include "support.h"

namespace pairgibbs::host {
namespace {

namespace fs = std::filesystem;

void make(const fs::path &p, const std::string &text, mode_t mode) {
  std::ofstream(p) << text;
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

struct TempDir : test::scratch_test {
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), {}));
  }
  std::string read(const fs::path &p) const { return test::slurp(p); }
  static mode_t mode_of(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static void write_whole(const fs::path &p, const std::string &text) {
    atomic_output out(p.string());
    out.stream() << text;
    out.commit();
  }
};

TEST_F(TempDir, CommitReplacesTheFileWhole) {
  const fs::path target = dir / "out.csv";
  std::ofstream(target) << "old\n";
  {
    atomic_output out(target.string());
    out.stream() << "new\n";
    EXPECT_EQ(read(target), "old\n");  // untouched until commit
    EXPECT_EQ(entries(), 2u);
    out.commit();
  }
  EXPECT_EQ(read(target), "new\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, FailureLeavesNothingBehind) {
  const fs::path target = dir / "out.csv";
  try {
    atomic_output out(target.string());
    out.stream() << "partial";
    throw std::runtime_error("stop");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(entries(), 0u);

  // An existing file survives a failed run.
  std::ofstream(target) << "old\n";
  { atomic_output out(target.string()); }
  EXPECT_EQ(read(target), "old\n");
  EXPECT_EQ(entries(), 1u);
}

// Where a regular file ends up being written, by what sits at the path.
struct placed_case {
  const char *name;
  std::function<void(const fs::path &)> setup;  // makes dir/out and more
  const char *written;                          // the file that gets the text
  mode_t mode;                                  // its mode afterwards; 0: new
  bool out_is_link;                             // dir/out stays a symlink
};

void PrintTo(const placed_case &c, std::ostream *os) { *os << c.name; }

const placed_case placed_cases[] = {
    {"missing file", [](const fs::path &) {}, "out", 0, false},
    {"private file keeps its mode",
     [](const fs::path &dir) { make(dir / "out", "old", 0600); }, "out", 0600,
     false},
    {"odd mode is kept",
     [](const fs::path &dir) { make(dir / "out", "old", 0640); }, "out", 0640,
     false},
    {"symlink to a file in another directory",
     [](const fs::path &dir) {
       fs::create_directory(dir / "real");
       make(dir / "real" / "data", "old", 0600);
       fs::create_symlink("real/data", dir / "out");
     },
     "real/data", 0600, true},
    {"chain of symlinks",
     [](const fs::path &dir) {
       make(dir / "data", "old", 0604);
       fs::create_symlink(dir / "data", dir / "mid");
       fs::create_symlink("mid", dir / "out");
     },
     "data", 0604, true},
    {"dangling symlink",
     [](const fs::path &dir) { fs::create_symlink("fresh", dir / "out"); },
     "fresh", 0, true},
};

class Placed : public TempDir,
               public ::testing::WithParamInterface<placed_case> {};

TEST_P(Placed, TheRightFileGetsTheTextAndKeepsItsMode) {
  const placed_case &c = GetParam();
  c.setup(dir);
  const std::size_t before = entries();
  write_whole(dir / "out", "new\n");
  EXPECT_EQ(read(dir / c.written), "new\n");
  EXPECT_EQ(mode_of(dir / c.written),
            c.mode ? c.mode : 0666 & ~creation_umask());
  EXPECT_EQ(fs::is_symlink(dir / "out"), c.out_is_link);
  // No temporary left: a new file is the only new entry.
  EXPECT_EQ(entries(), before + (c.mode ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Table, Placed, ::testing::ValuesIn(placed_cases),
                         [](const auto &p) {
                           return test::test_name(p.param.name);
                         });

TEST_F(TempDir, AFifoIsWrittenInPlaceAlsoThroughASymlink) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("pipe", dir / "link");
  const std::string text(200000, 'x');  // more than a pipe holds
  for (const char *name : {"pipe", "link"}) {
    std::string got;
    std::thread reader([&] { got = read(fifo); });
    write_whole(dir / name, text);
    reader.join();
    EXPECT_EQ(got, text) << name;
    EXPECT_TRUE(fs::is_fifo(fifo)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / "link")) << name;
    EXPECT_EQ(entries(), 2u) << name;
  }
}

TEST_F(TempDir, ACharacterDeviceIsWrittenInPlace) {
  const fs::path null = dir / "null";
  if (geteuid() != 0 || mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "making a device node needs root";
  const int probe = open(null.c_str(), O_WRONLY);
  if (probe < 0) GTEST_SKIP() << "devices are not usable on this file system";
  close(probe);
  write_whole(null, "discarded\n");
  EXPECT_TRUE(fs::is_character_file(null));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, FailuresNameThePathAndTheReason) {
  std::ofstream(dir / "plain") << "x";
  fs::create_directory(dir / "sub");
  const std::pair<fs::path, const char *> cases[] = {
      {dir / "missing" / "out.csv", "No such file or directory"},
      {dir / "plain" / "out.csv", "Not a directory"},
      {dir / "sub", "Is a directory"},
  };
  for (const auto &[path, reason] : cases) {
    try {
      atomic_output out(path.string());
      ADD_FAILURE() << path << " was opened";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos)
          << e.what();
    }
  }
}

TEST_F(TempDir, AnUnwritableDirectoryIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  fs::create_directory(dir / "locked");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0500), 0);
  EXPECT_THROW(atomic_output((dir / "locked" / "out").string()),
               std::runtime_error);
  chmod((dir / "locked").c_str(), 0700);
}

// check_outputs_distinct: which input/output pairs are refused.
struct distinct_case {
  const char *name;
  std::vector<std::string> inputs, outputs;  // relative to dir
  const char *refusal;                       // nullptr: accepted
};

void PrintTo(const distinct_case &c, std::ostream *os) { *os << c.name; }

const distinct_case distinct_cases[] = {
    {"different files", {"in.csv"}, {"other.csv"}, nullptr},
    {"output not there yet", {"in.csv"}, {"new.csv"}, nullptr},
    {"standard streams", {"-"}, {"-", ""}, nullptr},
    {"output is the input",
     {"in.csv"},
     {"in.csv"},
     "is the same file as the input"},
    {"output is a symlink to the input",
     {"in.csv"},
     {"link.csv"},
     "link.csv is the same file as the input"},
    {"output is a hard link to the input",
     {"in.csv"},
     {"hard.csv"},
     "refusing to overwrite it"},
    {"two outputs are one file",
     {"in.csv"},
     {"other.csv", "link-other.csv"},
     "link-other.csv are the same file"},
};

class Distinct : public TempDir,
                 public ::testing::WithParamInterface<distinct_case> {};

TEST_P(Distinct, RefusesOnlyTheSameFile) {
  const distinct_case &c = GetParam();
  std::ofstream(dir / "in.csv") << "id\n";
  std::ofstream(dir / "other.csv") << "x\n";
  fs::create_symlink("in.csv", dir / "link.csv");
  fs::create_hard_link(dir / "in.csv", dir / "hard.csv");
  fs::create_symlink("other.csv", dir / "link-other.csv");
  fs::create_directory(dir / "sub");
  auto in_dir = [&](std::vector<std::string> names) {
    for (auto &n : names)
      if (n != "-" && !n.empty()) n = (dir / n).string();
    return names;
  };
  std::string message;
  try {
    check_outputs_distinct(in_dir(c.inputs), in_dir(c.outputs));
  } catch (const std::runtime_error &e) {
    message = e.what();
  }
  if (!c.refusal)
    EXPECT_EQ(message, "");
  else
    EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Table, Distinct, ::testing::ValuesIn(distinct_cases),
                         [](const auto &p) {
                           return test::test_name(p.param.name);
                         });

TEST(Progress, DrawsOnlyWhenEnabledAndClearsItsLine) {
  ::testing::internal::CaptureStderr();
  {
    progress off("quiet", 10, false);
    off.advance(10);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  {
    progress on("posterior", 400, true);
    on.advance(100);  // the first call draws
    on.advance(300);  // the last one too, however soon
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\rposterior:  25% (100/400 sweeps)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("\rposterior: 100% (400/400 sweeps)"), std::string::npos)
      << err;
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}

}  // namespace
}  // namespace pairgibbs::host
