#include "platform/thread_pool.hpp"

#include <algorithm>
#include <utility>

namespace jorvel::platform {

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
  {
    std::lock_guard lock(mutex_);
    reap_finished_locked(finished);
    queue_.push_back(std::move(task));
    // Every queued task needs a worker of its own that is idle now: an idle worker may already be
    // promised to an earlier task that it has not picked up yet.
    if (queue_.size() > idle_) {
      ++alive_;
      workers_.emplace_back([this] { work(); });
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

}  // namespace jorvel::platform
