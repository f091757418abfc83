// output.h - output files that appear whole or not at all, and that never
// replace what is not a plain file.
#ifndef PAIRGIBBS_HOST_DATA_OUTPUT_H
#define PAIRGIBBS_HOST_DATA_OUTPUT_H

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace pairgibbs::host {

// The process's file-creation mask, read on the first call and kept.
// Reading it means setting it for a moment, which races with any thread
// that creates a file, so a program calls this once at start-up, before it
// starts threads.
mode_t creation_umask();

// Refuses (std::runtime_error) an output that is the same file as an input
// or as another output: same device and inode, so a symlink or hard link
// to the input is caught too. "-" (or "") as an input is standard input,
// as an output standard output, which is not checked. Outputs that do not
// exist yet pass. Call before reading or computing anything.
void check_outputs_distinct(const std::vector<std::string> &inputs,
                            const std::vector<std::string> &outputs);

// An output that is replaced whole in commit():
// - a regular file, or a path that does not exist yet, is written to a
//   temporary in the same directory and renamed onto the path; an
//   existing file keeps its mode, a new one gets 0666 & ~umask;
// - a symlink is followed and its final target written the same way, in
//   the target's directory, so the link stays a link;
// - a FIFO, character device or other non-regular file is written in
//   place, with no temporary;
// - "" or "-" is standard output.
// Destroyed without commit() (an exception, say), it removes the temporary,
// so a failed run leaves the old file as it was. Every failing write,
// fsync, fchmod, close or rename throws std::runtime_error naming the path
// and the system's reason.
class atomic_output {
 public:
  explicit atomic_output(const std::string &path);
  ~atomic_output();
  atomic_output(const atomic_output &) = delete;
  atomic_output &operator=(const atomic_output &) = delete;

  std::ostream &stream();
  // Flushes, syncs a regular file to disk and renames it into place.
  void commit();

 private:
  class fd_buffer;
  std::string path_;    // as given, for messages
  std::string target_;  // the path that is finally written
  std::string temp_;    // empty when written in place
  int fd_ = -1;
  std::unique_ptr<fd_buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool done_ = false;

  void open_in_place();
  void open_temporary(mode_t mode);
  void fail(const std::string &what, int err);
};

}  // namespace pairgibbs::host

#endif
