// memory.h - checking that a run fits in memory before it starts, and
// naming what was being allocated when it does not.
#ifndef PAIRGIBBS_HOST_UTIL_MEMORY_H
#define PAIRGIBBS_HOST_UTIL_MEMORY_H

#include <cstdint>
#include <string>

namespace pairgibbs::host {

// Physical memory of the machine in bytes; 0 when it cannot be told.
std::uint64_t physical_memory();

// What this process may allocate at most: the physical memory, or the
// limit on its address space (ulimit -v) when that is lower; 0 when
// neither can be told.
std::uint64_t usable_memory();

// "1.5 GB", "312 kB", "17 bytes": a size for people.
std::string human_bytes(double bytes);

// Throws memory_error when `count` times `each` bytes exceed the
// physical memory (when that is known):
//   "4 chains of 1.2 GB need 4.8 GB, more than the 4 GB of memory here"
// `what` names the items ("chains", "individuals"); `option` says how to
// ask for fewer ("--chains").
void check_fits(const std::string &what, std::uint64_t count,
                std::uint64_t each, const std::string &option);

// Throws memory_error when `need` bytes exceed the physical memory (when
// that is known), naming what the memory is for and how much it is:
//   "<subject> would need 252 GB<detail>, more than the 24 GB of memory
//   here; <advice>"
// `detail` (" (240 GB for the kept draws, ...)") may be empty.
void check_memory(const std::string &subject, double need,
                  const std::string &detail, const std::string &advice);

// What is being allocated, for the message should an allocation fail.
// Set by the large allocation sites of a thread and read by its top-level
// handler of std::bad_alloc. A note outlives its scope while an exception
// unwinds through it, so that the handler still sees it.
class allocation_note {
 public:
  explicit allocation_note(std::string what);
  ~allocation_note();
  allocation_note(const allocation_note &) = delete;
  allocation_note &operator=(const allocation_note &) = delete;

  // The innermost note of this thread; "" when none is set.
  static const std::string &current();
  // Drops a note kept for a handler that has now reported it.
  static void forget();

 private:
  std::string previous_;
  int exceptions_;
};

}  // namespace pairgibbs::host

#endif
