#pragma once
// Whole-file writes that readers never see half done: the text goes to a temporary file in the
// folder it is meant for, is flushed to disk, and only then takes the final name. Shared by the
// task store and the start-at-login writer. POSIX calls throughout, so that every failure keeps
// the operating system's error number for its text.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace jorvel {

// `root` joined with `name` by one "/": none is added after a trailing "/", and an empty root
// gives `name` alone.
std::string join_path(std::string_view root, std::string_view name);
// The folder part of `path` ("" for a bare name, "/" for a name directly under the root).
std::string parent_of(std::string_view path);

// Writes all of `text`; gives 0 or the errno of the failure.
int write_all(int fd, std::string_view text);

// Temporary files are named "~$jorvel-" and 16 hex digits, then ".tmp": common sync tools skip
// names beginning with "~$", and the task store lists only ".md" files.
inline constexpr std::string_view kTempNamePrefix = "~$jorvel-";
std::string temp_file_name();
bool is_temp_file_name(std::string_view name);
// `digits` random hex digits, for names that must not clash between processes.
std::string random_hex(int digits);

// Moves the file `from` to `to` only if nothing is at `to` (not even a link that leads nowhere):
// gives false, and leaves `from` where it is, when `to` is taken. Works on file systems without
// hard links or an exclusive rename too (FAT, exFAT, many FUSE and network mounts): there the
// final name is first created exclusively as an empty file and then replaced by `from`, so it is
// never seen partly written; a crash in between leaves that empty file, which is no task file.
Result<bool> move_no_replace(const std::string& from, const std::string& to);

// A finished file under a temporary name in the folder it is meant for. It is removed on
// destruction unless it has been moved into place.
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

  // Puts the file at `dest` only if nothing is there yet (move_no_replace): gives false, and
  // keeps the temporary file, when `dest` is taken.
  Result<bool> publish_new(const std::string& dest);

 private:
  explicit TempFile(std::string path) : path_(std::move(path)), owned_(true) {}

  std::string path_;
  bool owned_ = false;
};

// Replaces the file at `path` whole with `text` through a temporary file, with the outcome an
// in-place write would have where that differs from a plain rename:
// - a file the user may not write is refused with the error opening it for writing gives
//   ("Permission denied (os error 13)"), and a folder there with "Is a directory";
// - a symbolic link is followed and its target replaced, the link kept;
// - the new file keeps the old one's mode, and its owner and group where the process may set
//   them;
// - where the folder cannot be written but the file can, the file is written in place.
Result<void> replace_file(const std::string& path, std::string_view text);

}  // namespace jorvel
