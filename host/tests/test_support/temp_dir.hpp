#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in it
// when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace jorvel::test_support {

class TempDir {
 public:
  // `stem` names the folder ("jorvel-{stem}-XXXXXX"), so a left-over one says which test made it.
  explicit TempDir(std::string_view stem);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace jorvel::test_support
