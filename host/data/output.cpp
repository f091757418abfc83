// output.cpp - outputs written whole or not at all; see output.h.
#include "host/data/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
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

namespace {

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
  const std::string parent =
      slash == std::string::npos ? "." : target.substr(0, slash + 1);
  struct stat st {};
  if (stat(parent.c_str(), &st) != 0) return std::nullopt;
  return file_id{st.st_dev, st.st_ino, target.substr(slash + 1)};
}

std::string input_name(const std::string &path) {
  return is_standard_stream(path) ? "standard input"
                                  : fmt::format("the input {}", path);
}

}  // namespace

void check_outputs_distinct(const std::vector<std::string> &inputs,
                            const std::vector<std::string> &outputs) {
  std::vector<std::pair<const std::string *, file_id>> seen;
  for (const std::string &out : outputs) {
    if (is_standard_stream(out)) continue;
    const auto id = output_id(out);
    if (!id) continue;  // its directory is missing: opening it will say so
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
      const ssize_t n = ::write(fd_, p, left);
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
  if (is_standard_stream(path)) {
    path_ = "standard output";
    fd_ = STDOUT_FILENO;
  } else {
    // stat() follows links as open() will, /proc's fd links included,
    // whose text names no file ("pipe:[42]").
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw system_error("cannot write", path, EISDIR);
      if (S_ISREG(st.st_mode)) {
        target_ = final_target(path);
        open_temporary(st.st_mode & 07777);
      } else {
        target_ = path;
        open_in_place();
      }
    } else if (errno == ENOENT) {
      target_ = final_target(path);
      open_temporary(0666 & ~creation_umask());
    } else {
      throw system_error("cannot write", path, errno);
    }
  }
  buffer_ = std::make_unique<fd_buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

void atomic_output::open_in_place() {
  fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw system_error("cannot write", path_, errno);
}

// The temporary lives in the target's directory so that rename() is atomic.
void atomic_output::open_temporary(mode_t mode) {
  std::string name = target_ + ".tmp.XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw system_error("cannot create", path_, errno);
  temp_ = std::move(name);
  // mkostemp makes the file private; give it the mode it is to have.
  if (fchmod(fd_, mode) != 0) fail("cannot set the mode of", errno);
}

atomic_output::~atomic_output() {
  if (done_) return;
  if (fd_ > STDERR_FILENO) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

std::ostream &atomic_output::stream() { return *stream_; }

void atomic_output::fail(const std::string &what, int err) {
  if (fd_ > STDERR_FILENO) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  done_ = true;
  throw system_error(what, path_, err);
}

void atomic_output::commit() {
  if (done_) return;
  stream_->flush();
  if (buffer_->error() != 0) fail("cannot write", buffer_->error());
  if (fd_ == STDOUT_FILENO) {
    done_ = true;
    return;
  }
  // Pipes and devices cannot be synced; a file must be on disk before it
  // replaces the old one.
  if (!temp_.empty() && fsync(fd_) != 0) fail("cannot write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail("cannot write", errno);
  if (!temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0)
    fail(fmt::format("cannot rename {} to", temp_), errno);
  done_ = true;
}

}  // namespace pairgibbs::host
