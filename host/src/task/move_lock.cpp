#include "task/move_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "task/file_io.hpp"
#include "task/store_hooks.hpp"

namespace jorvel::task {
namespace {

constexpr mode_t kNewFileMode = 0666;
// Far longer than any live move holds a lock (a write, a flush, three renames).
constexpr std::time_t kStaleLockSeconds = 60;
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr std::size_t kMaxLockBytes = 1024;
constexpr std::string_view kLockFormat = "jorvel-lock 1";
constexpr int kAsideDigits = 16;

// FNV-1a: names only need spreading, not secrecy; a clash only makes two tasks take turns.
std::string name_hash(std::string_view name) {
  constexpr std::uint64_t kOffset = 14695981039346656037ULL;
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash = kOffset;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kPrime;
  }
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text.data(), 16);
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// Tells a restart of this machine, after which no process of before runs.
std::string boot_id() {
  std::string id;
  if (read_file_at(AT_FDCWD, "/proc/sys/kernel/random/boot_id", id) != 0) return {};
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

// What a lock file says of its holder: four lines, the format, the machine, its boot and the pid.
std::string holder_text() {
  return std::string(kLockFormat) + "\n" + host_name() + "\n" + boot_id() + "\n" +
         std::to_string(::getpid()) + "\n";
}

// Whether the holder of a lock with `text`, last changed at `mtime`, is gone for certain.
bool holder_gone(std::string_view text, std::time_t mtime, std::time_t now) {
  if (now - mtime > kStaleLockSeconds) return true;
  std::string_view lines[4];
  for (auto& line : lines) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // still being written, or not ours
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (lines[0] != kLockFormat || lines[1].empty() || lines[1] != host_name()) return false;
  if (lines[2] != boot_id()) return true;
  long long pid = 0;
  if (std::sscanf(std::string(lines[3]).c_str(), "%lld", &pid) != 1 || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the lock file at `path` when its holder is gone. The file is first taken aside under a
// name of its own, so that a lock made afresh at `path` meanwhile is never the one removed.
void break_if_abandoned(const std::string& dir, const std::string& path, std::time_t now) {
  std::string text;
  OpenFile judged;
  if (read_file_at(AT_FDCWD, path.c_str(), text, &judged) != 0 || text.size() > kMaxLockBytes)
    return;
  if (!holder_gone(text, static_cast<std::time_t>(judged.stamp.mtime_ns / 1'000'000'000), now))
    return;
  const std::string aside =
      join_path(dir, std::string(kLockPrefix) + random_hex(kAsideDigits) + "-aside");
  if (::rename(path.c_str(), aside.c_str()) != 0) return;
  struct stat info {};
  if (::stat(aside.c_str(), &info) == 0 && stamp_of(info).same_file(judged.stamp)) {
    ::unlink(aside.c_str());
    return;
  }
  // A live copy's new lock, taken in the instant between judging and taking aside: back with it.
  if (auto back = move_no_replace(aside, path); !back || !*back) ::unlink(aside.c_str());
}

}  // namespace

bool is_lock_name(std::string_view name) { return name.starts_with(kLockPrefix); }

Result<MoveLock> MoveLock::take(const std::string& root, std::string_view name,
                                std::chrono::milliseconds patience) {
  const std::string path = join_path(root, std::string(kLockPrefix) + name_hash(name));
  if (auto checked = check_path(path); !checked) return Error{checked.error()};
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const std::string holder = holder_text();
  while (true) {
    UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
    if (fd) {
      if (const int err = write_all(fd.get(), holder)) {
        ::unlink(path.c_str());
        return os_error(err);
      }
      return MoveLock(path, std::move(fd));
    }
    if (errno != EEXIST) return os_error(errno);
    break_if_abandoned(root, path, store_now());
    if (std::chrono::steady_clock::now() >= deadline) return os_error(EBUSY);
    std::this_thread::sleep_for(kPollInterval);
  }
}

MoveLock::~MoveLock() {
  if (!fd_) return;
  struct stat held {};
  struct stat there {};
  if (::fstat(fd_.get(), &held) == 0 && ::stat(path_.c_str(), &there) == 0 &&
      stamp_of(held).same_file(stamp_of(there))) {
    ::unlink(path_.c_str());
  }
}

void remove_if_abandoned(const std::string& dir, const std::string& name, std::time_t now) {
  break_if_abandoned(dir, join_path(dir, name), now);
}

}  // namespace jorvel::task
