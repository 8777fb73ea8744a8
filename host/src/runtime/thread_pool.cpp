#include "runtime/thread_pool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace jorvel::runtime {

ThreadPool::ThreadPool() : ThreadPool(Options{}) {}

ThreadPool::ThreadPool(Options options) : options_(options) {}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers = std::move(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) worker.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  std::vector<std::thread> finished;
  std::function<void()> unstarted;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    reap_finished_locked(finished);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own that is idle now: an idle worker may already be
    // promised to an earlier task that it has not picked up yet.
    if (queue_.size() > idle_) {
      try {
        // A new worker waits for the lock before it looks at alive_, so counting it after the
        // thread exists is safe.
        workers_.emplace_back([this] { work(); });
        ++alive_;
      } catch (const std::system_error&) {
        // No thread to be had (the process or the system is at its limit). Callers run on the
        // event loop, where an exception would end the program: a busy worker takes the task
        // when it is free, and with none alive the task is released unrun, which answers any
        // responder it holds.
        if (alive_ == 0) {
          unstarted = std::move(queue_.back());
          queue_.pop_back();
        }
      }
    }
  }
  wake_.notify_one();
  for (auto& worker : finished) worker.join();
}

std::size_t ThreadPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, options_.idle_timeout,
                                      [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      // The task's captures are released before the next wait, not when the next task arrives.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    if (!woken && alive_ > options_.core_workers) {
      finished_.push_back(std::this_thread::get_id());
      break;
    }
  }
  --alive_;
}

void ThreadPool::reap_finished_locked(std::vector<std::thread>& out) {
  for (const auto id : finished_) {
    auto it = std::find_if(workers_.begin(), workers_.end(),
                           [id](const std::thread& worker) { return worker.get_id() == id; });
    if (it != workers_.end()) {
      out.push_back(std::move(*it));
      workers_.erase(it);
    }
  }
  finished_.clear();
}

}  // namespace jorvel::runtime
