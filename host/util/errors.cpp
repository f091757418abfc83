// errors.cpp - the messages of input errors, with where the problem lies;
// see errors.h.
#include "host/util/errors.h"

#include <fmt/format.h>

#include <new>
#include <utility>

#include "host/util/memory.h"

namespace pairgibbs::host {

// Turns a failure into the words and status class a front end shows. An input_error gets its place
// prefix when it is built, so its what() is already complete; message_of later passes it through
// unchanged and consults kind_of only to spot internal errors.
std::string describe(const location &where) {
  std::string out;
  if (where.counts == numbering::rows) {
    if (!where.file.empty()) out += where.file + ": ";
    // Rows mode gives "data: row 13: ", or just "row 13: " without a file name; lines mode shows a
    // line only after a file name.
    if (where.line > 0) out += fmt::format("row {}: ", where.line);
  } else if (!where.file.empty()) {
    out += where.file;
    if (where.line > 0) out += fmt::format(":{}", where.line);
    out += ": ";
  }
  if (!where.individual.empty()) {
    out += fmt::format("individual \"{}\"", where.individual);
    if (!where.pool.empty()) out += fmt::format(" (pool \"{}\")", where.pool);
    out += ": ";
  } else if (!where.pool.empty()) {
    out += fmt::format("pool \"{}\": ", where.pool);
  }
  return out;
}

std::string other_place(numbering counts, long number) {
  return fmt::format("{} {}", counts == numbering::rows ? "in row" : "on line",
                     number);
}

// The base class is initialised before the members, so describe reads where before it is moved
// from.
input_error::input_error(location where, std::string field,
                         const std::string &problem)
    : std::runtime_error(describe(where) + problem),
      where_(std::move(where)),
      field_(std::move(field)) {}

error_kind kind_of(const std::exception &e) noexcept {
  if (dynamic_cast<const input_error *>(&e)) return error_kind::input;
  if (dynamic_cast<const usage_error *>(&e)) return error_kind::usage;
  if (dynamic_cast<const io_error *>(&e)) return error_kind::io;
  if (dynamic_cast<const memory_error *>(&e) ||
      dynamic_cast<const std::bad_alloc *>(&e))
    return error_kind::memory;
  if (dynamic_cast<const interrupted_error *>(&e))
    return error_kind::interrupted;
  return error_kind::internal;
}

std::string message_of(const std::exception &e) {
  // Tested ahead of kind_of, which files bad_alloc under memory together with memory_error, whose
  // own what() is kept.
  if (dynamic_cast<const std::bad_alloc *>(&e)) {
    // Copied into a string before forget() is called.
    const std::string what = allocation_note::current();
    allocation_note::forget();
    return what.empty() ? "out of memory"
                        : "out of memory while allocating " + what;
  }
  if (kind_of(e) == error_kind::internal)
    return std::string("internal error (a bug in pairgibbs): ") + e.what();
  return e.what();
}

}  // namespace pairgibbs::host
