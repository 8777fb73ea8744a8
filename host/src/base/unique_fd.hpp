#pragma once
// One owning file-descriptor type, and one owning directory-stream type, for every place that
// works with POSIX files directly.

#include <dirent.h>

#include <memory>
#include <utility>

namespace jorvel {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and gives close's errno (0 on success); a late write error can show up here.
  int close();

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owns one directory stream (opendir, fdopendir).
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace jorvel
