// output_test.cpp - output files appear whole or not at all, and what is
// not a plain file is written, never replaced. Every node is made in the
// test's own directory.
#include "host/data/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/util/errors.h"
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

// The message of the io_error that `attempt` throws; "" when it throws
// none.
std::string refusal(const std::function<void()> &attempt) {
  try {
    attempt();
  } catch (const io_error &e) {
    return e.what();
  }
  return "";
}

// Both the check before a run and the output itself refuse the path, with
// the same words.
void expect_refused(const fs::path &path, const char *reason) {
  const std::string early =
      refusal([&] { check_outputs({}, {path.string()}); });
  const std::string late = refusal([&] { atomic_output out(path.string()); });
  EXPECT_NE(early.find(path.string()), std::string::npos) << early;
  EXPECT_NE(early.find(reason), std::string::npos) << early;
  EXPECT_EQ(late, early);
}

TEST_F(TempDir, FailuresNameThePathAndTheReason) {
  std::ofstream(dir / "plain") << "x";
  fs::create_directory(dir / "sub");
  const std::pair<fs::path, const char *> cases[] = {
      {dir / "missing" / "out.csv", "No such file or directory"},
      {dir / "plain" / "out.csv", "Not a directory"},
      {dir / "sub", "Is a directory"},
  };
  for (const auto &[path, reason] : cases) expect_refused(path, reason);
  EXPECT_EQ(entries(), 2u);
}

// Runs `attempt` in a child process as a user who owns nothing here:
// nobody (65534) when the test runs as root, else the test's own user.
// Returns what refusal() gives in the child.
std::string refusal_as_other_user(const std::function<void()> &attempt) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                           setuid(65534) != 0))
      _exit(3);
    const std::string message = refusal(attempt);
    const bool sent = ::write(pipe_fds[1], message.data(), message.size()) ==
                      static_cast<ssize_t>(message.size());
    _exit(sent ? 0 : 4);
  }
  close(pipe_fds[1]);
  std::string message;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    message.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return message;
}

// What a user may not write is refused, as a shell's `>` refuses it: the
// file itself, or the directory that the new file or its temporary would
// be made in. The directory of the read-only file is open to everyone, so
// only the check of the file can refuse it.
struct unwritable_case {
  const char *name;
  mode_t dir_mode, file_mode;  // file_mode 0: no file yet
  const char *reason;
};

void PrintTo(const unwritable_case &c, std::ostream *os) { *os << c.name; }

const unwritable_case unwritable_cases[] = {
    {"read-only file", 0777, 0444, "cannot write"},
    {"new file in a read-only directory", 0555, 0, "cannot create"},
    {"writable file in a read-only directory", 0555, 0666, "cannot create"},
};

class Unwritable : public TempDir,
                   public ::testing::WithParamInterface<unwritable_case> {};

