// output.h - output files that appear whole or not at all.
#ifndef PAIRGIBBS_HOST_OUTPUT_H
#define PAIRGIBBS_HOST_OUTPUT_H

#include <fstream>
#include <iosfwd>
#include <string>

namespace pairgibbs::host {

// Writes to a temporary file beside `path` and renames it onto `path` in
// commit(); destroyed without commit() (an exception, say), it removes the
// temporary, so no partial file is ever left under `path`. A path of "" or
// "-" writes to standard output instead (commit() flushes it).
class atomic_output {
 public:
  explicit atomic_output(const std::string &path);
  ~atomic_output();
  atomic_output(const atomic_output &) = delete;
  atomic_output &operator=(const atomic_output &) = delete;

  std::ostream &stream();
  // Flushes, checks for write errors and renames; throws std::runtime_error
  // (after removing the temporary) on failure.
  void commit();

 private:
  std::string path_, temp_;
  std::ofstream file_;
  bool to_stdout_;
  bool done_ = false;
};

}  // namespace pairgibbs::host

#endif
