#include "task/move_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
// The form of the lock text; the older one is still read, from copies not yet updated.
constexpr std::string_view kLockFormat = "jorvel-lock 2";
constexpr std::string_view kOldLockFormat = "jorvel-lock 1";
// A live mover writes who it is in the call right after making its lock; one still empty this
// long after belongs to a copy killed in between. Well within the time a mover waits for a lock
// (5 s), so that one that meets such a lock fresh still gets it.
constexpr std::time_t kUnwrittenLockSeconds = 3;
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMachineIdDigits = 32;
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

// The identity files are read at every lock taken or judged: a few small reads beside the
// writes, flush and renames of a move, and a test can change them at any time.
std::mutex& sources_mutex() {
  static std::mutex mutex;
  return mutex;
}

IdentitySources& installed_sources() {
  static IdentitySources sources;
  return sources;
}

// One line of text from a small system file, or nothing when it cannot be read or holds more
// than an id.
std::string id_in(const std::string& path) {
  std::string text;
  if (path.empty() || read_file_at(AT_FDCWD, path.c_str(), text) != 0 || text.size() > kMaxIdBytes)
    return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= ' ') return {};
  }
  return text;
}

// systemd's form: 32 hexadecimal digits. Anything else ("uninitialized" early in the first boot,
// an empty file in a container image) identifies no machine.
bool is_machine_id(std::string_view id) {
  return id.size() == kMachineIdDigits &&
         id.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  std::string text = name.data();
  return text.find('\n') == std::string::npos ? text : std::string();
}

struct Identity {
  std::string machine_id;  // empty when no file holds one
  std::string boot_id;     // tells a restart, after which no process of before runs; may be empty
  std::string host_name;
};

Identity this_machine() {
  IdentitySources sources;
  {
    std::lock_guard lock(sources_mutex());
    sources = installed_sources();
  }
  Identity self;
  for (const std::string& file : sources.machine_id_files) {
    if (std::string id = id_in(file); is_machine_id(id)) {
      self.machine_id = std::move(id);
      break;
    }
  }
  self.boot_id = id_in(sources.boot_id_file);
  self.host_name = host_name();
  return self;
}

// What a lock file says of its holder, one item a line: the form, the machine id, the boot id,
// the host name and the pid. Ids that cannot be read are left empty.
std::string holder_text() {
  const Identity self = this_machine();
  return std::string(kLockFormat) + "\n" + self.machine_id + "\n" + self.boot_id + "\n" +
         self.host_name + "\n" + std::to_string(::getpid()) + "\n";
}

// A holder as its lock names it; the older form names no machine id.
struct Holder {
  std::optional<std::string_view> machine_id;
  std::string_view boot_id;
  std::string_view host_name;
  std::string_view pid;
};

// The holder named by `text`, or nothing for a lock that is not complete or of a form unknown
// here (a later one, another program's).
std::optional<Holder> holder_in(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() >= 5 && lines[0] == kLockFormat) {
    return Holder{lines[1], lines[2], lines[3], lines[4]};
  }
  // What copies before the machine id wrote: the host name, the boot id and the pid.
  if (lines.size() >= 4 && lines[0] == kOldLockFormat) {
    return Holder{std::nullopt, lines[2], lines[1], lines[3]};
  }
  return std::nullopt;
}

// Where the holder ran, as far as this machine can tell.
enum class Whose {
  kUnknown,      // another machine, or one that cannot be told from this one
  kThisMachine,  // this machine, in this boot or in one whose id is unknown
  kEarlierBoot,  // this machine before it last started
};

Whose whose(const Holder& holder, const Identity& self) {
  // Boot ids are random: the same one is this very boot of this very machine.
  if (!holder.boot_id.empty() && holder.boot_id == self.boot_id) return Whose::kThisMachine;
  if (!holder.machine_id) {
    // The older form names the machine by its host name only, which another machine may share:
    // its lock from another boot is told by age alone.
    return Whose::kUnknown;
  }
  bool same_machine = false;
  if (!holder.machine_id->empty() || !holder.boot_id.empty()) {
    same_machine = !self.machine_id.empty() && *holder.machine_id == self.machine_id;
  } else {
    // Neither id could be read where the lock was made: only the host name is left, and it
    // stands for this machine only where neither can be read here either.
    same_machine = self.machine_id.empty() && self.boot_id.empty() && !holder.host_name.empty() &&
                   holder.host_name == self.host_name;
  }
  if (!same_machine) return Whose::kUnknown;
  if (!holder.boot_id.empty() && !self.boot_id.empty()) return Whose::kEarlierBoot;
  return Whose::kThisMachine;
}

bool process_gone(std::string_view pid_text) {
  long long pid = 0;
  const auto [end, err] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  if (err != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0 ||
      pid > std::numeric_limits<pid_t>::max())
    return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether the holder of a lock with `text`, last changed at `mtime`, is gone for certain.
bool holder_gone(std::string_view text, std::time_t mtime, std::time_t now) {
  const std::time_t age = now - mtime;
  if (age > kStaleLockSeconds) return true;
  if (text.empty()) return age > kUnwrittenLockSeconds;
  const auto holder = holder_in(text);
  if (!holder) return false;
  switch (whose(*holder, this_machine())) {
    case Whose::kUnknown: return false;
    case Whose::kEarlierBoot: return true;
    case Whose::kThisMachine: return process_gone(holder->pid);
  }
  return false;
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

// The locks lie in the storage folder itself, beside the sub-folders.
void tidy_locks(const std::string& root) {
  if (!check_path(root)) return;
  UniqueDir dir(::opendir(root.empty() ? "." : root.c_str()));
  if (!dir) return;
  std::vector<std::string> locks;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_lock_name(entry->d_name)) locks.emplace_back(entry->d_name);
  }
  const std::time_t now = store_now();
  for (const std::string& lock : locks) remove_if_abandoned(root, lock, now);
}

void set_identity_sources(IdentitySources sources) {
  std::lock_guard lock(sources_mutex());
  installed_sources() = std::move(sources);
}

}  // namespace jorvel::task
