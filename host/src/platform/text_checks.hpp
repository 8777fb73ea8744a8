#pragma once
// Checks shared by the writers of start-at-login entries, whose formats require UTF-8 text.

#include <string_view>

namespace jorvel::platform {

bool is_valid_utf8(std::string_view text);

}  // namespace jorvel::platform
