/*
 * Writes output to a temporary file beside the target and renames it into place on commit(), so
 * the target keeps its old content until the new one is complete. An empty path or "-" selects
 * standard output, with no temporary. Callers write through stream() and then call commit();
 * destroying the object without it deletes the temporary.
 */
#include "host/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace pairgibbs::host {

atomic_output::atomic_output(const std::string &path)
    : path_(path), to_stdout_(path.empty() || path == "-") {
  if (to_stdout_) return;
  // The temporary lives in the target's directory so that rename() is atomic.
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".tmp.XXXXXX";
  // sizeof counts the terminating nul, which mkstemp needs.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(name.data());
  if (fd < 0)
    throw std::runtime_error(
        fmt::format("cannot create {}: {}", path, std::strerror(errno)));
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value is put back at once.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_.assign(name.data());
  file_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    std::remove(temp_.c_str());
    throw std::runtime_error(fmt::format("cannot write {}", temp_));
  }
}

atomic_output::~atomic_output() {
  if (!to_stdout_ && !done_) {
    file_.close();
    std::remove(temp_.c_str());
  }
}

std::ostream &atomic_output::stream() { return to_stdout_ ? std::cout : file_; }

void atomic_output::commit() {
  if (done_) return;
  if (to_stdout_) {
    std::cout.flush();
    done_ = true;
    if (!std::cout)
      throw std::runtime_error("error writing to standard output");
    return;
  }
  file_.close();
  // Closing first flushes the buffer, so a late write error is seen before the target is replaced.
  const bool ok = !file_.fail();
  if (!ok || std::rename(temp_.c_str(), path_.c_str()) != 0) {
    // Saved because remove may change errno.
    const int err = errno;
    std::remove(temp_.c_str());
    done_ = true;
    throw std::runtime_error(ok ? fmt::format("cannot rename {} to {}: {}",
                                              temp_, path_, std::strerror(err))
                                : fmt::format("error writing {}", path_));
  }
  done_ = true;
}

}  // namespace pairgibbs::host
