#pragma once
// Whole-file access for the task store, with POSIX calls so that every failure keeps the
// operating system's error number for its text. Several copies of the program share a folder,
// often through a sync tool, so files are never written in place: a finished temporary file is
// moved or linked into place, and readers see the old file or the new one, never a part.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace jorvel::task {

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

// `root` joined with `name` by one "/": none is added after a trailing "/", and an empty root
// gives `name` alone.
std::string join_path(std::string_view root, std::string_view name);

// The text for a path holding a NUL byte, which no file name can hold.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
Result<void> check_path(std::string_view path);

// Reads the whole file at `path` (relative to `dir_fd`, AT_FDCWD for the working directory)
// into `out`. Gives 0 or the errno of the failure.
int read_file_at(int dir_fd, const char* path, std::string& out);

// The whole file as UTF-8 text, or the error text.
Result<std::string> read_text(const std::string& path);

// Whether anything exists at `path`, following links.
bool path_exists(const std::string& path);

// Creates the folder and its missing parents with mode 0777 less the umask.
Result<void> create_dir_all(const std::string& path);

// Removes one file.
Result<void> remove_file(const std::string& path);

// A finished file under a temporary name in the folder it is meant for. Its name begins with
// "~$", which common sync tools skip, and does not end in ".md", so listings skip it too. It is
// removed on destruction unless it has been moved into place.
class TempFile {
 public:
  // Writes `text` to a new temporary file in `dir` and flushes it to disk. The file gets mode
  // 0666 less the umask, like any new file of the program.
  static Result<TempFile> write(const std::string& dir, std::string_view text);

  TempFile(TempFile&& other) noexcept
      : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }

  // Moves the file to `dest`, replacing whatever file is there. Keeps the mode of the file it
  // replaces.
  Result<void> replace(const std::string& dest);

  // Puts the file at `dest` only if nothing is there yet: gives false, and keeps the temporary
  // file, when `dest` exists. `text` is the content, needed on file systems without hard links
  // or exclusive renames, where the file is created exclusively and written directly.
  Result<bool> publish_new(const std::string& dest, std::string_view text);

 private:
  explicit TempFile(std::string path) : path_(std::move(path)), owned_(true) {}

  std::string path_;
  bool owned_ = false;
};

// Replaces the file at `path` whole with `text`, through a temporary file beside it.
Result<void> write_file_replacing(const std::string& path, std::string_view text);

}  // namespace jorvel::task
