#pragma once
// UTF-8 checks shared by every place that takes bytes from outside: task files and file names in
// a storage folder, the folder picker's path, the texts of start-at-login entries. Every decoding
// step goes through next_code_point / previous_code_point, which index with std::size_t so that
// no length is ever cut to 32 bits.

#include <cstddef>
#include <string>
#include <string_view>

namespace jorvel {

// The code point at `index`, and `index` moved past it. An ill-formed sequence gives a negative
// value and moves past its maximal ill-formed subsequence (at least one byte). `index` must be
// below text.size().
int next_code_point(std::string_view text, std::size_t& index);

// The code point that ends at `end`, and `end` moved to its start, never before `start`. An
// ill-formed sequence gives a negative value and moves back one byte. `end` must be above
// `start`.
int previous_code_point(std::string_view text, std::size_t start, std::size_t& end);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode "best practice" that browsers and most lossy decoders follow).
std::string lossy_utf8(std::string_view bytes);

}  // namespace jorvel
