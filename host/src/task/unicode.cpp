#include "task/unicode.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"


namespace jorvel::task {
namespace {

bool is_white_space(int c) {
  // ASCII white space is tab to carriage return and the space; the table lookup is for the rest.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_code_point(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t previous = end;
    if (!is_white_space(previous_code_point(text, start, previous))) break;
    end = previous;
  }
  return text.substr(start, end - start);
}

}  // namespace jorvel::task
