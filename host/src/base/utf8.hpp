#pragma once
// UTF-8 checks shared by every place that takes bytes from outside: task files and file names in
// a storage folder, the folder picker's path, the texts of start-at-login entries.

#include <string>
#include <string_view>

namespace jorvel {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode "best practice" that browsers and most lossy decoders follow).
std::string lossy_utf8(std::string_view bytes);

}  // namespace jorvel
