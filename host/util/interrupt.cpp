// interrupt.cpp - the process-wide stop request; see interrupt.h.
#include "host/util/interrupt.h"

#include <atomic>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {
// A signal handler may store to it only if it never takes a lock.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void request_interrupt() noexcept {
  requested.store(true, std::memory_order_relaxed);
}

void clear_interrupt() noexcept {
  requested.store(false, std::memory_order_relaxed);
}

bool interrupt_requested() noexcept {
  return requested.load(std::memory_order_relaxed);
}

void stop_if_interrupted() {
  if (interrupt_requested()) throw interrupted_error("interrupted");
}

}  // namespace pairgibbs::host
