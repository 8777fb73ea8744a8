#pragma once
// Asynchronous task runtime: runs tasks on worker threads, never on the event-loop thread.

#include <functional>

namespace jorvel::platform {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Starts the task on a worker and returns at once; the caller keeps no handle to it.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace jorvel::platform
