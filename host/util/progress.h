// progress.h - a progress line on stderr for long work.
#ifndef PAIRGIBBS_HOST_UTIL_PROGRESS_H
#define PAIRGIBBS_HOST_UTIL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/util/api.h"

namespace pairgibbs::host {

// Counts units of work (sweeps of all chains, unless set_units says
// otherwise) from any thread and redraws "label: 42% (1234/2900 sweeps)"
// at most ten times a second. Draws nothing
// unless enabled; enabled() is true by default only when stderr is a
// terminal. finish() (or the destructor) clears the line.
class progress {
 public:
  progress(std::string label, std::int64_t total, bool enabled);
  ~progress();
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;

  void advance(std::int64_t units);
  void finish();
  bool enabled() const { return enabled_; }
  // What the units are, as the line names them ("sweeps" by default).
  void set_units(std::string units) { units_ = std::move(units); }

  // True when stderr is a terminal and the caller did not ask for quiet.
  static bool wanted(bool quiet);

 private:
  void draw(std::int64_t done);

  std::string label_;
  std::string units_ = "sweeps";
  std::int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::atomic<std::int64_t> done_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
};

// progress_factory, how the toolkit's long entry points take a progress
// line, is in host/util/api.h.

}  // namespace pairgibbs::host

#endif
