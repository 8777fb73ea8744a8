// Preloaded into tests that need a storage folder on a mount that stops answering, or a process
// whose end hangs.
//
// A folder named "stuck-folder" hangs while a file "stuck-folder.hold" stands beside it: opening or
// looking up (stat) anything under it waits until that file is removed, as on a FUSE mount of a
// dead server.
// Its directories still list, so a listing hangs in the middle, at its first file. A file
// "stuck-folder.waiting" is made when something starts waiting, so a test knows it is held. Paths are
// matched as given or, relative to a directory descriptor, under that directory's path.
//
// A folder named "slow-folder" answers as a share over a slow link does: opening anything under
// it takes JORVEL_TEST_SLOW_OPEN_MS milliseconds (nothing when unset), every time.
//
// In the program named by JORVEL_TEST_HANG_AT_EXIT (its file name; child processes that inherit
// the variable are left alone), _exit and _Exit never return: they stand in for a thread stuck in
// the kernel, which keeps a process that has asked to end until the mount answers. exit() (a
// return from main) ends the process as usual.

#include <limits.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char* kStuckName = "stuck-folder";
constexpr const char* kHoldSuffix = ".hold";
constexpr const char* kWaitingSuffix = ".waiting";
constexpr long kPollNanoseconds = 5'000'000;
constexpr const char* kSlowName = "slow-folder";
constexpr const char* kSlowOpenVariable = "JORVEL_TEST_SLOW_OPEN_MS";

bool hold_stands(const std::string& hold) {
  // The raw call: the interposed ones below must not see this path.
  return ::syscall(SYS_faccessat, AT_FDCWD, hold.c_str(), F_OK, 0) == 0;
}

// Where the folder `name` ends in `path`, when the path is that folder or under it (not a file
// beside it that begins with its name); null otherwise.
const char* folder_end(const char* path, const char* name) {
  if (path == nullptr) return nullptr;
  const char* found = ::strstr(path, name);
  if (found == nullptr) return nullptr;
  const char* end = found + ::strlen(name);
  return *end == '\0' || *end == '/' ? end : nullptr;
}

void wait_while_stuck(const char* path) {
  const char* end = folder_end(path, kStuckName);
  if (end == nullptr) return;
  const std::string folder(path, end);
  const std::string hold = folder + kHoldSuffix;
  if (!hold_stands(hold)) return;
  const long made = ::syscall(SYS_openat, AT_FDCWD, (folder + kWaitingSuffix).c_str(),
                              O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (made >= 0) ::close(static_cast<int>(made));
  const timespec pause{0, kPollNanoseconds};
  while (hold_stands(hold)) ::nanosleep(&pause, nullptr);
}

void slow_down(const char* path) {
  const char* end = folder_end(path, kSlowName);
  if (end == nullptr || *end != '/') return;
  const char* delay = ::getenv(kSlowOpenVariable);
  if (delay == nullptr) return;
  const long milliseconds = ::strtol(delay, nullptr, 10);
  const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// `path` as given, or under the path of `dir_fd` when it is relative to that directory.
std::string path_at(int dir_fd, const char* path) {
  if (path[0] == '/' || dir_fd == AT_FDCWD) return path;
  char dir[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t length = ::readlink(link.c_str(), dir, sizeof dir - 1);
  if (length <= 0) return path;
  return std::string(dir, static_cast<std::size_t>(length)) + "/" + path;
}

void wait_while_stuck_at(int dir_fd, const char* path) {
  if (path == nullptr) return;
  wait_while_stuck(path_at(dir_fd, path).c_str());
}

// What an open meets: a stuck folder's wait, then a slow folder's delay.
void before_open(const char* path) {
  wait_while_stuck(path);
  slow_down(path);
}

void before_open_at(int dir_fd, const char* path) {
  if (path == nullptr) return;
  before_open(path_at(dir_fd, path).c_str());
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

bool hang_at_exit() {
  const char* program = ::getenv("JORVEL_TEST_HANG_AT_EXIT");
  return program != nullptr && ::strcmp(program, program_invocation_short_name) == 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  before_open(path);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  before_open(path);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  before_open_at(dir_fd, path);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  before_open_at(dir_fd, path);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir_fd, path, flags, mode);
}

int stat(const char* path, struct stat* info) {
  wait_while_stuck(path);
  static const auto real = next<int (*)(const char*, struct stat*)>("stat");
  return real(path, info);
}

int lstat(const char* path, struct stat* info) {
  wait_while_stuck(path);
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  return real(path, info);
}

int fstatat(int dir_fd, const char* path, struct stat* info, int flags) {
  wait_while_stuck_at(dir_fd, path);
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir_fd, path, info, flags);
}

int fstatat64(int dir_fd, const char* path, struct stat64* info, int flags) {
  wait_while_stuck_at(dir_fd, path);
  static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return real(dir_fd, path, info, flags);
}

void _exit(int status) {
  if (hang_at_exit()) hang();
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

void _Exit(int status) { _exit(status); }

}  // extern "C"
