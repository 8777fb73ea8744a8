#include "base/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace jorvel {
namespace {

// ICU's macros index with int32_t; they only ever look at one sequence, so a window of its
// longest length keeps any text within their range.
constexpr std::size_t kWindow = U8_MAX_LENGTH;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

int next_code_point(std::string_view text, std::size_t& index) {
  const std::size_t window = std::min(text.size() - index, kWindow);
  int32_t offset = 0;
  UChar32 c = 0;
  U8_NEXT(bytes_of(text) + index, offset, static_cast<int32_t>(window), c);
  index += static_cast<std::size_t>(offset);
  return c;
}

int previous_code_point(std::string_view text, std::size_t start, std::size_t& end) {
  const std::size_t from = std::max(start, end >= kWindow ? end - kWindow : 0);
  auto offset = static_cast<int32_t>(end - from);
  UChar32 c = 0;
  U8_PREV(bytes_of(text) + from, 0, offset, c);
  end = from + static_cast<std::size_t>(offset);
  return c;
}

bool is_valid_utf8(std::string_view text) {
  const std::uint8_t* bytes = bytes_of(text);
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Task files are mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & UINT64_C(0x8080808080808080)) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t begin = i;
    if (next_code_point(text, i) < 0) {
      result += kReplacement;
    } else {
      result.append(text, begin, i - begin);
    }
  }
  return result;
}

}  // namespace jorvel
