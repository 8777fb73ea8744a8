#pragma once
// Unicode helpers of the task store, on UTF-8 text. Character data comes from ICU so that the
// rules follow the Unicode properties rather than hand-kept tables.

#include <string_view>

namespace jorvel::task {

// The text without the characters of the Unicode White_Space property at either end (tab, line
// feed, carriage return, space, U+0085, U+00A0, U+3000 ...). Nothing inside changes.
std::string_view trim(std::string_view text);

}  // namespace jorvel::task
