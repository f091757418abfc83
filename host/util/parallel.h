// parallel.h - independent jobs on a bounded number of threads.
#ifndef PAIRGIBBS_HOST_UTIL_PARALLEL_H
#define PAIRGIBBS_HOST_UTIL_PARALLEL_H

#include <cstddef>
#include <functional>

namespace pairgibbs::host {

// Runs job(i) for i = 0..n-1 on up to `threads` threads (0: n, capped by
// the hardware's count). Jobs must be independent. The first exception
// thrown by a job is rethrown here after all threads have stopped. When no
// further thread can be started, the threads already running and the
// calling thread do the remaining jobs.
void parallel_for(int threads, std::size_t n,
                  const std::function<void(std::size_t)> &job);

}  // namespace pairgibbs::host

#endif
