// progress.cpp - the progress line on stderr; see progress.h.
#include "host/util/progress.h"

#include <unistd.h>

#include <cstdio>

namespace pairgibbs::host {

progress::progress(std::string label, std::int64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total > 0 ? total : 1),
      enabled_(enabled) {}

progress::~progress() { finish(); }

bool progress::wanted(bool quiet) {
  return !quiet && isatty(STDERR_FILENO) == 1;
}

void progress::advance(std::int64_t units) {
  const std::int64_t done = done_.fetch_add(units) + units;
  if (!enabled_) return;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is drawing
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_)
    return;
  last_ = now;
  draw(done);
}

void progress::draw(std::int64_t done) {
  const double pct =
      100.0 * static_cast<double>(done) / static_cast<double>(total_);
  std::fprintf(stderr, "\r%s: %3.0f%% (%lld/%lld %s)", label_.c_str(), pct,
               static_cast<long long>(done), static_cast<long long>(total_),
               units_.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void progress::finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace pairgibbs::host