TEST_P(Unwritable, IsRefusedAndLeftAsItWas) {
  const unwritable_case &c = GetParam();
  const fs::path box = dir / "box", out = box / "out.csv";
  fs::create_directory(box);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  if (c.file_mode) make(out, "old\n", c.file_mode);
  ASSERT_EQ(chmod(box.c_str(), c.dir_mode), 0);
  const std::string expected =
      fmt::format("{} {}: Permission denied", c.reason, out.string());
  EXPECT_EQ(refusal_as_other_user([&] { check_outputs({}, {out.string()}); }),
            expected);
  EXPECT_EQ(refusal_as_other_user([&] {
              atomic_output o(out.string());
              o.stream() << "new\n";
              o.commit();
            }),
            expected);
  chmod(box.c_str(), 0755);
  if (c.file_mode) {
    EXPECT_EQ(read(out), "old\n");
  }
  EXPECT_EQ(
      static_cast<std::size_t>(std::distance(fs::directory_iterator(box), {})),
      c.file_mode ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, Unwritable,
                         ::testing::ValuesIn(unwritable_cases),
                         [](const auto &p) {
                           return test::test_name(p.param.name);
                         });

// A file replaced by root keeps the owner and group it had, and its mode.
TEST_F(TempDir, AReplacedFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  const fs::path target = dir / "theirs.csv";
  make(target, "old\n", 0640);
  ASSERT_EQ(chown(target.c_str(), 65534, 65533), 0);
  write_whole(target, "new\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read(target), "new\n");
}

// A rename that fails at the last moment: the target became a directory
// with a file in it after the output was opened.
TEST_F(TempDir, AFailedRenameIsReportedAndLeavesNoTemporary) {
  const fs::path target = dir / "out.csv";
  std::string message;
  {
    atomic_output out(target.string());
    out.stream() << "new\n";
    fs::create_directory(target);
    std::ofstream(target / "kept") << "kept\n";
    message = refusal([&] { out.commit(); });
  }
  EXPECT_NE(message.find("cannot rename"), std::string::npos) << message;
  EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
  EXPECT_EQ(read(target / "kept"), "kept\n");
  EXPECT_EQ(entries(), 1u);
}

// --- through the seam of the system calls ---

// Each test gets the real calls back afterwards.
struct Seam : TempDir {
  output_calls saved = output_system();
  void TearDown() override {
    output_system() = saved;
    TempDir::TearDown();
  }
};

// What the output code asked of the system, in order: fsync or rename, and
// the inode concerned (the renamed file's), with whether it is a
// directory.
struct call {
  std::string what;
  ino_t ino;
  bool directory;
};
std::vector<call> calls;

int recorded_fsync(int fd) {
  struct stat st {};
  fstat(fd, &st);
  calls.push_back({"fsync", st.st_ino, S_ISDIR(st.st_mode)});
  return ::fsync(fd);
}

int recorded_rename(const char *from, const char *to) {
  struct stat st {};
  stat(from, &st);
  calls.push_back({"rename", st.st_ino, false});
  return ::rename(from, to);
}

TEST_F(Seam, TheFileIsOnDiskBeforeTheRenameAndItsDirectoryAfter) {
  calls.clear();
  output_system().fsync = recorded_fsync;
  output_system().rename = recorded_rename;
  write_whole(dir / "out.csv", "new\n");
  struct stat file {
  }, directory{};
  ASSERT_EQ(stat((dir / "out.csv").c_str(), &file), 0);
  ASSERT_EQ(stat(dir.c_str(), &directory), 0);
  std::vector<std::string> seen;
  for (const call &c : calls)
    seen.push_back(c.what + (c.directory            ? " of the directory"
                             : c.ino == file.st_ino ? " of the file"
                                                    : " of something else"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"fsync of the file", "rename of the file",
                                      "fsync of the directory"}));
  EXPECT_EQ(directory.st_ino, calls.back().ino);
}

// Writes fail with ENOSPC on the file of this inode.
ino_t full_inode = 0;

ssize_t write_until_full(int fd, const void *data, size_t size) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_ino == full_inode) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, data, size);
}

