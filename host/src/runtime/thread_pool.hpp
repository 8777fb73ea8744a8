#pragma once
// The asynchronous runtime: a worker pool of our own over std::thread. A task may block its
// worker for as long as it likes (a folder picker stays open until the user closes it), so the
// pool never makes a task wait for another one to finish: when no worker is idle, it starts one.
// Workers that stay idle for a while end, down to a small core kept for quick starts.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"

namespace jorvel::runtime {

class ThreadPool final : public platform::Runtime {
 public:
  struct Options {
    std::size_t core_workers = 1;  // kept alive while idle
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
  };

  ThreadPool();
  explicit ThreadPool(Options options);
  // Runs every task already spawned to its end, then joins the workers.
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Never throws: when no new thread can be made, the task waits for a busy worker, or is
  // released unrun when there is none.
  void spawn(std::function<void()> task) override;

  // Workers alive now (for tests and diagnostics).
  std::size_t worker_count() const;

 private:
  void work();
  void reap_finished_locked(std::vector<std::thread>& out);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> finished_;  // workers that left work() and wait to be joined
  std::size_t idle_ = 0;
  std::size_t alive_ = 0;
  bool stopping_ = false;
};

}  // namespace jorvel::runtime
