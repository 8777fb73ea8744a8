// Preloaded into the failing file-system test: makes the calls of this process meet what a full
// disk, a failing or read-only file system, or a FUSE mount answers, as the environment says:
// - JORVEL_FAIL_CLAIM_MKDIR=<errno>: making a folder named "~$jorvel-claim-…" fails so;
// - JORVEL_FAIL_CLAIM_RENAME=<errno>: renaming anything into such a folder fails so;
// - JORVEL_FUSE_HIDDEN=1: a file removed while this process keeps it open is only renamed to
//   ".fuse_hidden<inode>" in its folder, and removed when its last descriptor is closed, as the
//   FUSE library does; the folder is not empty meanwhile.
// Everything else goes to the C library unchanged.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kClaimPrefix = "~$jorvel-claim-";
constexpr int kMaxHidden = 64;
constexpr std::size_t kMaxPath = 4096;

int armed_errno(const char* variable) {
  const char* text = ::getenv(variable);
  return text != nullptr && *text != '\0' ? ::atoi(text) : 0;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The last component of `path`, or the one before it when `parent` is set.
bool component_is_claim(const char* path, bool parent) {
  const char* end = path + ::strlen(path);
  const char* slash = end;
  while (slash > path && *(slash - 1) != '/') --slash;
  if (!parent) return ::strncmp(slash, kClaimPrefix, ::strlen(kClaimPrefix)) == 0;
  if (slash == path) return false;
  const char* folder_end = slash - 1;
  const char* folder = folder_end;
  while (folder > path && *(folder - 1) != '/') --folder;
  return static_cast<std::size_t>(folder_end - folder) >= ::strlen(kClaimPrefix) &&
         ::strncmp(folder, kClaimPrefix, ::strlen(kClaimPrefix)) == 0;
}

struct Hidden {
  dev_t device;
  ino_t inode;
  char path[kMaxPath];
};
Hidden hidden[kMaxHidden];
int hidden_count = 0;

// Whether a descriptor of this process other than `except` is open on the file.
bool open_here(dev_t device, ino_t inode, int except) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = ::atoi(entry->d_name);
    struct stat info {};
    if (entry->d_name[0] == '.' || fd == except || fd == ::dirfd(fds)) continue;
    if (::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode) found = true;
  }
  ::closedir(fds);
  return found;
}

}  // namespace

extern "C" {

int mkdir(const char* path, mode_t mode) {
  if (const int err = armed_errno("JORVEL_FAIL_CLAIM_MKDIR"); err != 0 && component_is_claim(path, false)) {
    errno = err;
    return -1;
  }
  return next<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

int rename(const char* from, const char* to) {
  if (const int err = armed_errno("JORVEL_FAIL_CLAIM_RENAME"); err != 0 && component_is_claim(to, true)) {
    errno = err;
    return -1;
  }
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
  const auto real_unlink = next<int (*)(const char*)>("unlink");
  struct stat info {};
  if (armed_errno("JORVEL_FUSE_HIDDEN") == 0 || hidden_count == kMaxHidden ||
      ::lstat(path, &info) != 0 || !S_ISREG(info.st_mode) ||
      !open_here(info.st_dev, info.st_ino, -1)) {
    return real_unlink(path);
  }
  Hidden& entry = hidden[hidden_count];
  const char* slash = ::strrchr(path, '/');
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  ::snprintf(entry.path, sizeof entry.path, "%.*s.fuse_hidden%016llx", folder_length, path,
             static_cast<unsigned long long>(info.st_ino));
  if (next<int (*)(const char*, const char*)>("rename")(path, entry.path) != 0) return -1;
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  ++hidden_count;
  return 0;
}

int close(int fd) {
  const auto real_close = next<int (*)(int)>("close");
  struct stat info {};
  if (hidden_count == 0 || ::fstat(fd, &info) != 0) return real_close(fd);
  const int result = real_close(fd);
  for (int k = 0; k < hidden_count; ++k) {
    if (hidden[k].device != info.st_dev || hidden[k].inode != info.st_ino) continue;
    if (open_here(info.st_dev, info.st_ino, fd)) break;
    next<int (*)(const char*)>("unlink")(hidden[k].path);
    hidden[k] = hidden[--hidden_count];
    break;
  }
  return result;
}

}  // extern "C"
