#include "page_services/label_pattern.hpp"

#include <cstddef>

namespace jorvel::platform {

namespace {

// Length of the character starting at text[at]: a well-formed UTF-8 sequence, or one byte.
// Written here rather than taken from fnmatch(3), whose idea of a character follows LC_CTYPE.
std::size_t char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  std::size_t p = 0;
  std::size_t l = 0;
  // The last "*" seen and the label position it is currently taken to end at: on a mismatch the
  // star takes one more character and matching resumes after it. One star to return to is
  // enough, so the match stays O(pattern × label) whatever the pattern.
  std::size_t star = std::string_view::npos;
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_label = l;
      continue;
    }
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        p += 1;
        l += char_length(label, l);
        continue;
      }
      if (pattern[p] == label[l]) {
        ++p;
        ++l;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    star_label += char_length(label, star_label);
    p = star;
    l = star_label;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace jorvel::platform
