#pragma once
// Whole-file reading for the task store, with POSIX calls so that every failure keeps the
// operating system's error number for its text. A storage folder is shared: anything may lie
// in it (a named pipe, a link to a device, a huge file), so reading never waits on opening and
// never takes more than a bound. Writing goes through base/atomic_file.hpp.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace jorvel::task {

using jorvel::join_path;

// No request comes near this; a larger file is not read at all.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} * 1024 * 1024;

// The text for a path holding a NUL byte, which no file name can hold.
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";
Result<void> check_path(std::string_view path);

// Which file a name led to when it was read, and how it stood then: enough to tell it from a file
// put there later, and from itself changed in place (an edit that keeps the size and puts the
// modification time back, as sync tools do, still moves the change time).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
  bool same_file(const FileStamp& other) const {
    return device == other.device && inode == other.inode;
  }
};
FileStamp stamp_of(const struct stat& info);

// A file kept open after it was read: while it is open its inode cannot be freed, so no file made
// later can come to carry the same device and inode numbers.
struct OpenFile {
  UniqueFd fd;
  FileStamp stamp;  // as it stood when it was read
};

// Reads the whole file at `path` (relative to `dir_fd`, AT_FDCWD for the working directory) into
// `out`, reusing its storage, and, given `kept`, leaves it open there. Gives 0 or an errno:
// EISDIR for a folder, EINVAL for any other entry that is not a regular file (a named pipe, a
// device, a socket; the errno copy_file_range gives for the same reason), EFBIG for a file of
// more than kMaxFileBytes, or the error of the call that failed.
int read_file_at(int dir_fd, const char* path, std::string& out, OpenFile* kept = nullptr);

// The whole file as UTF-8 text, or the error text.
Result<std::string> read_text(const std::string& path, OpenFile* kept = nullptr);

// Whether anything exists at `path`, following links.
bool path_exists(const std::string& path);

// Creates the folder and its missing parents with mode 0777 less the umask.
Result<void> create_dir_all(const std::string& path);

}  // namespace jorvel::task
