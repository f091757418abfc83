// memory.cpp - the machine's memory, sizes for people, and the note that
// names a failed allocation; see memory.h.
#include "host/util/memory.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "host/util/errors.h"

namespace pairgibbs::host {

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which the unsigned casts below would turn into an enormous
  // size, so it becomes 0, the callers' mark for unknown.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::uint64_t usable_memory() {
  std::uint64_t have = physical_memory();
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    // An unknown physical size is 0 and would win the min, so the limit then stands alone.
    have = have == 0 ? cap : std::min(have, cap);
  }
  return have;
}

std::string human_bytes(double bytes) {
  static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return fmt::format("{:.0f} bytes", bytes);
  int u = 0;
  bytes /= 1000;
  // Units are powers of 1000, and u stops at 5, the last entry of units. For example, 1536000
  // becomes 1536 kB, then 1.536 MB, printed as "1.5 MB"; 24e9 prints as "24 GB".
  while (bytes >= 1000 && u < 5) {
    bytes /= 1000;
    ++u;
  }
  return fmt::format("{:.{}f} {}", bytes, bytes < 10 ? 1 : 0, units[u]);
}

void check_fits(const std::string &what, std::uint64_t count,
                std::uint64_t each, const std::string &option) {
  const std::uint64_t have = physical_memory();
  // In doubles: the product of two valid sizes may not fit 64 bits.
  const double need = static_cast<double>(count) * static_cast<double>(each);
  // An unknown memory size lets the request through, as does a need exactly equal to it.
  if (have == 0 || need <= static_cast<double>(have)) return;
  // clang-format off
  throw memory_error(fmt::format("{} {} of {} each need {}, more than the {} of memory here; ask for fewer with {}", count, what, human_bytes(static_cast<double>(each)), human_bytes(need), human_bytes(static_cast<double>(have)), option));
  // clang-format on
}

void check_memory(const std::string &subject, double need,
                  const std::string &detail, const std::string &advice) {
  const std::uint64_t have = physical_memory();
  if (have == 0 || need <= static_cast<double>(have)) return;
  // clang-format off
  throw memory_error(fmt::format("{} would need {}{}, more than the {} of memory here; {}", subject, human_bytes(need), detail, human_bytes(static_cast<double>(have)), advice));
  // clang-format on
}

namespace {
// One note per thread, so a handler sees only notes set on its own thread.
thread_local std::string current_note;
}

// Nested notes form a stack: each object holds the text it displaced, and records how many
// exceptions were already in flight.
allocation_note::allocation_note(std::string what)
    : previous_(std::move(current_note)),
      exceptions_(std::uncaught_exceptions()) {
  current_note = std::move(what);
}

allocation_note::~allocation_note() {
  // Comparing with the count at construction, not with 0, lets a note made by cleanup code during
  // an unwinding still restore its predecessor on normal exit.
  if (std::uncaught_exceptions() > exceptions_)
    return;  // keep it for the handler
  current_note = std::move(previous_);
}

const std::string &allocation_note::current() { return current_note; }

// Notes passed by an unwinding restore nothing, so the innermost text would otherwise linger after
// the handler.
void allocation_note::forget() { current_note.clear(); }

}  // namespace pairgibbs::host
