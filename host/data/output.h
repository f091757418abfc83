// output.h - output files that appear whole or not at all, together with
// the other outputs of a run, that never replace what is not a plain file,
// and that are refused where a shell's `>` would refuse them.
#ifndef PAIRGIBBS_HOST_DATA_OUTPUT_H
#define PAIRGIBBS_HOST_DATA_OUTPUT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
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

// Checks every output before anything is read or computed, so that a long
// run cannot end in a refusal. Throws io_error naming the path and the
// reason when
// - an output is a directory, or a file this user may not write (as
//   access(W_OK) tells, the test a shell's `>` makes);
// - the directory a new file or a temporary would be made in is missing,
//   not a directory or not writable;
// - an output is the same file as an input or as another output: same
//   device and inode, so a symlink or hard link to the input is caught too.
// "-" (or "") as an input is standard input, as an output standard
// output, which is not checked.
void check_outputs(const std::vector<std::string> &inputs,
                   const std::vector<std::string> &outputs);

// For programs: on SIGINT, SIGTERM, SIGHUP or SIGPIPE (standard output
// closed by its reader), removes the temporaries of the outputs open at
// that moment and then dies of the signal, so that a shell reports 130,
// 143, 129 or 141; a signal the process inherited as ignored stays
// ignored. SIGXFSZ is ignored, so that a write past the file-size limit
// fails (EFBIG) as a full disk does. Libraries never call this: their
// hosts own the signals.
void remove_temporaries_on_signals();

// The system calls the output code makes where a failure or their order
// matters, in one table so that a test can fail one or watch the order.
// They start as the calls themselves.
struct output_calls {
  ssize_t (*write)(int fd, const void *data, size_t size);
  int (*fsync)(int fd);
  int (*rename)(const char *from, const char *to);
  int (*link)(const char *from, const char *to);
};
output_calls &output_system();

// An output that is replaced whole when committed:
// - a regular file, or a path that does not exist yet, is written to a
//   temporary in the same directory and renamed onto the path; an
//   existing file keeps its mode always, and its owner and group where
//   the process may set them; a new one gets 0666 & ~umask;
// - a symlink is followed and its final target written the same way, in
//   the target's directory, so the link stays a link;
// - a FIFO, character device or other non-regular file is written in
//   place, with no temporary;
// - "" or "-" is standard output.
// The path is checked as check_outputs() checks it. Destroyed without a
// commit (an exception, say), it removes the temporary, so a failed run
// leaves the old file as it was. Every failing write, fsync, close or
// rename throws io_error naming the path and the system's reason.
class atomic_output {
 public:
  explicit atomic_output(const std::string &path);
  ~atomic_output();
  atomic_output(const atomic_output &) = delete;
  atomic_output &operator=(const atomic_output &) = delete;

  std::ostream &stream();
  // commit_together({this}).
  void commit();

 private:
  friend void commit_together(std::initializer_list<atomic_output *> outputs);
  class fd_buffer;
  std::string path_;    // as given, for messages
  std::string target_;  // the path that is finally written
  std::string temp_;    // empty when written in place
  int temp_slot_ = -1;  // where the signal handler finds temp_
  int fd_ = -1;
  std::unique_ptr<fd_buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool done_ = false;

  void open_temporary(const struct stat &existing, bool exists);
  // Flushes, syncs the temporary to disk and closes it: all that can fail
  // before the rename.
  void complete();
  void remove_temporary();
  [[noreturn]] void fail(const std::string &what, int err);
};

// Commits the outputs of one run as one, so that they are all new or all
// as they were:
// - each is flushed, synced and closed first (the temporaries, then what
//   is written in place or to standard output, which nothing takes back);
// - only when every one is complete are the temporaries renamed onto
//   their targets, in the order given, each old file kept under a second
//   name (target.old.PID.K: a hard link, or the file moved aside where
//   there are none, but for a lone output) until the end, and then each
//   directory synced;
// - a failed rename or directory sync puts every old file back and
//   removes every new one, and throws io_error; the second names are
//   removed either way;
// - from the first rename to the last step every signal that can be
//   blocked waits, whatever its handler, and is acted on after the commit.
// Another process can see the renames one after the other, and a crash or
// SIGKILL between them can leave the second names behind.
void commit_together(std::initializer_list<atomic_output *> outputs);

}  // namespace pairgibbs::host

#endif
