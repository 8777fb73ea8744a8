#pragma once
// Window and web-view label patterns of the permission tables.

#include <string_view>

namespace jorvel::page_services {

// Whole-label glob match: "*" stands for any run of characters (none included), "?" for exactly
// one character; every other character stands for itself, case-sensitively. A character is one
// UTF-8 sequence, so "?" matches "ä" as it matches "a"; bytes that are not UTF-8 count as one
// character per maximal ill-formed stretch (the stretch a lossy decoder shows as one U+FFFD).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace jorvel::page_services
