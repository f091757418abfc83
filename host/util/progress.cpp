// progress.cpp - the progress line's counting and text; see progress.h.
#include "host/util/progress.h"

#include <cstdio>

namespace pairgibbs::host {

// A total of 0 or less becomes 1, so draw() never divides by zero. enabled_ tests the member
// sink_, declared before it and so already filled.
progress::progress(std::string label, std::int64_t total, progress_sink sink)
    : label_(std::move(label)),
      total_(total > 0 ? total : 1),
      sink_(std::move(sink)),
      enabled_(static_cast<bool>(sink_.show)) {}

progress::~progress() { finish(); }

void progress::advance(std::int64_t units) {
  const std::int64_t done = done_.fetch_add(units) + units;
  if (!enabled_) return;
  // Tries the lock rather than waiting: a thread that finds it held loses a redraw, not its units,
  // which are already counted.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is drawing
  const auto now = std::chrono::steady_clock::now();
  // The first draw, and one at or past the total, need not wait out the 100 ms.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_)
    return;
  last_ = now;
  draw(done);
}

void progress::draw(std::int64_t done) {
  const double pct =
      100.0 * static_cast<double>(done) / static_cast<double>(total_);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ": %3.0f%% (%lld/%lld ", pct,
                static_cast<long long>(done), static_cast<long long>(total_));
  sink_.show(label_ + numbers + units_ + ")");
  drawn_ = true;
}

void progress::finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) {
    if (sink_.clear) sink_.clear();
    // Lets the destructor follow an explicit finish() without clearing twice.
    drawn_ = false;
  }
}

}  // namespace pairgibbs::host
