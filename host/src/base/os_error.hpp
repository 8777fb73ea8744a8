#pragma once
// File-system failures reach the page as the operating system's own description, in the form
// other copies of the program show too: "No such file or directory (os error 2)".

#include <string>
#include <system_error>

#include "base/result.hpp"

namespace jorvel {

// "{description} (os error {errno})"; the description is the C library's, in English, whatever
// the process locale.
std::string os_error_text(int errnum);
Error os_error(int errnum);
Error os_error(const std::error_code& code);

// The text for a file whose bytes are not valid UTF-8.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace jorvel
