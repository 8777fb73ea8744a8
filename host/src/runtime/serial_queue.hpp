#pragma once
// Ordered queues, one per key (the page's storage folder), run off the event loop. The tasks of
// one key run one at a time in the order they were posted, so the store needs no locks; tasks of
// different keys run side by side on a bounded number of worker threads, so a folder on a mount
// that stops answering holds up its own tasks only.
//
// A key whose tasks make no progress for `bound` is stuck. A running task makes progress when it
// starts, when it reports a step (note_progress() in base/progress.hpp, from the task's thread)
// and when it returns; so a task may run far longer than the bound, a listing of a network share
// over a slow link say, as long as it keeps making steps, and the tasks waiting behind it wait
// for it. A task is overdue, and its `overdue` callback is called instead of waiting for it, once
// `bound` has passed since the later of its posting and its key's last progress. A task still
// waiting never runs then; a running one cannot be stopped (it may be stuck in the kernel), so it
// runs on and its caller drops whatever it gives late. While a key's running task is overdue the
// key is stuck: its waiting tasks are overdue at once, and so is every task posted to it until
// the stuck one returns, so nothing piles up behind it and no thread is spent on it. A task that
// waits for a thread (every one taken by stuck keys) is overdue at its bound as any other.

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

#include "base/progress.hpp"

namespace jorvel::runtime {

class SerialQueues {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = ProgressMark::Now;

  // `threads`: the most worker threads ever made. A stuck task keeps its thread; while every
  // thread is stuck, the other keys' tasks wait and become overdue at their bound. `now`: the
  // clock that posting, progress and the bound are told by; tests give one that they move.
  SerialQueues(Clock::duration bound, std::size_t threads, Now now = steady_now);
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

  // Calls the overdue callbacks of the tasks overdue now before it returns, as the watch thread
  // does when their time comes: for a clock that leaps (tests), which the watch thread does not
  // see move. Never from an overdue callback.
  void check_deadlines();

  static Clock::time_point steady_now() { return Clock::now(); }

 private:
  struct Task {
    std::function<void()> run;
    std::function<void()> overdue;
    Clock::time_point posted;
  };
  struct Queue {
    explicit Queue(Now now) : progress(now) {}
    std::deque<Task> waiting;
    bool running = false;
    bool stuck = false;  // the running task is overdue
    std::function<void()> running_overdue;
    // The last start, step or return of a task; written by the running task without the lock.
    ProgressMark progress;
  };
  struct Released;

  void work();
  void watch();
  Queue& queue_of(const std::string& key);
  // When the running task (or, without one, the first waiting task) becomes overdue.
  Clock::time_point running_deadline(const Queue& queue) const;
  Clock::time_point waiting_deadline(const Queue& queue) const;
  Clock::time_point next_deadline() const;
  // Takes out the callbacks and tasks of what is overdue at `now`; under the lock.
  void take_overdue(Clock::time_point now, Released& released);
  bool ready(const Queue& queue) const { return !queue.running && !queue.waiting.empty(); }
  void forget_if_idle(const std::string& key);

  const Clock::duration bound_;
  const std::size_t max_threads_;
  const Now now_;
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
