#include "task/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace jorvel::task {
namespace {

constexpr mode_t kNewDirMode = 0777;
constexpr std::size_t kMinReadBuffer = 256;

bool is_dir(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanos(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

}  // namespace

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, info.st_size, nanos(info.st_mtim),
                   nanos(info.st_ctim)};
}

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error{kNulInPathText};
  return {};
}

int read_file_at(int dir_fd, const char* path, std::string& out, OpenFile* kept) {
  out.clear();
  // Non-blocking: opening a named pipe would otherwise wait for a writer for ever.
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxFileBytes) return EFBIG;
  // A regular file, so reading cannot wait for ever; blocking reads again, so that a file system
  // that honours the flag for files never answers "try again".
  if (::fcntl(fd.get(), F_SETFL, O_RDONLY) != 0) return errno;

  // One byte more than the size, so that the read meeting the end needs no second buffer; the
  // file may still grow, up to the bound and one byte that shows it went past.
  const std::size_t limit = kMaxFileBytes + 1;
  std::size_t length = 0;
  out.resize(std::max(kMinReadBuffer, static_cast<std::size_t>(info.st_size) + 1));
  while (true) {
    if (length == out.size()) {
      if (length >= limit) {
        out.clear();
        return EFBIG;
      }
      out.resize(std::min(out.size() * 2, limit));
    }
    const ssize_t n = ::read(fd.get(), out.data() + length, out.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return err;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (length > kMaxFileBytes) {
    out.clear();
    return EFBIG;
  }
  out.resize(length);
  if (kept != nullptr) *kept = OpenFile{std::move(fd), stamp_of(info)};
  return 0;
}

Result<std::string> read_text(const std::string& path, OpenFile* kept) {
  if (auto checked = check_path(path); !checked) return Error{checked.error()};
  std::string text;
  if (const int err = read_file_at(AT_FDCWD, path.c_str(), text, kept)) return os_error(err);
  if (!is_valid_utf8(text)) return Error{kInvalidUtf8Text};
  return text;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Result<void> create_dir_all(const std::string& path) {
  if (auto checked = check_path(path); !checked) return checked;
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), kNewDirMode) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return os_error(err);
  }
  const std::string parent = parent_of(path);
  if (parent != path) {
    if (auto made = create_dir_all(parent); !made) return made;
  }
  if (::mkdir(path.c_str(), kNewDirMode) == 0) return {};
  err = errno;
  // Another process may have made it in the meantime.
  if (is_dir(path)) return {};
  return os_error(err);
}

}  // namespace jorvel::task
