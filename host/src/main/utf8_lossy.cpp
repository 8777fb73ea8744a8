#include "main/utf8_lossy.hpp"

#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace jorvel {

std::string utf8_lossy(std::string_view bytes) {
  // ICU's UTF-8 decoder substitutes U+FFFD per maximal subpart (since ICU 60).
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  std::string out;
  out.reserve(bytes.size());
  text.toUTF8String(out);
  return out;
}

}  // namespace jorvel
