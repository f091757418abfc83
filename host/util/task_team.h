// task_team.h - a fixed team of threads that runs one batch of independent
// jobs after another, for loops whose every iteration is such a batch (the
// Bayesian route's: every block of every chain), so the threads are started
// once, not per iteration; parallel.h starts them per call.
#ifndef PAIRGIBBS_HOST_UTIL_TASK_TEAM_H
#define PAIRGIBBS_HOST_UTIL_TASK_TEAM_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pairgibbs::host {

class task_team {
 public:
  // `threads` in all, the caller of run() included; fewer when no more
  // can be started.
  explicit task_team(int threads);
  ~task_team();
  task_team(const task_team &) = delete;
  task_team &operator=(const task_team &) = delete;

  // job(i) for i = 0..n-1 on every thread of the team; returns when all
  // are done, rethrowing the first exception a job threw.
  void run(std::size_t n, const std::function<void(std::size_t)> &job);

 private:
  void work();
  void take_jobs();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(std::size_t)> *job_ = nullptr;
  std::size_t n_ = 0, next_ = 0;
  std::size_t generation_ = 0, finished_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
};

}  // namespace pairgibbs::host

#endif
