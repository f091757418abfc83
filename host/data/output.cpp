// output.cpp - outputs written whole or not at all; see output.h.
#include "host/data/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <streambuf>
#include <utility>

#include "host/util/errors.h"

namespace pairgibbs::host {

mode_t creation_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

output_calls &output_system() {
  static output_calls calls{&::write, &::fsync, &::rename, &::link};
  return calls;
}

namespace {

// --- the temporaries a signal must remove ---------------------------------

// Paths of the temporaries open now, read by the signal handler, which may
// only load and unlink; a run has a few outputs at most.
constexpr int temp_slots = 64;
std::atomic<const char *> live_temps[temp_slots];
// While a temporary is made and remembered, or outputs are renamed, a
// signal waits in `pending` until that is done (or undone).
std::atomic<int> waiting{0};
std::atomic<int> pending{0};

int remember_temp(const char *path) {
  for (int k = 0; k < temp_slots; ++k) {
    const char *none = nullptr;
    if (live_temps[k].compare_exchange_strong(none, path)) return k;
  }
  return -1;  // not removed on a signal, but still on every failure
}

void forget_temp(int slot) {
  if (slot >= 0) live_temps[slot].store(nullptr);
}

// Async-signal-safe: loads, unlink, sigaction, sigprocmask, raise.
void die_of(int sig) {
  for (auto &t : live_temps)
    if (const char *path = t.load()) unlink(path);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  raise(sig);
}

extern "C" void on_fatal_signal(int sig) {
  if (waiting.load() > 0) {
    pending.store(sig);
    return;
  }
  die_of(sig);
}

// Signals wait while one lives; one that came meanwhile is acted on when
// the last ends.
class signals_wait {
 public:
  signals_wait() { waiting.fetch_add(1); }
  ~signals_wait() {
    if (waiting.fetch_sub(1) == 1)
      if (const int sig = pending.exchange(0)) die_of(sig);
  }
  signals_wait(const signals_wait &) = delete;
  signals_wait &operator=(const signals_wait &) = delete;
};

// --- where an output goes -------------------------------------------------

bool is_standard_stream(const std::string &path) {
  return path.empty() || path == "-";
}

io_error system_error(const std::string &what, const std::string &path,
                      int err) {
  return io_error(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

std::string read_link(const std::string &path) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw system_error("cannot read the link", path, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(2 * buf.size());
  }
}

// The path a write to `path` lands on: symlinks followed, as open() would,
// a dangling one giving the path it names.
std::string final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link = read_link(path);
    const auto slash = path.rfind('/');
    if (link.front() != '/' && slash != std::string::npos)
      link = path.substr(0, slash + 1) + link;
    path = std::move(link);
  }
  throw system_error("cannot follow", path, ELOOP);
}

std::string directory_of(const std::string &path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What this process may do to a path, with its effective ids, as open()
// will judge it.
int may(const std::string &path, int what) {
  return faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS) == 0 ? 0 : errno;
}

enum class how { standard_output, in_place, replace };

struct placement {
  how kind = how::standard_output;
  std::string target;  // what is written in place or replaced
  bool exists = false;
  struct stat st {};  // of the existing file
};

// Where an output goes, refusing what a shell's `>` refuses and what the
// temporary beside the target needs.
placement place(const std::string &path) {
  placement p;
  if (is_standard_stream(path)) return p;
  // stat() follows links as open() will, /proc's fd links included,
  // whose text names no file ("pipe:[42]").
  if (stat(path.c_str(), &p.st) == 0) {
    if (S_ISDIR(p.st.st_mode)) throw system_error("cannot write", path, EISDIR);
    if (const int err = may(path, W_OK))
      throw system_error("cannot write", path, err);
    p.exists = true;
    if (!S_ISREG(p.st.st_mode)) {
      p.kind = how::in_place;
      p.target = path;
      return p;
    }
  } else if (errno != ENOENT) {
    throw system_error("cannot write", path, errno);
  }
  p.kind = how::replace;
  p.target = final_target(path);
  if (const int err = may(directory_of(p.target), W_OK | X_OK))
    throw system_error("cannot create", path, err);
  return p;
}

struct file_id {
  dev_t dev;
  ino_t ino;
  std::string name;  // for a file yet to be made: its name in directory ino
  bool operator==(const file_id &o) const {
    return dev == o.dev && ino == o.ino && name == o.name;
  }
};

// Only regular files can be overwritten by mistake; a terminal or /dev/null
// may well be both read and written.
std::optional<file_id> regular_file_id(const std::string &path, int fd) {
  struct stat st {};
  const int rc = fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return file_id{st.st_dev, st.st_ino, {}};
}

// Where an output will land, whether or not it exists yet.
std::optional<file_id> output_id(const std::string &path) {
  if (auto id = regular_file_id(path, -1)) return id;
  const std::string target = final_target(path);
  const auto slash = target.rfind('/');
  struct stat st {};
  if (stat(directory_of(target).c_str(), &st) != 0) return std::nullopt;
  return file_id{st.st_dev, st.st_ino, target.substr(slash + 1)};
}

std::string input_name(const std::string &path) {
  return is_standard_stream(path) ? "standard input"
                                  : fmt::format("the input {}", path);
}

void check_distinct(const std::vector<std::string> &inputs,
                    const std::vector<std::string> &outputs) {
  std::vector<std::pair<const std::string *, file_id>> seen;
  for (const std::string &out : outputs) {
    if (is_standard_stream(out)) continue;
    const auto id = output_id(out);
    if (!id) continue;
    for (const auto &in : inputs) {
      const int fd = is_standard_stream(in) ? STDIN_FILENO : -1;
      if (regular_file_id(in, fd) == id)
        throw io_error(fmt::format(
            "the output {} is the same file as {}; refusing to overwrite it",
            out, input_name(in)));
    }
    for (const auto &[name, other] : seen)
      if (other == *id)
        throw io_error(
            fmt::format("the outputs {} and {} are the same file", *name, out));
    seen.emplace_back(&out, *id);
  }
}

// --- the commit --------------------------------------------------------

// Every signal that can be blocked and is not raised by a fault of the
// code itself, so that no signal, whatever its handler, can stop a commit
// between its first rename and its last, or halfway through undoing them.
sigset_t commit_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
    sigdelset(&set, sig);
  return set;
}

