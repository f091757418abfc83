// progress.h - a progress line for long work, drawn by the front end.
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

// Where a progress line goes: show(text) redraws it with its new text,
// clear() takes it away once the work ends. The front end gives one (the
// tool: a line on stderr, on a terminal only); the toolkit writes nowhere
// itself, so that a host whose libraries must not write to the process's
// streams (R's) has no such reference in its code.
struct progress_sink {
  std::function<void(const std::string &text)> show;
  std::function<void()> clear;
};

// Counts units of work (sweeps of all chains, unless set_units says
// otherwise) from any thread and redraws "label: 42% (1234/2900 sweeps)"
// through its sink at most ten times a second, and always at the end.
// Draws nothing with a sink without show. finish() (or the destructor)
// clears the line.
class progress {
 public:
  progress(std::string label, std::int64_t total, progress_sink sink = {});
  ~progress();
  progress(const progress &) = delete;
  progress &operator=(const progress &) = delete;

  void advance(std::int64_t units);
  void finish();
  bool enabled() const { return enabled_; }
  // What the units are, as the line names them ("sweeps" by default).
  void set_units(std::string units) { units_ = std::move(units); }

 private:
  void draw(std::int64_t done);

  std::string label_;
  std::string units_ = "sweeps";
  std::int64_t total_;
  progress_sink sink_;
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
