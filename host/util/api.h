// api.h - the util module's public part, installed with pairgibbs_host.h:
// the toolkit's version, the exceptions every entry point throws and how
// to tell them apart, the small vectors and matrices, and how long entry
// points report progress.
#ifndef PAIRGIBBS_HOST_UTIL_API_H
#define PAIRGIBBS_HOST_UTIL_API_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// "0.3.0": the toolkit's version, the tool's and the C API's.
const char *toolkit_version();

// --- errors ----------------------------------------------------------------

// The classes, numbered as the tool's exit status and the C API's status.
enum class error_kind : int {
  input = 1,
  usage = 2,
  io = 3,
  memory = 4,
  internal = 5,
  interrupted = 6
};

// A bad option or argument value.
class usage_error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// A file or library that cannot be read, written or loaded.
class io_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A run that does not fit in memory (std::bad_alloc is this class too).
class memory_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A toolkit function called against its own contract: a bug.
class internal_error : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// A run stopped on request (the C API's pairgibbs_interrupt, which a
// front end calls on Ctrl-C) before it finished.
class interrupted_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a location's number counts: lines of a file ("data.csv:14: "), or
// rows of data handed over as columns ("row 13: "), which have no header.
enum class numbering { lines, rows };

// Where a problem lies. Every member is optional: an empty string or a
// line of 0 leaves that part out of the message.
struct location {
  std::string file;        // input file name as the user gave it, or "--sens"
  long line = 0;           // 1-based line of the file (the header is line 1)
  std::string pool;        // pool id
  std::string individual;  // individual id
  numbering counts = numbering::lines;
};

// what() reads, with the parts that are known:
//   screening.csv:14: individual "A17" (pool "P3"): indtest1 is empty but
//   pool "P3" tested positive for trait 1
//   screening.csv:9: pool "P2": pooltest2 is 1 here but 0 on line 4
//   --sens: sens1 = 1.2 is not in [0, 1]
class input_error : public std::runtime_error {
 public:
  input_error(location where, std::string field, const std::string &problem);

  const location &where() const noexcept { return where_; }
  // The column, option or parameter at fault ("indtest1", "cellp3", ...);
  // empty when the problem concerns the file as a whole.
  const std::string &field() const noexcept { return field_; }

 private:
  location where_;
  std::string field_;
};

// The class of a caught exception: input_error, usage_error, io_error,
// memory_error, std::bad_alloc and interrupted_error by their type; any
// other exception is internal.
error_kind kind_of(const std::exception &e) noexcept;

// The words for a caught exception that the tool prints after
// "pairgibbs: " and the C API returns: what() for the table's classes;
// "out of memory", with what was being allocated when the toolkit noted
// it, for std::bad_alloc; and "internal error (a bug in pairgibbs): "
// before what() for anything else.
std::string message_of(const std::exception &e);

// How the toolkit's long entry points report progress: called once per
// stage with its label and its total sweeps (all chains); may return
// nullptr, and an empty factory reports nothing. (The progress line itself
// is the tool's.)
class progress;
using progress_factory = std::function<std::unique_ptr<progress>(
    const std::string &label, std::int64_t total)>;

}  // namespace pairgibbs::host

#endif
