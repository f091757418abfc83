// errors.h - the one table of error classes that every front end follows
// (the tool's exit status, the C API's status, R's condition class and
// Python's exception class); the exceptions the toolkit throws for each are
// declared in host/util/api.h.
//
// clang-format off
//   class     exit  C status                R condition               Python
//   input      1    PAIRGIBBS_ERR_INPUT     pairgibbs_input_error     InputError
//   usage      2    PAIRGIBBS_ERR_USAGE     pairgibbs_usage_error     UsageError
//   io         3    PAIRGIBBS_ERR_IO        pairgibbs_io_error        FileError
//   memory     4    PAIRGIBBS_ERR_MEMORY    pairgibbs_memory_error    OutOfMemoryError
//   internal   5    PAIRGIBBS_ERR_INTERNAL  pairgibbs_internal_error  InternalError
//   interrupt 130   PAIRGIBBS_ERR_INTERRUPTED interrupt             KeyboardInterrupt
// clang-format on
//
// The Python classes share the base pairgibbs.Error; R's conditions share
// the class pairgibbs_error.
//
// input: the data are wrong (a bad outcome, a pool whose members disagree,
//   data impossible under the accuracies, a file's model out of range);
// usage: an option or argument is wrong (an unknown option, --chains 0, a
//   NULL handle through the C API), a model parameter or a prior given
//   by the user among them (--sens 1.5, sens = c(1.5, 0.9)): every front
//   end checks those with check_parameters();
// io: a file cannot be read or written, or the sampler libraries cannot be
//   loaded;
// memory: the run does not fit in memory, or an allocation failed;
// internal: a toolkit function was misused by the toolkit itself, a bug
//   that is never the user's fault;
// interrupt: the run was stopped on request (Ctrl-C in R or Python, which
//   ask through pairgibbs_interrupt); not a pairgibbs_error nor a
//   pairgibbs.Error, but the language's own interrupt. The tool never
//   returns it: Ctrl-C ends it by the signal, and a shell reports 130.
#ifndef PAIRGIBBS_HOST_UTIL_ERRORS_H
#define PAIRGIBBS_HOST_UTIL_ERRORS_H

#include "host/util/api.h"

namespace pairgibbs::host {

// error_kind, the exception classes, kind_of() and message_of() are in
// host/util/api.h, the module's public header.

struct error_class {
  error_kind kind;
  const char *name;  // "input", ...: R's pairgibbs_<name>_error
  int exit_status;   // the tool's
  int capi_status;   // the C API's PAIRGIBBS_ERR_*
  const char *meaning;
};

// The table above, by kind (error_classes[k - 1] is kind k).
inline constexpr error_class error_classes[6] = {
    {error_kind::input, "input", 1, 1,
     "the data are wrong, or impossible under the model"},
    {error_kind::usage, "usage", 2, 2,
     "an option or argument is wrong, a model parameter or prior among them"},
    {error_kind::io, "io", 3, 3,
     "a file or the sampler libraries cannot be read, written or loaded"},
    {error_kind::memory, "memory", 4, 4, "the run does not fit in memory"},
    {error_kind::internal, "internal", 5, 5,
     "a bug in pairgibbs, not a fault of the input"},
    {error_kind::interrupted, "interrupt", 130, 6,
     "the run was interrupted before it finished"},
};
constexpr const error_class &class_of(error_kind k) {
  return error_classes[static_cast<int>(k) - 1];
}

// The message prefix for a location: "file:line: individual \"x\" (pool
// \"p\"): " (or "row N: individual ...") with the unknown parts left out.
std::string describe(const location &where);

// A second place named inside a message: "on line 4" or "in row 4".
std::string other_place(numbering counts, long number);

}  // namespace pairgibbs::host

#endif
