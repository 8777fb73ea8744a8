#include "task/slug.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace jorvel::task {
namespace {

constexpr int kMaxCharacters = 30;

bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (u_isUAlphabetic(c)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

}  // namespace

std::string slug(std::string_view title) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(title.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(title.size(), INT32_MAX));
  std::string result;
  int32_t i = 0;
  for (int count = 0; count < kMaxCharacters && i < length; ++count) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c == '-' || is_alphanumeric(c)) {
      result.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      result += '_';
    }
  }
  return result.empty() ? "task" : result;
}

}  // namespace jorvel::task
