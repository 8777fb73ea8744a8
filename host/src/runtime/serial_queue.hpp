#pragma once
// Ordered queues, one per key (the page's storage folder), run off the event loop. The tasks of
// one key run one at a time in the order they were posted, so the store needs no locks; tasks of
// different keys run side by side on a bounded number of worker threads, so a folder on a mount
// that stops answering holds up its own tasks only.
//
// Every task carries a bound: a task not done by `bound` after it was posted is overdue, and its
// `overdue` callback is called instead of waiting for it. A task still waiting never runs then;
// a running one cannot be stopped (it may be stuck in the kernel), so it runs on and its caller
// drops whatever it gives late. While a key's running task is overdue the key is stuck: its
// waiting tasks are overdue at once, and so is every task posted to it until the stuck one
// returns, so nothing piles up behind it and no thread is spent on it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jorvel::runtime {

class SerialQueues {
 public:
  using Clock = std::chrono::steady_clock;

  // `threads`: the most worker threads ever made. A stuck task keeps its thread; while every
  // thread is stuck, the other keys' tasks wait and become overdue at their bound.
  SerialQueues(Clock::duration bound, std::size_t threads);
  // Runs the tasks already posted to their end, then joins the threads. Queues whose tasks may
  // hang for ever must not be destroyed: the program's never are.
  ~SerialQueues();
  SerialQueues(const SerialQueues&) = delete;
  SerialQueues& operator=(const SerialQueues&) = delete;

  // Queues `run` behind every task posted before it under `key` and returns at once. `overdue`
  // is called at most once, from the queues' watch thread, or at once from this call when the
  // key is stuck; it must not call back into the queues. Never throws: when no thread can be
  // made for a task, the task is released unrun (which answers any responder it holds).
  void post(const std::string& key, std::function<void()> run, std::function<void()> overdue);

  // True while a task runs (stuck ones included) or waits.
  bool busy() const;

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> overdue;
    Clock::time_point deadline;
  };
  struct Queue {
    std::deque<Task> waiting;
    bool running = false;
    bool stuck = false;  // the running task is overdue
    std::function<void()> running_overdue;
    Clock::time_point running_deadline;
  };

  void work();
  void watch();
  Clock::time_point next_deadline() const;
  bool ready(const Queue& queue) const { return !queue.running && !queue.waiting.empty(); }
  void forget_if_idle(const std::string& key);

  const Clock::duration bound_;
  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable watch_wake_;
  std::map<std::string, Queue> queues_;
  std::deque<std::string> ready_;  // keys with a task that may start, in the order they became so
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  std::thread watcher_;
  bool stopping_ = false;
};

}  // namespace jorvel::runtime
