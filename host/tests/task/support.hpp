#pragma once
// Helpers for the task store tests: a private temporary folder and whole-file access.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "task/store_hooks.hpp"

namespace jorvel::task::testing {

// A new empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, std::string_view content);
// The file's bytes; fails the current test when it cannot be read.
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> names_in(const std::string& dir);

// How a piece of a test runs in a child process of its own.
struct ChildOptions {
  // The child is killed after this long, so that a hang fails the test instead of stalling it.
  unsigned watchdog_seconds = 30;
  // When the tests run as root (as CI does), the child runs as "nobody", so that permission
  // checks answer as they do for a user; a non-root run keeps its own user.
  bool unprivileged = false;
  // The child's address space is capped (not under AddressSanitizer, whose shadow memory needs
  // far more): running out shows as a failure of the child instead of harming the machine.
  std::size_t memory_limit_bytes = 0;
};

// Runs `body` in a forked child; its result is the child's list of faults ("" when sound), or
// what ended the child (a signal, the watchdog).
std::string run_in_child(const std::function<std::string()>& body, const ChildOptions& options);

// Runs `work` (a move, a listing) in a forked child that is killed at `step`, as a copy of the
// program killed there would be: true when the child was killed, false when it never met the step.
bool killed_at(StoreStep step, const std::function<void()>& work);

// Whether permission checks bind this process (false for root).
bool permissions_bind();

}  // namespace jorvel::task::testing