// Blocks those signals in this thread, and makes the handler of
// remove_temporaries_on_signals() hold any that another thread receives;
// what came meanwhile is acted on when this ends.
class signals_held {
 public:
  signals_held() {
    const sigset_t set = commit_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

 private:
  signals_wait wait_;  // ends after the mask is restored
  sigset_t old_;
};

// How the old file of a target is kept until the commit is done.
enum class kept { none, linked, moved };

struct old_file {
  kept how = kept::none;
  std::string name;  // its second name
};

std::string old_name(const std::string &target, unsigned k) {
  return fmt::format("{}.old.{}.{}", target, static_cast<long>(getpid()), k);
}

// A second name for the file at `target`, so that it can be put back if
// the commit fails after the target was replaced: a hard link, or, on a
// file system without them and when `may_move` (other outputs depend on
// it), the file itself renamed aside, the target then missing until the
// new file is renamed in. None when there is no regular file there (what
// else appeared there since the output was opened, a directory say, makes
// the rename fail), or no link and !may_move: a lone output is better
// replaced in one step. Throws io_error when no name can be made.
old_file keep_old(const std::string &target, const std::string &path,
                  bool may_move) {
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  int err = 0;
  for (unsigned k = 0; k < 100; ++k) {
    std::string name = old_name(target, k);
    if (output_system().link(target.c_str(), name.c_str()) == 0)
      return {kept::linked, std::move(name)};
    err = errno;
    if (err != EEXIST) break;
  }
  if (!may_move) return {};
  for (unsigned k = 0; k < 100; ++k) {
    std::string name = old_name(target, k);
    struct stat taken {};
    if (lstat(name.c_str(), &taken) == 0) continue;
    if (output_system().rename(target.c_str(), name.c_str()) == 0)
      return {kept::moved, std::move(name)};
    err = errno;
    break;
  }
  throw io_error(fmt::format(
      "cannot replace {}: no second name could be made for the old file, to "
      "put it back if the commit failed: {}",
      path, std::strerror(err)));
}

// Syncs the directory `dir`; 0 or the error. Some file systems cannot sync
// a directory at all (EINVAL), which counts as done.
int sync_directory(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = output_system().fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err == EINVAL ? 0 : err;
}

// One output's part of a commit, and how to undo it.
struct commit_step {
  std::string target, path;
  bool existed = false;  // a file was there before
  old_file old;
  bool renamed = false;
};

// Puts the old files back, the last renamed first, and removes what was
// new; what cannot be put back is said, with where its old contents are.
std::string undo(std::vector<commit_step> &steps) {
  std::string lost;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    commit_step &s = *it;
    if (s.old.how == kept::none) {
      if (s.renamed && !s.existed) unlink(s.target.c_str());
      if (s.renamed && s.existed)
        lost += fmt::format(
            "; {} stays replaced: no second name could be made for its old "
            "file on this file system",
            s.path);
      continue;
    }
    if (!s.renamed && s.old.how == kept::linked) {
      // The target is still the old file: only its second name goes.
      unlink(s.old.name.c_str());
    } else if (std::rename(s.old.name.c_str(), s.target.c_str()) != 0) {
      lost += fmt::format(
          "; {} could not be put back ({}): its old contents are in {}", s.path,
          std::strerror(errno), s.old.name);
    }
    s.old = {};
  }
  return lost;
}

}  // namespace

