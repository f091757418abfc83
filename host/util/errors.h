// errors.h - the one table of error classes that every front end follows
// (the tool's exit status, the C API's status, R's condition class and
// Python's exception class), and the exceptions the toolkit throws for each.
//
//   class     exit  C status                R condition               Python
//   input      1    PAIRGIBBS_ERR_INPUT     pairgibbs_input_error InputError
//   usage      2    PAIRGIBBS_ERR_USAGE     pairgibbs_usage_error UsageError io
//   3    PAIRGIBBS_ERR_IO        pairgibbs_io_error        FileError memory 4
//   PAIRGIBBS_ERR_MEMORY    pairgibbs_memory_error    OutOfMemoryError internal
//   5    PAIRGIBBS_ERR_INTERNAL  pairgibbs_internal_error  InternalError
//
// The Python classes share the base pairgibbs.Error; R's conditions share
// the class pairgibbs_error.
//
// input: the data, or a model parameter, is wrong (a bad outcome, an
//   accuracy out of range, data impossible under the accuracies);
// usage: an option or argument is wrong (an unknown option, --chains 0, a
//   NULL handle through the C API);
// io: a file cannot be read or written, or the sampler libraries cannot be
//   loaded;
// memory: the run does not fit in memory, or an allocation failed;
// internal: a toolkit function was misused by the toolkit itself, a bug
//   that is never the user's fault.
#ifndef PAIRGIBBS_HOST_UTIL_ERRORS_H
#define PAIRGIBBS_HOST_UTIL_ERRORS_H

#include <exception>
#include <stdexcept>
#include <string>

namespace pairgibbs::host {

// The classes, numbered as the tool's exit status and the C API's status.
enum class error_kind : int {
  input = 1,
  usage = 2,
  io = 3,
  memory = 4,
  internal = 5
};

struct error_class {
  error_kind kind;
  const char *name;  // "input", ...: R's pairgibbs_<name>_error
  int exit_status;   // the tool's
  int capi_status;   // the C API's PAIRGIBBS_ERR_*
  const char *meaning;
};

// The table above, by kind (error_classes[k - 1] is kind k).
inline constexpr error_class error_classes[5] = {
    {error_kind::input, "input", 1, 1,
     "the data or a model parameter is wrong"},
    {error_kind::usage, "usage", 2, 2, "an option or argument is wrong"},
    {error_kind::io, "io", 3, 3,
     "a file or the sampler libraries cannot be read, written or loaded"},
    {error_kind::memory, "memory", 4, 4, "the run does not fit in memory"},
    {error_kind::internal, "internal", 5, 5,
     "a bug in pairgibbs, not a fault of the input"},
};
constexpr const error_class &class_of(error_kind k) {
  return error_classes[static_cast<int>(k) - 1];
}

// The exceptions of each class other than input (input_error above).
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

// The class of a caught exception: input_error, usage_error, io_error,
// memory_error and std::bad_alloc by their type; any other exception is
// internal.
error_kind kind_of(const std::exception &e) noexcept;

// The words for a caught exception that the tool prints after
// "pairgibbs: " and the C API returns: what() for the table's classes;
// "out of memory", with what was being allocated when a note says so (see
// allocation_note in memory.h), for std::bad_alloc, whose note it then
// forgets; and "internal error (a bug in pairgibbs): " before what() for
// anything else.
std::string message_of(const std::exception &e);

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

// The message prefix for a location: "file:line: individual \"x\" (pool
// \"p\"): " (or "row N: individual ...") with the unknown parts left out.
std::string describe(const location &where);

// A second place named inside a message: "on line 4" or "in row 4".
std::string other_place(numbering counts, long number);

}  // namespace pairgibbs::host

#endif
