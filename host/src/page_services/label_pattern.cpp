#include "page_services/label_pattern.hpp"

#include <cstddef>

#include "base/utf8.hpp"

namespace jorvel::page_services {

namespace {

// Bytes of the character starting at text[at]: one UTF-8 sequence, or one maximal ill-formed
// stretch, as a lossy decoder would replace it with one U+FFFD. Not fnmatch(3), whose idea of a
// character follows LC_CTYPE.
std::size_t char_length(std::string_view text, std::size_t at) {
  std::size_t next = at;
  (void)next_code_point(text, next);
  return next - at;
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

}  // namespace jorvel::page_services
