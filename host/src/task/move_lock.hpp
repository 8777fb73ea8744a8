#pragma once
// Copies of the program that move one task at once take turns. A move holds a lock file for the
// task's file name in the storage folder ("~$jorvel-lock-" and a hash of the name, so that a name
// of any length fits), made by exclusive creation, which every file system the store supports
// honours (FAT and FUSE mounts without hard links included). Completing and reopening one task
// use the same lock, so the steps of two moves of one task never interleave; people editing the
// file are not bound by it, and a move checks for them on its own.
//
// A lock whose holder is gone is broken: at once when the holder was a process of this machine
// that no longer runs (kill -9, a crash) or ran before the machine last started, when the lock
// is still empty a few seconds after it was made (its holder was killed before it could write
// who it is), and otherwise once the lock is older than a minute.
//
// A lock names its holder by the machine id, which tells machines apart even where they share a
// host name (default names, cloned images), by the boot id, which tells a restart, and by the
// process id. The host name stands in for the machine only where neither id can be read.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

// Removes the task locks in the storage folder `root` whose holder is gone. One read of the
// folder itself (not of inbox/ or archive/), which holds little besides them.
void tidy_locks(const std::string& root);

// Where this machine's identity is read from. The program reads the system's files; tests give
// files of their own.
struct IdentitySources {
  // The machine id: the first of these files that holds one.
  std::vector<std::string> machine_id_files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
  std::string boot_id_file = "/proc/sys/kernel/random/boot_id";
};
// Installs `sources` for every later lock taken or judged, in any thread; IdentitySources{}
// gives back the system's.
void set_identity_sources(IdentitySources sources);

}  // namespace jorvel::task
