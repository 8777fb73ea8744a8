#include "runtime/serial_queue.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace jorvel::runtime {

// Callbacks and tasks taken out under the lock, to be called or released after it: their
// captures may answer a responder, whose sink must not run under the queues' lock.
struct SerialQueues::Released {
  std::vector<std::function<void()>> overdue;
  std::vector<std::function<void()>> unrun;

  void call_and_release() {
    for (auto& callback : overdue) {
      if (callback) callback();
      callback = nullptr;
    }
    overdue.clear();
    unrun.clear();
  }
};

SerialQueues::SerialQueues(Clock::duration bound, std::size_t threads, Now now)
    : bound_(bound), max_threads_(std::max<std::size_t>(threads, 1)), now_(now) {}

SerialQueues::~SerialQueues() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  watch_wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  if (watcher_.joinable()) watcher_.join();
}

void SerialQueues::post(const std::string& key, std::function<void()> run,
                        std::function<void()> overdue) {
  Released released;
  {
    std::lock_guard lock(mutex_);
    Queue& queue = queue_of(key);
    if (queue.stuck) {
      released.overdue.push_back(std::move(overdue));
      released.unrun.push_back(std::move(run));
    } else {
      const bool was_ready = ready(queue);
      queue.waiting.push_back(Task{std::move(run), std::move(overdue), now_()});
      if (!was_ready && !queue.running) ready_.push_back(key);
      // Callers run on the event loop, where an exception would end the program.
      try {
        if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
      } catch (const std::system_error&) {
        // Without the watch thread nothing becomes overdue; the tasks still run.
      }
      if (ready_.size() > idle_ && workers_.size() < max_threads_) {
        try {
          workers_.emplace_back([this] { work(); });
          ++idle_;
        } catch (const std::system_error&) {
          if (workers_.empty()) {
            // Both released after the lock: the responder they share answers then.
            released.unrun.push_back(std::move(queue.waiting.back().run));
            released.unrun.push_back(std::move(queue.waiting.back().overdue));
            queue.waiting.pop_back();
            if (queue.waiting.empty()) std::erase(ready_, key);
            forget_if_idle(key);
          }
        }
      }
    }
  }
  work_ready_.notify_one();
  watch_wake_.notify_one();
  released.call_and_release();
}

SerialQueues::Queue& SerialQueues::queue_of(const std::string& key) {
  auto found = queues_.find(key);
  if (found == queues_.end()) found = queues_.try_emplace(key, now_).first;
  return found->second;
}

bool SerialQueues::busy() const {
  std::lock_guard lock(mutex_);
  return !queues_.empty();
}

void SerialQueues::forget_if_idle(const std::string& key) {
  auto it = queues_.find(key);
  if (it != queues_.end() && !it->second.running && it->second.waiting.empty()) queues_.erase(it);
}

void SerialQueues::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return !ready_.empty() || stopping_; });
    if (ready_.empty()) return;
    const std::string key = std::move(ready_.front());
    ready_.pop_front();
    auto found = queues_.find(key);
    if (found == queues_.end() || !ready(found->second)) continue;
    Queue& queue = found->second;
    Task task = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    queue.running = true;
    queue.running_overdue = std::move(task.overdue);
    queue.progress.note();
    --idle_;
    lock.unlock();
    {
      const ProgressScope reports_to(queue.progress);
      task.run();
    }
    // The task's captures (a responder among them) are released before the next one starts.
    task.run = nullptr;
    lock.lock();
    ++idle_;
    // std::map keeps references to its elements while others are added or removed.
    queue.progress.note();
    queue.running = false;
    queue.stuck = false;
    auto unused_overdue = std::move(queue.running_overdue);
    queue.running_overdue = nullptr;
    if (queue.waiting.empty()) {
      forget_if_idle(key);
    } else {
      ready_.push_back(key);
      work_ready_.notify_one();
    }
    watch_wake_.notify_one();
    lock.unlock();
    unused_overdue = nullptr;
    lock.lock();
  }
}

SerialQueues::Clock::time_point SerialQueues::running_deadline(const Queue& queue) const {
  return queue.progress.last() + bound_;
}

SerialQueues::Clock::time_point SerialQueues::waiting_deadline(const Queue& queue) const {
  // Waiting behind tasks that make progress is no time without an answer: the wait counts from
  // the key's last progress. The first waits longest; the others were posted after it.
  return std::max(queue.waiting.front().posted, queue.progress.last()) + bound_;
}

SerialQueues::Clock::time_point SerialQueues::next_deadline() const {
  auto next = Clock::time_point::max();
  for (const auto& [key, queue] : queues_) {
    if (queue.running && !queue.stuck) next = std::min(next, running_deadline(queue));
    if (!queue.waiting.empty()) next = std::min(next, waiting_deadline(queue));
  }
  return next;
}

void SerialQueues::take_overdue(Clock::time_point now, Released& released) {
  for (auto it = queues_.begin(); it != queues_.end();) {
    Queue& queue = it->second;
    if (queue.running && !queue.stuck && running_deadline(queue) <= now) {
      queue.stuck = true;
      released.overdue.push_back(std::move(queue.running_overdue));
      queue.running_overdue = nullptr;
      // Everything behind a stuck task would only wait for it: it is overdue now.
      for (auto& task : queue.waiting) {
        released.overdue.push_back(std::move(task.overdue));
        released.unrun.push_back(std::move(task.run));
      }
      queue.waiting.clear();
    }
    // Waiting past the bound without a stuck task ahead: every thread is taken.
    while (!queue.waiting.empty() && waiting_deadline(queue) <= now) {
      released.overdue.push_back(std::move(queue.waiting.front().overdue));
      released.unrun.push_back(std::move(queue.waiting.front().run));
      queue.waiting.pop_front();
    }
    if (!queue.running && queue.waiting.empty()) {
      std::erase(ready_, it->first);
      it = queues_.erase(it);
    } else {
      ++it;
    }
  }
}

void SerialQueues::check_deadlines() {
  Released released;
  {
    std::lock_guard lock(mutex_);
    take_overdue(now_(), released);
  }
  released.call_and_release();
}

void SerialQueues::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto next = next_deadline();
    if (next == Clock::time_point::max()) {
      watch_wake_.wait(lock);
    } else {
      // Deadlines are on the queues' clock, which tests move by leaps, so the wait is a span of
      // it. A deadline that progress has moved later meanwhile is met again when this one passes.
      watch_wake_.wait_for(lock, next - now_());
    }
    if (stopping_) return;
    Released released;
    take_overdue(now_(), released);
    if (released.overdue.empty()) continue;
    lock.unlock();
    released.call_and_release();
    lock.lock();
  }
}

}  // namespace jorvel::runtime
