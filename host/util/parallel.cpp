// parallel.cpp - parallel_for; see parallel.h.
#include "host/util/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pairgibbs::host {

void parallel_for(int threads, std::size_t n,
                  const std::function<void(std::size_t)> &job) {
  std::size_t t = threads > 0 ? static_cast<std::size_t>(threads) : n;
  if (threads <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    if (hw > 0) t = std::min<std::size_t>(t, hw);
  }
  t = std::min(t, n);
  if (t <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        next.store(n);  // start no further jobs
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(t);
  try {
    for (std::size_t k = 1; k < t; ++k) pool.emplace_back(worker);
  } catch (const std::system_error &) {
    // Fewer threads than asked for: the jobs are shared by those running.
  }
  worker();  // the calling thread takes a share too
  for (auto &th : pool) th.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pairgibbs::host