void check_outputs(const std::vector<std::string> &inputs,
                   const std::vector<std::string> &outputs) {
  for (const std::string &out : outputs) place(out);
  check_distinct(inputs, outputs);
}

void remove_temporaries_on_signals() {
  const int fatal[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction act {};
  act.sa_handler = on_fatal_signal;
  sigemptyset(&act.sa_mask);
  for (int sig : fatal) sigaddset(&act.sa_mask, sig);
  for (int sig : fatal) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &act, nullptr);
  }
  // A write past `ulimit -f` then fails with EFBIG, which names the file
  // and unwinds as any failed write does, instead of killing the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

// A stream buffer over a file descriptor that keeps the first write error,
// which std::ofstream would lose.
class atomic_output::fd_buffer : public std::streambuf {
 public:
  explicit fd_buffer(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char *p = pbase();
    auto left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0) {
      const ssize_t n = output_system().write(fd_, p, left);
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    setp(buf_, buf_ + sizeof buf_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buf_[1 << 16];
};

atomic_output::atomic_output(const std::string &path) : path_(path) {
  const placement p = place(path);
  switch (p.kind) {
    case how::standard_output:
      path_ = "standard output";
      fd_ = STDOUT_FILENO;
      break;
    case how::in_place:
      target_ = p.target;
      fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) throw system_error("cannot write", path_, errno);
      break;
    case how::replace:
      target_ = p.target;
      open_temporary(p.st, p.exists);
      break;
  }
  buffer_ = std::make_unique<fd_buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

// The temporary lives in the target's directory so that rename() is atomic.
void atomic_output::open_temporary(const struct stat &existing, bool exists) {
  std::string name = target_ + ".tmp.XXXXXX";
  {
    // A signal between making the file and remembering it would leave it.
    const signals_wait made_and_remembered;
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw system_error("cannot create", path_, errno);
    temp_ = std::move(name);
    temp_slot_ = remember_temp(temp_.c_str());
  }
  // The owner first: changing it may clear set-id bits of the mode.
  if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
    if (fchown(fd_, existing.st_uid, existing.st_gid) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) != 0) {
      // Not permitted: the file becomes this user's, as any new file would.
    }
  // mkostemp makes the file private; give it the mode it is to have.
  const mode_t mode =
      exists ? existing.st_mode & 07777 : 0666 & ~creation_umask();
  if (fchmod(fd_, mode) != 0) fail("cannot set the mode of", errno);
}

atomic_output::~atomic_output() {
  if (done_) return;
  if (fd_ > STDERR_FILENO) close(fd_);
  remove_temporary();
}

std::ostream &atomic_output::stream() { return *stream_; }

void atomic_output::remove_temporary() {
  if (temp_.empty()) return;
  // Removed before it is forgotten: a signal in between finds it gone.
  unlink(temp_.c_str());
  forget_temp(temp_slot_);
  temp_slot_ = -1;
  temp_.clear();
}

void atomic_output::fail(const std::string &what, int err) {
  if (fd_ > STDERR_FILENO) close(fd_);
  fd_ = -1;
  remove_temporary();
  done_ = true;
  throw system_error(what, path_, err);
}

void atomic_output::complete() {
  if (done_ || fd_ < 0) return;
  stream_->flush();
  if (buffer_->error() != 0) fail("cannot write", buffer_->error());
  if (fd_ == STDOUT_FILENO) {
    done_ = true;
    return;
  }
  // Pipes and devices cannot be synced; a file must be on disk before it
  // replaces the old one.
  if (!temp_.empty() && output_system().fsync(fd_) != 0)
    fail("cannot write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail("cannot write", errno);
  if (temp_.empty()) done_ = true;
}

void atomic_output::commit() { commit_together({this}); }

void commit_together(std::initializer_list<atomic_output *> outputs) {
  // What can fail before a rename: the temporaries first, where a full disk
  // shows, then what is written in place or to standard output, which no
  // rename can take back.
  for (atomic_output *o : outputs)
    if (!o->temp_.empty()) o->complete();
  for (atomic_output *o : outputs) o->complete();

  const signals_held renamed_or_undone;
  std::vector<atomic_output *> renaming;
  std::vector<commit_step> steps;
  for (atomic_output *o : outputs) {
    if (o->done_) continue;
    struct stat st {};
    renaming.push_back(o);
    steps.push_back(
        {o->target_, o->path_, lstat(o->target_.c_str(), &st) == 0, {}, false});
  }
  // Undoes the renames and ends every output: none is left to commit.
  auto give_up = [&] {
    const std::string lost = undo(steps);
    for (atomic_output *o : renaming) {
      o->remove_temporary();
      o->done_ = true;
    }
    return lost;
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    commit_step &s = steps[k];
    atomic_output &o = *renaming[k];
    try {
      s.old = keep_old(s.target, s.path, steps.size() > 1);
    } catch (const io_error &e) {
      throw io_error(e.what() + give_up());
    }
    if (output_system().rename(o.temp_.c_str(), s.target.c_str()) != 0) {
      const int err = errno;
      const std::string what = fmt::format("cannot rename {} to", o.temp_);
      const std::string lost = give_up();
      throw io_error(system_error(what, s.path, err).what() + lost);
    }
    s.renamed = true;
    forget_temp(o.temp_slot_);
    o.temp_slot_ = -1;
    o.temp_.clear();
  }
  // Each directory once, after all the renames: none of them is known to
  // be on disk before, and a failure puts every old file back.
  std::vector<std::string> dirs;
  for (const commit_step &s : steps) {
    const std::string dir = directory_of(s.target);
    if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
    dirs.push_back(dir);
    if (const int err = sync_directory(dir)) {
      const std::string lost = give_up();
      for (const std::string &d : dirs) sync_directory(d);
      throw io_error(fmt::format(
          "cannot sync the directory {} of {} to disk: {}; the run's old "
          "files were put back{}",
          dir, s.path, std::strerror(err), lost));
    }
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (steps[k].old.how != kept::none) unlink(steps[k].old.name.c_str());
    renaming[k]->done_ = true;
  }
}

}  // namespace pairgibbs::host
