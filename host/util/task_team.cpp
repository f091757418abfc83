// task_team.cpp - the fixed team of threads; see task_team.h.
#include "host/util/task_team.h"

#include <system_error>

namespace pairgibbs::host {

task_team::task_team(int threads) {
  for (int k = 1; k < threads; ++k) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
      break;  // the threads already started share the jobs
    }
  }
}

task_team::~task_team() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto &t : workers_) t.join();
}

// Jobs are handed out one at a time under the lock: a job is meant to be
// long (the Bayesian route's is a sweep of a block), thousands of times
// longer than taking the lock.
void task_team::take_jobs() {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= n_) return;
      i = next_++;
    }
    try {
      (*job_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = n_;
    }
  }
}

void task_team::work() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    take_jobs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    done_.notify_one();
  }
}

void task_team::run(std::size_t n,
                    const std::function<void(std::size_t)> &job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    n_ = n;
    next_ = 0;
    finished_ = 0;
    failure_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  take_jobs();
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_ == workers_.size(); });
    failure = failure_;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pairgibbs::host