// Renames onto a path ending in "second.csv" fail with EIO.
int rename_fails_on_second(const char *from, const char *to) {
  if (std::string_view(to).size() >= 10 &&
      std::string_view(to).substr(std::string_view(to).size() - 10) ==
          "second.csv") {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

// Directory syncs fail with EIO: every one, or that of the directory of
// this inode only.
ino_t failing_directory = 0;

int fsync_fails_on_directories(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
      (failing_directory == 0 || st.st_ino == failing_directory)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A file system without hard links.
int no_hard_links(const char *, const char *) {
  errno = EPERM;
  return -1;
}

// The inode of the one temporary of `name` in dir.
ino_t temporary_of(const fs::path &dir, const std::string &name) {
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(name + ".tmp.", 0) == 0) {
      struct stat st {};
      stat(e.path().c_str(), &st);
      return st.st_ino;
    }
  return 0;
}

// Every entry under dir, with the bytes of each file ("/" for a
// directory).
std::map<std::string, std::string> tree(const fs::path &dir) {
  std::map<std::string, std::string> held;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    held[fs::relative(e.path(), dir)] =
        e.is_directory() ? "/" : test::slurp(e.path());
  return held;
}

// Two outputs of one run, of which the second fails to be written or to
// be renamed, or a directory fails to be synced after both renames:
// neither replaces its target, whether the first had a file before or
// not, with hard links for the old files or without, and no temporary or
// second name is left.
enum class fault { full_disk, rename, directory_sync, own_directory_sync };

struct together_case {
  const char *name;
  bool first_existed;
  fault what;
  bool hard_links;
  const char *named;  // the output the message names
  const char *reason;
};

void PrintTo(const together_case &c, std::ostream *os) { *os << c.name; }

const together_case together_cases[] = {
    {"full disk, first file existed", true, fault::full_disk, true,
     "second.csv", "cannot write"},
    {"full disk, first file new", false, fault::full_disk, true, "second.csv",
     "No space left on device"},
    {"failed rename, first file existed", true, fault::rename, true,
     "second.csv", "Input/output error"},
    {"failed rename, first file new", false, fault::rename, true, "second.csv",
     "Input/output error"},
    {"failed rename without hard links", true, fault::rename, false,
     "second.csv", "Input/output error"},
    {"failed directory sync, first file existed", true, fault::directory_sync,
     true, "first.csv", "cannot sync the directory"},
    {"failed directory sync, first file new", false, fault::directory_sync,
     true, "first.csv", "Input/output error; the run's old files were put"},
    {"failed directory sync without hard links", true, fault::directory_sync,
     false, "first.csv", "cannot sync the directory"},
    {"failed sync of the second's own directory", true,
     fault::own_directory_sync, true, "sub/second.csv",
     "cannot sync the directory"},
};

class Together : public Seam,
                 public ::testing::WithParamInterface<together_case> {};

TEST_P(Together, NoneReplacesItsTargetWhenOneFails) {
  const together_case &c = GetParam();
  fs::create_directory(dir / "sub");
  const fs::path first = dir / "first.csv",
                 second = c.what == fault::own_directory_sync
                              ? dir / "sub" / "second.csv"
                              : dir / "second.csv";
  if (c.first_existed) make(first, "old first\n", 0644);
  make(second, "old second\n", 0644);
  const auto before = tree(dir);
  std::string message;
  {
    atomic_output a(first.string()), b(second.string());
    a.stream() << "new first\n";
    b.stream() << "new second\n";
    full_inode = temporary_of(second.parent_path(), "second.csv");
    ASSERT_NE(full_inode, 0u);
    struct stat sub {};
    ASSERT_EQ(stat((dir / "sub").c_str(), &sub), 0);
    failing_directory = c.what == fault::own_directory_sync ? sub.st_ino : 0;
    if (!c.hard_links) output_system().link = no_hard_links;
    switch (c.what) {
      case fault::full_disk:
        output_system().write = write_until_full;
        break;
      case fault::rename:
        output_system().rename = rename_fails_on_second;
        break;
      case fault::directory_sync:
      case fault::own_directory_sync:
        output_system().fsync = fsync_fails_on_directories;
        break;
    }
    message = refusal([&] { commit_together({&a, &b}); });
  }
  EXPECT_NE(message.find((dir / c.named).string()), std::string::npos)
      << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Table, Together, ::testing::ValuesIn(together_cases),
                         [](const auto &p) {
                           return test::test_name(p.param.name);
                         });

// Without hard links a lone output is renamed onto its file in one step,
// never moved aside first: then a failed directory sync cannot put the old
// file back, and the message says so.
TEST_F(Seam, ALoneOutputWithoutHardLinksIsReplacedInOneStep) {
  output_system().link = no_hard_links;
  output_system().rename = recorded_rename;
  const fs::path target = dir / "out.csv";
  make(target, "old\n", 0644);
  calls.clear();
  write_whole(target, "new\n");
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(tree(dir),
            (std::map<std::string, std::string>{{"out.csv", "new\n"}}));

  output_system().fsync = fsync_fails_on_directories;
  failing_directory = 0;
  const std::string message = refusal([&] { write_whole(target, "newer\n"); });
  EXPECT_NE(message.find(target.string() +
                         " stays replaced: no second name could be made"),
            std::string::npos)
      << message;
  EXPECT_EQ(tree(dir),
            (std::map<std::string, std::string>{{"out.csv", "newer\n"}}));
}

// A signal while a run's two outputs are written or committed: it kills
// the process, but the outputs are all old (no temporary left) or all new
// (no second name left), never one of each. At the first rename it waits
// for the commit to end, whatever its handler: SIGUSR1 has none.
struct signal_case {
  const char *name;
  int sig;
  bool at_first_rename;  // else while the second output is written
};

void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

const signal_case signal_cases[] = {
    {"SIGTERM at the first rename", SIGTERM, true},
    {"SIGUSR1 at the first rename", SIGUSR1, true},
    {"SIGINT while writing", SIGINT, false},
    {"SIGPIPE while writing", SIGPIPE, false},
};

int signal_to_raise = 0;

int rename_raising(const char *from, const char *to) {
  if (signal_to_raise != 0) raise(std::exchange(signal_to_raise, 0));
  return ::rename(from, to);
}

ssize_t write_raising(int fd, const void *data, size_t size) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_ino == full_inode)
    raise(std::exchange(signal_to_raise, 0));
  return ::write(fd, data, size);
}

