#pragma once
// Unicode helpers of the task store, on UTF-8 text. Character data comes from ICU so that the
// rules follow the Unicode properties rather than hand-kept tables.

#include <string>
#include <string_view>

namespace jorvel::task {

// The text without the characters of the Unicode White_Space property at either end (tab, line
// feed, carriage return, space, U+0085, U+00A0, U+3000 ...). Nothing inside changes.
std::string_view trim(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode "best practice" that browsers and most lossy decoders follow). Serves every place that
// turns outside bytes into text: file names in listings, the folder picker's path.
std::string lossy_utf8(std::string_view bytes);

}  // namespace jorvel::task
