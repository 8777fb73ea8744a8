#include "task/store_hooks.hpp"

#include <mutex>
#include <utility>

namespace jorvel::task {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

StoreHooks& installed() {
  static StoreHooks hooks;
  return hooks;
}

}  // namespace

void set_store_hooks(StoreHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  installed() = std::move(hooks);
}

void at_store_step(StoreStep step, const std::string& path) {
  std::function<void(StoreStep, const std::string&)> at;
  {
    std::lock_guard lock(hooks_mutex());
    at = installed().at;
  }
  // Called unlocked: a hook may hold this thread while another one moves on.
  if (at) at(step, path);
}

std::time_t store_now() {
  std::function<std::time_t()> now;
  {
    std::lock_guard lock(hooks_mutex());
    now = installed().now;
  }
  return now ? now() : std::time(nullptr);
}

}  // namespace jorvel::task
