/*
 * Creates a uniquely named folder with mkdtemp and deletes its whole tree when the TempDir is
 * destroyed.
 */
#include "test_support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace jorvel::test_support {

TempDir::TempDir(std::string_view stem) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("jorvel-" + std::string(stem) + "-XXXXXX"))
          .string();
  // mkdtemp fills in the six X characters in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace jorvel::test_support
