#pragma once
// Window and web-view label patterns of the permission tables.

#include <string_view>

namespace jorvel::platform {

// Whole-label glob match: "*" stands for any run of characters (none included), "?" for exactly
// one character; every other character stands for itself, case-sensitively. A character is one
// UTF-8 sequence (a byte that starts none counts alone), so "?" matches "ä" as it matches "a".
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace jorvel::platform
