#pragma once
// Helpers for the task store tests: a private temporary folder and whole-file access.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jorvel::task::testing {

// A new empty folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, std::string_view content);
// The file's bytes; fails the current test when it cannot be read.
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> names_in(const std::string& dir);

}  // namespace jorvel::task::testing
