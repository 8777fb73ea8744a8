#include "runtime/serial_queue.hpp"

#include <system_error>
#include <utility>

namespace jorvel::platform {

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::post(std::function<void()> task) {
  std::function<void()> unstarted;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        // Callers run on the event loop, where an exception would end the program.
        unstarted = std::move(queue_.back());
        queue_.pop_back();
      }
    }
  }
  wake_.notify_one();
}

bool SerialQueue::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || !queue_.empty();
}

void SerialQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    task();
    // The task's captures (a responder among them) are released before the next one starts.
    task = nullptr;
    lock.lock();
    running_ = false;
  }
}

}  // namespace jorvel::platform
