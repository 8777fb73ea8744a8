// Preloaded into the no-hard-link test: the process sees a file system that, like FAT, exFAT and
// many FUSE mounts, has neither hard links nor an exclusive rename. link and linkat fail with
// the errno named by JORVEL_NO_LINK_ERRNO (EPERM, as vfat gives, by default; FUSE gives ENOSYS);
// renameat2 with any flag fails with EINVAL, as FUSE answers for flags it does not implement.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

int link_errno() {
  const char* text = ::getenv("JORVEL_NO_LINK_ERRNO");
  return text != nullptr && *text != '\0' ? ::atoi(text) : EPERM;
}

}  // namespace

extern "C" {

int link(const char*, const char*) {
  errno = link_errno();
  return -1;
}

int linkat(int, const char*, int, const char*, int) {
  errno = link_errno();
  return -1;
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return ::renameat(old_dir, old_path, new_dir, new_path);
}

}  // extern "C"
