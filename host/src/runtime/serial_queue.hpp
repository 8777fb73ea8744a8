#pragma once
// Runs tasks one at a time, in the order they were posted, on one worker thread of its own. The
// page's store commands run here: a storage folder on a mount that stops answering then holds up
// this worker only, never the event loop, and the commands still never overlap, so the store
// needs no locks.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace jorvel::platform {

class SerialQueue {
 public:
  SerialQueue() = default;
  // Runs the tasks already posted to their end, then joins the worker. A queue whose tasks may
  // hang for ever must not be destroyed: the program's command queue never is.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues the task behind every task posted before it and returns at once. Never throws: when
  // the worker thread cannot be made, the task is released unrun, which answers any responder it
  // holds, and the next post tries again.
  void post(std::function<void()> task);

  // True while a task runs or waits.
  bool busy() const;

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread worker_;
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace jorvel::platform
