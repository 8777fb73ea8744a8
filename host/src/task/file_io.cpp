#include "task/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace jorvel::task {
namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewDirMode = 0777;
constexpr mode_t kPermissionBits = 07777;
constexpr std::size_t kMinReadBuffer = 256;
// Temporary names are random; a clash only means another try.
constexpr int kTempNameAttempts = 64;

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool is_dir(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes, flushes to disk and closes; gives 0 or the first errno.
int write_sync_close(UniqueFd fd, std::string_view text) {
  if (const int err = write_all(fd.get(), text)) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

std::string temp_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  std::string name = "~$jorvel-";
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xF];
  name += ".tmp";
  return name;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // On Linux the descriptor is gone even when close reports EINTR, so it is never retried.
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 ? 0 : errno;
}

std::string join_path(std::string_view root, std::string_view name) {
  std::string path(root);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

Result<void> check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error{kNulInPathText};
  return {};
}

int read_file_at(int dir_fd, const char* path, std::string& out) {
  out.clear();
  UniqueFd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return errno;
  struct stat info {};
  std::size_t capacity = kMinReadBuffer;
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    // One byte more than the size, so that the read meeting the end needs no second buffer.
    capacity = std::max(capacity, static_cast<std::size_t>(info.st_size) + 1);
  }
  std::size_t length = 0;
  out.resize(capacity);
  while (true) {
    if (length == out.size()) out.resize(out.size() * 2);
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
  out.resize(length);
  return 0;
}

Result<std::string> read_text(const std::string& path) {
  if (auto checked = check_path(path); !checked) return Error{checked.error()};
  std::string text;
  if (const int err = read_file_at(AT_FDCWD, path.c_str(), text)) return os_error(err);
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

Result<void> remove_file(const std::string& path) {
  if (auto checked = check_path(path); !checked) return checked;
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

Result<TempFile> TempFile::write(const std::string& dir, std::string_view text) {
  if (auto checked = check_path(dir); !checked) return Error{checked.error()};
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string path = join_path(dir, temp_name());
    // Created by open rather than mkstemp so that the umask applies as to any other new file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
    if (!fd) {
      if (errno == EEXIST) continue;
      return os_error(errno);
    }
    TempFile temp(std::move(path));
    if (const int err = write_sync_close(std::move(fd), text)) return os_error(err);
    return temp;
  }
  return os_error(EEXIST);
}

TempFile::~TempFile() {
  if (owned_) ::unlink(path_.c_str());
}

Result<void> TempFile::replace(const std::string& dest) {
  if (auto checked = check_path(dest); !checked) return checked;
  struct stat info {};
  if (::stat(dest.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Someone may have given the file its own permissions; replacing it keeps them.
    ::chmod(path_.c_str(), info.st_mode & kPermissionBits);
  }
  if (::rename(path_.c_str(), dest.c_str()) != 0) return os_error(errno);
  owned_ = false;
  return {};
}

Result<bool> TempFile::publish_new(const std::string& dest, std::string_view text) {
  if (auto checked = check_path(dest); !checked) return Error{checked.error()};
  // A hard link never replaces an existing name, and the file it names is already complete.
  if (::link(path_.c_str(), dest.c_str()) == 0) return true;  // the temporary name goes away on destruction
  int err = errno;
  if (err == EEXIST) return false;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK) {
    return os_error(err);
  }
  // File systems without hard links (FAT, exFAT, some network and FUSE mounts).
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
    owned_ = false;
    return true;
  }
  err = errno;
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return os_error(err);
  // Last resort: exclusive creation and a direct write. The file may be seen before it is
  // complete, but it can never replace another.
  UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
  if (!fd) {
    if (errno == EEXIST) return false;
    return os_error(errno);
  }
  if (const int write_err = write_sync_close(std::move(fd), text)) {
    ::unlink(dest.c_str());
    return os_error(write_err);
  }
  return true;
}

Result<void> write_file_replacing(const std::string& path, std::string_view text) {
  auto temp = TempFile::write(parent_of(path), text);
  if (!temp) return Error{temp.error()};
  return temp->replace(path);
}

}  // namespace jorvel::task
