/*
 * Builds a file-name part from a title by walking its first 30 code points, keeping "-" and
 * alphanumeric ones as their own bytes and turning every other one into a single "_".
 */
#include "task/slug.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace jorvel::task {
namespace {

constexpr int kMaxCharacters = 30;

bool is_alphanumeric(int c) {
  if (c < 0) return false;
  if (u_isUAlphabetic(c)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

std::string slug(std::string_view title) {
  std::string result;
  std::size_t i = 0;
  // The count is of code points, not bytes, so 30 kept Japanese characters make 90 bytes.
  for (int count = 0; count < kMaxCharacters && i < title.size(); ++count) {
    const std::size_t start = i;
    const int c = next_code_point(title, i);
    if (c == '-' || is_alphanumeric(c)) {
      result.append(title.substr(start, i - start));
    } else {
      result += '_';
    }
  }
  return result.empty() ? "task" : result;
}

}  // namespace jorvel::task
