#pragma once

#include <string>
#include <string_view>

namespace jorvel {

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode "best practice" that browsers and most languages' lossy decoders follow).
std::string utf8_lossy(std::string_view bytes);

}  // namespace jorvel
