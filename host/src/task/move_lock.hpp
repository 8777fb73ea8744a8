#pragma once
// Copies of the program that move one task at once take turns. A move holds a lock file for the
// task's file name in the storage folder ("~$jorvel-lock-" and a hash of the name, so that a name
// of any length fits), made by exclusive creation, which every file system the store supports
// honours (FAT and FUSE mounts without hard links included). Completing and reopening one task
// use the same lock, so the steps of two moves of one task never interleave; people editing the
// file are not bound by it, and a move checks for them on its own.
//
// A lock whose holder is gone is broken: at once when the holder was a process of this machine
// that no longer runs (kill -9, a crash), otherwise once the lock is older than a minute.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace jorvel::task {

inline constexpr std::string_view kLockPrefix = "~$jorvel-lock-";
bool is_lock_name(std::string_view name);

class MoveLock {
 public:
  // The lock of the task file `name` in `root`, waited for up to `patience` while a live copy
  // holds it; "Device or resource busy (os error 16)" after that.
  static Result<MoveLock> take(const std::string& root, std::string_view name,
                               std::chrono::milliseconds patience);

  MoveLock(MoveLock&& other) noexcept = default;
  MoveLock& operator=(MoveLock&&) = delete;
  MoveLock(const MoveLock&) = delete;
  MoveLock& operator=(const MoveLock&) = delete;
  // Removes the lock file, unless it was broken meanwhile and is another copy's now.
  ~MoveLock();

 private:
  MoveLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;  // kept open: its inode cannot be reused while the lock is held
};

// Removes the lock file `name` in `dir` when its holder is gone; for listings, which tidy what
// dead copies left.
void remove_if_abandoned(const std::string& dir, const std::string& name, std::time_t now);

}  // namespace jorvel::task