class SignalDuringCommit : public Seam,
                           public ::testing::WithParamInterface<signal_case> {};

TEST_P(SignalDuringCommit, LeavesAllOldOrAllNew) {
  const signal_case &c = GetParam();
  const fs::path first = dir / "first.csv", second = dir / "second.csv";
  make(first, "old first\n", 0644);
  make(second, "old second\n", 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    remove_temporaries_on_signals();
    atomic_output a(first.string()), b(second.string());
    full_inode = temporary_of(dir, "second.csv");
    signal_to_raise = c.sig;
    if (c.at_first_rename)
      output_system().rename = rename_raising;
    else
      output_system().write = write_raising;
    a.stream() << "new first\n";
    b.stream() << "new second\n";
    commit_together({&a, &b});
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
  const std::string which = c.at_first_rename ? "new" : "old";
  EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                           {"first.csv", which + " first\n"},
                           {"second.csv", which + " second\n"}}));
}

INSTANTIATE_TEST_SUITE_P(Table, SignalDuringCommit,
                         ::testing::ValuesIn(signal_cases), [](const auto &p) {
                           return test::test_name(p.param.name);
                         });

// Without hard links the old file is renamed aside instead, and still
// removed once the new one is in place.
TEST_F(Seam, OutputsCommittedTogetherAllArriveWithOrWithoutHardLinks) {
  for (const bool hard_links : {true, false}) {
    if (!hard_links) output_system().link = no_hard_links;
    fs::remove_all(dir / "first.csv");
    fs::remove_all(dir / "second.csv");
    make(dir / "first.csv", "old\n", 0600);
    {
      atomic_output a((dir / "first.csv").string()),
          b((dir / "second.csv").string());
      a.stream() << "one\n";
      b.stream() << "two\n";
      commit_together({&a, &b});
    }
    EXPECT_EQ(tree(dir), (std::map<std::string, std::string>{
                             {"first.csv", "one\n"}, {"second.csv", "two\n"}}))
        << hard_links;
    EXPECT_EQ(mode_of(dir / "first.csv"), 0600u) << hard_links;
  }
}

// check_outputs: which input/output pairs are refused.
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
    check_outputs(in_dir(c.inputs), in_dir(c.outputs));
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

// The line goes to its sink only, never to the process's stderr (the tool
// gives a sink that writes there; cli_test sees it on a terminal).
TEST(Progress, DrawsThroughItsSinkAndClearsItsLine) {
  std::vector<std::string> shown;
  int cleared = 0;
  ::testing::internal::CaptureStderr();
  {
    progress off("quiet", 10);
    off.advance(10);
    EXPECT_FALSE(off.enabled());
    progress on("posterior", 400,
                {[&](const std::string &text) { shown.push_back(text); },
                 [&] { ++cleared; }});
    on.advance(100);  // the first call draws
    on.advance(300);  // the last one too, however soon
    EXPECT_EQ(cleared, 0);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shown,
            (std::vector<std::string>{"posterior:  25% (100/400 sweeps)",
                                      "posterior: 100% (400/400 sweeps)"}));
  EXPECT_EQ(cleared, 1);
}

}  // namespace
}  // namespace pairgibbs::host
