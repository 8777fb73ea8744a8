#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace jorvel {
namespace {

constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr int kTempNameDigits = 16;
constexpr std::string_view kTempNameSuffix = ".tmp";
// Temporary names are random; a clash only means another try.
constexpr int kTempNameAttempts = 64;

bool link_unsupported(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// FUSE answers EINVAL for rename flags its file system does not implement.
bool exclusive_rename_unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Makes a new, empty temporary file in `dir`; gives 0 or the errno of the failure.
int create_temp(const std::string& dir, std::string& path, UniqueFd& fd) {
  if (dir.find('\0') != std::string::npos) return EINVAL;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    path = join_path(dir, temp_file_name());
    // Created by open rather than mkstemp so that the umask applies as to any other new file.
    fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
    if (fd) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Writes, flushes to disk and closes; gives 0 or the first errno.
int write_sync_close(UniqueFd fd, std::string_view text) {
  if (const int err = write_all(fd.get(), text)) return err;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

Result<void> write_in_place(UniqueFd fd, std::string_view text) {
  if (::ftruncate(fd.get(), 0) != 0) return os_error(errno);
  if (const int err = write_sync_close(std::move(fd), text)) return os_error(err);
  return {};
}

struct FreeDeleter {
  void operator()(char* text) const { ::free(text); }
};

}  // namespace

std::string join_path(std::string_view root, std::string_view name) {
  std::string path(root);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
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

std::string random_hex(int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string text;
  while (static_cast<int>(text.size()) < digits) {
    std::uint32_t bits = device();
    for (int i = 0; i < 8 && static_cast<int>(text.size()) < digits; ++i, bits >>= 4) text += kHex[bits & 0xF];
  }
  return text;
}

std::string temp_file_name() {
  std::string name(kTempNamePrefix);
  name += random_hex(kTempNameDigits);
  name += kTempNameSuffix;
  return name;
}

bool is_temp_file_name(std::string_view name) {
  if (name.size() != kTempNamePrefix.size() + kTempNameDigits + kTempNameSuffix.size()) return false;
  if (!name.starts_with(kTempNamePrefix) || !name.ends_with(kTempNameSuffix)) return false;
  for (const char c : name.substr(kTempNamePrefix.size(), kTempNameDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<bool> move_no_replace(const std::string& from, const std::string& to) {
  if (to.find('\0') != std::string::npos) return os_error(EINVAL);
  // A hard link never replaces an existing name, and the file it names is already complete.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  if (!link_unsupported(err)) return os_error(err);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  err = errno;
  if (err == EEXIST) return false;
  if (!exclusive_rename_unsupported(err)) return os_error(err);
  // Neither: claim the name with an empty file, then replace it whole. An empty file is no task
  // file, and nothing else replaces a file that is not the same task.
  UniqueFd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode));
  if (!placeholder) {
    if (errno == EEXIST) return false;
    return os_error(errno);
  }
  placeholder.close();
  if (::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return os_error(err);
  }
  return true;
}

Result<TempFile> TempFile::write(const std::string& dir, std::string_view text) {
  std::string path;
  UniqueFd fd;
  if (const int err = create_temp(dir, path, fd)) return os_error(err);
  TempFile temp(std::move(path));
  if (const int err = write_sync_close(std::move(fd), text)) return os_error(err);
  return temp;
}

TempFile::~TempFile() {
  if (owned_) ::unlink(path_.c_str());
}

Result<void> TempFile::replace(const std::string& dest) {
  if (dest.find('\0') != std::string::npos) return os_error(EINVAL);
  struct stat info {};
  if (::stat(dest.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Someone may have given the file its own permissions; replacing it keeps them.
    ::chmod(path_.c_str(), info.st_mode & kPermissionBits);
  }
  if (::rename(path_.c_str(), dest.c_str()) != 0) return os_error(errno);
  owned_ = false;
  return {};
}

Result<bool> TempFile::publish_new(const std::string& dest) {
  auto moved = move_no_replace(path_, dest);
  if (moved && *moved) owned_ = false;
  return moved;
}

Result<void> replace_file(const std::string& path, std::string_view text) {
  if (path.find('\0') != std::string::npos) return os_error(EINVAL);
  std::string target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (resolved) {
      target = resolved.get();
    } else {
      // A link that leads nowhere: writing through it creates its target, as an in-place
      // write would.
      if (errno != ENOENT) return os_error(errno);
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, kNewFileMode));
      if (!fd) return os_error(errno);
      return write_in_place(std::move(fd), text);
    }
  }

  // Opening the file for writing asks the kernel the question an in-place write would: modes,
  // ACLs, read-only mounts and root's rights included. Non-blocking, so a pipe cannot hang it.
  UniqueFd existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (existing) {
    if (::fstat(existing.get(), &info) != 0) return os_error(errno);
    if (!S_ISREG(info.st_mode)) return os_error(EINVAL);
  } else if (errno != ENOENT) {
    return os_error(errno);
  }

  std::string temp_path;
  UniqueFd temp_fd;
  if (const int err = create_temp(parent_of(target), temp_path, temp_fd)) {
    // A folder the user may not write with a file the user may: the file is written in place.
    if (existing && err == EACCES) return write_in_place(std::move(existing), text);
    return os_error(err);
  }
  if (existing) {
    // Owner first: changing it clears set-user-ID bits that the mode then puts back. A process
    // that may not give the file away keeps its own ownership, or at least the group.
    if (::fchown(temp_fd.get(), info.st_uid, info.st_gid) != 0 &&
        ::fchown(temp_fd.get(), static_cast<uid_t>(-1), info.st_gid) != 0) {
      // The writer's own ownership stays.
    }
    if (::fchmod(temp_fd.get(), info.st_mode & kPermissionBits) != 0) {
      // Only the owner may set the mode, and the new file is the writer's: this cannot fail.
    }
    existing.close();
  }
  if (const int err = write_sync_close(std::move(temp_fd), text)) {
    ::unlink(temp_path.c_str());
    return os_error(err);
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_path.c_str());
    return os_error(err);
  }
  return {};
}

}  // namespace jorvel
